#include "cmd/orvello-rxsim/receiver.h"

#include <algorithm>
#include <string>

#include "internal/text/format.h"

namespace rxsim {
namespace {

// Pacing granularity of a rate-limited replay: fewer, larger writes.
constexpr std::chrono::milliseconds kReplayTick{10};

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

long long millis(std::chrono::nanoseconds d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

Receiver::Receiver(Options o, Bytes replay) : o_(std::move(o)), replay_(std::move(replay)) {}

void Receiver::Received(std::span<const std::uint8_t> data, Time now, std::ostream& log) {
  stats_.bytesIn += data.size();
  for (std::uint8_t b : data) {
    AlsFrame f;
    if (!splitter_.Feed(b, &f)) continue;
    // Whatever follows the command that hangs up never gets an answer.
    if (hangupArmed_) continue;
    if (!f.valid) {
      ++stats_.invalid;
      line(log, text::Sprintf("rx bad checksum: group 0x%02X sub 0x%02X len %u", f.group, f.sub, f.length));
      continue;
    }
    const int n = ++stats_.commands;
    const char* verdict = "ACK";
    if (o_.silent.Has(n)) {
      verdict = "silent";
      ++stats_.silent;
    } else {
      const bool ack = !o_.nak.Has(n);
      verdict = ack ? "ACK" : "NAK";
      ++(ack ? stats_.acks : stats_.naks);
      replies_.push_back(Reply{now + o_.delay, AlsReply(ack, f.group, f.sub)});
    }
    line(log, text::Sprintf("rx command %d: group 0x%02X sub 0x%02X len %u -> %s", n, f.group, f.sub, f.length,
                            verdict));
    if (o_.hangupAfter > 0 && n == o_.hangupAfter) hangupArmed_ = true;
  }
  maybeStartStream(now, log);
}

void Receiver::PeerOpened(Time now, std::ostream& log) {
  peerSeen_ = true;
  maybeStartStream(now, log);
}

void Receiver::maybeStartStream(Time now, std::ostream& log) {
  if (streaming_ || !o_.Streams() || !peerSeen_ || stats_.commands < o_.rtcmAfter) return;
  streaming_ = true;
  zeroLengthPending_ = o_.zeroLength;
  if (!o_.rtcm.empty()) {
    nextEpoch_ = now;
    line(log, text::Sprintf("rtcm start: messages %s every %lldms, %d payload bytes", joinNumbers(o_.rtcm).c_str(),
                            millis(o_.rate), o_.rtcmSize));
  }
  if (!o_.replay.empty()) {
    replayStart_ = now;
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
  while (!replies_.empty() && replies_.front().due <= now) {
    out.insert(out.end(), replies_.front().bytes.begin(), replies_.front().bytes.end());
    replies_.pop_front();
  }
  if (!streaming_) return;
  if (zeroLengthPending_) {
    zeroLengthPending_ = false;
    const std::uint8_t header[3] = {kRtcmPreamble, 0, 0};
    out.insert(out.end(), header, header + 3);
  }
  if (!o_.rtcm.empty()) collectFrames(now, limit, out);
  if (!o_.replay.empty()) collectReplay(now, limit, out, log);
}

void Receiver::collectFrames(Time now, std::size_t limit, Bytes& out) {
  while (nextEpoch_ <= now) {
    for (int msg : o_.rtcm) {
      Bytes frame = RtcmFrame(RtcmPayload(msg, o_.rtcmSize, frameSeq_++));
      // Counted before the room check so the damaged ones stay every Kth.
      const bool corrupt = o_.corruptEvery > 0 && frameSeq_ % static_cast<std::uint32_t>(o_.corruptEvery) == 0;
      if (out.size() + frame.size() > limit) {
        ++stats_.framesDropped;
        continue;
      }
      if (corrupt) {
        frame.back() ^= 0xFF;
        ++stats_.framesCorrupted;
      }
      out.insert(out.end(), frame.begin(), frame.end());
      ++stats_.framesSent;
    }
    nextEpoch_ += o_.rate;
  }
}

void Receiver::collectReplay(Time now, std::size_t limit, Bytes& out, std::ostream& log) {
  if (replayPos_ >= replay_.size()) return;
  std::size_t want = replay_.size() - replayPos_;
  if (!o_.flood) {
    if (now < replayDue()) return;
    const std::size_t sentAllowed = std::min<std::size_t>(replayAllowed(now), replay_.size());
    want = sentAllowed > replayPos_ ? sentAllowed - replayPos_ : 0;
  }
  const std::size_t room = out.size() < limit ? limit - out.size() : 0;
  const std::size_t n = std::min(want, room);
  // Even an attempt that sends nothing moves the next one a tick away, so a
  // full device is not polled in a tight loop.
  replayLast_ = now;
  if (n == 0) return;
  out.insert(out.end(), replay_.begin() + static_cast<std::ptrdiff_t>(replayPos_),
             replay_.begin() + static_cast<std::ptrdiff_t>(replayPos_ + n));
  replayPos_ += n;
  stats_.replaySent += n;
  if (replayPos_ == replay_.size()) line(log, text::Sprintf("replay done: %zu bytes", replay_.size()));
}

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
  const std::uint64_t ns = next / rate * 1000000000 + ((next % rate) * 1000000000 + rate - 1) / rate;
  return std::max(replayStart_ + std::chrono::nanoseconds(ns), replayLast_ + kReplayTick);
}

std::optional<Time> Receiver::NextDue() const {
  std::optional<Time> due;
  auto consider = [&due](Time t) {
    if (!due || t < *due) due = t;
  };
  if (!replies_.empty()) consider(replies_.front().due);
  if (streaming_) {
    if (zeroLengthPending_) consider(Time::min());
    if (!o_.rtcm.empty()) consider(nextEpoch_);
    if (!o_.replay.empty() && !o_.flood && replayPos_ < replay_.size()) consider(replayDue());
  }
  return due;
}

void Receiver::WriteSummary(std::ostream& out) const {
  const Stats& s = stats_;
  line(out, text::Sprintf("summary: %d commands (%d ACK, %d NAK, %d silent), %d bad checksums, %llu bytes received, "
                          "%d RTCM frames sent (%d corrupted, %d dropped), %llu replay bytes sent, "
                          "%llu bytes undelivered",
                          s.commands, s.acks, s.naks, s.silent, s.invalid, static_cast<unsigned long long>(s.bytesIn),
                          s.framesSent, s.framesCorrupted, s.framesDropped,
                          static_cast<unsigned long long>(s.replaySent), static_cast<unsigned long long>(s.undelivered)));
}

}  // namespace rxsim
