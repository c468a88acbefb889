/*
 * Checks a GNSS correction stream or recording against rules such as 1077@1s or sats>=6 and puts
 * each outcome into words. ParseExpectations turns the text into rules; Expectations gathers frame
 * gaps, satellite counts, signal levels, latencies and fixes, and Judge turns those totals into
 * one verdict per rule. ExpectListener sits between the decoder and an optional next listener,
 * feeding Expectations while judging is on and passing the callbacks along. ExpectStream joins
 * these for live data and counts what arrives between Begin and End. Recordings are timed by their
 * observation epochs, live streams by arrival.
 */
#include "internal/expect/expect.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "internal/flag/values.h"
#include "internal/text/format.h"

namespace expect {
namespace {

constexpr const char* kRuleForms =
    "want TYPE, TYPE@PERIOD, station=ID, sats>=N, SYSTEM>=N, cn0>=DB, horizon<=DEG, cn0@EL>=DB latency<=DUR, fix=KIND or fix>=KIND";
constexpr int kMaxType = 4095;
constexpr int kMaxStation = 4095;
// Bounds the level a rule may ask for and also clamps measured levels before they are binned.
constexpr double kMaxCN0 = 128;
// Other stations named in a verdict; the rest are counted only.
constexpr std::size_t kOtherStationsShown = 4;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool sameFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Digits with an optional fraction, as an operator writes a level.
std::optional<double> decimalNumber(std::string_view s) {
  double v = 0, scale = 1;
  bool digits = false, point = false;
  for (char c : s) {
    // A second point falls through to the last branch and makes the text malformed, as do signs
    // and exponents. The result is therefore never negative, and callers check only the upper
    // bound.
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        // For "12.5" v is 12 at the point, scale then becomes 0.1 and the 5 adds 0.5.
        scale /= 10;
        v += (c - '0') * scale;
      } else {
        v = v * 10 + (c - '0');
      }
    } else {
      return std::nullopt;
    }
    if (v > 1e9) return std::nullopt;
  }
  // Refuses the empty text and a lone ".".
  if (!digits) return std::nullopt;
  return v;
}

// A decimal integer in [lo, hi], or the reason it is not one.
std::pair<int, std::string> boundedInt(std::string_view s, int lo, int hi, const char* what) {
  const flag::IntResult v = flag::ParseDecimal(s);
  // A leading sign is refused even when the number after it would be in range, so "+5" is
  // malformed.
  if (v.err != flag::NumError::kNone || s.empty() || s.front() == '+' || s.front() == '-' || v.value < lo ||
      v.value > hi) {
    return {0, text::Sprintf("%s must be %d to %d", what, lo, hi)};
  }
  return {static_cast<int>(v.value), ""};
}

std::optional<rtcm::Constellation> constellationNamed(std::string_view name) {
  for (int i = 0; i < rtcm::kConstellations; ++i) {
    const auto c = static_cast<rtcm::Constellation>(i);
    if (sameFold(name, rtcm::ConstellationName(c))) return c;
  }
  return std::nullopt;
}

