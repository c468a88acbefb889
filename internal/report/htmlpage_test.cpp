/*
 * Checks the report page as text: summaries, timelines and sky data are built by hand, or a
 * recorded capture is run through the listeners, and the HTML that comes out is searched for
 * fragments and counted elements. `page` renders one part and wraps it for the whole-page tests;
 * `msm` and `cells` make observations for the timeline and for the sky's C/N0. The plot's
 * coordinates, tracks and curves are checked as values, apart from the drawing. For the capture,
 * `feed` links the listeners inside a `fed`, which has to outlive everything read from it.
 */
#include "internal/report/htmlpage.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"
#include "internal/text/format.h"

namespace report {
namespace {

std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  // The search resumes one character after the last hit, not after its end, so overlapping hits
  // count too: "aa" is in "aaa" twice.
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Two cells per satellite, signals 2 ("1C") and 9 ("2S"), both with a C/N0 of 30 + s % 25:
// satellite 5 gets 35, satellite 24 gets 54, satellite 25 is back at 30. The values stay within 30
// to 54, so a cell always has a C/N0.
rtcm::MSM msm(rtcm::Constellation sys, std::vector<int> sats) {
  rtcm::MSM m;
  m.header.system = sys;
  m.satellites = std::move(sats);
  m.signals = {2, 9};
  for (int s : m.satellites) {
    for (int sig : m.signals) m.cells.push_back({s, sig, sig == 2 ? "1C" : "2S", 30.0 + s % 25});
  }
  return m;
}

std::string page(const scan::Summary& s, const Timeline& t, const std::vector<expect::Verdict>* e = nullptr) {
  // The sky, its C/N0 and the latency are not given and stay null, so pages made here have no sky
  // section.
  const std::string part = RenderPart({"capture.rtcm", s, t, e});
  return RenderPage("orvtool scan", std::span<const std::string>(&part, 1));
}

TEST(HTMLEscape, MarkupAndControlCharactersDoNotPassThrough) {
  EXPECT_EQ(HTMLEscape("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
  EXPECT_EQ(HTMLEscape("A\x1b[2J\x7f"), "A\xEF\xBF\xBD[2J\xEF\xBF\xBD");
  EXPECT_EQ(HTMLEscape("Ä 1.0"), "Ä 1.0");
}

// Text that would read otherwise than it is: a right-to-left override makes
// "1.2.3" show as "3.2.1"; invisible characters hide in a serial number.
TEST(HTMLEscape, ShowsWhatIsNotPrintableAsTheTerminalDoesAndReplacesWhatIsNotUTF8) {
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
  for (const auto& c : cases) EXPECT_EQ(HTMLEscape(c.in), c.want) << c.name;
}

// A 255-character descriptor without a space and a firmware text that would
// read "3.2.1": the table wraps the one and shows the other as it is.
TEST(ReportPage, ShowsTheEquipmentAsItIsAndLetsALongCellWrap) {
  scan::Summary s;
  // The vector is indexed by message number, and RTCM's is 12 bits wide, hence 4096 entries.
  s.rtcmTypes.resize(4096);
  rtcm::Descriptors d;
  d.stationId = 7;
  d.antenna = std::string(255, 'A');
  d.firmware = "FW \u202E1.2.3 \xFF";
  s.equipment.push_back({d, 1});
  const std::string html = page(s, Timeline::ForRecording());
  // The 255 characters must stand in one unbroken cell: nothing is inserted into the text to make
  // it wrap, which is left to the style rule checked below. A copied value is then the value sent.
  EXPECT_NE(html.find("<td>" + std::string(255, 'A') + "</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>FW \\u202e1.2.3 \uFFFD</td>"), std::string::npos) << html;
  EXPECT_EQ(html.find("\u202E"), std::string::npos);
  EXPECT_NE(html.find("td,h2{overflow-wrap:anywhere;word-break:break-word}"), std::string::npos);
}

TEST(ReportPage, HasEverySectionTheNumbersAsTextAndTheStationsTextEscaped) {
  scan::Summary s;
  s.rtcmTypes.resize(4096);
  s.bytes = 123456;
  s.rtcmFrames = 789;
  // The timeline below gets only 30 frames of this type, so a cell reading 789 can only come from
  // the summary.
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
  // Thirty epochs a second apart. Each epoch is announced before its frame and its observations.
  for (int i = 0; i < 30; ++i) {
    const scan::Epoch e{.gpsMs = 1000LL * i, .index = static_cast<std::uint64_t>(i)};
    t.OnEpoch(e);
    t.OnRTCMFrame(1077, {}, 0);
    t.OnMSM(msm(rtcm::Constellation::kGPS, {1, 5, 12}), e);
  }
  const std::string html = page(s, t);
  // The closing quote is part of the search, so "cn0" does not also count a section of class
  // "cn0-elevation".
  for (const char* cls : {"summary", "arrivals", "satellites", "cn0", "station"}) {
    EXPECT_EQ(count(html, std::string("<section class=\"") + cls + "\""), 1u) << cls;
  }
  EXPECT_EQ(count(html, "<section class=\"expectations\""), 0u);
  EXPECT_NE(html.find("<td class=\"n\">789</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"n\">2417</td>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The antenna text holds a script tag, so this fails if the text reaches the page unescaped
  // anywhere, not just in its table cell.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  EXPECT_NE(html.find(">G05 1C<"), std::string::npos);
  EXPECT_EQ(count(html, "<svg"), 3u);  // arrivals, satellites, one heat map
}

// Nothing may be fetched: the page must look the same offline and in a mail.
TEST(ReportPage, RefersToNothingOutsideItself) {
  scan::Summary s;
  s.rtcmTypes.resize(4096);
  Timeline t = Timeline::ForRecording();
  t.OnRTCMFrame(1005, {}, 0);
  const std::vector<expect::Verdict> verdicts = {{"1077 at 1 Hz", false, "0.5 Hz"}};
  const std::string html = page(s, t, &verdicts);
  // "http" also rules out an xmlns attribute on the pictures; SVG placed inline in HTML does not
  // need one.
  for (const char* ref : {"http", "src=", "href", "url(", "@import", "<script", "<link"}) {
    EXPECT_EQ(html.find(ref), std::string::npos) << ref;
  }
}

TEST(ReportPage, ShowsExpectationsWithTheirVerdictsWhenGiven) {
  scan::Summary s;
  s.rtcmTypes.resize(4096);
  Timeline t = Timeline::ForRecording();
  const std::vector<expect::Verdict> verdicts = {{"1077 at 1 Hz", true, "1.0 Hz"}, {"no gap > 5 s", false, "gap 12 s"}};
  const std::string html = page(s, t, &verdicts);
  EXPECT_NE(html.find("<section class=\"expectations\""), std::string::npos);
  EXPECT_NE(html.find("1 of 2 met"), std::string::npos);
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
    // Every seventh second brings all 60 types, 1000 to 1059; the others bring only the ten at
    // steps of 6 (1000, 1006, ..., 1054). The types thus differ in rate.
    for (int type = 0; type < 60; type += (sec % 7 == 0 ? 1 : 6)) t.OnRTCMFrame(1000 + type, {}, 0);
    if (sec % 997 == 0) t.OnRTCMFailure(0);
    for (rtcm::Constellation c : systems) {
      std::vector<int> sats;
      // Ten satellites four numbers apart, moved on by one every 1800 s: 1, 5, ..., 37 in the
      // first half hour, then 2, 6, ..., 38. After four moves the first set returns, so all 40
      // numbers occur and each is seen for half an hour out of every two.
      for (int k = 0; k < 10; ++k) sats.push_back((sec / 1800 + k * 4) % 40 + 1);
      t.OnMSM(msm(c, sats), e);
    }
  }
  const std::string html = page(s, t);
  // Printed even when the test passes, so that growth shows before the limit is reached.
  std::cout << "a day's page: " << html.size() << " bytes\n";
  EXPECT_LT(html.size(), 3u << 20);
  // Arrivals, satellites and a heat map for each of the four constellations.
  EXPECT_EQ(count(html, "<svg"), 6u);
}

// North up, azimuth clockwise, the horizon on the unit circle.
TEST(SkyPlot, PlacesNorthUpAndAzimuthClockwise) {
  // The distance from the centre is (90 - elevation) / 90, and y grows downwards as in SVG, so
  // north is -1. Azimuth 180 at elevation 30 gives 60 / 90 = 2/3 straight down; at the zenith the
  // azimuth no longer matters.
  const struct {
    double az, el, x, y;
  } cases[] = {
      {0, 0, 0, -1}, {90, 0, 1, 0}, {180, 30, 0, 2.0 / 3}, {270, 60, -1.0 / 3, 0}, {123, 90, 0, 0},
  };
  for (const auto& c : cases) {
    const PlotXY p = SkyXY(c.az, c.el);
    EXPECT_NEAR(p.x, c.x, 1e-9) << c.az << " " << c.el;
    EXPECT_NEAR(p.y, c.y, 1e-9) << c.az << " " << c.el;
  }
}

rtcm::MSM cells(rtcm::Constellation sys, std::vector<rtcm::MSMCell> cs) {
  rtcm::MSM m;
  m.header.system = sys;
  for (const rtcm::MSMCell& c : cs) {
    // Only neighbouring repeats are dropped, so the cells must come grouped by satellite: 5, 5, 7
    // lists 5 and 7, but 5, 7, 5 would list 5 twice.
    if (m.satellites.empty() || m.satellites.back() != c.satellite) m.satellites.push_back(c.satellite);
  }
  m.cells = std::move(cs);
  return m;
}

// A track's points take the strongest C/N0 of the satellite at the sample;
// a missed sample splits it, the end of a week does not.
TEST(SkyPlot, TracksRunOverTheSamplesColouredByTheStrongestSignal) {
  using rtcm::Constellation;
  TrackCN0 cn0(nullptr, 30000);
  const scan::Epoch at0{.gpsMs = 0}, at30{.gpsMs = 30000}, at45{.gpsMs = 45000};
  // Satellite 5 has two signals here and the stronger, 48.5, must win. Satellite 7's 44.0 is
  // looked up further down, at the first sample of a new week.
  cn0.OnMSM(cells(Constellation::kGPS, {{5, 2, "1C", 31.0}, {5, 15, "2L", 48.5}, {7, 2, "1C", 44.0}}), at0);
  cn0.OnMSM(cells(Constellation::kGPS, {{5, 2, "1C", 30.0}, {5, 15, "2L", std::nullopt}}), at30);
  cn0.OnMSM(cells(Constellation::kGPS, {{5, 2, "1C", 52.0}}), at45);  // not a sample
  // Another message of the same epoch and constellation.
  cn0.OnMSM(cells(Constellation::kGPS, {{5, 3, "1L", 26.0}}), at30);
  EXPECT_FALSE(cn0.At(Constellation::kGPS, 5, 45).has_value());
  EXPECT_FALSE(cn0.At(Constellation::kGLONASS, 5, 0).has_value());

  scan::SkyTrack g05{Constellation::kGPS, 5, {}};
  // A sample is time of week, azimuth, elevation and whether it was observed. From 90 to 180 s is
  // more than one 30 s sampling, so the last sample starts a second run. The one at 60 s is
  // observed, but no C/N0 was fed for that time.
  g05.samples = {{0, 10, 5, true}, {30, 12, 8, true}, {60, 14, 11, true}, {90, 16, 14, false}, {180, 20, 20, false}};
  scan::SkyTrack g07{Constellation::kGPS, 7, {}};
  // Over the week's end.
  g07.samples = {{604770, 300, 40, true}, {0, 301, 41, true}, {30, 302, 42, true}};
  scan::SkyTrack none{Constellation::kGPS, 9, {}};
  none.seen = true;  // observed without a direction: nothing to draw
  const std::vector<const scan::SkyTrack*> tracks{&g05, &g07, &none};
  const std::vector<SkyPath> paths = SkyPaths(tracks, &cn0, 30000);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].satellite, 5);
  ASSERT_EQ(paths[0].runs.size(), 2u);
  std::vector<int> levels;
  for (const SkyPoint& p : paths[0].runs[0]) levels.push_back(p.level);
  // 48.5 dB-Hz, 30 (of 30 and 26), observed without a C/N0 known, predicted only.
  EXPECT_EQ(levels, (std::vector<int>{5, 2, kSkyNoCN0, kSkyNotObserved}));
  ASSERT_EQ(paths[0].runs[1].size(), 1u);
  EXPECT_EQ(paths[0].runs[1][0].azimuth, 20);
  ASSERT_EQ(paths[1].runs.size(), 1u);
  EXPECT_EQ(paths[1].runs[0].size(), 3u);
  EXPECT_EQ(paths[1].runs[0][1].level, CN0Level(44.0));

  // Without the C/N0 listener every observed point is still told apart.
  const std::vector<SkyPath> plain = SkyPaths(tracks, nullptr, 30000);
  EXPECT_EQ(plain[0].runs[0][0].level, kSkyNoCN0);
  EXPECT_EQ(plain[0].runs[0][3].level, kSkyNotObserved);
}

TEST(SkyPlot, CN0CurvesHaveTheMedianOfEachBinThatHadACell) {
  scan::CN0ByElevation gps{rtcm::Constellation::kGPS, 2, {}};
  // Histogram steps are 1/16 dB-Hz, so 42.0 is counted at index 672. The histogram is allocated
  // with a bin's first cell; bins without one keep it empty.
  auto put = [](scan::CN0Bin& b, double v) {
    if (b.histogram.empty()) b.histogram.assign(scan::kCN0Steps, 0);
    ++b.histogram[static_cast<std::size_t>(v * 16)];
    ++b.count;
  };
  for (double v : {40.0, 44.0, 42.0}) put(gps.bins[0], v);
  put(gps.bins[12], 50.0);
  const scan::CN0ByElevation empty{rtcm::Constellation::kGalileo, 1, {}};
  const std::vector<const scan::CN0ByElevation*> by{&gps, &empty};
  const std::vector<CN0Curve> curves = CN0Curves(by);
  ASSERT_EQ(curves.size(), 1u);
  EXPECT_EQ(curves[0].name, "GPS 1C");
  EXPECT_EQ(curves[0].cells, 4u);
  // Bins are 5 degrees wide and plotted at their middle: bin 0 at 2.5, bin 12 at 12 * 5 + 2.5 =
  // 62.5. The median of 40, 44 and 42 is 42. The bins between had no cell and give no point, and
  // Galileo, with none at all, gives no curve.
  EXPECT_EQ(curves[0].points, (std::vector<std::pair<double, double>>{{2.5, 42.0}, {62.5, 50.0}}));
}

// Passes everything on but one satellite's observations: a satellite the
// site hides.
class satelliteDrop final : public scan::Listener {
 public:
  satelliteDrop(scan::Listener* next, rtcm::Constellation system, int satellite)
      : next_(next), system_(system), satellite_(satellite) {}
  // The raw frame goes on whole, with the dropped satellite still in it; only the decoded
  // observations are thinned, in OnMSM.
  void OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t offset) override {
    next_->OnRTCMFrame(type, frame, offset);
  }
  void OnStationPosition(const rtcm::StationPosition& p) override { next_->OnStationPosition(p); }
  void OnMSMHeader(const rtcm::MSMHeader& h) override { next_->OnMSMHeader(h); }
  void OnEpoch(const scan::Epoch& e) override { next_->OnEpoch(e); }
  void OnMSM(const rtcm::MSM& m, const scan::Epoch& e) override {
    // The message is const and shared with the caller, so a copy is thinned. The satellite must go
    // from both lists, or the message would name a satellite without cells or carry cells of one
    // it does not list.
    rtcm::MSM kept = m;
    if (m.header.system == system_) {
      std::erase(kept.satellites, satellite_);
      std::erase_if(kept.cells, [this](const rtcm::MSMCell& c) { return c.satellite == satellite_; });
    }
    next_->OnMSM(kept, e);
  }

 private:
  scan::Listener* next_;
  rtcm::Constellation system_;
  int satellite_;
};

// What one run over the capture leaves behind for a page. The listeners point at each other inside
// the object, so it must not be copied or moved once `feed` has run. The timeline is never fed; it
// is there because a part needs one.
struct fed {
  scan::SkyWatch sky{nullptr, 30000, std::nullopt};
  TrackCN0 cn0{nullptr, 30000};
  Timeline timeline = Timeline::ForRecording();
  std::optional<scan::Analyzer> analyzer;
};

// Runs the capture through analyzer, optional drop, C/N0 and sky, in that order. The drop comes
// before the C/N0 listener so that neither the colours nor the sky see the satellite's
// observations. The whole capture goes through in this one call, since the drop listener ends with
// it.
void feed(fed& f, std::optional<std::pair<rtcm::Constellation, int>> drop) {
  const auto b = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) +
                                        "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3");
  ASSERT_FALSE(b.empty());
  f.cn0 = TrackCN0(&f.sky, 30000);
  std::optional<satelliteDrop> d;
  if (drop) d.emplace(&f.cn0, drop->first, drop->second);
  // The two arms are pointers to different classes, so one is cast to the common base to give the
  // expression a type.
  f.analyzer.emplace(d ? static_cast<scan::Listener*>(&*d) : &f.cn0);
  f.analyzer->Feed(b);
  // Only after the last byte, and before tracks, sectors or curves are read.
  f.sky.Flush();
}

