/*
 * Simulates a receiver behind a serial port that fails on a seeded schedule. Written bytes land in
 * a pending buffer, where whole commands are recognised and answered with acknowledgements; those
 * join the bytes queued by the test, and reads drain that queue. One mutex guards this shared
 * state, and a condition variable wakes a waiting read when bytes, an end error or a close arrive.
 * A call draws its fault before it moves data, so faults without data leave the queue untouched.
 */
#include "internal/testsupport/faultport.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace testsupport {
namespace {

// The longest a read waits on a quiet line, whatever its time-out: the tests
// run many seeds, and a read may always come back early with nothing.
constexpr std::chrono::milliseconds kQuietWait{10};

// Picks the index of the first chance that the draw u falls under, or -1.
int pick(double u, std::initializer_list<double> chances) {
  int i = 0;
  // Subtracting lays the chances side by side as bands: with chances 0.1 and 0.2, a draw of 0.25
  // misses the first, becomes 0.15 and falls under the second. Chances that add up to more than 1
  // crowd out the later ones: at 0.5 each, only the first two can be picked.
  for (double p : chances) {
    if (u < p) return i;
    u -= p;
    ++i;
  }
  return -1;
}

}  // namespace

Faults Faults::Benign(double p) {
  Faults f;
  f.emptyRead = p;
  f.endOfStream = p;
  f.oneByte = p;
  // The bytes come in the same answer as the end, so a reader has to take them before it acts on
  // the error.
  f.dataWithEnd = p;
  f.slowWrite = p;
  return f;
}

Faults Faults::All(double p) {
  Faults f = Benign(p);
  f.shortWrite = p;
  f.writeInterrupted = p;
  f.writeWouldBlock = p;
  f.writeIoError = p;
  f.readInterrupted = p;
  f.readWouldBlock = p;
  f.readIoError = p;
  f.dataWithError = p;
  return f;
}

// Reads and writes get different seeds, and neighbouring ports do not share any: seed 3 uses 7 and
// 8, seed 4 uses 9 and 10.
FaultPort::FaultPort(std::uint32_t seed, Faults faults)
    : faults_(faults), readRng_(seed * 2 + 1), writeRng_(seed * 2 + 2) {}

void FaultPort::Deliver(const Bytes& b) {
  std::lock_guard<std::mutex> lk(mu_);
  rx_.insert(rx_.end(), b.begin(), b.end());
  cv_.notify_all();
}

void FaultPort::EndWith(errs::Error end) {
  std::lock_guard<std::mutex> lk(mu_);
  end_ = std::move(end);
  cv_.notify_all();
}

void FaultPort::AnswerCommands(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  answer_ = on;
}

void FaultPort::Reopen() {
  std::lock_guard<std::mutex> lk(mu_);
  closed_ = false;
}

Bytes FaultPort::Written() {
  std::lock_guard<std::mutex> lk(mu_);
  return written_;
}

Bytes FaultPort::Delivered() {
  std::lock_guard<std::mutex> lk(mu_);
  return delivered_;
}

int FaultPort::Acknowledged() {
  std::lock_guard<std::mutex> lk(mu_);
  return acks_;
}

bool FaultPort::Drained() {
  std::lock_guard<std::mutex> lk(mu_);
  return rx_.empty();
}

FaultCounts FaultPort::Counts() {
  std::lock_guard<std::mutex> lk(mu_);
  return counts_;
}

errs::Error FaultPort::SetReadTimeout(std::chrono::nanoseconds t) {
  std::lock_guard<std::mutex> lk(mu_);
  readTimeout_ = t;
  return {};
}

errs::Error FaultPort::Close() {
  std::lock_guard<std::mutex> lk(mu_);
  closed_ = true;
  // Wakes a read that is waiting on the line, so it returns the closed error now and not after its
  // wait.
  cv_.notify_all();
  return {};
}