// One rule, or the reason it is malformed.
std::pair<ExpectRule, std::string> parseRule(std::string_view text) {
  // The order of the tests below matters, since the forms share their operators: named keys come
  // before the general form that would otherwise claim them. On failure the half-filled rule is
  // returned with the reason, and the caller must drop it.
  ExpectRule r;
  r.text = std::string(text);
  // Finds the first "=" and leaves a ">" just before it out of the key. In "fix>=float" eq is 4
  // and text[3] is ">", so the key is the first three characters; eq > 0 keeps text[eq - 1] inside
  // the text.
  if (const std::size_t eq = text.find('=');
      eq != std::string_view::npos && eq > 0 && sameFold(trim(text.substr(0, eq - (text[eq - 1] == '>'))), "fix")) {
    r.kind = ExpectRule::Kind::kFix;
    r.fixAtLeast = text[eq - 1] == '>';
    const std::optional<nmea::Fix> f = nmea::FixNamed(trim(text.substr(eq + 1)));
    if (!f) return {r, "the fix must be none, single, dgnss, float or fixed"};
    r.fix = *f;
    return {r, ""};
  }
  if (const std::size_t le = text.find("<=");
      le != std::string_view::npos && sameFold(trim(text.substr(0, le)), "latency")) {
    r.kind = ExpectRule::Kind::kLatency;
    const std::string_view dur = trim(text.substr(le + 2));
    const flag::DurationResult d = flag::ParseWait(dur);
    if (dur.empty() || d.err != flag::NumError::kNone) {
      return {r, "the latency must be a duration (write it as 1.5s or 800ms)"};
    }
    r.maxLatency = d.value;
    return {r, ""};
  }
  if (const std::size_t le = text.find("<=");
      le != std::string_view::npos && sameFold(trim(text.substr(0, le)), "horizon")) {
    r.kind = ExpectRule::Kind::kHorizon;
    const std::optional<double> deg = decimalNumber(trim(text.substr(le + 2)));
    if (!deg || *deg > 90) return {r, "the horizon must be a number of degrees, 0 to 90"};
    r.maxHorizon = *deg;
    return {r, ""};
  }
  // Must come before the general "@" form, which would try to read "cn0" as a message type, and
  // before the ">=" form, which would take "cn0@30" for a constellation.
  if (const std::size_t at = text.find('@');
      at != std::string_view::npos && sameFold(trim(text.substr(0, at)), "cn0")) {
    r.kind = ExpectRule::Kind::kCN0At;
    const std::string_view rest = text.substr(at + 1);
    const std::size_t ge = rest.find(">=");
    if (ge == std::string_view::npos) return {r, "write it as cn0@EL>=DB, e.g. cn0@30>=42"};
    auto [el, elErr] = boundedInt(trim(rest.substr(0, ge)), 0, 85, "the elevation");
    if (!elErr.empty()) return {r, elErr};
    // Signal levels are grouped by elevation in bins of this width, so a limit inside a bin could
    // not be judged.
    if (el % scan::kElevationBinDeg != 0) return {r, "the elevation must be a multiple of 5 degrees"};
    r.elevation = el;
    const std::optional<double> db = decimalNumber(trim(rest.substr(ge + 2)));
    if (!db || *db > kMaxCN0) return {r, text::Sprintf("the level must be a number of dB-Hz, 0 to %.0f", kMaxCN0)};
    r.minCN0 = *db;
    return {r, ""};
  }
  if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
    r.kind = ExpectRule::Kind::kRate;
    auto [type, typeErr] = boundedInt(trim(text.substr(0, at)), 1, kMaxType, "the message type");
    if (!typeErr.empty()) return {r, typeErr};
    r.type = type;
    const std::string_view period = trim(text.substr(at + 1));
    if (period.empty()) return {r, "the period is missing (write it as 1s, 500ms or 10s)"};
    const flag::DurationResult d = flag::ParseWait(period);
    if (d.err != flag::NumError::kNone) {
      return {r, "period " + std::string(period) + ": " + std::string(flag::NumErrorText(d.err)) +
                     " (write it as 1s, 500ms or 10s)"};
    }
    // The gap limit is derived from the period, so zero would leave no room for any gap.
    if (d.value <= std::chrono::nanoseconds::zero()) return {r, "the period must be more than zero"};
    r.period = d.value;
    return {r, ""};
  }
  if (const std::size_t ge = text.find(">="); ge != std::string_view::npos) {
    const std::string_view key = trim(text.substr(0, ge)), value = trim(text.substr(ge + 2));
    if (sameFold(key, "cn0")) {
      r.kind = ExpectRule::Kind::kCN0;
      const std::optional<double> db = decimalNumber(value);
      if (!db || *db > kMaxCN0) return {r, text::Sprintf("the level must be a number of dB-Hz, 0 to %.0f", kMaxCN0)};
      r.minCN0 = *db;
      return {r, ""};
    }
    r.kind = ExpectRule::Kind::kSats;
    // With "sats" r.system stays empty and the rule applies to each constellation seen; "GPS>=6"
    // sets it and limits the rule to that one.
    if (!sameFold(key, "sats")) {
      r.system = constellationNamed(key);
      if (!r.system) {
        return {r, "\"" + std::string(key) +
                       "\" is neither sats, cn0 nor a constellation (GPS, GLONASS, Galileo, BeiDou, QZSS, SBAS, "
                       "NavIC)"};
      }
    }
    auto [n, nErr] = boundedInt(value, 1, rtcm::kMaxSatellites, "the number of satellites");
    if (!nErr.empty()) return {r, nErr};
    r.minSats = n;
    return {r, ""};
  }
  // A ">=" has been dealt with above, so what is left here is a plain "=", and station is the one
  // key still accepted.
  if (const std::size_t eq = text.find('='); eq != std::string_view::npos) {
    r.kind = ExpectRule::Kind::kStation;
    if (!sameFold(trim(text.substr(0, eq)), "station")) return {r, kRuleForms};
    auto [id, idErr] = boundedInt(trim(text.substr(eq + 1)), 0, kMaxStation, "the station ID");
    if (!idErr.empty()) return {r, idErr};
    r.station = id;
    return {r, ""};
  }
  r.kind = ExpectRule::Kind::kType;
  // Tested before the range so that a stray word gets the list of forms, while "5000" gets the
  // message about 1 to 4095.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return {r, kRuleForms};
  auto [type, typeErr] = boundedInt(text, 1, kMaxType, "the message type");
  if (!typeErr.empty()) return {r, typeErr};
  r.type = type;
  return {r, ""};
}

