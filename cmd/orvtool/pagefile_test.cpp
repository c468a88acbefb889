/*
 * Tests the report page at two levels: WritePage called directly, and CmdScan run with -html on
 * recordings from testdata. Each test works in a temporary folder of its own, then checks the exit
 * status, the printed text and the bytes left on disk. The statuses tell the failures apart: 2 for
 * a page name that is refused, 1 for a page that cannot be written or an expectation that is not
 * met.
 */
#include "cmd/orvtool/pagefile.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/io_testhelp.h"
#include "internal/report/htmlpage.h"
#include "internal/testsupport/tempdir.h"

namespace orvtool {
namespace {

std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches would count too; a
  // tag such as <article> cannot overlap itself, so its count is exact.
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(WritePage, AFolderThatIsMissingIsAnError) {
  testsupport::TempDir dir("orvtool_html");
  EXPECT_FALSE(WritePage(dir.Join("page.html"), "<p>x</p>"));
  // An Error tests true when something failed, so the line above expects success; this one expects
  // the file to hold the given bytes and nothing added.
  EXPECT_EQ(testsupport::ReadText(dir.Join("page.html")), "<p>x</p>");
  const errs::Error err = WritePage(dir.Join("missing/page.html"), "x");
  ASSERT_TRUE(err);
  // The system's own spelling of the path (backslashes on Windows) follows.
  EXPECT_NE(err.Message().find("page.html"), std::string::npos) << err.Message();
}

// Two recordings make one page with a part each, in order; the text report
// is printed as without -html.
TEST(ScanHTML, WritesOnePageWithAPartPerRecording) {
  testsupport::TempDir dir("orvtool_html");
  const std::string out = dir.Join("report.html");
  const std::string trimble = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_trimble.rtcm";
  const std::string sept = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_sept.rtcm";
  // Both recordings go into one run, trimble first, which is the order the page's parts are
  // checked for below.
  const testing::Ran r = testing::Run(CmdScan, {"-html", out, trimble, sept});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("RTCM 3 frames 688"), std::string::npos) << r.out;
  const std::string html = testsupport::ReadText(out);
  EXPECT_EQ(count(html, "<article>"), 2u);
  EXPECT_LT(html.find(report::HTMLEscape(trimble)), html.find(report::HTMLEscape(sept)));
  // 688 is the frame count the text report printed above, here as a table cell, so the page and
  // the text must agree on it.
  EXPECT_NE(html.find("<td class=\"n\">688</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"n\">296</td>"), std::string::npos);

  // The name ends in .html and so passes the name check; what fails is the folder, which does not
  // exist. That makes it a failure of the run, status 1, and not a usage error.
  const testing::Ran bad = testing::Run(CmdScan, {"-html", dir.Join("no/such/folder.html"), trimble});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("failed to write the HTML report: "), std::string::npos) << bad.err;
  // Found before the scan: no report of a run whose page could not be kept.
  EXPECT_EQ(bad.out, "") << bad.out;
}

// The page shows the judge's verdicts as the text report does.
TEST(ScanHTML, ThePageHasTheVerdictsOfTheExpectations) {
  testsupport::TempDir dir("orvtool_html");
  const std::string out = dir.Join("report.html");
  const std::string trimble = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_trimble.rtcm";
  const testing::Ran r = testing::Run(CmdScan, {"-html", out, "-expect", "1006,4000", trimble});
  // Of the two expected types 4000 has no frame, so 1 of 2 is met and the run ends with status 1;
  // the page must be written all the same, since the checks below read it.
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string html = testsupport::ReadText(out);
  EXPECT_NE(html.find("<section class=\"expectations\">"), std::string::npos);
  EXPECT_NE(html.find("1 of 2 met"), std::string::npos);
  EXPECT_NE(html.find("<td>4000</td><td class=\"bad\">NOT MET</td><td>no frame</td>"), std::string::npos) << html;
}

// A page never replaces what the run reads, nor a file that is not a page.
TEST(ScanHTML, RefusesAPageThatWouldReplaceAnInputOrIsNotNamedAsAPage) {
  testsupport::TempDir dir("orvtool_html");
  const std::string trimble = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_trimble.rtcm";
  // The files a page could replace are copies in the temporary folder, so a refusal that stops
  // working damages a copy and not the testdata. The second copy is named .html to get past the
  // extension check and reach the comparison with the inputs.
  const std::string rec = dir.Write("rec1.rtcm", testsupport::ReadText(trimble));
  const std::string named = dir.Write("named.html", testsupport::ReadText(trimble));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"a recording as the page", {"-html", rec, rec, trimble}, "-html: the file name must end in .html or .htm"},
      {"a command file as the page", {"-html", dir.Join("x.cmd"), trimble}, "must end in .html or .htm"},
      {"the input itself", {"-html", named, named}, "-html: " + named + " is " + named},
      {"the input by another spelling",
       {"-html", dir.Join("./named.html"), trimble, dir.Path().string() + "//named.html"},
       " is "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::Ran r = testing::Run(CmdScan, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The refusal must also leave both copies byte for byte as they were, whichever of them the
    // case named as the page.
    EXPECT_EQ(testsupport::ReadText(rec), testsupport::ReadText(trimble));
    EXPECT_EQ(testsupport::ReadText(named), testsupport::ReadText(trimble));
  }
  // Either case of the extension names a page.
  const testing::Ran ok = testing::Run(CmdScan, {"-html", dir.Join("PAGE.HTM"), rec});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // Searching backwards from position 0 can match only at the very start, so the result is 0 only
  // when the page begins with the doctype.
  EXPECT_EQ(testsupport::ReadText(dir.Join("PAGE.HTM")).rfind("<!DOCTYPE html>", 0), 0u);
}

}  // namespace
}  // namespace orvtool