FaultPort::ReadFault FaultPort::pickRead() {
  const double u = std::uniform_real_distribution<double>(0, 1)(readRng_);
  const Faults& f = faults_;
  // The order of this list is tied to the case numbers below; a chance inserted here shifts each
  // case after it.
  switch (pick(u, {f.readInterrupted, f.readWouldBlock, f.readIoError, f.emptyRead, f.endOfStream, f.oneByte,
                   f.dataWithError, f.dataWithEnd})) {
    case 0:
      return ReadFault::kInterrupted;
    case 1:
      return ReadFault::kWouldBlock;
    case 2:
      return ReadFault::kIoError;
    case 3:
      return ReadFault::kEmpty;
    case 4:
      return ReadFault::kEnd;
    case 5:
      return ReadFault::kOneByte;
    case 6:
      return ReadFault::kWithError;
    case 7:
      return ReadFault::kWithEnd;
    default:
      return ReadFault::kNone;
  }
}

FaultPort::WriteFault FaultPort::pickWrite() {
  const double u = std::uniform_real_distribution<double>(0, 1)(writeRng_);
  const Faults& f = faults_;
  switch (pick(u, {f.shortWrite, f.writeInterrupted, f.writeWouldBlock, f.writeIoError, f.slowWrite})) {
    case 0:
      return WriteFault::kShortWrite;
    case 1:
      return WriteFault::kInterrupted;
    case 2:
      return WriteFault::kWouldBlock;
    case 3:
      return WriteFault::kIoError;
    case 4:
      return WriteFault::kSlow;
    default:
      return WriteFault::kNone;
  }
}

errs::Error FaultPort::Read(std::span<std::uint8_t> buf, std::size_t& n) {
  n = 0;
  std::unique_lock<std::mutex> lk(mu_);
  ++counts_.reads;
  if (closed_) return serialx::MakeError(serialx::Kind::kClosed);
  // Returns before the draw, so a read into an empty buffer leaves the fault sequence unchanged.
  if (buf.empty()) return {};
  const ReadFault f = pickRead();
  switch (f) {
    case ReadFault::kInterrupted:
      ++counts_.readFaults;
      return errs::FromErrno(EINTR);
    case ReadFault::kWouldBlock:
      ++counts_.readFaults;
      return errs::FromErrno(EAGAIN);
    case ReadFault::kIoError:
      ++counts_.readFaults;
      return errs::FromErrno(EIO);
    case ReadFault::kEmpty:
      ++counts_.readFaults;
      return {};
    case ReadFault::kEnd:
      ++counts_.readFaults;
      return errs::EndOfStream();
    default:
      break;
  }
  if (rx_.empty() && end_) {
    ++counts_.endReads;
    return end_;
  }
  std::chrono::nanoseconds wait = kQuietWait;
  // A time-out can only shorten the wait: 2 ms waits 2 ms, 1 s waits 10 ms, and zero keeps the 10
  // ms.
  if (readTimeout_ > std::chrono::nanoseconds::zero()) wait = std::min(wait, readTimeout_);
  cv_.wait_for(lk, wait, [&] { return !rx_.empty() || closed_ || end_; });
  if (closed_) return serialx::MakeError(serialx::Kind::kClosed);
  // A one-byte or data-with-error draw that finds no bytes lapses here and is not counted as a
  // fault.
  if (rx_.empty()) return end_ ? (++counts_.endReads, end_) : errs::Error();

  std::size_t want = std::min(buf.size(), rx_.size());
  // Gives 1 to maxRead: with maxRead 4, a draw of 10 asks for 3 bytes. It takes a further number
  // from the read generator, so changing maxRead between zero and non-zero also changes the later
  // faults.
  if (faults_.maxRead > 0) want = std::min(want, 1 + readRng_() % faults_.maxRead);
  if (f == ReadFault::kOneByte) want = 1;
  for (; n < want; ++n) {
    buf[n] = rx_.front();
    delivered_.push_back(rx_.front());
    rx_.pop_front();
  }
  if (f == ReadFault::kOneByte) ++counts_.readFaults;
  if (f == ReadFault::kWithError) {
    ++counts_.readFaults;
    return errs::FromErrno(EIO);
  }
  if (f == ReadFault::kWithEnd) {
    ++counts_.readFaults;
    return errs::EndOfStream();
  }
  return {};
}