// Seconds with the precision a gap of that size deserves.
std::string secondsText(Expectations::Time t) {
  const double s = std::chrono::duration<double>(t).count();
  if (s < 10) return text::Sprintf("%.2f s", s);
  return text::Sprintf("%.1f s", s);
}

std::string counted(std::uint64_t n, const char* noun) {
  return text::Sprintf("%llu %s%s", static_cast<unsigned long long>(n), noun, n == 1 ? "" : "s");
}

std::string name(rtcm::Constellation c) { return std::string(rtcm::ConstellationName(c)); }

}  // namespace

// All or nothing: the first bad rule empties the result and is quoted in the error.
std::pair<std::vector<ExpectRule>, errs::Error> ParseExpectations(std::string_view rules) {
  std::vector<ExpectRule> out;
  if (trim(rules).empty()) return {out, errs::Error::New("no rule given (" + std::string(kRuleForms) + ")")};
  for (;;) {
    const std::size_t comma = rules.find(',');
    // Without a comma the count is npos and substr takes the whole rest. A trailing comma, as in
    // "1005,", leaves an empty last rule, which is an error.
    const std::string_view text = trim(rules.substr(0, comma));
    if (text.empty()) return {{}, errs::Error::New("an empty rule between commas")};
    auto [rule, why] = parseRule(text);
    if (!why.empty()) return {{}, errs::Error::New("rule \"" + std::string(text) + "\": " + why)};
    out.push_back(std::move(rule));
    if (comma == std::string_view::npos) break;
    rules.remove_prefix(comma + 1);
  }
  return {out, errs::Error()};
}

Expectations::Expectations(std::vector<ExpectRule> rules, Timing timing) : rules_(std::move(rules)), timing_(timing) {
  for (const ExpectRule& r : rules_) {
    // Creates an entry for each message type that a rule names. Frame ignores types without one,
    // and judgeRate relies on the entry being there when it calls at().
    if (r.kind == ExpectRule::Kind::kType || r.kind == ExpectRule::Kind::kRate) frames_[r.type];
  }
}

void Expectations::Begin(Time at) {
  begun_ = true;
  begin_ = at;
}

void Expectations::End(Time at) {
  ended_ = true;
  end_ = at;
}

// Tracks the longest gap between neighbouring frames. Stamps at 1 s, 2 s and 5 s give first 1 s,
// last 5 s and longest 3 s; judgeRate adds the silences at both ends.
void Expectations::stamp(frames& f, Time at) {
  if (f.timed) {
    f.longest = std::max(f.longest, at - f.last);
  } else {
    f.first = at;
    f.timed = true;
  }
  f.last = at;
}

void Expectations::Frame(int type, Time at) {
  const auto it = frames_.find(type);
  if (it == frames_.end()) return;
  frames& f = it->second;
  ++f.count;
  // Live frames carry their arrival time. In a recording a frame takes the time of the epoch under
  // way, and one that precedes the first epoch is only marked until Epoch can supply a time.
  if (timing_ == Timing::kLive) {
    stamp(f, at);
  } else if (epochs_ == 0) {
    f.beforeEpochs = true;
  } else {
    stamp(f, lastEpoch_);
  }
}

