// The report page of `scan -html` and `monitor -html`: one HTML file that
// opens offline in any browser and can be mailed as it is. Style and
// pictures are inline (CSS, SVG) and nothing refers outside the file; every
// text that came with the stream (station descriptors are the receiver's own
// text) is escaped. Numbers a reader may want to copy are in tables beside
// the pictures.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/orvtool/expect.h"
#include "cmd/orvtool/timeline.h"
#include "internal/errs/errs.h"
#include "internal/scan/analyzer.h"

namespace orvtool {

// One expectation checked against what was seen, with its verdict.
struct ExpectationRow {
  std::string rule;  // as the operator wrote it
  bool ok = false;
  std::string measured;  // what was seen, in words
};

// What one input (a recording, a live run) contributes to the page.
struct ReportPart {
  std::string name;  // the file or the device
  const scan::Summary& summary;
  const Timeline& timeline;
  // None without expectations; the section is left out then.
  std::optional<std::vector<ExpectationRow>> expectations;
};

// The expectations' verdicts as the page shows them; none without -expect.
std::optional<std::vector<ExpectationRow>> PageRows(const std::vector<Verdict>* verdicts);

// Text for HTML content and attribute values: markup characters become
// references, control characters and bytes that are not UTF-8 a replacement
// sign, and the other characters that are not printable (direction
// overrides, invisible formatting) read \uXXXX, as the terminal shows them.
std::string HtmlEscape(std::string_view s);

// The part's sections, to be placed in a page.
std::string RenderPart(const ReportPart& part);

// The whole page around parts already rendered.
std::string RenderPage(std::string_view title, std::span<const std::string> parts);

// Writes the page to path as a report is written: a reader finds the old
// page or the whole new one, and a failure leaves the old one. Errors read
// "write <path>: ..." and the like.
errs::Error WriteReport(const std::string& path, std::string_view page);

// True for a name a page may have: ending in .html or .htm, either case.
// Requiring it keeps -html from replacing a recording or a command file.
bool IsPagePath(std::string_view path);

// Why `page` cannot be the page of a run that reads or records `others`
// (its inputs, its -raw file), for a usage error; empty when it can. A page
// named like one of them, as the system identifies files, would replace it.
std::string PagePathConflict(const std::string& page, std::span<const std::string> others);

}  // namespace orvtool
