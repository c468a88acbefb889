/*
 * Builds an HTML page from scan results, with tables, inline SVG pictures and one style block, and
 * without scripts. RenderPart joins section strings into one article, and RenderPage wraps
 * finished articles. The section functions read a part's summary, timeline or sky watch and return
 * markup; text taken from the data goes through HTMLEscape, while arguments that are already
 * markup are inserted as they stand. TrackCN0 works earlier than the rest: it must listen during
 * the scan, so that SkyPaths can later look up the C/N0 that colours the sky tracks.
 */
#include "internal/report/htmlpage.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

#include "internal/text/format.h"
#include "internal/text/unicode.h"

namespace report {

namespace {

using ull = unsigned long long;
using ll = long long;

// The pictures' geometry, in SVG user units.
constexpr int kLabelWidth = 120;
// The bins are stretched or squeezed to this width whatever their number, so the pictures of a
// page line up.
constexpr int kPlotWidth = 960;
// Rectangles start 2 units down and are 4 units lower than the row, which leaves a gap of 4
// between neighbouring rows.
constexpr int kRowHeight = 14;
// Room below the plot for the tick marks, 4 units long, and for their text, whose baseline lies 16
// units down.
constexpr int kAxisHeight = 22;
// Seven units of colour and one of gap, with labels in 8 px type to match.
constexpr int kHeatRow = 8;
constexpr int kSatHeight = 160;

// The class names n, ok, bad, key, pair and note are written literally by the functions below, so
// renaming one here means changing it there too.
constexpr const char* kStyle =
    "body{font:14px/1.4 sans-serif;margin:1.5em;color:#222;max-width:1200px}"
    "h1{font-size:1.5em}h2{font-size:1.25em;border-bottom:1px solid #ccc;margin-top:2em}"
    "h3{font-size:1.05em}"
    "table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #ccc;padding:2px 8px;text-align:left}"
    "td,h2{overflow-wrap:anywhere;word-break:break-word}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}th{background:#f0f0f0}"
    ".ok{color:#161}.bad{color:#a11;font-weight:bold}svg{display:block;margin:.5em 0;max-width:100%}"
    "svg text{font:11px sans-serif;fill:#333}.key span{display:inline-block;width:1em;height:1em;"
    "vertical-align:middle;margin:0 .3em 0 1em}.key svg{display:inline-block;vertical-align:middle;"
    "margin:0 .3em 0 1em}.pair{display:flex;flex-wrap:wrap;gap:1.5em;align-items:flex-start}"
    ".pair>div{flex:1;min-width:18em}.note{color:#555}";

// Colours of the constellations, in the order of rtcm::Constellation.
constexpr const char* kSystemColour[] = {"#1f77b4", "#d62728", "#2ca02c", "#7f7f7f", "#9467bd", "#ff7f0e", "#8c564b"};

// C/N0 levels of the heat maps: below 25, 25-30, ..., 50 and above (dB-Hz).
constexpr const char* kHeatColour[] = {"#440154", "#443983", "#31688e", "#21918c", "#35b779", "#90d743", "#fde725"};
// Must equal the number of entries in kHeatColour, since a level is used as an index into it.
constexpr int kHeatLevels = 7;

// Steps of 5 dB-Hz: 42.5 gives 22.5 / 5 = 4.5, cut to level 4, which covers 40 to 45. The clamp
// sends 10 to level 0 and 60 to level 6, so any finite, ordinary reading yields a valid colour
// index.
int heatLevel(double cn0) { return std::clamp(static_cast<int>((cn0 - 20.0) / 5.0), 0, kHeatLevels - 1); }

std::string num(std::uint64_t v) { return std::to_string(v); }

std::string_view systemName(rtcm::Constellation c) { return rtcm::ConstellationName(c); }

// An axis value as a reader reads it.
std::string axisText(AxisKind a, std::int64_t x) {
  switch (a) {
    case AxisKind::kOffset:
      return text::Sprintf("%lld B", static_cast<ll>(x));
    case AxisKind::kGPSTime: {
      static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
      // A negative time would give a negative index into kDays, so it is shown as the start of the
      // week.
      const std::int64_t ms = x < 0 ? 0 : x;
      // For 694,923,000 ms this gives 1 week and 90,123,000 ms within the week. That is day 1 at
      // 01:02:03, shown as "Mon 01:02:03 (+1 w)".
      const std::int64_t weeks = ms / (7 * 86400000LL);
      const std::int64_t inWeek = ms % (7 * 86400000LL);
      std::string s = text::Sprintf("%s %02lld:%02lld:%02lld", kDays[inWeek / 86400000],
                                    static_cast<ll>(inWeek / 3600000 % 24), static_cast<ll>(inWeek / 60000 % 60),
                                    static_cast<ll>(inWeek / 1000 % 60));
      if (weeks > 0) s += text::Sprintf(" (+%lld w)", static_cast<ll>(weeks));
      return s;
    }
    case AxisKind::kWallTime:
      // Leaves the switch for the return at the end, so the function returns a text for any value
      // of the enum.
      break;
  }
  // Hours are not wrapped at 24, as this is a running time: 90,061,000 ms reads 25:01:01.
  const std::int64_t s = x < 0 ? 0 : x / 1000;
  return text::Sprintf("%lld:%02lld:%02lld", static_cast<ll>(s / 3600), static_cast<ll>(s / 60 % 60),
                       static_cast<ll>(s % 60));
}

// A stretch of the axis.
std::string spanText(AxisKind a, std::int64_t d) {
  // Offsets are in bytes, while both time axes count milliseconds: 1500 reads "1.5 s".
  if (a == AxisKind::kOffset) return text::Sprintf("%lld B", static_cast<ll>(d));
  return text::Sprintf("%.1f s", static_cast<double>(d) / 1000.0);
}

std::string axisName(AxisKind a) {
  switch (a) {
    case AxisKind::kOffset:
      return "byte offset (the recording holds no observation time)";
    case AxisKind::kGPSTime:
      return "GPS time of the observations (day of week, time of day)";
    case AxisKind::kWallTime:
      break;
  }
  return "time since the run began (h:mm:ss)";
}

// Builds one table row by row.
class table {
 public:
  // The heads are inserted without escaping, so they must be literals or finished markup.
  explicit table(std::initializer_list<std::string_view> heads) {
    s_ = "<table><tr>";
    for (std::string_view h : heads) s_ += "<th>" + std::string(h) + "</th>";
    s_ += "</tr>\n";
  }
  // Closes the row before, if there is one, and returns the table so that cells can be chained.
  // Cells belong after a call to row(); added earlier they would stand outside any row.
  table& row() {
    if (open_) s_ += "</tr>\n";
    s_ += "<tr>";
    open_ = true;
    return *this;
  }
  table& text(std::string_view t) {
    s_ += "<td>" + HTMLEscape(t) + "</td>";
    return *this;
  }
  // Same escaping as text(), with the class that aligns figures to the right.
  table& number(const std::string& t) {
    s_ += "<td class=\"n\">" + HTMLEscape(t) + "</td>";
    return *this;
  }
  // Neither argument is escaped, so text from the data must not be passed here as it stands. The
  // verdict column uses it with fixed words.
  table& html(const std::string& cls, const std::string& h) {
    s_ += "<td class=\"" + cls + "\">" + h + "</td>";
    return *this;
  }
  // Adds the closing tags to a copy and leaves the members as they are.
  std::string done() {
    if (open_) s_ += "</tr>\n";
    return s_ + "</table>\n";
  }

