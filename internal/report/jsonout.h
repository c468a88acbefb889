// How every orvtool command prints JSON. Text that comes from devices and
// files (descriptors, device paths, file names) need not be valid UTF-8;
// such bytes come out as U+FFFD instead of aborting the dump halfway.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace report {

// The document, indented by two, and a line break.
std::string JSONText(const nlohmann::json& doc);

}  // namespace report
