/*
 * Turns bytes from a correction line into a GGA fix that improves while corrections keep coming
 * and falls back to single when they stop. Each completed MSM frame with a station extends a run
 * that began at since_; the run's length selects single, float or fixed. Silence is noticed only
 * when a later correction or Update calls expire, so callers run Update before reading the state.
 * Counters and first-time marks go to the caller's RoverStats, which outlives a Reset.
 */
#include "cmd/orvello-rxsim/rover.h"

#include <algorithm>
#include <string>

#include "internal/text/format.h"

namespace rxsim {
namespace {

void line(std::ostream& log, const std::string& s) {
  log << s << '\n';
  log.flush();
}

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

const char* FixName(int quality) {
  switch (quality) {
    case kFixFixed:
      return "fixed";
    case kFixFloat:
      return "float";
    default:
      return "single";
  }
}

Rover::Rover(const SimConfig& o, Time start)
    : float_(o.roverFloat), fixed_(o.roverFixed), lost_(o.roverLost), start_(start) {}

std::optional<std::uint64_t> Rover::Hear(std::uint8_t b, Time now, RoverStats& s, std::ostream& log) {
  read_.clear();
  reader_.Feed(b, read_);
  std::optional<std::uint64_t> first;
  for (const RTCMIn& f : read_) {
    if (!f.valid) {
      ++s.badCRC;
      line(log, text::Sprintf("rover: bad CRC: frame at byte %llu", static_cast<unsigned long long>(f.offset)));
      continue;
    }
    if (!first || f.offset < *first) first = f.offset;
    if (IsMSMNumber(f.number) && f.station >= 0) {
      correction(f, now, s, log);
    } else {
      ++s.otherFrames;
    }
  }
  return first;
}

void Rover::correction(const RTCMIn& f, Time now, RoverStats& s, std::ostream& log) {
  // Must come before last_ is renewed: otherwise a correction arriving after too long a gap would
  // bridge it and keep the old fix.
  expire(now, s, log);
  ++s.corrections;
  ++s.messages[f.number];
  s.station = f.station;
  if (since_ && f.station != station_) {
    // Another base: what was solved against the last one is of no use.
    line(log, text::Sprintf("rover: corrections now from station %d: fix single", f.station));
    since_.reset();
  }
  if (!since_) {
    // After a station change last_ is still set, so only the "now from" line is logged.
    if (!last_) line(log, text::Sprintf("rover: corrections from station %d", f.station));
    since_ = now;
    quality_ = kFixSingle;
  }
  last_ = now;
  station_ = f.station;
  const std::chrono::nanoseconds span = now - *since_;
  // Fixed is tested first because a long span passes both limits: with 5 s and 15 s, a span of 15
  // s gives fixed, 14 s float.
  const int q = span >= fixed_ ? kFixFixed : span >= float_ ? kFixFloat : kFixSingle;
  if (q != quality_) {
    quality_ = q;
    line(log, text::Sprintf("rover: fix %s after %.1f s of corrections", FixName(q), seconds(span)));
    // Also set when a gap between corrections takes the fix straight from single to fixed.
    if (!s.floatAt) s.floatAt = now - start_;
    if (q == kFixFixed && !s.fixedAt) s.fixedAt = now - start_;
    if (q == kFixFixed || s.best == kFixSingle) s.best = q;
  }
  s.quality = quality_;
}

void Rover::Update(Time now, RoverStats& s, std::ostream& log) {
  expire(now, s, log);
  s.quality = quality_;
}

void Rover::expire(Time now, RoverStats& s, std::ostream& log) {
  if (!last_ || now - *last_ <= lost_) return;
  line(log, text::Sprintf("rover: no correction for %.1f s: fix single", seconds(now - *last_)));
  ++s.losses;
  since_.reset();
  last_.reset();
  station_ = -1;
  quality_ = kFixSingle;
}

std::optional<Time> Rover::NextChange() const {
  if (!last_) return std::nullopt;
  // expire keeps the fix at exactly lost_, so the change comes one nanosecond later.
  return *last_ + lost_ + std::chrono::nanoseconds(1);
}

NMEAFix Rover::Fix(Time t) const {
  if (!last_ || t - *last_ > lost_) return NMEAFix{};
  // A t earlier than the last correction gives age 0, not a negative one.
  return NMEAFix{quality_, seconds(std::max(t - *last_, Clock::duration::zero())), station_};
}

void Rover::Reset() {
  reader_ = RTCMReader();
  since_.reset();
  last_.reset();
  station_ = -1;
  quality_ = kFixSingle;
}

}  // namespace rxsim
