// Expectations: what the operator meant the receiver to send (`-expect` of
// scan, monitor and send -watch), judged against what it did send. The judge
// takes plain observations with the time passed in, so every verdict is tested
// without a stream; ExpectListener turns the analyser's calls into them, and
// ExpectStream is the whole of it for one device's live run. Memory stays
// bounded however long the observation: counters per rule, per constellation
// and per 1/16 dB-Hz.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/errs/errs.h"
#include "internal/nmea/gga.h"
#include "internal/rtcm/messages.h"
#include "internal/rtcm/msm.h"
#include "internal/scan/analyzer.h"
#include "internal/scan/latency.h"
#include "internal/scan/sky.h"

namespace expect {

struct ExpectRule {
  enum class Kind {
    kType,     // TYPE: at least one frame
    kRate,     // TYPE@PERIOD: frames throughout
    kStation,  // station=ID: every 1005/1006 names it
    kSats,     // sats>=N or SYSTEM>=N: satellites per epoch
    kCN0,      // cn0>=DB: the median C/N0
    kHorizon,  // horizon<=DEG: every satellite predicted above DEG was tracked (scan)
    kCN0At,    // cn0@EL>=DB: the median C/N0 of the signals at or above EL (scan)
    kLatency,  // latency<=DUR: the worst epoch's arrival less its observation time (live)
    kFix,      // fix=KIND or fix>=KIND: the rover's fix at the end of the run (relay)
  };
  Kind kind = Kind::kType;
  std::string text;  // as written, for the verdict
  int type = 0;
  std::chrono::nanoseconds period{0};
  int station = 0;
  int minSats = 0;
  std::optional<rtcm::Constellation> system;  // none: every constellation observed
  double minCN0 = 0;
  double maxHorizon = 0;  // degrees
  int elevation = 0;      // degrees, a multiple of 5
  std::chrono::nanoseconds maxLatency{0};
  nmea::Fix fix = nmea::Fix::kNone;
  bool fixAtLeast = false;  // fix>=KIND; else fix=KIND
};

// Reads a comma-separated list of rules. The error names the first rule that
// is malformed and what is wrong with it.
std::pair<std::vector<ExpectRule>, errs::Error> ParseExpectations(std::string_view rules);

struct Verdict {
  std::string rule;
  bool ok = false;
  std::string measured;
};

// The judge of one observation. Times are points on one scale: a live run
// passes its clock, a recording its epochs' GPS time.
class Expectations {
 public:
  using Time = std::chrono::nanoseconds;

  enum class Timing {
    kLive,    // frames take the time they are fed with; Begin and End bound the observation
    kEpochs,  // frames take the time of the last epoch before them; epochs bound it
  };

  Expectations(std::vector<ExpectRule> rules, Timing timing);

  void Begin(Time at);  // kLive
  void End(Time at);    // kLive
  // `at` is used by kLive only. A recording's frame before its first epoch
  // counts as at that epoch: it opens the observation.
  void Frame(int type, Time at = Time{0});
  void Station(int messageNumber, int stationId);
  // A new observation time: the satellites and signals told of after it
  // belong to it. kEpochs: `shift` moves the times told before (undated
  // epochs that learnt their day, scan::Epoch::shift). Time that runs back (a
  // splice of recordings) adds nothing to the observation, which goes on in
  // the order of arrival: a gap on either side of the splice is still one.
  // kLive: an epoch that may have lost its first messages (`whole` false: the
  // stream began inside it) counts no satellites nor signals.
  void Epoch(Time at, Time shift = Time{0}, bool whole = true);
  // more: the message said further ones of this epoch follow (the multiple
  // message bit), so an observation that ends here ends inside the epoch.
  void Satellites(rtcm::Constellation system, std::span<const int> numbers, bool more = false);
  // A signal's C/N0 in dB-Hz; the same signal told twice in an epoch (MSM4
  // and MSM7 together) counts once.
  void Signal(rtcm::Constellation system, int satellite, int signal, double cn0);
  // kLive: the epoch under way arrived `ms` after its observation time.
  void Latency(std::int64_t ms);
  // kLive: a rover reported its fix (GGA) at `at`.
  void Fix(nmea::Fix fix, Time at);
  // How long a fix rule's fix must have held when the observation ends.
  static constexpr std::chrono::seconds kFixHeld{10};

  // The sky the horizon and cn0@EL rules are judged by (scan only; without
  // one they fail, saying so).
  void Sky(const scan::SkyWatch* sky) { sky_ = sky; }

  std::vector<Verdict> Judge() const;

 private:
  static constexpr int kMaxSatellites = rtcm::kMaxSatellites;
  static constexpr int kMaxSignals = rtcm::kMaxSignals;
  static constexpr int kCN0Bins = 128 * 16;  // up to 128 dB-Hz in 1/16; above counts in the last

  struct frames {
    std::uint64_t count = 0;
    bool beforeEpochs = false;  // kEpochs: seen before any epoch
    bool timed = false;
    Time first{0}, last{0};
    Time longest{0};  // between two frames
  };
  using SatCounts = std::array<std::array<std::uint64_t, kMaxSatellites + 1>, rtcm::kConstellations>;

