// The simulated receiver's behaviour, apart from any device: which bytes go
// out when, in answer to which bytes came in. Time is passed in, so the
// schedule can be driven by a real clock or by a test.
//
// Where a fault goes: its field in the Faults record (options.h), which
// -faulty resets whole for the receivers it leaves out; its option, one line
// in options.cpp's define() (a number's range is part of it); what it does to one command's answer in
// Receiver::decide(), or what it does over time as a DeviceState and its move in
// Receiver::Step() (Run in run_posix.cpp follows the state with the Device);
// what it counts in Stats::faultEvents, which both summaries (summary.cpp) show
// as they are.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>

#include "cmd/orvello-rxsim/line.h"
#include "cmd/orvello-rxsim/options.h"
#include "cmd/orvello-rxsim/packets.h"
#include "cmd/orvello-rxsim/rover.h"
#include "cmd/orvello-rxsim/station.h"
#include "internal/als/reader.h"

namespace rxsim {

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

  struct Verdicts {
    int count = 0, ack = 0, nak = 0, silent = 0;
  };
  std::map<std::pair<int, int>, Verdicts> commandsBy;  // valid commands by group, sub

  // What reached the device, each item counted once its last byte was
  // written: a program reading it sees the same counts.
  std::uint64_t bytesOut = 0;
  std::map<std::pair<int, int>, std::uint64_t> alsOut;  // group, sub
  std::map<int, std::uint64_t> rtcmOut;                 // intact frames by message number
  std::map<std::string, std::uint64_t> nmeaOut;         // by address, e.g. GPGSV
  std::uint64_t alsDamagedOut = 0, rtcmDamagedOut = 0, nmeaDamagedOut = 0;
  std::uint64_t replayOut = 0;
  std::uint64_t garbledOut = 0;  // bytes as a reader at the wrong speed got them
  std::uint64_t noiseOut = 0;    // bytes damaged on the way out, counted when generated
  std::uint64_t garbledIn = 0;   // bytes the program sent at the wrong speed
  std::uint64_t noiseIn = 0;
  std::int64_t programBaud = 0;  // the program's speed last seen
  // Field events (a restart, an unplug) by the name the summaries give them;
  // empty unless such a fault is configured, and then left out of both.
  std::map<std::string, std::uint64_t> faultEvents;
  RoverStats rover;  // with -rover: the corrections it read and the fix they gave
};

// The receiver's life, as the device shows it.
enum class DeviceState {
  kRunning,     // answers commands and streams
  kHangingUp,   // has answered the command it hangs up after and hears no more;
                // the device closes once that answer is out
  kHungUp,      // the device is closed for good: the run ends
  kRestarting,  // has acknowledged the command it restarts on and hears no
                // more; the device vanishes once that answer is out
  kAway,        // the device is gone (unplugged or restarting): nothing goes
                // out, nothing comes in; it may return as a new one
};

// How the receiver answers one command.
enum class Answer { kAck, kNak, kSilent };

// Where the simulated clock stands against UTC: at steady time `at` it is
// unixMs milliseconds since 1970. `at` is also the start that -unplug-after
// counts from.
struct WallClock {
  Time at{};
  std::int64_t unixMs = 1767225600000;  // 2026-01-01
};

class Receiver {
 public:
  // replay holds the capture file's bytes when o.replay is set; eph what
  // o.ephemeris's recording gave, when it is set.
  Receiver(SimConfig o, Bytes replay, WallClock wall = {}, std::shared_ptr<const Ephemerides> eph = nullptr);

  // Bytes written by the program on the device; logs a line per packet.
  void Received(std::span<const std::uint8_t> data, Time now, std::ostream& log);

  // A program has the device open: streaming may begin.
  void PeerOpened(Time now, std::ostream& log);

  // Appends what is due by now to out. Answers always go out; generated frames
  // and replay bytes only fit while out holds fewer than `limit` bytes.
  void Collect(Time now, std::size_t limit, Bytes& out, std::ostream& log);

  // When Collect next has something to add (or a rover's corrections time
  // out); none when only input or a writable device can make progress (a
  // flood replay waits for room only).
  std::optional<Time> NextDue() const;