// Only the two station position messages count; stations_ holds the number of frames per station
// ID.
void Expectations::Station(int messageNumber, int stationId) {
  if (messageNumber != 1005 && messageNumber != 1006) return;
  ++stations_[stationId];
}

void Expectations::Epoch(Time at, Time shift, bool whole) {
  // Has to run before the resets below, which wipe the satellites of the epoch that just ended.
  closeEpoch(satCounts_);
  present_ = {};
  complete_ = false;
  for (auto& s : sats_) s.reset();
  for (auto& s : signals_) s.reset();
  if (timing_ == Timing::kEpochs) {
    if (epochs_ == 0) {
      begin_ = lastEpoch_ = at;
      for (auto& entry : frames_) {
        // The first epoch's time is the earliest one known, so frames seen before it are stamped
        // with that.
        if (entry.second.beforeEpochs) stamp(entry.second, at);
      }
    } else {
      // Advances by the step between epochs less the shift, and never backwards. With lastTime_ at
      // 100 s, a shift of 10 s and at 111 s, lastEpoch_ moves on by 1 s; a negative step adds
      // nothing. lastTime_ keeps the unadjusted time for the next comparison.
      lastEpoch_ += std::max(Time{0}, at - (lastTime_ + shift));
    }
    lastTime_ = at;
  }
  // Live, the judge is told only of epochs that began after the observation
  // did; the one under way at its start, or one the stream began inside, may
  // have lost its first messages and would show too few satellites.
  counting_ = whole || timing_ == Timing::kEpochs;
  ++epochs_;
}

void Expectations::Satellites(rtcm::Constellation system, std::span<const int> numbers, bool more) {
  if (!counting_) return;
  const auto c = static_cast<std::size_t>(system);
  present_[c] = true;
  // The last message decides: while more are announced, the epoch is not complete and Judge leaves
  // it out.
  complete_ = !more;
  for (int n : numbers) {
    // Satellite n is bit n - 1. Messages listing 5, 7 and 7, 9 in one epoch therefore count three
    // satellites, not four.
    if (n >= 1 && n <= kMaxSatellites) sats_[c].set(static_cast<std::size_t>(n - 1));
  }
}

void Expectations::Signal(rtcm::Constellation system, int satellite, int signal, double cn0) {
  // Written as a negation so that NaN is refused along with negative levels.
  if (!counting_ || !(cn0 >= 0)) return;
  if (satellite >= 1 && satellite <= kMaxSatellites && signal >= 1 && signal <= kMaxSignals) {
    auto& seen = signals_[static_cast<std::size_t>(system)];
    const auto at = static_cast<std::size_t>((satellite - 1) * kMaxSignals + (signal - 1));
    // A signal repeated within an epoch adds to the median once; the bits are cleared when the
    // next epoch opens.
    if (seen.test(at)) return;
    seen.set(at);
  }
  // Bins are sixteenths of a dB-Hz: 42.3 times 16 is 676.8, which goes to bin 677 and reads back
  // as 42.3125. The clamp keeps the index inside the table.
  const long bin = std::min<long>(std::lround(std::min(cn0, kMaxCN0) * 16), kCN0Bins - 1);
  ++cn0_[static_cast<std::size_t>(bin)];
  ++cn0Count_;
}

// Adds one epoch to a histogram per constellation, indexed by the number of satellites seen.
// present_ tells a system that reported no satellites, which counts in bin 0, from one that sent
// nothing.
void Expectations::closeEpoch(SatCounts& into) const {
  for (std::size_t c = 0; c < present_.size(); ++c) {
    if (present_[c]) ++into[c][sats_[c].count()];
  }
}

