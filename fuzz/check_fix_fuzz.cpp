// check -fix on any file: the file it writes checks again with the same
// findings less the ones it fixed, so no fixable checksum is left and the
// encoding needs no more converting; and it differs from the text the
// commands were read in only in the digits of the fixed checksums.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/cmdfile/check.h"
#include "internal/testsupport/check.h"

namespace {

using testsupport::Check;

bool sameFinding(const cmdfile::Diagnostic& a, const cmdfile::Diagnostic& b) {
  return a.line == b.line && a.column == b.column && a.message == b.message && a.expected == b.expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const cmdfile::FileCheck first = cmdfile::CheckContent("f.cmd", content);
  const std::string fixed = cmdfile::ApplyFixes(content, first);

  // Only the fixed checksums' digits differ from the text the commands were read in.
  const std::string& read = first.converted ? *first.converted : content;
  Check(fixed.size() == read.size());
  std::vector<bool> edited(read.size());
  std::vector<const cmdfile::Diagnostic*> kept;
  for (const cmdfile::Diagnostic& d : first.diagnostics) {
    if (!d.fix) {
      if (!d.converts) kept.push_back(&d);
      continue;
    }
    Check(d.expected.has_value() && d.fix->to == *d.expected && d.fix->from != d.fix->to);
    for (const auto& e : d.fix->edits) {
      Check(e.offset < read.size() && !edited[e.offset]);
      edited[e.offset] = true;
      const char was = read[e.offset];
      Check((was >= '0' && was <= '9') || (was >= 'a' && was <= 'f') || (was >= 'A' && was <= 'F'));
    }
  }
  for (std::size_t i = 0; i < read.size(); ++i) Check(edited[i] || fixed[i] == read[i]);

  const cmdfile::FileCheck second = cmdfile::CheckContent("f.cmd", fixed);
  Check(!second.converted && second.commands == first.commands);
  Check(second.diagnostics.size() == kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const cmdfile::Diagnostic& d = second.diagnostics[i];
    Check(!d.fix && !d.converts && sameFinding(d, *kept[i]));
  }
  // Fixing again changes nothing.
  Check(cmdfile::ApplyFixes(fixed, second) == fixed);
  return 0;
}
