/*
 * Turns the C/N0 figures of scan::Signals into text lines and JSON. The functions walk the
 * constellations in enum order and skip those not seen; the per-satellite ones go on through
 * satellites and signal IDs and skip signals without epochs. A missing C/N0 shows as "-" in text
 * and null in JSON, so it can't be taken for a measured zero. The functions read the statistics
 * without changing them and share only the small helpers at the top.
 */
#include "internal/report/cn0.h"

#include "internal/text/format.h"

namespace report {

namespace {

using nlohmann::json;

// 604,800,000 ms, the modulus that folds a running time into a time of week.
constexpr std::int64_t kWeekMs = 7LL * 86'400'000;

rtcm::Constellation systemAt(int i) { return static_cast<rtcm::Constellation>(i); }

std::string name(rtcm::Constellation c) { return std::string(rtcm::ConstellationName(c)); }

json orNull(const std::optional<double>& v) { return v ? json(*v) : json(); }

std::string dbHz(const std::optional<double>& v) { return v ? text::Sprintf("%.1f", *v) : std::string("-"); }

// The signal's observation code, or its ID where the table has none.
std::string code(rtcm::Constellation c, int signal) {
  const std::string_view k = rtcm::SignalCode(c, signal);
  return k.empty() ? text::Sprintf("#%d", signal) : std::string(k);
}

}  // namespace

std::vector<std::string> SignalSystemLines(const scan::Signals& s, bool lastEpoch) {
  std::vector<std::string> lines;
  for (int i = 0; i < rtcm::kConstellations; ++i) {
    if (!s.Seen(systemAt(i))) continue;
    // Both sources give the same figures type, so one format string serves the whole run and the
    // last epoch.
    const scan::SystemFigures f = lastEpoch ? s.LastEpoch(systemAt(i)) : s.Overall(systemAt(i));
    lines.push_back(text::Sprintf("%-8s %2d satellites, %d signals, C/N0 min %s median %s max %s dB-Hz",
                                  name(systemAt(i)).c_str(), f.satellites, f.signals, dbHz(f.cn0.min).c_str(),
                                  dbHz(f.cn0.median).c_str(), dbHz(f.cn0.max).c_str()));
  }
  return lines;
}

std::vector<std::string> SignalSatelliteLines(const scan::Signals& s) {
  std::vector<std::string> lines;
  for (int i = 0; i < rtcm::kConstellations; ++i) {
    const rtcm::Constellation c = systemAt(i);
    if (!s.Seen(c)) continue;
    // Satellites and signal IDs count from 1, and both upper bounds are included.
    for (int sat = 1; sat <= scan::kMaxSatellites; ++sat) {
      std::string l;
      for (int sig = 1; sig <= scan::kMaxSignals; ++sig) {
        const scan::SignalStats& st = s.Of(c, sat, sig);
        if (st.epochs == 0) continue;
        l += text::Sprintf("  %s %s (%llu epochs)", code(c, sig).c_str(), dbHz(st.Mean()).c_str(),
                           static_cast<unsigned long long>(st.epochs));
      }
      // A satellite whose signals all lack epochs leaves l empty and gets no line. The printed
      // number comes from RinexNumber, not from the loop index.
      if (!l.empty()) lines.push_back(text::Sprintf("%c%02d", scan::SystemLetter(c), scan::RinexNumber(c, sat)) + l);
    }
  }
  return lines;
}

json SignalSystemsJSON(const scan::Signals& s) {
  json list = json::array();
  for (int i = 0; i < rtcm::kConstellations; ++i) {
    if (!s.Seen(systemAt(i))) continue;
    const scan::SystemFigures f = s.Overall(systemAt(i));
    list.push_back({{"system", name(systemAt(i))},
                    {"satellites", f.satellites},
                    {"signals", f.signals},
                    {"cn0_min", orNull(f.cn0.min)},
                    {"cn0_median", orNull(f.cn0.median)},
                    {"cn0_max", orNull(f.cn0.max)}});
  }
  return list;
}

json SignalTableJSON(const scan::Signals& s) {
  json list = json::array();
  for (int i = 0; i < rtcm::kConstellations; ++i) {
    const rtcm::Constellation c = systemAt(i);
    if (!s.Seen(c)) continue;
    for (int sat = 1; sat <= scan::kMaxSatellites; ++sat) {
      for (int sig = 1; sig <= scan::kMaxSignals; ++sig) {
        const scan::SignalStats& st = s.Of(c, sat, sig);
        if (st.epochs == 0) continue;
        // The stored minimum and maximum count as measured only once a cell carried a C/N0; until
        // then both are written as null.
        const bool any = st.cn0Count > 0;
        // The extremes are held in sixteenths of a dB-Hz: 724 / 16.0 gives 45.25, and an integer
        // divisor could lose the fraction. The signal ID is written beside the code because the
        // code can be empty.
        list.push_back({{"system", name(c)},
                        {"prn", scan::RinexNumber(c, sat)},
                        {"signal", std::string(rtcm::SignalCode(c, sig))},
                        {"signal_id", sig},
                        {"epochs", st.epochs},
                        {"cn0_mean", orNull(st.Mean())},
                        {"cn0_min", any ? json(st.cn0Min / 16.0) : json()},
                        {"cn0_max", any ? json(st.cn0Max / 16.0) : json()}});
      }
    }
  }
  return list;
}

json EpochTimeJSON(const scan::Signals& s) {
  if (s.Epochs() == 0) {
    return {{"epochs", 0}, {"first", nullptr},       {"last", nullptr},
            {"span_s", 0}, {"last_complete", false}, {"incomplete", 0}};
  }
  // Adding a week before the second modulo keeps negative times in range, as % takes the sign of
  // its left operand: -1000 becomes 604,799,000 and so 604799.0 s. A time past the week's end,
  // 604,801,000, becomes 1.0 s.
  const auto ofWeek = [](std::int64_t ms) { return static_cast<double>((ms % kWeekMs + kWeekMs) % kWeekMs) / 1000; };
  // The span is not folded, so it can exceed a week while first and last stay within one.
  return {{"epochs", s.Epochs()},
          {"first", ofWeek(s.FirstMs())},
          {"last", ofWeek(s.LastMs())},
          {"span_s", static_cast<double>(s.SpanMs()) / 1000},
          {"last_complete", s.LastEpochComplete()},
          {"incomplete", s.IncompleteEpochs()}};
}

}  // namespace report