 private:
  // The markup so far. While open_ is set, its last row still lacks the closing tag.
  std::string s_;
  bool open_ = false;
};

// The SVG frame of a picture whose plot spans `bins` columns.
struct plot {
  // Also the number of columns that the time axis spans in close(), so it must be the count used
  // to draw the cells.
  std::size_t bins;
  int height;  // of the plot area, without the axis
  // Opens the plot group, in which x counts bins.
  std::string open(std::string_view label) const {
    // The scale applies to x alone: with 480 bins one bin is 960 / 480 = 2 units wide, while
    // heights stay in plain units. Zero bins count as one to avoid dividing by zero. The 10 extra
    // units keep the right end of the axis off the edge.
    return text::Sprintf("<svg role=\"img\" viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\">",
                         kLabelWidth + kPlotWidth + 10, height + kAxisHeight, kLabelWidth + kPlotWidth + 10,
                         height + kAxisHeight) +
           "<title>" + HTMLEscape(label) + "</title>" +
           text::Sprintf("<g transform=\"translate(%d 0) scale(%.6g 1)\" shape-rendering=\"crispEdges\">", kLabelWidth,
                         static_cast<double>(kPlotWidth) / static_cast<double>(std::max<std::size_t>(bins, 1)));
  }
  // Closes the plot group, adds the labels (outside the scaled group) and
  // draws the time axis.
  std::string close(const Timeline& t, const std::string& labels) const {
    std::string s = "</g>" + labels;
    s += text::Sprintf("<path d=\"M%d %dH%d\" stroke=\"#999\"/>", kLabelWidth, height, kLabelWidth + kPlotWidth);
    const int ticks = 5;
    // Six ticks, both ends included. Tick 1 of a plot with 500 bins of 1000 ms stands at x = 120 +
    // 192 = 312 and names the time 100 s after the origin.
    for (int i = 0; i <= ticks; ++i) {
      const double frac = static_cast<double>(i) / ticks;
      const int x = kLabelWidth + static_cast<int>(frac * kPlotWidth);
      const auto at = t.Origin() +
                      static_cast<std::int64_t>(frac * static_cast<double>(bins) * static_cast<double>(t.BinWidth()));
      // The first label grows to the right and the last to the left, so that neither runs past its
      // end of the axis.
      const char* anchor = i == 0 ? "start" : (i == ticks ? "end" : "middle");
      s += text::Sprintf("<path d=\"M%d %dv4\" stroke=\"#999\"/><text x=\"%d\" y=\"%d\" text-anchor=\"%s\">", x, height,
                         x, height + 16, anchor) +
           HTMLEscape(axisText(t.Axis(), at)) + "</text>";
    }
    return s + "</svg>\n";
  }
};

// Paths of rectangles, one per colour: far smaller than a rectangle each.
class cells {
 public:
  // Writes a closed rectangle in relative steps: x 3, w 2, y 16, h 10 becomes "M3 16h2v10h-2z". x
  // and w are in bins, y and h in SVG units.
  void add(const std::string& colour, std::size_t x, std::size_t w, int y, int h) {
    paths_[colour] += text::Sprintf("M%zu %dh%zuv%dh-%zuz", x, y, w, h, w);
  }
  std::string done() const {
    std::string s;
    // The map yields colours in string order, not in the order they were added. That is harmless
    // as long as the rectangles of a plot don't overlap, which holds for the rows and runs drawn
    // here.
    for (const auto& [colour, d] : paths_) s += "<path fill=\"" + colour + "\" d=\"" + d + "\"/>";
    return s;
  }

