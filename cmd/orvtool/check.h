// orvtool check's own words for what the command-file checker
// (internal/cmdfile/check.h) and the replacement (internal/fsys) report.
#pragma once

#include <string>

#include "internal/errs/errs.h"

namespace orvtool {

// A refused replacement worded for the operator: what was refused, and what
// -fix or -in-place can do about it.
std::string FixRefusal(const errs::Error& err);

}  // namespace orvtool
