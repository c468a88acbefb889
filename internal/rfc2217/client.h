// The client side of a Telnet connection with the COM Port Control Option
// (option 44): bytes in, data and replies out, no socket. It negotiates the
// options a serial link needs (binary both ways, no go-ahead, the COM port
// option itself) and refuses every other one; it asks for the far port's
// speed, 8N1, modem lines and purges, and reads the server's acknowledgement
// of each (the command's code plus 100). Data bytes 0xFF travel doubled; the
// other Telnet commands in the stream are consumed, never passed on as data.
//
// Option negotiation follows the "Q method": a request is answered only when
// it changes an option's state, so two ends cannot loop on one option.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/errs/errs.h"

namespace rfc2217 {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Telnet's command bytes and the options this client takes part in.
inline constexpr std::uint8_t kIAC = 255, kDONT = 254, kDO = 253, kWONT = 252, kWILL = 251, kSB = 250, kSE = 240;
inline constexpr std::uint8_t kOptBinary = 0, kOptSuppressGoAhead = 3, kOptComPort = 44;

// The COM Port Control Option's client commands; the server answers each with
// the code plus kServerOffset.
enum class Command : std::uint8_t {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kPurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;
// Values of SET-PARITY, SET-STOPSIZE, SET-CONTROL and PURGE-DATA used here.
inline constexpr std::uint8_t kParityNone = 1, kStopOne = 1;
inline constexpr std::uint8_t kControlNoFlow = 1, kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
inline constexpr std::uint8_t kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3;

// Appends `data` to `out` with every 0xFF doubled.
void Escape(std::span<const std::uint8_t> data, Bytes& out);

// What the far port is to be set to.
struct LineSettings {
  std::uint32_t baud = 230400;
  bool dtr = false;
  bool rts = false;
};

class Client {
 public:
  // How long the server has to agree to the option and acknowledge a setting.
  static constexpr std::chrono::seconds kAnswerWithin{5};

  // The opening requests: WILL COM-PORT-OPTION, binary and no go-ahead both ways.
  Bytes Start(Clock::time_point now);

  // Reads bytes from the server: data goes to `data` (undoubled), answers
  // the client owes go to `reply`. Any split of the stream gives the same.
  void Feed(std::span<const std::uint8_t> in, Bytes& data, Bytes& reply);

  // The requests that set the far port: speed, 8 data bits, no parity, one
  // stop bit, no flow control, DTR and RTS. Each but the modem lines waits
  // for its answer.
  Bytes Configure(const LineSettings& s, Clock::time_point now);
  // Asks the server to drop what its port received and has not passed on.
  Bytes PurgeReceived(Clock::time_point now);

  // Whether the server agreed to the option.
  bool Agreed() const { return us_[kOptComPort] == Q::kYes; }
  // Whether the server agreed to the option and answered every request.
  bool Settled() const;
  // Whether the failure is a refused speed, which another speed may not meet.
  bool SpeedRefused() const { return speedRefused_; }
  // The first failure: the option refused, a speed or setting refused, or no
  // answer within kAnswerWithin of `now`'s request. Empty while all is well
  // or still within time.
  errs::Error Failure(Clock::time_point now) const;
  // The speed the server last acknowledged.
  std::optional<std::uint32_t> AckedBaud() const { return ackedBaud_; }

 private:
  // One side of an option (ours or the server's), as RFC 1143 keeps it.
  enum class Q : std::uint8_t { kNo, kYes, kWantYes, kWantNo };
  struct pending {
    std::uint8_t code;
    std::uint32_t value;  // the value asked for
    Clock::time_point since;
  };

  void command(std::uint8_t cmd, std::uint8_t opt, Bytes& reply);
  void subnegotiation(const Bytes& sb);
  void request(Command c, std::span<const std::uint8_t> value, std::uint32_t asked, Clock::time_point now, Bytes& out);
  static bool wanted(std::uint8_t opt, bool ours);

  enum class State : std::uint8_t { kData, kIac, kCommand, kSb, kSbIac };
  State state_ = State::kData;
  std::uint8_t cmd_ = 0;
  Bytes sb_;
  std::array<Q, 256> us_{};
  std::array<Q, 256> him_{};
  std::optional<Clock::time_point> asked_;  // when WILL COM-PORT-OPTION went out
  std::vector<pending> pending_;
  std::optional<std::uint32_t> ackedBaud_;
  std::string failure_;
  bool speedRefused_ = false;
};

}  // namespace rfc2217
