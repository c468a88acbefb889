/*
 * Tests a page's name by its extension first, and only then compares it with the run's other
 * files; the writing itself is left to fsys.
 */
#include "cmd/orvtool/pagefile.h"

#include "internal/fsys/replace.h"

namespace orvtool {

errs::Error WritePage(const std::string& path, std::string_view page) { return fsys::WriteFileAtomically(path, page); }

bool IsPagePath(std::string_view path) {
  auto endsWith = [path](std::string_view tail) {
    if (path.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
      char c = path[path.size() - tail.size() + i];
      // Only ASCII capitals are folded, so a tail must be given in lower case: PAGE.HTM matches
      // .htm, while a.html does not, its last four characters being html.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != tail[i]) return false;
    }
    return true;
  };
  return endsWith(".html") || endsWith(".htm");
}

std::string PagePathConflict(const std::string& page, std::span<const std::string> others) {
  if (!IsPagePath(page)) return "-html: the file name must end in .html or .htm";
  for (const std::string& o : others) {
    if (fsys::SameFile(page, o)) return "-html: " + page + " is " + o + ", which the run reads or records";
  }
  return "";
}

}  // namespace orvtool
