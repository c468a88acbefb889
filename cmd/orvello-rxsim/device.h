// The device the simulated receiver sits behind: a pseudo-terminal, the
// -link that also names it, and the bytes generated for it that it has not
// taken yet. It can vanish, as a receiver on its own USB port does when it is
// unplugged or restarts, and return as a new pseudo-terminal under the same
// link. POSIX only (device_posix.cpp): the simulator is not built on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "cmd/orvello-rxsim/packets.h"
#include "internal/errs/errs.h"

namespace rxsim {

class Device {
 public:
  // A new pseudo-terminal in raw mode (no echo, no line editing, no byte
  // translation), also reachable through the symlink `link` unless empty.
  // No program has it open yet: it reads as hung up until one does.
  static std::pair<std::unique_ptr<Device>, errs::Error> Open(std::string link);
  // Closes the device and removes the link.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool Present() const { return master_ >= 0; }
  // The path a program opens; empty while the device is away.
  const std::string& Path() const { return path_; }
  const std::string& Link() const { return link_; }
  // The descriptor to poll for input and room; -1 while away.
  int Fd() const { return master_; }
  // The descriptor that turns readable when a program opens or closes the
  // device; -1 while away or where the system has none (then only the
  // master's hang-up, looked at each turn, tells).
  int WatchFd() const { return watch_; }

  // Leaves bytes in the device for the first program that opens it.
  errs::Error Preload(std::span<const std::uint8_t> bytes);

  // Output generated for the program that the device has not taken yet.
  Bytes& Pending() { return pending_; }
  // Writes as much of Pending() as the device takes now; returns how much.
  std::size_t Flush();
  // Throws Pending() away, as a receiver's output with nobody listening is
  // lost; returns how much.
  std::size_t DropPending();

  // What Take found: whether bytes came, whether nobody has the device open
  // (any more) afterwards, and whether since the last look a program opened
  // it while nobody had it open, and the last one closed it (with the watch
  // only: so an open and close between two looks are both seen).
  struct Taken {
    bool data = false;
    bool hungUp = false;
    bool opened = false;
    bool closed = false;
  };
  // Hands everything the program wrote to sink, chunk by chunk.
  Taken Take(const std::function<void(std::span<const std::uint8_t>)>& sink);

  // The line speed the program set on its side; 0 when it cannot be read.
  std::int64_t ProgramSpeed() const;

  // Waits up to `limit` until the program has read every byte written;
  // closing the device drops whatever is still unread.
  void WaitDrained(std::chrono::milliseconds limit) const;

  // Gone: the pseudo-terminal is closed (a program reading it gets end of
  // data or an I/O error, as from an unplugged adapter), the link removed and
  // Pending() dropped. Returns how many pending bytes were dropped.
  std::size_t Vanish();
  // Back: a new pseudo-terminal, the link pointing to it.
  errs::Error Return();

 private:
  explicit Device(std::string link) : link_(std::move(link)) {}
  errs::Error openPty();
  void watch();
  void unwatch();
  void readWatch(Taken& got, bool hungUpNow);

  std::string link_;
  std::string path_;
  int master_ = -1;  // non-blocking
  int watch_ = -1;   // the slave's opens and closes, non-blocking
  int held_ = 0;     // open descriptions of the slave, as the watch counted them
  Bytes pending_;
};

}  // namespace rxsim
