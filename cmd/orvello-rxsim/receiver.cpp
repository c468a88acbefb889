#include "cmd/orvello-rxsim/receiver.h"

#include <algorithm>
#include <string>

#include "cmd/orvello-rxsim/nmea.h"
#include "internal/text/format.h"

namespace rxsim {
namespace {

// Pacing granularity of a rate-limited replay: fewer, larger writes.
constexpr std::chrono::milliseconds kReplayTick{10};

// Random streams of one seed, one per use.
constexpr std::uint64_t kDelayStream = 1;
constexpr std::uint64_t kNoiseStream = 2;
constexpr std::uint64_t kLineStream = 3;

// Flushes after each line, so the log is current even while the simulator keeps running.
void line(std::ostream& log, const std::string& s) {
  log << s << '\n';
  log.flush();
}

std::string joinNumbers(const std::vector<int>& v) {
  std::string s;
  for (int n : v) {
    if (!s.empty()) s += ',';
    s += std::to_string(n);
  }
  return s;
}

const char* answerWord(Answer a) {
  switch (a) {
    case Answer::kAck:
      return "ACK";
    case Answer::kNak:
      return "NAK";
    case Answer::kSilent:
      return "silent";
  }
  return "?";
}

long long millis(std::chrono::nanoseconds d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

Receiver::Receiver(SimConfig o, Bytes replay, WallClock wall, std::shared_ptr<const Ephemerides> eph)
    : o_(std::move(o)),
      replay_(std::move(replay)),
      wall_(wall),
      sky_(o_.st, o_.seed, eph, o_.obstructions),
      delayRng_(o_.seed, kDelayStream),
      noiseRng_(o_.seed, kNoiseStream),
      lineRng_(o_.seed, kLineStream) {
  // A configured field event shows in the summaries even when it never came.
  if (o_.faults.unplugAfter > std::chrono::nanoseconds(0)) stats_.faultEvents["unplugs"] = 0;
  if (o_.faults.replugAfter > std::chrono::nanoseconds(0)) stats_.faultEvents["replugs"] = 0;
  if (o_.faults.rebootGroup >= 0) stats_.faultEvents["restarts"] = 0;
  if (o_.rover) rover_.emplace(o_, wall_.at);
  eph_ = std::move(eph);
  if (eph_) ephDue_.assign(eph_->frames.size(), eph_->startGPSMs);
}

// Repeating the current speed does nothing, so the log shows changes only. With no receiver speed
// configured the value is recorded but not compared.
void Receiver::SetProgramSpeed(std::int64_t baud, std::ostream& log) {
  if (baud == programBaud_) return;
  programBaud_ = baud;
  stats_.programBaud = baud;
  if (o_.baud <= 0) return;
  if (wrongSpeed()) {
    line(log, text::Sprintf("line: program at %lld baud, receiver at %lld: both sides read garbage",
                            static_cast<long long>(baud), static_cast<long long>(o_.baud)));
  } else {
    line(log, text::Sprintf("line: program at %lld baud, as the receiver", static_cast<long long>(baud)));
  }
}

void Receiver::Received(std::span<const std::uint8_t> data, Time now, std::ostream& log) {
  stats_.bytesIn += data.size();
  // What the receiver's UART makes of the program's bytes.
  Bytes heard;
  if (wrongSpeed() || o_.faults.noise > 0) {
    if (wrongSpeed()) {
      stats_.garbledIn += data.size();
      heard = Misclock(data, programBaud_, o_.baud, lineRng_);
    } else {
      heard.assign(data.begin(), data.end());
    }
    stats_.noiseIn += Damage(heard, o_.faults.noise, noiseRng_);
    data = heard;
  }
  for (std::uint8_t b : data) {
    const std::uint64_t failures = reader_.ChecksumFailures();
    const als::Packet* f = reader_.Feed(b);
    // A receiver that is not running hears nothing: whatever follows the
    // command that hangs up never gets an answer.
    if (state_ != DeviceState::kRunning) continue;
    if (rover_) {
      // A command and a correction frame share the line: neither reader may
      // take the other's bytes for the start of its own. Their offsets agree:
      // the rover only misses bytes in a state that ends the run or resets
      // both readers.
      if (std::optional<std::uint64_t> frame = rover_->Hear(b, now, stats_.rover, log)) reader_.DropFrom(*frame);
      if (f != nullptr) rover_->DropFrom(f->offset);
    }
    if (reader_.ChecksumFailures() != failures) {
      ++stats_.invalid;
      line(log, text::Sprintf("rx bad checksum: packet at byte %llu",
                              static_cast<unsigned long long>(reader_.LastFailureOffset())));
      continue;
    }
    if (f == nullptr) continue;
    const int n = ++stats_.commands;
    Stats::Verdicts& by = stats_.commandsBy[{f->group, f->sub}];
    ++by.count;
    const Decision d = decide(n, *f);
    count(d.answer, by);
    if (d.answer != Answer::kSilent) {
      const auto spread = static_cast<std::uint64_t>((o_.delayMax - o_.delayMin).count());
      const Time due = now + o_.delayMin +
                       std::chrono::nanoseconds(static_cast<std::int64_t>(delayRng_.Below(spread + 1)));
      // Kept in order of when they fall due; equal times in arrival order.
      auto at = std::upper_bound(replies_.begin(), replies_.end(), due,
                                 [](Time t, const Reply& r) { return t < r.due; });
      replies_.insert(at, Reply{due, ALSReply(d.answer == Answer::kAck, f->group, f->sub)});
    }
    line(log, text::Sprintf("rx command %d: group 0x%02X sub 0x%02X len %u -> %s", n, f->group, f->sub,
                            static_cast<unsigned>(f->payload.size()), answerWord(d.answer)));
    state_ = d.then;
  }
  maybeStartStream(now, log);
}

Receiver::Decision Receiver::decide(int n, const als::Packet& command) const {
  Decision d;
  if (o_.faults.silent.Has(n)) {
    d.answer = Answer::kSilent;
  } else if (o_.faults.nak.Has(n) || o_.faults.nakGroups.count(command.group) != 0) {
    d.answer = Answer::kNak;
  }
  if (o_.faults.hangupAfter > 0 && n == o_.faults.hangupAfter) {
    d.then = DeviceState::kHangingUp;
  } else if (d.answer == Answer::kAck && command.group == o_.faults.rebootGroup && command.sub == o_.faults.rebootSub) {
    d.then = DeviceState::kRestarting;
  }
  return d;
}

void Receiver::count(Answer a, Stats::Verdicts& by) {
  switch (a) {
    case Answer::kAck:
      ++stats_.acks;
      ++by.ack;
      break;
    case Answer::kNak:
      ++stats_.naks;
      ++by.nak;
      break;
    case Answer::kSilent:
      ++stats_.silent;
      ++by.silent;
      break;
  }
}

void Receiver::Step(Time now, bool outputWaiting) {
  switch (state_) {
    case DeviceState::kRunning:
      if (std::optional<Time> t = NextStep(); t && now >= *t) {
        unplugged_ = true;
        ++stats_.faultEvents["unplugs"];
        restarted_ = false;
        goAway(o_.faults.replugAfter > std::chrono::nanoseconds(0) ? std::optional<Time>(now + o_.faults.replugAfter)
                                                                   : std::nullopt);
      }
      break;
    case DeviceState::kHungUp:
      break;
    case DeviceState::kHangingUp:
      if (replies_.empty() && !outputWaiting) state_ = DeviceState::kHungUp;
      break;
    case DeviceState::kRestarting:
      if (replies_.empty() && !outputWaiting) {
        ++stats_.faultEvents["restarts"];
        restarted_ = true;
        goAway(now + o_.faults.rebootTime);
      }
      break;
    case DeviceState::kAway:
      if (backAt_ && now >= *backAt_) {
        state_ = DeviceState::kRunning;
        backAt_.reset();
        if (restarted_) {
          startupPending_ = true;
        } else {
          ++stats_.faultEvents["replugs"];
        }
      }
      break;
  }
}

std::optional<Time> Receiver::NextStep() const {
  if (state_ == DeviceState::kRunning && !unplugged_ && o_.faults.unplugAfter > std::chrono::nanoseconds(0)) {
    return wall_.at + o_.faults.unplugAfter;
  }
  if (state_ == DeviceState::kAway) return backAt_;
  return std::nullopt;
}

void Receiver::goAway(std::optional<Time> back) {
  state_ = DeviceState::kAway;
  backAt_ = back;
  // Answers not yet sent die with the receiver's power; the streams start
  // again once a program has the returned device open.
  replies_.clear();
  // Nor does it remember half a command, nor a rover its corrections.
  reader_ = als::PacketReader();
  if (rover_) rover_->Reset();
  streaming_ = false;
  peerSeen_ = false;
  startupPending_ = false;
}

void Receiver::PeerOpened(Time now, std::ostream& log) {
  peerSeen_ = true;
  maybeStartStream(now, log);
}

void Receiver::maybeStartStream(Time now, std::ostream& log) {
  if (state_ == DeviceState::kAway || streaming_ || !o_.Streams() || !peerSeen_ || stats_.commands < o_.rtcmAfter)
    return;
  streaming_ = true;
  zeroLengthPending_ = o_.faults.zeroLength;
  now += o_.streamDelay;
  streamFrom_ = now;
  if (!o_.nmea.empty()) nextNMEA_ = now;
  if (!o_.rtcm.empty()) {
    nextEpoch_ = now;
    line(log, text::Sprintf("rtcm start: messages %s every %lldms, %d payload bytes", joinNumbers(o_.rtcm).c_str(),
                            millis(o_.rate), o_.rtcmSize));
    if (eph_) {
      constexpr std::int64_t kWeekMs = 7LL * 86400000;
      const std::int64_t at = epochGPSMs(nextEpoch_);
      line(log, text::Sprintf("ephemeris: %zu satellites, on the recording's time from GPS week %lld, %lld s",
                              eph_->frames.size(), static_cast<long long>(at / kWeekMs),
                              static_cast<long long>(at % kWeekMs / 1000)));
    }
  }
  if (!o_.replay.empty()) {
    // Resumed after an absence, the replay goes on at its rate from where it
    // stopped.
    const auto rate = static_cast<std::uint64_t>(o_.replayRate);
    replayStart_ = now - std::chrono::nanoseconds(static_cast<std::int64_t>(replayPos_ / rate * 1000000000 +
                                                                            replayPos_ % rate * 1000000000 / rate));
    replayLast_ = now;
    if (o_.flood) {
      line(log, text::Sprintf("replay start: %zu bytes, flood", replay_.size()));
    } else {
      line(log, text::Sprintf("replay start: %zu bytes at %lld bytes/s", replay_.size(),
                              static_cast<long long>(o_.replayRate)));
    }
  }
}

void Receiver::Collect(Time now, std::size_t limit, Bytes& out, std::ostream& log) {
  const std::size_t start = out.size();
  const std::size_t items = ledger_.size();
  if (rover_) rover_->Update(now, stats_.rover, log);
  if (startupPending_ && peerSeen_) {
    startupPending_ = false;
    const std::string text = NMEASentence("GPTXT,01,01,02," + o_.st.receiver + " " + o_.st.firmware + " started");
    emit(out, Bytes(text.begin(), text.end()), Kind::kNMEA, 0, "GPTXT");
  }
  while (!replies_.empty() && replies_.front().due <= now) {
    Bytes& r = replies_.front().bytes;
    const int code = r[2] << 8 | r[3];
    emit(out, std::move(r), Kind::kALS, code);
    replies_.pop_front();
  }
  if (streaming_) {
    if (zeroLengthPending_ && now >= streamFrom_) {
      zeroLengthPending_ = false;
      emit(out, Bytes{kRTCMPreamble, 0, 0}, Kind::kOther, 0);
    }
    if (!o_.rtcm.empty()) collectFrames(now, limit, out);
    if (!o_.nmea.empty()) collectNMEA(now, out);
    if (!o_.replay.empty()) collectReplay(now, limit, out, log);
  }
  if (wrongSpeed() && out.size() > start) {
    // One burst on the wire, read by a UART at the program's speed: the
    // items lose their shape, only the byte count is left to account for.
    Bytes burst = Misclock(std::span<const std::uint8_t>(out).subspan(start), o_.baud, programBaud_, lineRng_);
    out.resize(start);
    out.insert(out.end(), burst.begin(), burst.end());
    ledger_.resize(items);
    if (!burst.empty()) ledger_.push_back(Item{burst.size(), Kind::kGarbled, 0, {}, false});
  }
}

void Receiver::emit(Bytes& out, Bytes item, Kind kind, int code, std::string address) {
  const std::uint64_t hit = Damage(item, o_.faults.noise, noiseRng_);
  stats_.noiseOut += hit;
  out.insert(out.end(), item.begin(), item.end());
  ledger_.push_back(Item{item.size(), kind, code, std::move(address), hit > 0});
}

void Receiver::Delivered(std::size_t n) {
  stats_.bytesOut += n;
  take(n, true);
}

void Receiver::NoteUndelivered(std::size_t n) {
  stats_.undelivered += n;
  take(n, false);
}

void Receiver::take(std::size_t n, bool delivered) {
  while (n > 0 && !ledger_.empty()) {
    Item& it = ledger_.front();
    const std::size_t k = std::min(n, it.left);
    it.left -= k;
    n -= k;
    if (delivered && it.kind == Kind::kReplay) stats_.replayOut += k;
    if (delivered && it.kind == Kind::kGarbled) stats_.garbledOut += k;
    if (it.left > 0) break;
    if (delivered) {
      switch (it.kind) {
        case Kind::kALS:
          ++(it.damaged ? stats_.alsDamagedOut : stats_.alsOut[{it.code >> 8, it.code & 0xFF}]);
          break;
        case Kind::kRTCM:
          ++(it.damaged ? stats_.rtcmDamagedOut : stats_.rtcmOut[it.code]);
          break;
        case Kind::kNMEA:
          ++(it.damaged ? stats_.nmeaDamagedOut : stats_.nmeaOut[it.address]);
          break;
        case Kind::kReplay:
        case Kind::kOther:
        case Kind::kGarbled:
          break;
      }
    }
    ledger_.pop_front();
  }
}

// Converts from the one clock pair given at construction, so a time 250 ms after wall_.at gives
// unixMs + 250.
std::int64_t Receiver::utcMs(Time t) const {
  return wall_.unixMs + std::chrono::duration_cast<std::chrono::milliseconds>(t - wall_.at).count();
}

void Receiver::collectNMEA(Time now, Bytes& out) {
  while (nextNMEA_ <= now) {
    const NMEAFix fix = rover_ ? rover_->Fix(nextNMEA_) : NMEAFix{};
    for (NMEAOut& s : NMEAEpoch(o_.nmea, utcMs(nextNMEA_), o_.st.llh, sky_, fix)) {
      emit(out, Bytes(s.text.begin(), s.text.end()), Kind::kNMEA, 0, std::move(s.address));
    }
    nextNMEA_ += o_.nmeaRate;
  }
}

void Receiver::collectFrames(Time now, std::size_t limit, Bytes& out) {
  while (nextEpoch_ <= now) {
    const std::int64_t gpsMs = epochGPSMs(nextEpoch_);
    if (eph_) collectEphemerides(gpsMs, limit, out);
    for (std::size_t i = 0; i < o_.rtcm.size(); ++i) {
      const int msg = o_.rtcm[i];
      std::optional<Bytes> payload;
      if (o_.station) {
        // More observations of this epoch follow when a later MSM is listed.
        const bool more = std::any_of(o_.rtcm.begin() + static_cast<std::ptrdiff_t>(i) + 1, o_.rtcm.end(),
                                      [](int m) { return Sky::IsMSM(m); });
        payload = sky_.Payload(msg, gpsMs, more);
      }
      Bytes frame = RTCMFrame(payload ? *payload : RTCMPayload(msg, o_.rtcmSize, frameSeq_));
      ++frameSeq_;
      // Counted before the room check so the damaged ones stay every Kth.
      const bool corrupt = o_.faults.corruptEvery > 0 &&
                           frameSeq_ % static_cast<std::uint32_t>(o_.faults.corruptEvery) == 0;
      if (out.size() + frame.size() > limit) {
        ++stats_.framesDropped;
        continue;
      }
      if (corrupt) {
        frame.back() ^= 0xFF;
        ++stats_.framesCorrupted;
      }
      const std::size_t before = ledger_.size();
      emit(out, std::move(frame), Kind::kRTCM, msg);
      if (corrupt) ledger_[before].damaged = true;
      ++stats_.framesSent;
    }
    nextEpoch_ += o_.rate;
    ++epochs_;
  }
}

std::int64_t Receiver::epochGPSMs(Time epoch) const {
  if (!eph_) return GPSMsFromUnixMs(utcMs(epoch));
  // On the recording's time, whole seconds apart (the -rate's whole seconds
  // when longer): a -rate below a second plays the sky faster, and the
  // epochs stay on the times of week a sky is sampled at.
  const std::int64_t stepMs = std::max<std::int64_t>(1000, millis(o_.rate) / 1000 * 1000);
  return eph_->startGPSMs + epochs_ * stepMs;
}

// Each satellite's ephemeris first with the first epoch, then again every
// 30 to 60 s of the recording's time, the satellites spread over the four
// periods so that the frames do not all come at once.
void Receiver::collectEphemerides(std::int64_t gpsMs, std::size_t limit, Bytes& out) {
  for (std::size_t i = 0; i < eph_->frames.size(); ++i) {
    if (ephDue_[i] > gpsMs) continue;
    const EphemerisFrame& f = eph_->frames[i];
    // Without room it waits for the next epoch.
    if (out.size() + f.frame.size() > limit) continue;
    emit(out, f.frame, Kind::kRTCM, f.number);
    ++stats_.framesSent;
    ephDue_[i] = gpsMs + 30000 + static_cast<std::int64_t>(i % 4) * 10000;
  }
}

void Receiver::collectReplay(Time now, std::size_t limit, Bytes& out, std::ostream& log) {
  if (replayPos_ >= replay_.size()) return;
  std::size_t want = replay_.size() - replayPos_;
  if (!o_.flood) {
    if (now < replayDue()) return;
    const std::size_t sentAllowed = std::min<std::size_t>(replayAllowed(now), replay_.size());
    // The allowance can fall below the position: replayStart_ is rounded to nanoseconds and may
    // lie in the future, and the unsigned difference would then wrap.
    want = sentAllowed > replayPos_ ? sentAllowed - replayPos_ : 0;
  }
  const std::size_t room = out.size() < limit ? limit - out.size() : 0;
  const std::size_t n = std::min(want, room);
  // Even an attempt that sends nothing moves the next one a tick away, so a
  // full device is not polled in a tight loop.
  replayLast_ = now;
  if (n == 0) return;
  emit(out,
       Bytes(replay_.begin() + static_cast<std::ptrdiff_t>(replayPos_),
             replay_.begin() + static_cast<std::ptrdiff_t>(replayPos_ + n)),
       Kind::kReplay, 0);
  replayPos_ += n;
  stats_.replaySent += n;
  // Logged when the last byte enters the buffer, which is before its delivery is reported.
  if (replayPos_ == replay_.size()) line(log, text::Sprintf("replay done: %zu bytes", replay_.size()));
}

// Rounds down to whole bytes and splits off full seconds to keep the product small: 1.5 s at 960
// bytes/s gives 960 + 480 = 1440.
std::uint64_t Receiver::replayAllowed(Time now) const {
  constexpr std::int64_t kNs = 1000000000;
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - replayStart_).count();
  if (ns <= 0) return 0;
  const auto rate = static_cast<std::uint64_t>(o_.replayRate);
  return static_cast<std::uint64_t>(ns / kNs) * rate + static_cast<std::uint64_t>(ns % kNs) * rate / kNs;
}

Time Receiver::replayDue() const {
  // The moment the next byte is allowed, but no sooner than one tick after the
  // last attempt.
  const std::uint64_t next = replayPos_ + 1;
  const auto rate = static_cast<std::uint64_t>(o_.replayRate);
  // Rounds up, the counterpart of the rounding down in replayAllowed. At 3 bytes/s the first byte
  // is due at 333333334 ns; one nanosecond earlier the allowance is still 0, and the wake-up would
  // send nothing.
  const std::uint64_t ns = next / rate * 1000000000 + ((next % rate) * 1000000000 + rate - 1) / rate;
  return std::max(replayStart_ + std::chrono::nanoseconds(ns), replayLast_ + kReplayTick);
}

std::optional<Time> Receiver::NextDue() const {
  std::optional<Time> due;
  auto consider = [&due](Time t) {
    if (!due || t < *due) due = t;
  };
  if (!replies_.empty()) consider(replies_.front().due);
  // Only to tell when the corrections stopped; Collect adds nothing then.
  if (rover_) {
    if (std::optional<Time> t = rover_->NextChange()) consider(*t);
  }
  if (startupPending_ && peerSeen_) consider(Time::min());
  if (streaming_) {
    if (zeroLengthPending_) consider(streamFrom_);
    if (!o_.rtcm.empty()) consider(nextEpoch_);
    if (!o_.nmea.empty()) consider(nextNMEA_);
    if (!o_.replay.empty() && !o_.flood && replayPos_ < replay_.size()) consider(replayDue());
  }
  return due;
}

}  // namespace rxsim