  // True when a flood replay has bytes left for Collect to hand out.
  bool flooding() const { return streaming_ && o_.flood && replayPos_ < replay_.size(); }

  DeviceState deviceState() const { return state_; }
  // Moves the state on by time and by what is still to reach the program:
  // outputWaiting is true while collected bytes wait for the device. On
  // entering kAway the replies not yet out are lost and the streams stop;
  // back from a restart, the start-up sentence waits for the next program to
  // open the device, and the streams resume then.
  void Step(Time now, bool outputWaiting);
  // When Step next moves the state by time alone; none when it waits for
  // output or for nothing.
  std::optional<Time> NextStep() const;

  // The speed the program has set on the device, read before each exchange.
  void SetProgramSpeed(std::int64_t baud, std::ostream& log);

  // The first n bytes of what Collect handed out reached the device.
  void Delivered(std::size_t n);
  // The first n bytes of what Collect handed out were thrown away.
  void NoteUndelivered(std::size_t n);

  const Stats& stats() const { return stats_; }
  const SimConfig& config() const { return o_; }

 private:
  struct Reply {
    Time due;
    Bytes bytes;
  };
  enum class Kind { kALS, kRTCM, kNMEA, kReplay, kOther, kGarbled };
  // One item of the output in order, so the counts follow the device.
  struct Item {
    std::size_t left;  // bytes not yet delivered
    Kind kind;
    int code;             // group << 8 | sub, or the RTCM message number
    std::string address;  // NMEA
    bool damaged;
  };
  // The answer to command number n (1-based arrival order), and the state the
  // receiver enters after it.
  struct Decision {
    Answer answer = Answer::kAck;
    DeviceState then = DeviceState::kRunning;
  };
  Decision decide(int n, const als::Packet& command) const;
  void count(Answer a, Stats::Verdicts& by);
  void emit(Bytes& out, Bytes item, Kind kind, int code, std::string address = {});
  void take(std::size_t n, bool delivered);
  bool wrongSpeed() const { return o_.baud > 0 && programBaud_ > 0 && programBaud_ != o_.baud; }
  std::int64_t utcMs(Time t) const;
  void goAway(std::optional<Time> back);
  void collectNMEA(Time now, Bytes& out);
  void maybeStartStream(Time now, std::ostream& log);
  void collectFrames(Time now, std::size_t limit, Bytes& out);
  std::int64_t epochGPSMs(Time epoch) const;
  void collectEphemerides(std::int64_t gpsMs, std::size_t limit, Bytes& out);
  void collectReplay(Time now, std::size_t limit, Bytes& out, std::ostream& log);
  Time replayDue() const;
  std::uint64_t replayAllowed(Time now) const;

  SimConfig o_;
  Bytes replay_;
  WallClock wall_;
  Sky sky_;
  std::optional<Rover> rover_;
  Rng delayRng_, noiseRng_, lineRng_;
  std::int64_t programBaud_ = 0;
  std::deque<Item> ledger_;
  Time nextNMEA_{};
  als::PacketReader reader_;
  Stats stats_;
  std::deque<Reply> replies_;
  DeviceState state_ = DeviceState::kRunning;
  bool unplugged_ = false;       // -unplug-after has happened
  bool restarted_ = false;       // away for a restart, not an unplug
  std::optional<Time> backAt_;   // while away: when the device returns
  bool startupPending_ = false;  // the start-up sentence waits for a program

  bool peerSeen_ = false;
  bool streaming_ = false;
  bool zeroLengthPending_ = false;
  Time streamFrom_{};  // nothing is streamed before this
  Time nextEpoch_{};
  std::uint32_t frameSeq_ = 0;
  // With ephemerides: the epochs so far, which set the recording's time,
  // and when each ephemeris frame is next due on it.
  std::shared_ptr<const Ephemerides> eph_;
  std::int64_t epochs_ = 0;
  std::vector<std::int64_t> ephDue_;
  Time replayStart_{};
  Time replayLast_{};
  std::size_t replayPos_ = 0;
};

}  // namespace rxsim
