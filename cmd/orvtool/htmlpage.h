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
// references, and control characters a replacement sign.
std::string HtmlEscape(std::string_view s);

// The part's sections, to be placed in a page.
std::string RenderPart(const ReportPart& part);

// The whole page around parts already rendered.
std::string RenderPage(std::string_view title, std::span<const std::string> parts);

// Writes the page to path; errors read "write <path>: ..." and the like.
errs::Error WriteReport(const std::string& path, std::string_view page);

}  // namespace orvtool