 private:
  // From colour to the path data gathered for it.
  std::map<std::string, std::string> paths_;
};

// Runs of bins that share a level (-1: nothing drawn) become one rectangle.
template <typename LevelOf>
void runs(cells& c, std::size_t bins, int y, int h, LevelOf level, const char* const* colours) {
  // Levels 0 0 -1 1 give two rectangles, one at bin 0 with width 2 and one at bin 3 with width 1.
  // Starting j at i + 1 makes each turn of the loop advance, even over blank bins.
  std::size_t i = 0;
  while (i < bins) {
    const int l = level(i);
    std::size_t j = i + 1;
    while (j < bins && level(j) == l) ++j;
    // The colours array is indexed without a check, so the caller must supply an entry for each
    // level it can return from 0 upwards.
    if (l >= 0) c.add(colours[l], i, j - i, y, h);
    i = j;
  }
}

// y is the baseline of the text, not its top.
std::string label(int x, int y, std::string_view t) {
  return text::Sprintf("<text x=\"%d\" y=\"%d\">", x, y) + HTMLEscape(t) + "</text>";
}

// Title and body go in as markup; a caller with text from the data has to escape it first.
std::string section(std::string_view cls, std::string_view title, const std::string& body) {
  return "<section class=\"" + std::string(cls) + "\"><h3>" + std::string(title) + "</h3>\n" + body + "</section>\n";
}

std::string summarySection(const ReportPart& p) {
  const scan::Summary& s = p.summary;
  const Timeline& t = p.timeline;
  // Entries without a frame are left out, so the number is that of types which occurred and not
  // the size of the container.
  std::size_t types = 0;
  for (const scan::TypeStats& ts : s.rtcmTypes) types += ts.count > 0 ? 1 : 0;
  table tb({"", ""});
  tb.row().text("bytes").number(num(s.bytes));
  tb.row().text("RTCM 3 frames").number(num(s.rtcmFrames));
  tb.row().text("RTCM 3 message types").number(num(types));
  tb.row().text("RTCM 3 CRC failures").number(num(s.rtcmCRCFailures));
  tb.row().text("ALS packets").number(num(s.alsPackets));
  tb.row().text("ALS checksum failures").number(num(s.alsChecksumFailures));
  tb.row().text("NMEA sentences").number(num(s.nmeaSentences));
  tb.row().text("NMEA checksum failures").number(num(s.nmeaChecksumFailures));
  // UnframedShare() is a fraction, hence the factor 100; the doubled percent sign prints one.
  tb.row()
      .text("bytes outside any frame")
      .number(text::Sprintf("%llu (%.1f %%)", static_cast<ull>(s.OutsideBytes()), 100 * s.UnframedShare()));
  // An empty timeline has no first and last position to show, so these rows are dropped rather
  // than filled with zeros.
  if (!t.Empty()) {
    tb.row().text("from").number(axisText(t.Axis(), t.First()));
    tb.row().text("to").number(axisText(t.Axis(), t.Last()));
    tb.row().text("span").number(spanText(t.Axis(), t.Last() - t.First()));
  }
  tb.row().text("observation epochs").number(num(t.Epochs()));
  // Latency is optional, and without epochs it has no last, mean or maximum, hence the two tests
  // in this order.
  if (p.latency != nullptr && p.latency->Epochs() > 0) {
    const scan::Latency& l = *p.latency;
    tb.row()
        .text("latency last / mean / max")
        .number(text::Sprintf("%.2f s / %.2f s / %.2f s", l.LastS(), l.MeanS(), l.MaxS()));
  }
  tb.row().text("time axis").text(axisName(t.Axis()));
  return section("summary", "Summary", tb.done());
}

std::string expectationsSection(const std::vector<expect::Verdict>& rows) {
  table tb({"expectation", "verdict", "measured"});
  std::size_t failed = 0;
  for (const expect::Verdict& r : rows) {
    // Only the failures are counted, and the number met is the rest: five rows with one failure
    // read "4 of 5 met".
    failed += r.ok ? 0 : 1;
    tb.row().text(r.rule).html(r.ok ? "ok" : "bad", r.ok ? "met" : "NOT MET").text(r.measured);
  }
  const std::string head = text::Sprintf("<p>%zu of %zu met.</p>\n", rows.size() - failed, rows.size());
  return section("expectations", "Expectations", head + tb.done());
}

// A row per message type (frames and gaps), the CRC failures and the
// station's moves, over the time axis.
std::string arrivalsPlot(const Timeline& t, const std::vector<const Timeline::TypeRow*>& rows) {
  // With no bin in use one column is still read and drawn, so the timeline's count arrays must
  // hold at least one entry.
  const std::size_t bins = std::max<std::size_t>(t.UsedBins(), 1);
  // The two rows beyond the message types are for the CRC failures and the label of the position
  // moves.
  const plot pl{bins, static_cast<int>(rows.size() + 2) * kRowHeight};
  static constexpr const char* kColours[] = {"#2b7bba", "#f4b6b6", "#c00"};
  cells c;
  std::string labels;
  int y = 0;
  for (const Timeline::TypeRow* r : rows) {
    // One level per bin, used as an index into kColours: -1 blank, 0 frames arrived, 1 gap.
    std::vector<std::int8_t> level(bins, -1);
    for (std::size_t i = 0; i < bins; ++i) level[i] = r->counts[i] > 0 ? 0 : -1;
    // Gaps are laid over the arrivals, so this loop has to follow the one that fills in the
    // frames. The range is half open: first belongs to the gap, end does not.
    for (const Timeline::BinRange& g : t.Gaps(*r)) {
      std::fill(level.begin() + static_cast<std::ptrdiff_t>(g.first),
                level.begin() + static_cast<std::ptrdiff_t>(g.end), 1);
    }
    runs(
        c, bins, y + 2, kRowHeight - 4, [&](std::size_t i) { return int{level[i]}; }, kColours);
    labels += label(4, y + kRowHeight - 3, text::Sprintf("%d", r->type));
    y += kRowHeight;
  }
  // Level 2 picks the third colour of the same array, which the type rows above don't use.
  runs(
      c, bins, y + 2, kRowHeight - 4, [&](std::size_t i) { return t.Failures()[i] > 0 ? 2 : -1; }, kColours);
  labels += label(4, y + kRowHeight - 3, "CRC failures");
  y += kRowHeight;
  std::string moves;
  for (std::int64_t m : t.Moves()) {
    // Finds the bin of a move: 2500 ms after the origin with bins of 1000 ms is bin 2. A move
    // before the origin is drawn at bin 0. The line runs from the top down to y, which at this
    // point is the lower edge of the failures row.
    const auto b = static_cast<std::size_t>(std::max<std::int64_t>(m - t.Origin(), 0) / t.BinWidth());
    moves += text::Sprintf("M%zu 0v%d", b, y);
  }
  labels += label(4, y + kRowHeight - 3, "position moved");
  // The moves go in after the cells, so that they paint over them, and before close(), because
  // their x counts bins and needs the scaled group.
  std::string svg = pl.open("Arrivals per message type") + c.done();
  if (!moves.empty()) {
    // The group stretches x alone, which would make the line's width depend on the number of bins;
    // the non-scaling stroke keeps it at 2.
    svg += "<path d=\"" + moves + "\" stroke=\"#f90\" stroke-width=\"2\" vector-effect=\"non-scaling-stroke\"/>";
  }
  return svg + pl.close(t, labels);
}

std::string arrivalsTable(const Timeline& t, const std::vector<const Timeline::TypeRow*>& rows) {
  table tb({"type", "name", "frames", "first", "last", "longest gap"});
  for (const Timeline::TypeRow* r : rows) {
    tb.row()
        .number(text::Sprintf("%d", r->type))
        .text(rtcm::MessageName(r->type))
        .number(num(r->frames))
        .number(axisText(t.Axis(), r->first))
        .number(axisText(t.Axis(), r->last))
        .number(spanText(t.Axis(), r->longestGap));
  }
  return tb.done();
}

std::string arrivalsSection(const ReportPart& p) {
  const Timeline& t = p.timeline;
  std::vector<const Timeline::TypeRow*> rows;
  // The pointers refer to rows inside the timeline and stay usable as long as the part is not
  // changed. Sorting them once gives the picture and the table the same order by type number.
  for (const Timeline::TypeRow& r : t.Types()) rows.push_back(&r);
  std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->type < b->type; });
  // The colours repeat those of kColours and of the move lines in arrivalsPlot; they have to be
  // changed together.
  const std::string key =
      "<p class=\"key\"><span style=\"background:#2b7bba\"></span>frames arrived<span "
      "style=\"background:#f4b6b6\"></span>gap (empty for about twice the usual spacing or longer)<span "
      "style=\"background:#c00\"></span>CRC failure<span style=\"background:#f90\"></span>station position changed</p>\n";
  std::string body = arrivalsPlot(t, rows) + key + arrivalsTable(t, rows);
  body += text::Sprintf("<p class=\"note\">Each column spans %s. CRC failures: %llu. Position changes: %zu.</p>\n",
                        spanText(t.Axis(), t.BinWidth()).c_str(), static_cast<ull>(t.FailureCount()), t.Moves().size());
  // The timeline keeps rows for a limited number of types. Frames of the others are counted here,
  // so that the reader knows the picture is incomplete.
  if (t.OtherTypeFrames() > 0) {
    body +=
        text::Sprintf("<p class=\"note\">%llu frames of further types are not drawn (the first %zu types are).</p>\n",
                      static_cast<ull>(t.OtherTypeFrames()), Timeline::kMaxTypes);
  }
  return section("arrivals", "Arrivals per message type", body);
}

std::string satellitesSection(const ReportPart& p) {
  const Timeline& t = p.timeline;
  const std::size_t bins = std::max<std::size_t>(t.UsedBins(), 1);
  // Starts at 1 because the heights below are divided by it. Taking the maximum over the
  // constellations puts their lines on one scale, so they can be compared.
  int most = 1;
  for (int c = 0; c < rtcm::kConstellations; ++c) {
    const auto& s = t.Satellites(static_cast<rtcm::Constellation>(c));
    for (std::size_t i = 0; i < bins; ++i) most = std::max(most, static_cast<int>(s[i]));
  }
  const plot pl{bins, kSatHeight};
  std::string lines, key;
  table tb({"constellation", "MSM frames", "satellites (least)", "satellites (most)"});
  bool anyFrames = false;
  for (int c = 0; c < rtcm::kConstellations; ++c) {
    const auto sys = static_cast<rtcm::Constellation>(c);
    const scan::MSMStats& m = p.summary.msm[static_cast<std::size_t>(c)];
    // The table row comes from the summary and the line from the timeline, which is why the two
    // are decided by separate tests.
    if (m.frames > 0) {
      anyFrames = true;
      tb.row()
          .text(systemName(sys))
          .number(num(m.frames))
          .number(text::Sprintf("%d", m.minSatellites))
          .number(text::Sprintf("%d", m.maxSatellites));
    }
    if (!t.Seen(sys)) continue;
    const auto& s = t.Satellites(sys);
    std::string d;
    bool drawing = false;
    for (std::size_t i = 0; i < bins; ++i) {
      // An empty bin ends the stroke, so an outage shows as a break and not as a line sloping
      // across it.
      if (s[i] == 0) {
        drawing = false;
        continue;
      }
      // Maps 0 to y = 156 and the maximum to y = 4. With a maximum of 12, a count of 6 gives 156 -
      // 152 * 6 / 12 = 80.
      const int y = kSatHeight - 4 - (kSatHeight - 8) * s[i] / most;
      // The first bin of a stroke moves the pen and later ones draw to it: equal counts in bins 3
      // and 4 give "M3 80h1L4 80h1".
      d += text::Sprintf("%c%zu %d", drawing ? 'L' : 'M', i, y);
      // A lone bin still shows: as a short level stroke.
      d += "h1";
      drawing = true;
    }
    lines += "<path fill=\"none\" stroke=\"" + std::string(kSystemColour[c]) +
             "\" stroke-width=\"2\" vector-effect=\"non-scaling-stroke\" d=\"" + d + "\"/>";
    key += "<span style=\"background:" + std::string(kSystemColour[c]) + "\"></span>" + HTMLEscape(systemName(sys));
  }
  if (key.empty() && !anyFrames) {
    return section("satellites", "Satellites per constellation", "<p>No observation message was seen.</p>\n");
  }
  // The two labels mark the ends of the vertical scale, the shared maximum at the top and zero at
  // the bottom.
  const std::string labels = label(4, 12, text::Sprintf("%d satellites", most)) + label(4, kSatHeight - 4, "0");
  const std::string svg = pl.open("Satellites per constellation") + lines + pl.close(t, labels);
  return section("satellites", "Satellites per constellation", svg + "<p class=\"key\">" + key + "</p>\n" + tb.done());
}