Verdict Expectations::judgeRate(const ExpectRule& r) const {
  const frames& f = frames_.at(r.type);
  Verdict v{r.text, false, "no frame"};
  if (f.count == 0) return v;
  v.measured = counted(f.count, "frame");
  // A bare type rule asks for one frame at least, and that is settled here.
  if (r.kind == ExpectRule::Kind::kType) {
    v.ok = true;
    return v;
  }
  if (!f.timed) {
    v.measured += ", but the recording has no observation epochs: no times to judge a rate by";
    return v;
  }
  // The window a rate is judged over. Live, without Begin or End, it shrinks to the first and last
  // frame, so no silence at the edges is counted.
  const Time start = timing_ == Timing::kEpochs ? begin_ : (begun_ ? begin_ : f.first);
  const Time end = timing_ == Timing::kEpochs ? lastEpoch_ : (ended_ ? end_ : f.last);
  Time longest = f.longest;
  const char* where = "";
  // Silence at either end counts as a gap too. Over a window of 0 to 60 s, frames each second from
  // 12 s to 30 s have a longest gap of 1 s between them, but 30 s after the last.
  if (f.first - start > longest) {
    longest = f.first - start;
    where = " before the first";
  }
  if (end - f.last > longest) {
    longest = end - f.last;
    where = " after the last";
  }
  // No longer than 1.5 periods; in whole nanoseconds, without overflow.
  const Time limit = r.period + r.period / 2;
  // A period of 10 s allows 15 s, and a gap of exactly the limit still passes.
  v.ok = longest <= limit;
  v.measured += ", longest gap " + secondsText(longest) + where;
  if (!v.ok) v.measured += " (limit " + secondsText(limit) + ")";
  return v;
}

// Holds when at least one position frame came and none carried another station's ID. One foreign
// frame is enough to fail it.
Verdict Expectations::judgeStation(const ExpectRule& r) const {
  Verdict v{r.text, false, "no 1005/1006 frame"};
  std::uint64_t all = 0, others = 0;
  std::string ids;
  std::size_t named = 0;
  for (const auto& [id, n] : stations_) {
    all += n;
    if (id == r.station) continue;
    others += n;
    if (named++ < kOtherStationsShown) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  }
  if (all == 0) return v;
  v.measured = counted(all, "1005/1006 frame");
  v.ok = others == 0;
  if (v.ok) {
    v.measured += text::Sprintf(", all station %d", r.station);
  } else {
    v.measured += text::Sprintf(", %llu of other stations (%s%s)", static_cast<unsigned long long>(others), ids.c_str(),
                                named > kOtherStationsShown ? ", ..." : "");
  }
  return v;
}

// Judges each constellation on its own, not their sum. counts is passed in because Judge may have
// added the open epoch to its copy.
Verdict Expectations::judgeSats(const ExpectRule& r, const SatCounts& counts) const {
  Verdict v{r.text, true, ""};
  std::string parts;
  std::uint64_t epochs = 0;
  for (int i = 0; i < rtcm::kConstellations; ++i) {
    const auto c = static_cast<rtcm::Constellation>(i);
    if (r.system && *r.system != c) continue;
    const auto& h = counts[static_cast<std::size_t>(i)];
    const std::uint64_t n = std::accumulate(h.begin(), h.end(), std::uint64_t{0});
    // A constellation that was never observed is passed over, so it cannot fail a "sats" rule; if
    // none is left, the rule fails below.
    if (n == 0) continue;
    epochs = std::max(epochs, n);
    // The first bin in use is the fewest satellites of any epoch.
    const auto fewest = static_cast<int>(std::find_if(h.begin(), h.end(), [](std::uint64_t k) { return k > 0; }) -
                                         h.begin());
    // Sums the bins under minSats. With 2 epochs of 5 satellites and 8 of 7, "GPS>=6" gives fewest
    // 5 and below 2 of 10.
    const std::uint64_t below = std::accumulate(h.begin(), h.begin() + std::min(r.minSats, kMaxSatellites + 1),
                                                std::uint64_t{0});
    if (!parts.empty()) parts += ", ";
    if (!r.system) parts += name(c) + " ";
    parts += std::to_string(fewest);
    if (below > 0) {
      v.ok = false;
      parts += text::Sprintf(" (below %d in %llu of %llu epochs)", r.minSats, static_cast<unsigned long long>(below),
                             static_cast<unsigned long long>(n));
    }
  }
  if (epochs == 0) {
    v.ok = false;
    v.measured = r.system ? "no " + name(*r.system) + " observations" : "no observations";
    return v;
  }
  v.measured = (r.system ? "fewest per epoch " : "fewest per epoch: ") + parts;
  if (v.ok) v.measured += " over " + counted(epochs, "epoch");
  return v;
}

