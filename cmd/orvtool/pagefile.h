// The file of the report page that -html names: which names a page may
// have, and writing it as a report is written.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/errs/errs.h"

namespace orvtool {

// Writes the page to path as a report is written: a reader finds the old
// page or the whole new one, and a failure leaves the old one. Errors read
// "write <path>: ..." and the like.
errs::Error WritePage(const std::string& path, std::string_view page);

// True for a name a page may have: ending in .html or .htm, either case.
// Requiring it keeps -html from replacing a recording or a command file.
bool IsPagePath(std::string_view path);

// Why `page` cannot be the page of a run that reads or records `others`
// (its inputs, its -raw file), for a usage error; empty when it can. A page
// named like one of them, as the system identifies files, would replace it.
std::string PagePathConflict(const std::string& page, std::span<const std::string> others);

}  // namespace orvtool
