/*
 * Checks the HTML report from its escaping up to the scan command that writes it. The first tests
 * call HtmlEscape directly; the page tests fill a scan::Summary and a Timeline by hand, render
 * them through the helper page() and search the resulting string. The last tests run CmdScan on
 * real recordings and look at the exit status, the messages and the files left in a temporary
 * folder.
 */
#include "cmd/orvtool/htmlpage.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace orvtool {
namespace {

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// An MSM in which each satellite carries the same two signals, 2 ("1C") and 9 ("2S").
rtcm::MSM msm(rtcm::Constellation sys, std::vector<int> sats) {
  rtcm::MSM m;
  m.header.system = sys;
  m.satellites = std::move(sats);
  m.signals = {2, 9};
  for (int s : m.satellites) {
    // The signal strength depends only on the satellite number and stays between 30 and 54:
    // satellite 5 gets 35, satellite 12 gets 42.
    for (int sig : m.signals) m.cells.push_back({s, sig, sig == 2 ? "1C" : "2S", 30.0 + s % 25});
  }
  return m;
}

// Renders a page with a single part. The span views the local string, which outlives the
// RenderPage call, and without a third argument the part has no expectations.
std::string page(const scan::Summary& s, const Timeline& t, std::optional<std::vector<ExpectationRow>> e = {}) {
  const std::string part = RenderPart({"capture.rtcm", s, t, std::move(e)});
  return RenderPage("orvtool scan", std::span<const std::string>(&part, 1));
}

TEST(HtmlEscape, MarkupAndControlCharactersDoNotPassThrough) {
  EXPECT_EQ(HtmlEscape("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
  // Only the control bytes 1B and 7F are replaced, each by U+FFFD (EF BF BD in UTF-8); the "[2J"
  // between them is plain text once the escape byte is gone.
  EXPECT_EQ(HtmlEscape("A\x1b[2J\x7f"), "A\xEF\xBF\xBD[2J\xEF\xBF\xBD");
  EXPECT_EQ(HtmlEscape("Ä 1.0"), "Ä 1.0");
}

// Text that would read otherwise than it is: a right-to-left override makes
// "1.2.3" show as "3.2.1"; invisible characters hide in a serial number.
TEST(HtmlEscape, ShowsWhatIsNotPrintableAsTheTerminalDoesAndReplacesWhatIsNotUTF8) {
  const struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"right-to-left override", "FW \u202E1.2.3", "FW \\u202e1.2.3"},
      {"every embedding and override", "\u202A\u202B\u202C\u202D", "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"marks", "a\u200Eb\u200Fc\u061Cd", "a\\u200eb\\u200fc\\u061cd"},
      {"zero-width and invisible formatting", "S\u200BN\uFEFF1\u2060", "S\\u200bN\\ufeff1\\u2060"},
      {"a tag character above the basic plane", "x\U000E0041", "x\\U000e0041"},
      {"a byte that is not UTF-8",
       "ab\xFF"
       "c",
       "ab\uFFFDc"},
      {"a sequence cut short", "\xE2\x80", "\uFFFD\uFFFD"},
      {"an overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"printable text of any script", "Ä Ω 中 \U0001F600", "Ä Ω 中 \U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.want) << c.name;
}

// A 255-character descriptor without a space and a firmware text that would
// read "3.2.1": the table wraps the one and shows the other as it is.
TEST(ReportPage, ShowsTheEquipmentAsItIsAndLetsALongCellWrap) {
  scan::Summary s;
  // The table is indexed by message type, a 12-bit number, so 4096 entries cover each possible
  // type.
  s.rtcmTypes.resize(4096);
  rtcm::Descriptors d;
  d.stationId = 7;
  d.antenna = std::string(255, 'A');
  d.firmware = "FW \u202E1.2.3 \xFF";
  s.equipment.push_back({d, 1});
  const std::string html = page(s, Timeline::ForRecording());
  EXPECT_NE(html.find("<td>" + std::string(255, 'A') + "</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>FW \\u202e1.2.3 \uFFFD</td>"), std::string::npos) << html;
  // The raw override must be absent from the whole page, not just from the firmware cell.
  EXPECT_EQ(html.find("\u202E"), std::string::npos);
  // Wrapping cannot be seen in the text of the page, so the style rule that causes it is checked
  // instead.
  EXPECT_NE(html.find("td,h2{overflow-wrap:anywhere;word-break:break-word}"), std::string::npos);
}

TEST(ReportPage, HasEverySectionTheNumbersAsTextAndTheStationsTextEscaped) {
  scan::Summary s;
  s.rtcmTypes.resize(4096);
  s.bytes = 123456;
  s.rtcmFrames = 789;
  s.rtcmTypes[1077].count = 789;
  s.stations.push_back({rtcm::StationPosition{.messageNumber = 1006,
                                              .stationId = 2417,
                                              .x = 38000000000,
                                              .y = 8800000000,
                                              .z = 50000000000},
                        3, 0, 10});
  rtcm::Descriptors d;
  d.stationId = 2417;
  d.antenna = "<script>alert(1)</script>";
  d.receiverType = "RX\x1b]0;t\x07";
  s.equipment.push_back({d, 1});
  Timeline t = Timeline::ForRecording();
  // Thirty epochs one second apart, each with one 1077 frame and one GPS message; OnMSM gets the
  // same epoch that OnEpoch announced.
  for (int i = 0; i < 30; ++i) {
    const scan::Epoch e{.gpsMs = 1000LL * i, .index = static_cast<std::uint64_t>(i)};
    t.OnEpoch(e);
    t.OnRTCMFrame(1077, {}, 0);
    t.OnMSM(msm(rtcm::Constellation::kGPS, {1, 5, 12}), e);
  }
  const std::string html = page(s, t);
  for (const char* cls : {"summary", "arrivals", "satellites", "cn0", "station"}) {
    EXPECT_EQ(count(html, std::string("<section class=\"") + cls + "\""), 1u) << cls;
  }
  // page() was called without expectation rows, so their section must be left out, not shown
  // empty.
  EXPECT_EQ(count(html, "<section class=\"expectations\""), 0u);
  EXPECT_NE(html.find("<td class=\"n\">789</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"n\">2417</td>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The escaped descriptor reads "&lt;script", which this search does not match; only a real tag
  // would be found.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  // The label joins the GPS satellite 5 to the name msm() gives signal 2.
  EXPECT_NE(html.find(">G05 1C<"), std::string::npos);
  EXPECT_EQ(count(html, "<svg"), 3u);  // arrivals, satellites, one heat map
}

// Nothing may be fetched: the page must look the same offline and in a mail.
TEST(ReportPage, RefersToNothingOutsideItself) {
  scan::Summary s;
  s.rtcmTypes.resize(4096);
  Timeline t = Timeline::ForRecording();
  t.OnRTCMFrame(1005, {}, 0);
  const std::string html = page(s, t, std::vector<ExpectationRow>{{"1077 at 1 Hz", false, "0.5 Hz"}});
  // The bare "http" also rules out a namespace address on the inline SVG elements. None of the
  // test's own data contains these strings, so a hit can only come from the page's markup.
  for (const char* ref : {"http", "src=", "href", "url(", "@import", "<script", "<link"}) {
    EXPECT_EQ(html.find(ref), std::string::npos) << ref;
  }
}

TEST(ReportPage, ShowsExpectationsWithTheirVerdictsWhenGiven) {
  scan::Summary s;
  s.rtcmTypes.resize(4096);
  Timeline t = Timeline::ForRecording();
  const std::string html = page(s, t,
                                std::vector<ExpectationRow>{{"1077 at 1 Hz", true, "1.0 Hz"},
                                                            {"no gap > 5 s", false, "gap 12 s"}});
  EXPECT_NE(html.find("<section class=\"expectations\""), std::string::npos);
  EXPECT_NE(html.find("1 of 2 met"), std::string::npos);
  // The match runs across three cells, which ties the verdict and the measured text to their own
  // rule; the rule's ">" appears escaped.
  EXPECT_NE(html.find("no gap &gt; 5 s</td><td class=\"bad\">NOT MET</td><td>gap 12 s"), std::string::npos);
}

// A day at 1 Hz from four constellations whose satellites rise and set
// fills every cap; the page stays small enough to mail.
TEST(ReportPage, ADayStaysUnderThreeMegabytes) {
  scan::Summary s;
  s.rtcmTypes.resize(4096);
  Timeline t = Timeline::ForRecording();
  const rtcm::Constellation systems[] = {rtcm::Constellation::kGPS, rtcm::Constellation::kGLONASS,
                                         rtcm::Constellation::kGalileo, rtcm::Constellation::kBeiDou};
  for (int sec = 0; sec < 86400; ++sec) {
    const scan::Epoch e{.gpsMs = 1000LL * sec, .index = static_cast<std::uint64_t>(sec)};
    t.OnEpoch(e);
    // Every seventh second brings all 60 types from 1000 to 1059, the others only every sixth
    // (1000, 1006 up to 1054), so the types differ in how often they arrive.
    for (int type = 0; type < 60; type += (sec % 7 == 0 ? 1 : 6)) t.OnRTCMFrame(1000 + type, {}, 0);
    // This gives 87 failures over the day, at seconds 0, 997 and so on up to 85742.
    if (sec % 997 == 0) t.OnRTCMFailure(0);
    for (rtcm::Constellation c : systems) {
      std::vector<int> sats;
      // The set moves on by one number each half hour: 1, 5 up to 37 first, then 2, 6 up to 38,
      // wrapping after 40. The ten numbers stay distinct because the largest step, 36, is below
      // 40.
      for (int k = 0; k < 10; ++k) sats.push_back((sec / 1800 + k * 4) % 40 + 1);
      t.OnMSM(msm(c, sats), e);
    }
  }
  const std::string html = page(s, t);
  std::cout << "a day's page: " << html.size() << " bytes\n";
  // The bound is 3 * 2^20, or 3145728 bytes.
  EXPECT_LT(html.size(), 3u << 20);
  // Arrivals, satellites and one heat map for each of the four constellations; the GPS-only page
  // above has three pictures.
  EXPECT_EQ(count(html, "<svg"), 6u);
}

TEST(WriteReport, AFolderThatIsMissingIsAnError) {
  testsupport::TempDir dir("orvtool_html");
  // An errs::Error is true when it holds a failure, so EXPECT_FALSE here means that the page was
  // written.
  EXPECT_FALSE(WriteReport(dir.Join("page.html"), "<p>x</p>"));
  EXPECT_EQ(testsupport::ReadText(dir.Join("page.html")), "<p>x</p>");
  const errs::Error err = WriteReport(dir.Join("missing/page.html"), "x");
  ASSERT_TRUE(err);
  // The system's own spelling of the path (backslashes on Windows) follows.
  EXPECT_NE(err.Message().find("page.html"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace orvtool

#include "cmd/orvtool/io_testhelp.h"

namespace orvtool {
namespace {

// Two recordings make one page with a part each, in order; the text report
// is printed as without -html.
TEST(ScanHtml, WritesOnePageWithAPartPerRecording) {
  // The frame counts tell the recordings apart, 688 in the first and 296 in the second, and the
  // order of the parts is read from where the two file names stand. The names are searched in
  // escaped form, as the page holds them.
  testsupport::TempDir dir("orvtool_html");
  const std::string out = dir.Join("report.html");
  const std::string trimble = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_trimble.rtcm";
  const std::string sept = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_sept.rtcm";
  const testing::Ran r = testing::Run(CmdScan, {"-html", out, trimble, sept});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("RTCM 3 frames 688"), std::string::npos) << r.out;
  const std::string html = testsupport::ReadText(out);
  EXPECT_EQ(count(html, "<article>"), 2u);
  EXPECT_LT(html.find(HtmlEscape(trimble)), html.find(HtmlEscape(sept)));
  EXPECT_NE(html.find("<td class=\"n\">688</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"n\">296</td>"), std::string::npos);

  const testing::Ran bad = testing::Run(CmdScan, {"-html", dir.Join("no/such/folder.html"), trimble});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("failed to write the HTML report: "), std::string::npos) << bad.err;
  // Found before the scan: no report of a run whose page could not be kept.
  EXPECT_EQ(bad.out, "") << bad.out;
}

// A page never replaces what the run reads, nor a file that is not a page.
TEST(ScanHtml, RefusesAPageThatWouldReplaceAnInputOrIsNotNamedAsAPage) {
  testsupport::TempDir dir("orvtool_html");
  const std::string trimble = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_trimble.rtcm";
  // The cases below name inputs as the page to write, so they work on copies and the shared test
  // data cannot be overwritten.
  const std::string rec = dir.Write("rec1.rtcm", testsupport::ReadText(trimble));
  // This copy ends in .html and so passes the check of the name; only the comparison with the
  // inputs can refuse it.
  const std::string named = dir.Write("named.html", testsupport::ReadText(trimble));
  // The first two cases fail on the file name, the last two on identity. "./named.html" and
  // "//named.html" differ as text but are the same file, so comparing the strings would not catch
  // them.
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
    // A refused page is a usage error with status 2, unlike the status 1 of a page that cannot be
    // written, and it comes before any report is printed.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Both copies must still equal the recording they were made from, whichever of them the case
    // named as the page.
    EXPECT_EQ(testsupport::ReadText(rec), testsupport::ReadText(trimble));
    EXPECT_EQ(testsupport::ReadText(named), testsupport::ReadText(trimble));
  }
  // Either case of the extension names a page.
  const testing::Ran ok = testing::Run(CmdScan, {"-html", dir.Join("PAGE.HTM"), rec});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // rfind from position 0 can match only at the very start, so this checks that the file begins
  // with the doctype.
  EXPECT_EQ(testsupport::ReadText(dir.Join("PAGE.HTM")).rfind("<!DOCTYPE html>", 0), 0u);
}

}  // namespace
}  // namespace orvtool