Verdict Expectations::judgeCN0(const ExpectRule& r) const {
  Verdict v{r.text, false, "no C/N0 measured"};
  if (cn0Count_ == 0) return v;
  // The lower median of an even count, as scan's signal section takes it.
  const std::uint64_t rank = (cn0Count_ - 1) / 2;
  double median = 0;
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < cn0_.size(); ++b) {
    seen += cn0_[b];
    // Walks the bins until the running count passes the rank. Four signals give rank 1, so the
    // second lowest is taken.
    if (seen > rank) {
      median = static_cast<double>(b) / 16;
      break;
    }
  }
  v.ok = median >= r.minCN0;
  v.measured = text::Sprintf("median %.4g dB-Hz of ", median) + counted(cn0Count_, "signal");
  return v;
}

Verdict Expectations::judgeHorizon(const ExpectRule& r) const {
  Verdict v{r.text, false, "no sky (it needs ephemerides and a position)"};
  const std::optional<double> missed = sky_ ? sky_->HighestMissed() : std::nullopt;
  if (!missed) return v;
  v.ok = *missed <= r.maxHorizon;
  // A value of exactly 0 is read as nothing missed, and it meets any horizon a rule can ask for.
  v.measured = *missed == 0 ? "every satellite predicted was tracked"
                            : text::Sprintf("a satellite predicted at %.1f° was not tracked", *missed);
  return v;
}

void Expectations::Latency(std::int64_t ms) {
  if (!counting_) return;
  // The first value replaces the initial one outright, so that latencies below zero are kept
  // correctly as the worst.
  worstLatencyMs_ = latencies_ == 0 ? ms : std::max(worstLatencyMs_, ms);
  ++latencies_;
}

Verdict Expectations::judgeLatency(const ExpectRule& r) const {
  // Feeding a recording gives no arrival times, so the rule fails rather than passing unmeasured.
  if (timing_ == Timing::kEpochs) return {r.text, false, "a recording holds no arrival times"};
  if (latencies_ == 0) return {r.text, false, "no epoch with an arrival time"};
  const auto worst = std::chrono::milliseconds(worstLatencyMs_);
  return {r.text, worst <= r.maxLatency,
          text::Sprintf("worst %.3f s of ", static_cast<double>(worstLatencyMs_) / 1000) +
              counted(latencies_, "epoch")};
}

// Keeps, for each kind, the time since when the fix has been exactly that kind and since when it
// has been that or higher, by enum value. Reports outside Begin and End are dropped.
void Expectations::Fix(nmea::Fix fix, Time at) {
  if (!begun_ || ended_) return;
  for (int k = 0; k < kFixKinds; ++k) {
    const auto kind = static_cast<nmea::Fix>(k);
    // A drop clears the kinds above the new fix and leaves the start times of those at or below
    // it, so a "fix>=" rule survives changes above its limit.
    if (fix < kind) {
      atLeastSince_[k].reset();
    } else if (!atLeastSince_[k]) {
      atLeastSince_[k] = at;
    }
    if (fix != kind) {
      exactlySince_[k].reset();
    } else if (!exactlySince_[k]) {
      exactlySince_[k] = at;
    }
  }
  lastFix_ = fix;
  bestFix_ = std::max(bestFix_, fix);
  lastFixAt_ = at;
}

// The fix must stand for the last kFixHeld of the run, with a report within
// it: a rover that fell silent has not shown that it kept its fix.
Verdict Expectations::judgeFix(const ExpectRule& r) const {
  if (timing_ == Timing::kEpochs || !lastFixAt_) return {r.text, false, "no GGA from a rover (relay -to its port)"};
  const Time from = end_ - kFixHeld;
  const auto secs = [](Time d) { return std::chrono::duration<double>(d).count(); };
  if (*lastFixAt_ < from) {
    return {r.text, false, text::Sprintf("no GGA in the last %.1f s of the run", secs(end_ - *lastFixAt_))};
  }
  const std::optional<Time>& since = (r.fixAtLeast ? atLeastSince_ : exactlySince_)[static_cast<int>(r.fix)];
  const std::string now = std::string(nmea::FixName(lastFix_));
  if (!since) {
    return {r.text, false, "the run ended " + now + " (best " + std::string(nmea::FixName(bestFix_)) + ")"};
  }
  // Cut, not rounded, to the tenth: 9.96 s held is not shown as the 10 s asked for.
  using Tenths = std::chrono::duration<std::int64_t, std::deci>;
  // Time before Begin is not counted as held.
  const double held = static_cast<double>(std::chrono::duration_cast<Tenths>(end_ - std::max(*since, begin_)).count()) /
                      10;
  // With 10 s asked for and a run ending at 60 s, a fix held since 52 s fails as 8.0 s only, and
  // one held since 50 s passes.
  if (*since > from) return {r.text, false, text::Sprintf("%s for the last %.1f s only", now.c_str(), held)};
  return {r.text, true, text::Sprintf("%s for the last %.1f s", now.c_str(), held)};
}