// The heat maps' colours and the levels they stand for.
std::string heatKey() {
  std::string key = "<p class=\"key\">dB-Hz:";
  for (int l = 0; l < kHeatLevels; ++l) {
    // The inverse of heatLevel: level 1 reads "25-30". The first and last ranges are open because
    // the clamp collects everything beyond them there.
    const std::string range = l == 0 ? "below 25"
                                     : (l == kHeatLevels - 1 ? "50 and above"
                                                             : text::Sprintf("%d-%d", 20 + 5 * l, 25 + 5 * l));
    key += "<span style=\"background:" + std::string(kHeatColour[l]) + "\"></span>" + range;
  }
  return key + "</p>\n";
}

// One constellation's satellite signals, by satellite and signal ID.
std::vector<const Timeline::SignalRow*> signalRows(const Timeline& t, rtcm::Constellation sys) {
  std::vector<const Timeline::SignalRow*> rows;
  for (const Timeline::SignalRow& r : t.Signals()) {
    if (r.system == sys) rows.push_back(&r);
  }
  // Sorting by satellite and then by signal puts the signals of one satellite in neighbouring rows
  // of the map. The pointers refer into the timeline, as in arrivalsSection.
  std::sort(rows.begin(), rows.end(),
            [](auto* a, auto* b) { return std::tie(a->satellite, a->signal) < std::tie(b->satellite, b->signal); });
  return rows;
}

// "1C", or "#ID" for a signal ID without a code.
std::string signalCode(const Timeline::SignalRow& r) {
  return r.code.empty() ? text::Sprintf("#%d", r.signal) : r.code;
}

// One constellation's heat map: a row per satellite signal, a column per bin.
std::string cn0Map(const Timeline& t, rtcm::Constellation sys, const std::vector<const Timeline::SignalRow*>& rows) {
  const std::size_t bins = std::max<std::size_t>(t.UsedBins(), 1);
  const plot pl{bins, static_cast<int>(rows.size()) * kHeatRow};
  cells cl;
  std::string labels;
  int y = 0;
  for (const Timeline::SignalRow* r : rows) {
    runs(
        cl, bins, y, kHeatRow - 1,
        [&](std::size_t i) {
          // The bin's mean picks the colour: a sum of 132 over 3 cells is 44 dB-Hz, level 4. A bin
          // without cells returns -1 before the division and stays blank.
          return r->cn0Count[i] == 0 ? -1 : heatLevel(r->cn0Sum[i] / static_cast<double>(r->cn0Count[i]));
        },
        kHeatColour);
    // Written out instead of using label(), as the rows are too low for the usual type size.
    labels += text::Sprintf("<text x=\"4\" y=\"%d\" style=\"font-size:8px\">", y + kHeatRow - 1) +
              HTMLEscape(text::Sprintf("%c%02d %s", scan::SystemLetter(sys), r->satellite, signalCode(*r).c_str())) +
              "</text>";
    y += kHeatRow;
  }
  return pl.open(std::string(systemName(sys)) + " C/N0") + cl.done() + pl.close(t, labels);
}

// The mean C/N0 per constellation and signal code, over every satellite.
std::string cn0Table(const Timeline& t) {
  struct signalTotal {
    std::size_t satellites = 0;
    double sum = 0;
    std::uint64_t n = 0;
  };
  // The constellation's number comes first in the key, so the table follows the enum order and
  // then the code as text.
  std::map<std::tuple<int, std::string>, signalTotal> totals;
  for (int c = 0; c < rtcm::kConstellations; ++c) {
    for (const Timeline::SignalRow* r : signalRows(t, static_cast<rtcm::Constellation>(c))) {
      signalTotal& st = totals[{c, signalCode(*r)}];
      // A row stands for one signal of one satellite, so counting rows per code counts satellites.
      ++st.satellites;
      // Adding sums and counts weights the mean by cells: one cell of 30 and three of 50 give 180
      // / 4 = 45, not the 40 that averaging two satellite means would give.
      st.sum += r->sum;
      st.n += r->n;
    }
  }
  table tb({"constellation", "signal", "satellites", "mean C/N0 (dB-Hz)", "cells"});
  for (const auto& [key, st] : totals) {
    tb.row()
        .text(systemName(static_cast<rtcm::Constellation>(std::get<0>(key))))
        .text(std::get<1>(key))
        .number(num(st.satellites))
        .number(text::Sprintf("%.1f", st.n == 0 ? 0.0 : st.sum / static_cast<double>(st.n)))
        .number(num(st.n));
  }
  return tb.done();
}

std::string cn0Section(const ReportPart& p) {
  const Timeline& t = p.timeline;
  if (t.Signals().empty()) {
    return section("cn0", "C/N0 per satellite signal", "<p>No C/N0 was seen (none in MSM1-3, or no MSM at all).</p>\n");
  }
  std::string body = heatKey();
  for (int c = 0; c < rtcm::kConstellations; ++c) {
    const auto sys = static_cast<rtcm::Constellation>(c);
    const std::vector<const Timeline::SignalRow*> rows = signalRows(t, sys);
    // A constellation without rows gets neither a heading nor an empty picture.
    if (rows.empty()) continue;
    body += "<h4>" + HTMLEscape(systemName(sys)) + "</h4>\n" + cn0Map(t, sys, rows);
  }
  body += cn0Table(t);
  if (t.OtherSignalCells() > 0) {
    body += text::Sprintf(
        "<p class=\"note\">%llu cells of further satellite signals are not drawn (the first %zu are).</p>\n",
        static_cast<ull>(t.OtherSignalCells()), Timeline::kMaxSignals);
  }
  return section("cn0", "C/N0 per satellite signal", body);
}

std::string stationSection(const ReportPart& p) {
  const scan::Summary& s = p.summary;
  // The note stands for both tables. With just one kind of message present, that table appears
  // alone.
  if (s.stations.empty() && s.equipment.empty()) {
    return section("station", "Station", "<p>No station message (1005, 1006, 1007, 1008, 1033) was seen.</p>\n");
  }
  std::string body;
  if (!s.stations.empty()) {
    table tb({"station ID", "message", "ECEF X (m)", "ECEF Y (m)", "ECEF Z (m)", "latitude (deg)", "longitude (deg)",
              "height (m)", "antenna height (m)", "frames", "first offset", "last offset"});
    for (const scan::StationSeen& st : s.stations) {
      const rtcm::StationPosition& pos = st.position;
      // The position fields are converted to metres first, because the conversion to latitude and
      // longitude works in metres. Nine decimals of a degree are about 0.1 mm on the ground, in
      // keeping with the four decimals of the metre columns.
      const rtcm::Geodetic g = rtcm::ToWGS84(rtcm::StationMetres(pos.x), rtcm::StationMetres(pos.y),
                                             rtcm::StationMetres(pos.z));
      // The antenna height stays blank when the message carries none, so it is not read as a
      // height of zero.
      tb.row()
          .number(text::Sprintf("%d", pos.stationId))
          .number(text::Sprintf("%d", pos.messageNumber))
          .number(text::Sprintf("%.4f", rtcm::StationMetres(pos.x)))
          .number(text::Sprintf("%.4f", rtcm::StationMetres(pos.y)))
          .number(text::Sprintf("%.4f", rtcm::StationMetres(pos.z)))
          .number(text::Sprintf("%.9f", g.latitude))
          .number(text::Sprintf("%.9f", g.longitude))
          .number(text::Sprintf("%.4f", g.height))
          .number(pos.hasHeight ? text::Sprintf("%.4f", rtcm::StationMetres(pos.antennaHeight)) : "")
          .number(num(st.frames))
          .number(num(st.first))
          .number(num(st.last));
    }
    body += "<h4>Position</h4>\n" + tb.done();
    body += text::Sprintf("<p>The position changed %llu times.", static_cast<ull>(s.stationChanges));
    // Frames whose position is not in the list are counted apart, which explains a frames column
    // that falls short of the total.
    if (s.otherStationFrames > 0) {
      body += text::Sprintf(" %llu frames of further positions are not listed.",
                            static_cast<ull>(s.otherStationFrames));
    }
    body += "</p>\n";
  }
  if (!s.equipment.empty()) {
    // The descriptor strings come from the stream, so they go through text(), which escapes them.
    table tb({"station ID", "antenna", "antenna serial", "setup ID", "receiver", "firmware", "receiver serial",
              "frames"});
    for (const scan::EquipmentSeen& e : s.equipment) {
      const rtcm::Descriptors& d = e.descriptors;
      tb.row()
          .number(text::Sprintf("%d", d.stationId))
          .text(d.antenna)
          .text(d.antennaSerial)
          .number(text::Sprintf("%d", d.setupId))
          .text(d.receiverType)
          .text(d.firmware)
          .text(d.receiverSerial)
          .number(num(e.frames));
    }
    body += "<h4>Equipment</h4>\n" + tb.done();
    body += text::Sprintf("<p>The equipment description changed %llu times.</p>\n",
                          static_cast<ull>(s.equipmentChanges));
  }
  return section("station", "Station", body);
}

