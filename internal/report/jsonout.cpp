/*
 * Dumps a JSON document as text, leaving non-ASCII characters unescaped.
 */
#include "internal/report/jsonout.h"

namespace report {

std::string JSONText(const nlohmann::json& doc) {
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace report
