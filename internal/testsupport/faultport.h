// Test support: a receiver in memory behind a port that misbehaves on
// purpose, for the invariant tests of the programs' readers and writers. Each
// read and write may meet a fault drawn from a seeded generator, so a failing
// seed replays the same faults in the same order (reads and writes draw from
// generators of their own, since they run on different threads).
//
// The faults are what a serialx port may hand its caller: a transfer cut
// short by an error, an interrupted or refused call, a time-out with nothing,
// data split to single bytes, data and an error in one answer, a slow write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "internal/serialx/serialx.h"
#include "internal/testsupport/wire.h"

namespace testsupport {

// The chance of each fault per call, each in [0, 1]; the first that the
// generator picks applies.
struct Faults {
  // Writes.
  double shortWrite = 0;        // a prefix reaches the device, then EIO
  double writeInterrupted = 0;  // EINTR, nothing written
  double writeWouldBlock = 0;   // EAGAIN, nothing written
  double writeIoError = 0;      // EIO, nothing written
  double slowWrite = 0;         // completes after slowWriteFor
  std::chrono::milliseconds slowWriteFor{5};
  // Reads.
  double readInterrupted = 0;  // EINTR, nothing read
  double readWouldBlock = 0;   // EAGAIN, nothing read
  double readIoError = 0;      // EIO, nothing read
  double emptyRead = 0;        // nothing and no error at once, as a time-out passing
  double endOfStream = 0;      // nothing, end of stream
  double oneByte = 0;          // at most one byte
  double dataWithError = 0;    // some bytes and EIO in the same answer
  double dataWithEnd = 0;      // some bytes and end of stream in the same answer
  // When not zero, a read hands out between 1 and maxRead bytes, so that
  // items are cut at every place.
  std::size_t maxRead = 0;

  // Only faults after which a reader that retries loses nothing: empty,
  // single-byte and end-of-stream answers, slow writes.
  static Faults Benign(double p);
  // Every fault at chance p.
  static Faults All(double p);
};

struct FaultCounts {
  int reads = 0;
  int writes = 0;
  int readFaults = 0;
  int writeFaults = 0;
  int endReads = 0;  // reads answered with the end error once drained
};

class FaultPort final : public serialx::Port {
 public:
  FaultPort(std::uint32_t seed, Faults faults);

  // Queues bytes the receiver sends, after what is queued.
  void Deliver(const Bytes& b);
  // Once everything queued was read, each read returns `end` at once (when
  // set) instead of waiting on a quiet line.
  void EndWith(errs::Error end);
  // Answer each whole, well-formed ALS command written with an ACK (group
  // 0x05 sub 0x01, payload the command's group and sub). On by default.
  void AnswerCommands(bool on);
  // Undoes a Close, for an opener that hands out the same port again.
  void Reopen();

  Bytes Written();    // every byte that reached the device, in order
  Bytes Delivered();  // every byte a read handed out, in order
  int Acknowledged();
  bool Drained();
  FaultCounts Counts();

  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override;
  errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) override;
  errs::Error SetReadTimeout(std::chrono::nanoseconds t) override;
  errs::Error DiscardInput() override { return {}; }
  errs::Error SetDTR(bool) override { return {}; }
  errs::Error SetRTS(bool) override { return {}; }
  errs::Error Close() override;

 private:
  enum class ReadFault { kNone, kInterrupted, kWouldBlock, kIoError, kEmpty, kEnd, kOneByte, kWithError, kWithEnd };
  enum class WriteFault { kNone, kShortWrite, kInterrupted, kWouldBlock, kIoError, kSlow };
  ReadFault pickRead();
  WriteFault pickWrite();
  void takeCommands();  // under mu_

  const Faults faults_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::minstd_rand readRng_, writeRng_;
  std::deque<std::uint8_t> rx_;
  Bytes written_, delivered_, pending_;  // pending_: written, not yet a whole command
  errs::Error end_;
  std::chrono::nanoseconds readTimeout_{0};
  bool answer_ = true;
  bool closed_ = false;
  int acks_ = 0;
  FaultCounts counts_;
};

// Bytes written as hex pairs separated by blanks ("F1 D9 06 01").
Bytes FromHex(std::string_view hex);

// A command file's text, one hex line each, and the bytes it stands for.
struct CommandFile {
  std::string text;
  Bytes bytes;
};
CommandFile CommandsOf(std::span<const char* const> lines);

}  // namespace testsupport