Verdict Expectations::judgeCN0At(const ExpectRule& r) const {
  Verdict v{r.text, false, text::Sprintf("no C/N0 measured at or above %d°", r.elevation)};
  std::uint64_t cells = 0;
  // Without a sky, or with no levels at that elevation, there is no median and the rule fails.
  const std::optional<double> median = sky_ ? sky_->MedianCN0Above(r.elevation, &cells) : std::nullopt;
  if (!median) return v;
  v.ok = *median >= r.minCN0;
  v.measured = text::Sprintf("median %.4g dB-Hz of ", *median) + counted(cells, "signal") +
               text::Sprintf(" at or above %d°", r.elevation);
  return v;
}

std::vector<Verdict> Expectations::Judge() const {
  // Works on a copy, so judging changes nothing and can be repeated without counting the open
  // epoch twice.
  SatCounts counts = satCounts_;
  // The epoch under way counts when its last message said none follow: an
  // observation that ended in the middle of one would show too few.
  if (complete_) closeEpoch(counts);
  std::vector<Verdict> out;
  for (const ExpectRule& r : rules_) {
    switch (r.kind) {
      case ExpectRule::Kind::kType:
      case ExpectRule::Kind::kRate:
        out.push_back(judgeRate(r));
        break;
      case ExpectRule::Kind::kStation:
        out.push_back(judgeStation(r));
        break;
      case ExpectRule::Kind::kSats:
        out.push_back(judgeSats(r, counts));
        break;
      case ExpectRule::Kind::kCN0:
        out.push_back(judgeCN0(r));
        break;
      case ExpectRule::Kind::kHorizon:
        out.push_back(judgeHorizon(r));
        break;
      case ExpectRule::Kind::kCN0At:
        out.push_back(judgeCN0At(r));
        break;
      case ExpectRule::Kind::kLatency:
        out.push_back(judgeLatency(r));
        break;
      case ExpectRule::Kind::kFix:
        out.push_back(judgeFix(r));
        break;
    }
  }
  return out;
}

std::vector<std::string> VerdictLines(const std::vector<Verdict>& verdicts) {
  // Pads the rules to the longest one so that the results line up in columns.
  std::size_t width = 0;
  for (const Verdict& v : verdicts) width = std::max(width, v.rule.size());
  std::vector<std::string> lines;
  for (const Verdict& v : verdicts) {
    lines.push_back(text::Sprintf("%-*s  %-4s  %s", static_cast<int>(width), v.rule.c_str(), v.ok ? "ok" : "FAIL",
                                  v.measured.c_str()));
  }
  return lines;
}

nlohmann::json VerdictsJSON(const std::vector<Verdict>& verdicts) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const Verdict& v : verdicts) list.push_back({{"rule", v.rule}, {"ok", v.ok}, {"measured", v.measured}});
  return list;
}

// True for an empty list as well.
bool AllHold(const std::vector<Verdict>& verdicts) {
  return std::all_of(verdicts.begin(), verdicts.end(), [](const Verdict& v) { return v.ok; });
}

// Hands the judge the observation frame that OnRTCMFrame held back. The callbacks that flush do so
// before anything else is judged, except OnEpoch, which opens the epoch first.
void ExpectListener::Flush() {
  if (held_) judge_.Frame(held_->first, held_->second);
  held_.reset();
}

void ExpectListener::OnALSPacket(const als::Packet& p) {
  item(p.offset);
  Flush();
  if (next_) next_->OnALSPacket(p);
}

