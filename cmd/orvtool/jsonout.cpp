/*
 * Turns a JSON document into printable text, replacing invalid UTF-8 where the library's default
 * handler would throw.
 */
#include "cmd/orvtool/jsonout.h"

namespace orvtool {

std::string JsonText(const nlohmann::json& doc) {
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace orvtool