errs::Error FaultPort::Write(std::span<const std::uint8_t> buf, std::size_t& n) {
  n = 0;
  WriteFault f;
  {
    std::lock_guard<std::mutex> lk(mu_);
    ++counts_.writes;
    if (closed_) return serialx::MakeError(serialx::Kind::kClosed);
    f = pickWrite();
    if (f != WriteFault::kNone) ++counts_.writeFaults;
    switch (f) {
      case WriteFault::kInterrupted:
        return errs::FromErrno(EINTR);
      case WriteFault::kWouldBlock:
        return errs::FromErrno(EAGAIN);
      case WriteFault::kIoError:
        return errs::FromErrno(EIO);
      default:
        break;
    }
  }
  // A slow device holds the writer, not the reader.
  if (f == WriteFault::kSlow) std::this_thread::sleep_for(faults_.slowWriteFor);
  std::size_t take = buf.size();
  std::lock_guard<std::mutex> lk(mu_);
  // The lock was released during the sleep, so a Close may have come in between.
  if (closed_) return serialx::MakeError(serialx::Kind::kClosed);
  // The remainder is below the size, so a 10-byte buffer passes 0 to 9 bytes and the EIO below
  // follows.
  if (f == WriteFault::kShortWrite && !buf.empty()) take = writeRng_() % buf.size();
  written_.insert(written_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(take));
  pending_.insert(pending_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(take));
  n = take;
  // Runs before the notify and under the same lock, so a woken read finds the acknowledgement
  // already queued.
  takeCommands();
  cv_.notify_all();
  if (take < buf.size()) return errs::FromErrno(EIO);
  return {};
}

// Loops because one write can complete several commands. An incomplete command stays in pending_
// until a later write brings the rest.
void FaultPort::takeCommands() {
  // The receiver's side of the wire: sync F1 D9, group, sub, little-endian
  // length, payload, two running sums after the sync.
  for (;;) {
    static constexpr std::uint8_t kSync[] = {0xF1, 0xD9};
    auto sync = std::search(pending_.begin(), pending_.end(), std::begin(kSync), std::end(kSync));
    // A sync cut in two by a short write keeps its first byte.
    if (sync == pending_.end() && !pending_.empty() && pending_.back() == kSync[0]) --sync;
    // Bytes before the sync are dropped; with no sync and no trailing F1 this empties the buffer,
    // and the size test below returns.
    pending_.erase(pending_.begin(), sync);
    if (pending_.size() < 6) return;
    const std::size_t total = 8 + (pending_[4] | (pending_[5] << 8));
    if (pending_.size() < total) return;
    std::uint8_t a = 0, b = 0;
    for (std::size_t i = 2; i < total - 2; ++i) {
      a = static_cast<std::uint8_t>(a + pending_[i]);
      b = static_cast<std::uint8_t>(b + a);
    }
    if (a != pending_[total - 2] || b != pending_[total - 1]) {
      // Only the F1 goes, so a command that starts inside the failed one is still found.
      pending_.erase(pending_.begin());
      continue;
    }
    if (answer_) {
      const Bytes ack = ALSPacket(0x05, 0x01, {pending_[2], pending_[3]});
      rx_.insert(rx_.end(), ack.begin(), ack.end());
      ++acks_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
  }
}

// Each blank-separated word becomes one byte, of which the cast keeps the low eight bits: F1D9
// without a blank gives just D9. A word that does not start as a hex number makes std::stoi throw.
Bytes FromHex(std::string_view hex) {
  Bytes b;
  std::istringstream in{std::string(hex)};
  std::string h;
  while (in >> h) b.push_back(static_cast<std::uint8_t>(std::stoi(h, nullptr, 16)));
  return b;
}

CommandFile CommandsOf(std::span<const char* const> lines) {
  CommandFile f;
  for (const char* line : lines) {
    f.text += std::string(line) + "\n";
    const Bytes b = FromHex(line);
    f.bytes.insert(f.bytes.end(), b.begin(), b.end());
  }
  return f;
}

}  // namespace testsupport