void ExpectListener::OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t offset) {
  item(offset);
  Flush();
  if (judging) {
    // The MSM types and the older GPS and GLONASS observation messages, which can open a new
    // epoch.
    const bool observation = rtcm::IsMSM(type) || (type >= 1001 && type <= 1004) || (type >= 1009 && type <= 1012);
    if (observation) {
      // Held because its epoch may be announced only after it. Judged at once, the frame of a
      // recording would be stamped with the previous epoch's time. The arrival time is stored with
      // it, so the delay does not alter live gaps.
      held_.emplace(type, now);
    } else {
      judge_.Frame(type, now);
    }
  }
  if (next_) next_->OnRTCMFrame(type, frame, offset);
}

void ExpectListener::OnNMEASentence(std::string_view sentence, std::uint64_t offset) {
  item(offset);
  Flush();
  if (next_) next_->OnNMEASentence(sentence, offset);
}

void ExpectListener::OnStationPosition(const rtcm::StationPosition& p) {
  Flush();
  if (judging) judge_.Station(p.messageNumber, p.stationId);
  if (next_) next_->OnStationPosition(p);
}

void ExpectListener::OnDescriptors(const rtcm::Descriptors& d) {
  Flush();
  if (next_) next_->OnDescriptors(d);
}

// Does not flush: a held frame must wait until OnEpoch has had its chance to open the epoch.
void ExpectListener::OnMSMHeader(const rtcm::MSMHeader& h) {
  if (next_) next_->OnMSMHeader(h);
}

void ExpectListener::OnEpoch(const scan::Epoch& e) {
  if (judging) {
    // Only the first epoch can be partial, and then only if the stream began inside it.
    judge_.Epoch(std::chrono::milliseconds(e.gpsMs), std::chrono::milliseconds(e.shift),
                 e.index > 0 || !startedInside_.value_or(false));
    // Must follow Epoch, which decides whether this epoch counts; Latency checks that.
    if (wall) judge_.Latency(scan::LatencyMs(*wall, e.gpsMs));
  }
  // After Epoch on purpose, so that the frame that opened the epoch is stamped with its time.
  Flush();
  if (next_) next_->OnEpoch(e);
}

void ExpectListener::OnMSM(const rtcm::MSM& m, const scan::Epoch& e) {
  Flush();
  if (judging) {
    // The multiple message flag says that more messages of the same epoch follow.
    judge_.Satellites(m.header.system, m.satellites, m.header.multipleMessage);
    for (const rtcm::MSMCell& cell : m.cells) {
      if (cell.cn0) judge_.Signal(m.header.system, cell.satellite, cell.signal, *cell.cn0);
    }
  }
  if (next_) next_->OnMSM(m, e);
}

void ExpectListener::OnRTCMFailure(std::uint64_t offset) {
  // The held frame still counts as received when a failure is reported.
  Flush();
  if (next_) next_->OnRTCMFailure(offset);
}

namespace {

// Times count from the clock's own epoch, so they are comparable only with others of the same
// clock.
Expectations::Time since(ExpectStream::Clock::time_point t) {
  return std::chrono::duration_cast<Expectations::Time>(t.time_since_epoch());
}

}  // namespace

ExpectStream::ExpectStream(std::vector<ExpectRule> rules)
    : judge_(std::move(rules), Expectations::Timing::kLive), listener_(judge_), analyzer_(&listener_) {
  // Bytes fed before Begin still reach the analyzer, but nothing in them is judged.
  listener_.judging = false;
}

void ExpectStream::Begin(Clock::time_point at) {
  judge_.Begin(since(at));
  listener_.judging = true;
  begun_ = true;
}

void ExpectStream::Feed(std::span<const std::uint8_t> chunk, Clock::time_point at,
                        std::optional<scan::Latency::WallTime> wall) {
  // Set before the analyzer runs, because its callbacks read them. Frames completed by one chunk
  // therefore share one arrival time.
  listener_.now = since(at);
  listener_.wall = wall;
  analyzer_.Feed(chunk);
}

void ExpectStream::Fix(nmea::Fix fix, Clock::time_point at) { judge_.Fix(fix, since(at)); }

void ExpectStream::End(Clock::time_point at) {
  // Comes first, or an observation frame still held at the end would be missing from the count and
  // leave a false gap.
  listener_.Flush();
  judge_.End(since(at));
  listener_.judging = false;
}

}  // namespace expect