// The sky plot's geometry, in SVG user units.
constexpr int kSkySize = 460;
// Leaves 30 units between the rim and the edge of the picture; the compass letters sit in that
// margin.
constexpr double kSkyRadius = 200;
constexpr const char* kHiddenColour = "#f4b6b6";
constexpr const char* kNotObservedColour = "#bbb";
constexpr const char* kNoCN0Colour = "#555";
// The curves: a constellation's colour, a dash pattern per signal in turn.
constexpr const char* kCurveDash[] = {"", "7 3", "2 3", "9 3 2 3", "14 4", "4 6"};

// Moves the unit circle of SkyXY to the middle of the picture: azimuth 90 and elevation 45 give
// "330.0 230.0", halfway from the centre to the eastern rim.
std::string xy(double az, double el) {
  const PlotXY p = SkyXY(az, el);
  return text::Sprintf("%.1f %.1f", kSkySize / 2.0 + kSkyRadius * p.x, kSkySize / 2.0 + kSkyRadius * p.y);
}

std::string levelColour(int level) {
  // The two special levels must be tested before the clamp, which would turn them into a heat
  // colour.
  if (level == kSkyNotObserved) return kNotObservedColour;
  if (level == kSkyNoCN0) return kNoCN0Colour;
  return kHeatColour[std::clamp(level, 0, kHeatLevels - 1)];
}

std::string sectorText(const scan::HiddenSector& h) {
  return text::Sprintf("azimuth %d\u2013%d\u00b0: nothing tracked below %d\u00b0, %d satellites lost", h.sector,
                       h.sector + scan::kSectorDeg, h.belowDeg, h.satellites);
}

// A satellite's name beside the dot that ends its track.
struct skyName {
  // The centre of the dot in the input of placeLabels, and the left end of the text's baseline in
  // its result.
  double x, y;
  std::string text;
};