// A capture with ephemerides and a station position: a track per satellite
// above the horizon with its name, and a shaded sector where one satellite
// was held back.
TEST(ReportPage, DrawsTheSkyWithItsTracksAndTheSectorsTheSiteHides) {
  fed clear;
  feed(clear, std::nullopt);
  const std::vector<const scan::SkyTrack*> tracks = clear.sky.Tracks();
  const std::vector<SkyPath> paths = SkyPaths(tracks, &clear.cn0, 30000);
  ASSERT_GE(paths.size(), 8u);
  const ReportPart part{"STR24", clear.analyzer->Result(), clear.timeline, nullptr, &clear.sky, &clear.cn0};
  const std::string html = RenderPart(part);
  EXPECT_EQ(count(html, "<section class=\"sky\""), 1u);
  EXPECT_EQ(count(html, "<section class=\"cn0-elevation\""), 1u);
  EXPECT_EQ(count(html, "class=\"prn\""), paths.size());
  EXPECT_EQ(count(html, "class=\"curve\""), CN0Curves(clear.sky.CN0()).size());
  EXPECT_EQ(count(html, "class=\"hidden\""), clear.sky.Hidden().size());
  // Coloured by C/N0: observed points are not left grey.
  std::size_t coloured = 0;
  for (const SkyPath& p : paths) {
    for (const auto& run : p.runs) {
      // Both special levels are negative, so 0 and above means a C/N0 was found for the point.
      for (const SkyPoint& pt : run) coloured += pt.level >= 0 ? 1 : 0;
    }
  }
  EXPECT_GT(coloured, 0u);

  // The satellite that rose highest, held back.
  const scan::SkyTrack* high = nullptr;
  for (const scan::SkyTrack* t : tracks) {
    // Satellites that were only predicted are passed over, since holding one back would change
    // nothing. On a tie the first one stays.
    if (t->seen && (!high || t->maxElevation > high->maxElevation)) high = t;
  }
  ASSERT_NE(high, nullptr);
  ASSERT_GT(high->maxElevation, 30);
  fed hid;
  feed(hid, std::pair{high->system, high->satellite});
  const std::vector<scan::HiddenSector> hidden = hid.sky.Hidden();
  // Fatal, because the first sector is read below.
  ASSERT_FALSE(hidden.empty());
  const std::string hiddenHTML = RenderPart({"STR24", hid.analyzer->Result(), hid.timeline, nullptr, &hid.sky,
                                             &hid.cn0});
  EXPECT_GT(count(hiddenHTML, "class=\"hidden\""), clear.sky.Hidden().size());
  // A sector is named by its starting azimuth and is 10 degrees wide, so 120 reads "120-130". The
  // table and the picture's tooltip must give the same numbers.
  EXPECT_NE(hiddenHTML.find(text::Sprintf("<td class=\"n\">%d-%d</td><td class=\"n\">%d</td>", hidden[0].sector,
                                          hidden[0].sector + 10, hidden[0].belowDeg)),
            std::string::npos);
  EXPECT_NE(hiddenHTML.find(text::Sprintf("<title>azimuth %d\u2013%d\u00b0: nothing tracked below %d\u00b0",
                                          hidden[0].sector, hidden[0].sector + 10, hidden[0].belowDeg)),
            std::string::npos);
}

// Without a sky the section says why; a page without one (monitor's) has
// none.
TEST(ReportPage, SaysWhyThereIsNoSky) {
  scan::Summary s;
  s.rtcmTypes.resize(4096);
  Timeline t = Timeline::ForRecording();
  scan::SkyWatch noPosition(nullptr, 30000, std::nullopt);
  std::string html = RenderPart({"x", s, t, nullptr, &noPosition, nullptr});
  EXPECT_EQ(count(html, "<section class=\"sky\""), 1u);
  EXPECT_NE(html.find("No sky: the stream carries no station position"), std::string::npos);
  EXPECT_EQ(count(html, "<section class=\"cn0-elevation\""), 0u);
  // With a position given up front, the first reason no longer applies and the next one, the
  // missing ephemeris, shows.
  scan::SkyWatch noEphemeris(nullptr, 30000, orbit::Vec3{4e6, 1e6, 4.8e6});
  html = RenderPart({"x", s, t, nullptr, &noEphemeris, nullptr});
  EXPECT_NE(html.find("No sky: the stream carries no broadcast ephemeris"), std::string::npos);
  html = RenderPart({"x", s, t});
  EXPECT_EQ(html.find("class=\"sky\""), std::string::npos);
}

}  // namespace
}  // namespace report