  void stamp(frames& f, Time at);
  void closeEpoch(SatCounts& into) const;
  Verdict judgeRate(const ExpectRule& r) const;
  Verdict judgeStation(const ExpectRule& r) const;
  Verdict judgeSats(const ExpectRule& r, const SatCounts& counts) const;
  Verdict judgeCN0(const ExpectRule& r) const;
  Verdict judgeHorizon(const ExpectRule& r) const;
  Verdict judgeCN0At(const ExpectRule& r) const;
  Verdict judgeLatency(const ExpectRule& r) const;
  Verdict judgeFix(const ExpectRule& r) const;

  std::vector<ExpectRule> rules_;
  Timing timing_;
  std::map<int, frames> frames_;  // the types the rules name
  bool begun_ = false, ended_ = false;
  Time begin_{0}, end_{0};
  std::uint64_t epochs_ = 0;
  bool counting_ = false;  // the epoch under way counts its satellites and signals
  Time lastTime_{0};       // kEpochs: the last epoch's time as told
  Time lastEpoch_{0};      // kEpochs: on the observation's own clock, which never runs back

  std::map<int, std::uint64_t> stations_;  // 1005/1006 frames by station ID (12 bits: bounded)

  // The epoch under way, per constellation: the satellites and signals seen.
  std::array<bool, rtcm::kConstellations> present_{};
  bool complete_ = false;  // its last message said none follow
  std::array<std::bitset<kMaxSatellites>, rtcm::kConstellations> sats_{};
  std::array<std::bitset<kMaxSatellites * kMaxSignals>, rtcm::kConstellations> signals_{};
  SatCounts satCounts_{};  // closed epochs by satellites tracked, per constellation

  std::vector<std::uint64_t> cn0_ = std::vector<std::uint64_t>(kCN0Bins);
  std::uint64_t cn0Count_ = 0;
  const scan::SkyWatch* sky_ = nullptr;
  std::uint64_t latencies_ = 0;
  std::int64_t worstLatencyMs_ = 0;

  // The rover's reports: per kind of fix, since when the fix has been at
  // least it, and exactly it (none while it is not).
  static constexpr int kFixKinds = static_cast<int>(nmea::Fix::kFixed) + 1;
  std::optional<Time> lastFixAt_;
  nmea::Fix lastFix_ = nmea::Fix::kNone, bestFix_ = nmea::Fix::kNone;
  std::array<std::optional<Time>, kFixKinds> atLeastSince_{}, exactlySince_{};
};

// The verdicts as lines, aligned: rule, "ok" or "FAIL", what was measured.
std::vector<std::string> VerdictLines(const std::vector<Verdict>& verdicts);
nlohmann::json VerdictsJSON(const std::vector<Verdict>& verdicts);
bool AllHold(const std::vector<Verdict>& verdicts);

// Turns the analyser's calls into the judge's observations and hands each call
// on to `next` as well, when there is one. The analyser tells of an
// observation message's frame before the epoch it opens; the judge is told of
// that frame after the epoch, so that it takes its own epoch's time.
class ExpectListener final : public scan::Listener {
 public:
  explicit ExpectListener(Expectations& judge, scan::Listener* next = nullptr) : judge_(judge), next_(next) {}

  // The live time of the frames fed next.
  Expectations::Time now{0};
  // Off, the judge is told nothing (before a live observation begins).
  bool judging = true;
  // The UTC time the frames fed next arrived; none for a recording.
  std::optional<scan::Latency::WallTime> wall;

  void OnALSPacket(const als::Packet& p) override;
  void OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t offset) override;
  void OnNMEASentence(std::string_view sentence, std::uint64_t offset) override;
  void OnStationPosition(const rtcm::StationPosition& p) override;
  void OnDescriptors(const rtcm::Descriptors& d) override;
  void OnMSMHeader(const rtcm::MSMHeader& h) override;
  void OnEpoch(const scan::Epoch& e) override;
  void OnMSM(const rtcm::MSM& m, const scan::Epoch& e) override;
  void OnRTCMFailure(std::uint64_t offset) override;

  // Tells the judge of a frame still held back: at the end of the stream.
  void Flush();

 private:
  Expectations& judge_;
  scan::Listener* next_;
  std::optional<std::pair<int, Expectations::Time>> held_;  // an observation message's frame
  // The stream's first item began past its first byte: the stream began
  // inside something, perhaps inside the first epoch.
  std::optional<bool> startedInside_;
  void item(std::uint64_t offset) {
    if (!startedInside_) startedInside_ = offset > 0;
  }
};

// One device's live observation: its own analyser and judge, fed with the
// bytes read and the clock.
class ExpectStream {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ExpectStream(std::vector<ExpectRule> rules);
  ExpectStream(const ExpectStream&) = delete;
  ExpectStream& operator=(const ExpectStream&) = delete;

  void Begin(Clock::time_point at);
  // wall: the UTC time of arrival, for latency<=DUR.
  void Feed(std::span<const std::uint8_t> chunk, Clock::time_point at,
            std::optional<scan::Latency::WallTime> wall = {});
  void End(Clock::time_point at);
  // The rover's fix, read from its GGA.
  void Fix(nmea::Fix fix, Clock::time_point at);
  bool Begun() const { return begun_; }
  std::vector<Verdict> Judge() const { return judge_.Judge(); }

 private:
  Expectations judge_;
  ExpectListener listener_;
  scan::Analyzer analyzer_;
  bool begun_ = false;
};

}  // namespace expect