// Names placed where they cover neither another name nor a dot, when one
// of a few places beside their dot is free (in a crowd the first is taken).
std::vector<skyName> placeLabels(const std::vector<skyName>& dots) {
  struct box {
    double x0, y0, x1, y1;
    // The comparisons are strict, so boxes that merely touch don't meet. Some places for a name
    // share an edge line with its own dot and rely on this.
    bool meets(const box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  };
  constexpr double kW = 19, kH = 9;  // a three-character name at 9 px
  std::vector<box> taken;
  // All the dots are entered before the first name is placed, so an early name also keeps clear of
  // the dots of later ones.
  for (const skyName& d : dots) taken.push_back({d.x - 3, d.y - 3, d.x + 3, d.y + 3});
  static constexpr std::pair<double, double> kPlaces[] = {{4, 3},  {-4 - kW, 3},  {3, -4},
                                                          {3, 11}, {-3 - kW, -4}, {-3 - kW, 11}};
  std::vector<skyName> out;
  for (const skyName& d : dots) {
    std::pair<double, double> pick = kPlaces[0];
    for (const auto& pl : kPlaces) {
      // The box reaches from 8 units above the baseline to 1 below. For a dot at (100, 100) the
      // first place covers x 104 to 123 and y 95 to 104.
      const box b{d.x + pl.first, d.y + pl.second - kH + 1, d.x + pl.first + kW, d.y + pl.second + 1};
      bool free = true;
      for (const box& t : taken) free = free && !t.meets(b);
      if (free) {
        pick = pl;
        break;
      }
    }
    // The place is recorded even when none was free, so that later names still avoid it. Earlier
    // dots therefore choose first, and the result keeps the order of the input.
    taken.push_back({d.x + pick.first, d.y + pick.second - kH + 1, d.x + pick.first + kW, d.y + pick.second + 1});
    out.push_back({d.x + pick.first, d.y + pick.second, d.text});
  }
  return out;
}

// The polar plot: rings, spokes, the hidden sectors under the tracks.
std::string skyPlot(const std::vector<SkyPath>& paths, const std::vector<scan::HiddenSector>& hidden) {
  const double c = kSkySize / 2.0;
  std::string s = text::Sprintf("<svg role=\"img\" viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\">", kSkySize,
                                kSkySize, kSkySize, kSkySize) +
                  "<title>Sky plot: north up, azimuth clockwise, the horizon at the rim</title>";
  for (const scan::HiddenSector& h : hidden) {
    // The radius of the wedge's inner edge: hidden below 30 degrees gives 200 * 60 / 90 = 133.3.
    // The clamp keeps the radius from going negative.
    const double r = kSkyRadius * (90.0 - std::clamp(h.belowDeg, 0, 90)) / 90.0;
    // The outline starts on the rim, follows it clockwise to the sector's far azimuth, goes
    // inwards to the hidden elevation and returns along the inner arc. The arcs' sweep flags, 1
    // and then 0, give these opposite directions; with equal flags one edge would bulge the wrong
    // way.
    s += "<path class=\"hidden\" fill=\"" + std::string(kHiddenColour) + "\" d=\"M" + xy(h.sector, 0) +
         text::Sprintf("A%.1f %.1f 0 0 1 ", kSkyRadius, kSkyRadius) + xy(h.sector + scan::kSectorDeg, 0) + "L" +
         xy(h.sector + scan::kSectorDeg, h.belowDeg) + text::Sprintf("A%.1f %.1f 0 0 0 ", r, r) +
         xy(h.sector, h.belowDeg) + "Z\"><title>" + HTMLEscape(sectorText(h)) + "</title></path>";
  }
  // Radii of 200, 133.3 and 66.7 units. The horizon is solid and carries no number, the inner
  // rings are dashed and labelled.
  for (int el : {0, 30, 60}) {
    s += text::Sprintf("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"none\" stroke=\"#999\"%s/>", c, c,
                       kSkyRadius * (90 - el) / 90.0, el == 0 ? "" : " stroke-dasharray=\"3 3\"");
    if (el > 0) {
      s += text::Sprintf("<text x=\"%.1f\" y=\"%.1f\" dx=\"3\" dy=\"-2\">%d\u00b0</text>", c,
                         c - kSkyRadius * (90 - el) / 90.0, el);
    }
  }
  std::string spokes;
  // Elevation 90 is the centre, so each spoke runs from there to the rim.
  for (int az = 0; az < 360; az += 30) spokes += "M" + xy(az, 90) + "L" + xy(az, 0);
  s += "<path stroke=\"#ddd\" d=\"" + spokes + "\"/>";
  static constexpr const char* kCompass[] = {"N", "E", "S", "W"};
  for (int i = 0; i < 4; ++i) {
    // An elevation of -9 gives a radius of 99 / 90 = 1.1, or 220 units, which puts the letters
    // just outside the rim.
    const PlotXY p = SkyXY(90.0 * i, -9);
    s += text::Sprintf(
        "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" dy=\"4\" style=\"font-weight:bold\">%s</text>",
        c + kSkyRadius * p.x, c + kSkyRadius * p.y, kCompass[i]);
  }
  // One path per colour: the tracks' pieces of a level together.
  std::map<int, std::string> byLevel;
  std::string ends, labels;
  std::vector<skyName> names;  // where each track ends
  for (const SkyPath& p : paths) {
    for (const std::vector<SkyPoint>& run : p.runs) {
      // A single point has no segment to draw, so a step of half a unit with round line ends makes
      // it show as a spot.
      if (run.size() == 1) {
        std::string& d = byLevel[run[0].level];
        d += 'M';
        d += xy(run[0].azimuth, run[0].elevation);
        d += "h0.5";
        continue;
      }
      int level = 0;
      std::string last;
      for (std::size_t i = 0; i + 1 < run.size(); ++i) {
        // A segment takes the level of the point it starts from. Points A to D with levels 4, 4,
        // 5, 5 put A-B-C into the path of level 4 and C-D into that of level 5; the last point's
        // level colours nothing.
        std::string& d = byLevel[run[i].level];
        const std::string to = xy(run[i + 1].azimuth, run[i + 1].elevation);
        // A change of level continues in another path, whose pen stands elsewhere, so the
        // segment's start has to be set anew.
        if (i == 0 || run[i].level != level) {
          // Appended in two steps: g++ 12 at -O3 sees a false overlap in
          // "M" + std::string&& here (-Wrestrict).
          d += 'M';
          d += xy(run[i].azimuth, run[i].elevation);
        } else if (to == last) {
          continue;  // not told from the last on the plot (a geostationary satellite): left out
        }
        d += "L" + to;
        last = to;
        level = run[i].level;
      }
    }
    // The end mark belongs to the last point of the last run. A track without points gets neither
    // mark nor name.
    if (p.runs.empty() || p.runs.back().empty()) continue;
    const SkyPoint& last = p.runs.back().back();
    const PlotXY at = SkyXY(last.azimuth, last.elevation);
    names.push_back({c + kSkyRadius * at.x, c + kSkyRadius * at.y,
                     text::Sprintf("%c%02d", scan::SystemLetter(p.system), scan::RinexNumber(p.system, p.satellite))});
    // The tiny step is there for the round line ends, which turn it into a dot as wide as the
    // stroke.
    ends += "M" + xy(last.azimuth, last.elevation) + "h0.1";
  }
  // Names are placed after the loop over the tracks, since placing one needs the dots of all of
  // them.
  for (const skyName& l : placeLabels(names)) {
    labels += text::Sprintf("<text class=\"prn\" x=\"%.1f\" y=\"%.1f\">", l.x, l.y) + HTMLEscape(l.text) + "</text>";
  }
  // The unobserved first: the observed draw over them.
  for (int level : {kSkyNotObserved, kSkyNoCN0}) {
    // The test also keeps byLevel[level] from inserting an empty path for a level that never
    // occurred.
    if (!byLevel.contains(level)) continue;
    // For the unobserved tracks the chosen text closes the stroke-width attribute and opens
    // stroke-dasharray; the quote added after it closes whichever of the two is open.
    s += "<path class=\"track\" fill=\"none\" stroke=\"" + levelColour(level) + "\" stroke-width=\"" +
         (level == kSkyNotObserved ? "1.5\" stroke-dasharray=\"2 2" : "2.5") + "\" stroke-linecap=\"round\" d=\"" +
         byLevel[level] + "\"/>";
  }
  // The special levels are negative and already drawn. The map goes upwards, so stronger signals
  // paint over weaker ones where tracks cross.
  for (const auto& [level, d] : byLevel) {
    if (level < 0) continue;
    s += "<path class=\"track\" fill=\"none\" stroke=\"" + levelColour(level) +
         "\" stroke-width=\"2.5\" stroke-linecap=\"round\" d=\"" + d + "\"/>";
  }
  if (!ends.empty()) {
    s += "<path fill=\"none\" stroke=\"#222\" stroke-width=\"5\" stroke-linecap=\"round\" d=\"" + ends + "\"/>";
  }
  return s + "<g style=\"font-size:9px\">" + labels + "</g></svg>\n";
}

std::string skySection(const ReportPart& p) {
  // The pointer is used without a test, so callers must check p.sky first, as RenderPart does.
  const scan::SkyWatch& sky = *p.sky;
  if (const std::string why = SkyMissing(sky); !why.empty()) {
    return section("sky", "Sky over the antenna", "<p>" + HTMLEscape(why) + "</p>\n");
  }
  const std::vector<const scan::SkyTrack*> tracks = sky.Tracks();
  // The interval decides where SkyPaths breaks a track, so it is taken from the object that stored
  // the C/N0. The fallback equals the default in the constructor of TrackCN0.
  const std::int64_t every = p.trackCN0 ? p.trackCN0->EveryMs() : 30000;
  const std::vector<SkyPath> paths = SkyPaths(tracks, p.trackCN0, every);
  const std::vector<scan::HiddenSector> hidden = sky.Hidden();
  // The key and the numbers beside the plot, below it on a narrow screen.
  std::string side = "<p class=\"key\">Tracks by C/N0 (dB-Hz, the satellite's strongest signal):";
  // The same ranges as heatKey, set one below the other; both have to follow heatLevel.
  for (int l = 0; l < kHeatLevels; ++l) {
    const std::string range = l == 0 ? "below 25"
                                     : (l == kHeatLevels - 1 ? "50 and above"
                                                             : text::Sprintf("%d-%d", 20 + 5 * l, 25 + 5 * l));
    side += "<br><span style=\"background:" + std::string(kHeatColour[l]) + "\"></span>" + range;
  }
  side += "<br><span style=\"background:" + std::string(kNoCN0Colour) +
          "\"></span>observed, no C/N0<br><span style=\"background:" + kNotObservedColour +
          "\"></span>above the horizon, not observed<br><span style=\"background:" + kHiddenColour +
          "\"></span>hidden: a satellite predicted above 10\u00b0 was not observed below the edge"
          "<br><span style=\"background:#222;border-radius:50%;width:.5em;height:.5em\"></span>where the track "
          "ends</p>\n";
  // The count is that of the paths and not of the tracks, because SkyPaths drops satellites that
  // were never above the horizon.
  side += text::Sprintf(
      "<p class=\"note\">%zu satellites above the horizon at samples every %.0f s of GPS time of week, from %llu "
      "ephemerides. North up, azimuth clockwise; rings at 0, 30 and 60\u00b0 of elevation.</p>\n",
      paths.size(), static_cast<double>(every) / 1000.0, static_cast<ull>(sky.Ephemerides()));
  if (hidden.empty()) {
    side += "<p>Every healthy satellite predicted above 10\u00b0 was observed: no sector is hidden.</p>\n";
  } else {
    table tb({"azimuth (deg)", "nothing tracked below (deg)", "satellites lost"});
    for (const scan::HiddenSector& h : hidden) {
      tb.row()
          .number(text::Sprintf("%d-%d", h.sector, h.sector + scan::kSectorDeg))
          .number(text::Sprintf("%d", h.belowDeg))
          .number(text::Sprintf("%d", h.satellites));
    }
    side += "<h4>What the site hides</h4>\n" + tb.done();
  }
  const std::string body = "<div class=\"pair\">" + skyPlot(paths, hidden) + "<div>" + side + "</div></div>\n";
  return section("sky", "Sky over the antenna", body);
}

// The chart's geometry.
constexpr int kChartWidth = 600, kChartHeight = 280;
// The margins leave a plot of 540 by 236 units for the curves; the larger left and bottom ones
// hold the axis labels.
constexpr int kChartLeft = 44, kChartRight = 16, kChartTop = 10, kChartBottom = 34;

std::string cn0ElevationSection(const ReportPart& p) {
  const std::vector<const scan::CN0ByElevation*> by = p.sky->CN0();
  const std::vector<CN0Curve> curves = CN0Curves(by);
  if (curves.empty()) return "";
  // Start values beyond any real C/N0, replaced by the first point. CN0Curves returns no curve
  // without points, so with a curve present both are set.
  double lo = 1e9, hi = -1e9;
  for (const CN0Curve& c : curves) {
    for (const auto& [el, v] : c.points) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // Rounds outwards to multiples of 5 and keeps at least 10 dB-Hz between the limits: medians from
  // 37.2 to 38.9 give 35 and 40, and the upper limit is then raised to 45. The minimum also keeps
  // py from dividing by zero.
  lo = std::floor(lo / 5) * 5;
  hi = std::max(std::ceil(hi / 5) * 5, lo + 10);
  const double w = kChartWidth - kChartLeft - kChartRight, h = kChartHeight - kChartTop - kChartBottom;
  auto px = [&](double el) { return kChartLeft + w * el / 90.0; };
  // SVG counts y downwards, so the highest value lands at the top margin, y = 10, and the lowest
  // at y = 246.
  auto py = [&](double v) { return kChartTop + h * (hi - v) / (hi - lo); };
  std::string s = text::Sprintf("<svg role=\"img\" viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\">", kChartWidth,
                                kChartHeight, kChartWidth, kChartHeight) +
                  "<title>Median C/N0 by elevation</title>";
  std::string grid;
  // The small allowance keeps rounding from losing the topmost line.
  for (double v = lo; v <= hi + 0.01; v += 5) {
    grid += text::Sprintf("M%d %.1fH%.1f", kChartLeft, py(v), px(90));
    s += text::Sprintf("<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" dy=\"4\">%.0f</text>", kChartLeft - 4, py(v), v);
  }
  for (int el = 0; el <= 90; el += 15) {
    grid += text::Sprintf("M%.1f %dV%.1f", px(el), kChartTop, py(lo));
    s += text::Sprintf("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d\u00b0</text>", px(el), py(lo) + 14, el);
  }
  // The grid is added before the curves so that they paint over it.
  s += "<path stroke=\"#e4e4e4\" d=\"" + grid + "\"/>";
  s += text::Sprintf("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">elevation</text>", px(45), kChartHeight - 2);
  s += text::Sprintf("<text x=\"10\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 10 %.1f)\">dB-Hz</text>",
                     py((lo + hi) / 2), py((lo + hi) / 2));
  std::string key = "<p class=\"key\">";
  table tb({"constellation", "signal", "cells", "bins", "median C/N0 lowest bin (dB-Hz)",
            "median C/N0 highest bin (dB-Hz)"});
  for (std::size_t i = 0; i < curves.size(); ++i) {
    const CN0Curve& c = curves[i];
    const std::string colour = kSystemColour[static_cast<std::size_t>(c.system)];
    std::size_t rank = 0;  // among its constellation's curves
    // Dash patterns start over with each constellation, which the colour already tells apart, and
    // repeat after the sixth signal.
    for (std::size_t k = 0; k < i; ++k) rank += curves[k].system == c.system ? 1 : 0;
    const std::string dash = kCurveDash[rank % std::size(kCurveDash)];
    const std::string dashAttr = dash.empty() ? "" : " stroke-dasharray=\"" + dash + "\"";
    std::string d;
    for (std::size_t k = 0; k < c.points.size(); ++k) {
      d += text::Sprintf("%c%.1f %.1f", k == 0 ? 'M' : 'L', px(c.points[k].first), py(c.points[k].second));
    }
    // A lone bin still shows: as a dot.
    if (c.points.size() == 1) d += "h0.1";
    s += "<path class=\"curve\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
         (c.points.size() == 1 ? "6" : "2") + "\" stroke-linecap=\"round\"" + dashAttr + " d=\"" + d + "\"><title>" +
         HTMLEscape(c.name) + "</title></path>";
    // A new line of the key begins where the constellation changes, which groups them properly
    // when the curves of one constellation follow each other.
    if (i > 0 && curves[i - 1].system != c.system) key += "<br>";
    key += "<svg width=\"30\" height=\"10\"><path d=\"M1 5H29\" stroke=\"" + colour + "\" stroke-width=\"2\"" +
           dashAttr + "/></svg>" + HTMLEscape(c.name);
    // The signal is what follows the first space of the curve's name, so "GPS 1C" gives "1C"; this
    // relies on constellation names without a space. The first and last points are the lowest and
    // highest bins, as CN0Curves adds them by rising elevation.
    tb.row()
        .text(systemName(c.system))
        .text(c.name.substr(c.name.find(' ') + 1))
        .number(num(c.cells))
        .number(num(c.points.size()))
        .number(text::Sprintf("%.1f at %.1f\u00b0", c.points.front().second, c.points.front().first))
        .number(text::Sprintf("%.1f at %.1f\u00b0", c.points.back().second, c.points.back().first));
  }
  s += "</svg>\n";
  const std::string note = text::Sprintf(
      "<p class=\"note\">The median of each %d\u00b0 bin of elevation, drawn at its middle, over every cell of the "
      "signal.</p>\n",
      scan::kElevationBinDeg);
  return section("cn0-elevation", "C/N0 by elevation", s + key + "</p>\n" + note + tb.done());
}
}  // namespace

// An interval of zero or less is replaced, because OnMSM takes a remainder by it. The next
// listener may be null; otherwise it must outlive this object, which keeps just the pointer.
TrackCN0::TrackCN0(scan::Listener* next, std::int64_t everyMs) : next_(next), everyMs_(everyMs > 0 ? everyMs : 30000) {}

// Packs three values into one integer: the system from bit 40 up, the satellite in bits 32 to 39
// and the time in the low 32 bits. A week has 604,800,000 ms, which fits; towMs must not be
// negative, or its sign bits would spread over the other fields.
std::uint64_t TrackCN0::key(rtcm::Constellation system, int satellite, std::int64_t towMs) {
  return (static_cast<std::uint64_t>(system) << 40) | (static_cast<std::uint64_t>(satellite & 0xFF) << 32) |
         static_cast<std::uint64_t>(towMs);
}

// This handler and those down to OnRTCMFailure pass the event on unchanged, so the object can be
// put into a chain of listeners without hiding anything from the next one.
void TrackCN0::OnALSPacket(const als::Packet& p) {
  if (next_) next_->OnALSPacket(p);
}
void TrackCN0::OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t offset) {
  if (next_) next_->OnRTCMFrame(type, frame, offset);
}
void TrackCN0::OnNMEASentence(std::string_view sentence, std::uint64_t offset) {
  if (next_) next_->OnNMEASentence(sentence, offset);
}
void TrackCN0::OnStationPosition(const rtcm::StationPosition& p) {
  if (next_) next_->OnStationPosition(p);
}
void TrackCN0::OnDescriptors(const rtcm::Descriptors& d) {
  if (next_) next_->OnDescriptors(d);
}
void TrackCN0::OnMSMHeader(const rtcm::MSMHeader& h) {
  if (next_) next_->OnMSMHeader(h);
}
void TrackCN0::OnEpoch(const scan::Epoch& e) {
  if (next_) next_->OnEpoch(e);
}
void TrackCN0::OnRTCMFailure(std::uint64_t offset) {
  if (next_) next_->OnRTCMFailure(offset);
}

void TrackCN0::OnMSM(const rtcm::MSM& m, const scan::Epoch& e) {
  // Passed on before any of the returns below, so the next listener also gets the messages that
  // are not sampled.
  if (next_) next_->OnMSM(m, e);
  // Keeps epochs that fall exactly on a multiple of the interval: with 30000, 60000 is stored and
  // 61000 is not. Negative times are dropped, which the key depends on.
  if (e.gpsMs < 0 || e.gpsMs % everyMs_ != 0) return;
  // As many as the sky's tracks keep: a day of samples of every satellite.
  if (values_.size() >= scan::kMaxTrackSamples * 256) return;
  constexpr std::int64_t kWeekMs = 604800000;
  const std::int64_t tow = e.gpsMs % kWeekMs;
  // The limit on stored values is tested once per message, so a message begun below it is stored
  // in full.
  for (const rtcm::MSMCell& c : m.cells) {
    if (!c.cn0) continue;
    // Several signals of a satellite share one key, and the strongest wins: 41.5 followed by 44.0
    // leaves 44.0. The order of cells and messages thus makes no difference.
    const auto [it, added] = values_.try_emplace(key(m.header.system, c.satellite, tow), static_cast<float>(*c.cn0));
    if (!added) it->second = std::max(it->second, static_cast<float>(*c.cn0));
  }
}

std::optional<double> TrackCN0::At(rtcm::Constellation system, int satellite, double tow) const {
  // The time comes in seconds and is rounded to whole milliseconds, since the product may fall
  // just short of one and cutting it off would miss the key.
  const auto it = values_.find(key(system, satellite, std::llround(tow * 1000)));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// Gives SkyPaths the scale of the heat maps, so a colour means the same in both pictures.
int CN0Level(double cn0) { return heatLevel(cn0); }

PlotXY SkyXY(double azimuthDeg, double elevationDeg) {
  constexpr double kRad = 3.14159265358979323846 / 180;
  // The radius is 0 overhead and 1 at the horizon, linear in elevation; elevations below zero land
  // outside the circle. North is up, so y is negated for SVG: azimuth 0 at the horizon gives (0,
  // -1).
  const double r = (90 - elevationDeg) / 90;
  return {r * std::sin(azimuthDeg * kRad), -r * std::cos(azimuthDeg * kRad)};
}

std::vector<SkyPath> SkyPaths(std::span<const scan::SkyTrack* const> tracks, const TrackCN0* cn0,
                              std::int64_t everyMs) {
  constexpr double kWeekS = 604800;
  // A sample missed (a dropped epoch) is a gap; the next one on time is not.
  const double longest = 1.5 * static_cast<double>(everyMs) / 1000;
  std::vector<SkyPath> out;
  for (const scan::SkyTrack* t : tracks) {
    SkyPath p{t->system, t->satellite, {}};
    // Points at the last sample above the horizon, or is null when the next one must open a new
    // run.
    const scan::SkySample* prev = nullptr;
    for (const scan::SkySample& s : t->samples) {
      if (s.elevation < 0) {
        prev = nullptr;
        continue;
      }
      double step = prev ? s.tow - prev->tow : 0;
      // Time of week restarts at zero: from 604770 to 0 the difference of -604770 becomes 30 s, so
      // the track goes on across the change of week.
      if (step < 0) step += kWeekS;
      // The limit is one and a half intervals: at 30 s apart the run continues, at 60 s, with one
      // sample missing, a new one begins.
      if (!prev || step > longest) p.runs.emplace_back();
      SkyPoint pt{s.azimuth, s.elevation, kSkyNotObserved};
      if (s.observed) {
        // An observed satellite without a stored value, or a call without a TrackCN0, gets the
        // level for no C/N0, which stays distinct from not observed.
        const std::optional<double> v = cn0 ? cn0->At(t->system, t->satellite, s.tow) : std::nullopt;
        pt.level = v ? CN0Level(*v) : kSkyNoCN0;
      }
      // There is a run to add to, because a null prev has just opened one.
      p.runs.back().push_back(pt);
      prev = &s;
    }
    if (!p.runs.empty()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<CN0Curve> CN0Curves(std::span<const scan::CN0ByElevation* const> by) {
  std::vector<CN0Curve> out;
  for (const scan::CN0ByElevation* c : by) {
    CN0Curve curve{c->system,
                   c->signal,
                   std::string(systemName(c->system)) + " " + std::string(rtcm::SignalCode(c->system, c->signal)),
                   0,
                   {}};
    for (int i = 0; i < scan::kElevationBins; ++i) {
      const scan::CN0Bin& b = c->bins[static_cast<std::size_t>(i)];
      const std::optional<double> m = b.Median();
      // A bin without a median adds neither a point nor its cells, so the curve runs straight from
      // the bin before to the one after.
      if (!m) continue;
      curve.cells += b.count;
      // The point is set at the middle of its bin: if bins were 5 degrees wide, bin 3 would stand
      // at 17.5.
      curve.points.emplace_back((i + 0.5) * scan::kElevationBinDeg, *m);
    }
    if (!curve.points.empty()) out.push_back(std::move(curve));
  }
  return out;
}

std::string SkyMissing(const scan::SkyWatch& sky) {
  // The reasons are tested from the most basic on, so the reader is told the first thing that is
  // lacking. An empty result means that the sky can be drawn, and the callers test for exactly
  // that.
  if (!sky.HasPosition()) {
    return "No sky: the stream carries no station position (1005 or 1006) and none was given with -position.";
  }
  if (sky.Ephemerides() == 0) {
    return "No sky: the stream carries no broadcast ephemeris (1019, 1020, 1042, 1044, 1045 or 1046).";
  }
  for (const scan::SkyTrack* t : sky.Tracks()) {
    if (!t->samples.empty()) return "";
  }
  return "No sky: no observation epoch fell on a sample time with a satellite above the horizon.";
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Works by code point and not by byte, so that multi-byte characters are judged whole. The
    // index moves on by the decoded size.
    const text::Rune r = text::DecodeRune(s.substr(i));
    const std::string_view bytes = s.substr(i, r.size);
    i += r.size;
    // Quotes are replaced as well, so the result also fits inside a quoted attribute.
    switch (r.value) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Tabs and line breaks fall under this test too. The size tells a broken byte from a
        // replacement character that really stood in the text, which takes three bytes in UTF-8.
        if (r.value < 0x20 || r.value == 0x7F || (r.value == text::kRuneError && r.size == 1)) {
          // A control character or a byte that is not UTF-8.
          out += "\xEF\xBF\xBD";
        } else if (!text::IsPrint(r.value)) {
          // Shown as the terminal shows it: a direction override or an
          // invisible character would otherwise change what the text reads.
          const auto v = static_cast<unsigned>(r.value);
          out += v < 0x10000 ? text::Sprintf("\\u%04x", v) : text::Sprintf("\\U%08x", v);
        } else {
          out += bytes;
        }
    }
  }
  return out;
}

std::string RenderPart(const ReportPart& part) {
  std::string s = "<article>\n<h2>" + HTMLEscape(part.name) + "</h2>\n";
  s += summarySection(part);
  // The optional sections are left out when their pointer is null, while the others state within
  // themselves that nothing was seen.
  if (part.expectations) s += expectationsSection(*part.expectations);
  s += arrivalsSection(part);
  s += satellitesSection(part);
  s += cn0Section(part);
  if (part.sky) {
    s += skySection(part);
    // With the sky missing, skySection has already given the reason, so the chart that depends on
    // it is skipped.
    if (SkyMissing(*part.sky).empty()) s += cn0ElevationSection(part);
  }
  s += stationSection(part);
  return s + "</article>\n";
}

// The parts are inserted as they stand, so they must be finished markup such as RenderPart
// returns. The title is plain text and is escaped at both places where it appears.
std::string RenderPage(std::string_view title, std::span<const std::string> parts) {
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      HTMLEscape(title) + "</title><style>" + kStyle + "</style></head>\n<body>\n<h1>" + HTMLEscape(title) + "</h1>\n";
  for (const std::string& p : parts) s += p;
  return s + "</body></html>\n";
}

}  // namespace report
