// The simulated receiver's behaviour, apart from any device: which bytes go
// out when, in answer to which bytes came in. Time is passed in, so the
// schedule can be driven by a real clock or by a test.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <span>

#include "cmd/orvello-rxsim/options.h"
#include "cmd/orvello-rxsim/packets.h"

namespace rxsim {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

struct Stats {
  int commands = 0;  // valid ALS packets received
  int acks = 0;
  int naks = 0;
  int silent = 0;
  int invalid = 0;  // packets with a wrong checksum
  std::uint64_t bytesIn = 0;
  int framesSent = 0;
  int framesCorrupted = 0;
  int framesDropped = 0;  // generated while the reader was too far behind
  std::uint64_t replaySent = 0;
  std::uint64_t undelivered = 0;  // output discarded while no program had the device open
};

class Receiver {
 public:
  // replay holds the capture file's bytes when o.replay is set.
  Receiver(Options o, Bytes replay);

  // Bytes written by the program on the device; logs a line per packet.
  void Received(std::span<const std::uint8_t> data, Time now, std::ostream& log);

  // A program has the device open: streaming may begin.
  void PeerOpened(Time now, std::ostream& log);

  // Appends what is due by now to out. Answers always go out; generated frames
  // and replay bytes only fit while out holds fewer than `limit` bytes.
  void Collect(Time now, std::size_t limit, Bytes& out, std::ostream& log);

  // When Collect next has something to add; none when only input or a
  // writable device can make progress (a flood replay waits for room only).
  std::optional<Time> NextDue() const;

  // True when a flood replay has bytes left for Collect to hand out.
  bool Flooding() const { return streaming_ && o_.flood && replayPos_ < replay_.size(); }

  // The command that triggers a hang-up has arrived and its answer was collected.
  bool HangupDue() const { return hangupArmed_ && replies_.empty(); }

  void NoteUndelivered(std::size_t n) { stats_.undelivered += n; }
  const Stats& stats() const { return stats_; }
  void WriteSummary(std::ostream& out) const;

 private:
  struct Reply {
    Time due;
    Bytes bytes;
  };
  void maybeStartStream(Time now, std::ostream& log);
  void collectFrames(Time now, std::size_t limit, Bytes& out);
  void collectReplay(Time now, std::size_t limit, Bytes& out, std::ostream& log);
  Time replayDue() const;
  std::uint64_t replayAllowed(Time now) const;

  Options o_;
  Bytes replay_;
  AlsSplitter splitter_;
  Stats stats_;
  std::deque<Reply> replies_;
  bool hangupArmed_ = false;

  bool peerSeen_ = false;
  bool streaming_ = false;
  bool zeroLengthPending_ = false;
  Time nextEpoch_{};
  std::uint32_t frameSeq_ = 0;
  Time replayStart_{};
  Time replayLast_{};
  std::size_t replayPos_ = 0;
};

}  // namespace rxsim
