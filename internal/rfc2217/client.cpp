/*
 * Drives Telnet option negotiation and a queue of COM port requests from a byte stream and a clock
 * the caller supplies. Feed parses byte by byte, hands option commands to command() and closed
 * subnegotiations to subnegotiation(), and these update the state that Settled and Failure read.
 * Start has to come first: it marks the options as asked for and sets the time the option's
 * deadline runs from. Configure and PurgeReceived return bytes for the caller to send and queue
 * the answers to wait for.
 */
#include "internal/rfc2217/client.h"

#include <algorithm>

#include "internal/text/format.h"

namespace rfc2217 {

namespace {

// A subnegotiation longer than any this option defines is cut here: a peer's
// input stays bounded.
constexpr std::size_t kMaxSubnegotiation = 64;

// A code outside the enum leaves the switch and gets the general wording, so the result is never
// null.
const char* commandName(std::uint8_t code) {
  switch (static_cast<Command>(code)) {
    case Command::kSetBaudRate:
      return "SET-BAUDRATE";
    case Command::kSetDataSize:
      return "SET-DATASIZE";
    case Command::kSetParity:
      return "SET-PARITY";
    case Command::kSetStopSize:
      return "SET-STOPSIZE";
    case Command::kSetControl:
      return "SET-CONTROL";
    case Command::kPurgeData:
      return "PURGE-DATA";
  }
  return "a COM port command";
}

void negotiate(Bytes& out, std::uint8_t cmd, std::uint8_t opt) {
  out.push_back(kIAC);
  out.push_back(cmd);
  out.push_back(opt);
}

}  // namespace

void Escape(std::span<const std::uint8_t> data, Bytes& out) {
  // Counts each byte once, so doubled 0xFF bytes may still make the vector grow.
  out.reserve(out.size() + data.size());
  for (std::uint8_t b : data) {
    out.push_back(b);
    if (b == kIAC) out.push_back(kIAC);
  }
}

// Decides the reply to an option that is off: a server's WILL 44 is answered with DONT 44, its DO
// 44 with WILL 44.
bool Client::wanted(std::uint8_t opt, bool ours) {
  if (opt == kOptBinary || opt == kOptSuppressGoAhead) return true;
  // The server's side of the COM port option has no meaning for a client.
  return ours && opt == kOptComPort;
}

Bytes Client::Start(Clock::time_point now) {
  Bytes out;
  for (std::uint8_t opt : {kOptComPort, kOptBinary, kOptSuppressGoAhead}) {
    // Marked as asked for, so that command() takes the server's DO as an answer and sends nothing
    // back.
    us_[opt] = Q::kWantYes;
    negotiate(out, kWILL, opt);
  }
  for (std::uint8_t opt : {kOptBinary, kOptSuppressGoAhead}) {
    him_[opt] = Q::kWantYes;
    negotiate(out, kDO, opt);
  }
  asked_ = now;
  return out;
}

// The parser's position lives in state_, cmd_ and sb_, so a sequence cut between two calls resumes
// at its next byte. Both outputs are appended to, not cleared.
void Client::Feed(std::span<const std::uint8_t> in, Bytes& data, Bytes& reply) {
  for (std::uint8_t b : in) {
    switch (state_) {
      case State::kData:
        if (b == kIAC) state_ = State::kIac;
        else data.push_back(b);
        break;
      case State::kIac:
        if (b == kIAC) {
          data.push_back(kIAC);
          state_ = State::kData;
        } else if (b == kWILL || b == kWONT || b == kDO || b == kDONT) {
          cmd_ = b;
          state_ = State::kCommand;
        } else if (b == kSB) {
          sb_.clear();
          state_ = State::kSb;
        } else {
          // NOP, go-ahead, data mark, break and the rest: nothing for a serial link.
          state_ = State::kData;
        }
        break;
      case State::kCommand:
        command(cmd_, b, reply);
        state_ = State::kData;
        break;
      case State::kSb:
        // Bytes past the limit are dropped, but the state still waits for IAC SE, so the excess
        // does not end up in the data.
        if (b == kIAC) state_ = State::kSbIac;
        else if (sb_.size() < kMaxSubnegotiation) sb_.push_back(b);
        break;
      case State::kSbIac:
        if (b == kIAC) {
          if (sb_.size() < kMaxSubnegotiation) sb_.push_back(kIAC);
          state_ = State::kSb;
        } else if (b == kSE) {
          subnegotiation(sb_);
          state_ = State::kData;
        } else {
          // A command inside an unfinished subnegotiation ends it unread.
          state_ = State::kIac;
          // With the state back at kIac, b is read as the byte after an IAC, so IAC WILL here
          // still starts a command. The recursion is one level deep, as kIac does not call Feed.
          Feed(std::span<const std::uint8_t>(&b, 1), data, reply);
        }
        break;
    }
  }
}

// DO and DONT speak of our side of an option and use us_; WILL and WONT speak of the server's side
// and use him_.
void Client::command(std::uint8_t cmd, std::uint8_t opt, Bytes& reply) {
  const bool ours = cmd == kDO || cmd == kDONT;
  Q& q = ours ? us_[opt] : him_[opt];
  const bool yes = cmd == kDO || cmd == kWILL;
  const std::uint8_t agree = ours ? kWILL : kDO, refuse = ours ? kWONT : kDONT;
  if (yes) {
    switch (q) {
      case Q::kNo:
        if (wanted(opt, ours)) {
          q = Q::kYes;
          negotiate(reply, agree, opt);
        } else {
          negotiate(reply, refuse, opt);
        }
        break;
      case Q::kWantYes:
        q = Q::kYes;
        break;
      case Q::kWantNo:
        q = Q::kNo;
        break;
      case Q::kYes:
        break;
    }
    return;
  }
  // The old state is kept because q is overwritten before the last test. A refusal is answered
  // just when the option was on: a first WONT 0 gets DONT 0, a second gets nothing.
  const Q was = q;
  if (was == Q::kYes) negotiate(reply, refuse, opt);
  q = Q::kNo;
  if (ours && opt == kOptComPort && (was == Q::kWantYes || was == Q::kYes) && failure_.empty()) {
    failure_ = "the server refused the COM port control option (is it a raw TCP port? use tcp://)";
  }
}

void Client::subnegotiation(const Bytes& sb) {
  if (sb.size() < 2 || sb[0] != kOptComPort || sb[1] <= kServerOffset) return;
  // Notifications of line and modem state, and answers to nothing asked, are consumed.
  const std::uint8_t code = static_cast<std::uint8_t>(sb[1] - kServerOffset);
  // Answers carry no request number, so the oldest pending request with the same code is taken as
  // the one answered.
  auto it = std::find_if(pending_.begin(), pending_.end(), [code](const pending& p) { return p.code == code; });
  if (it == pending_.end()) return;
  const pending p = *it;
  pending_.erase(it);
  std::uint32_t answer = 0;
  // The value is big-endian, at most four bytes: 00 03 84 00 gives 230400.
  for (std::size_t i = 2; i < sb.size() && i < 6; ++i) answer = answer << 8 | sb[i];
  // The first failure stands; later answers still leave the queue but are not judged.
  if (!failure_.empty()) return;
  if (p.code == static_cast<std::uint8_t>(Command::kSetBaudRate)) {
    // Six bytes are the option, the code and a four-byte speed. The speed is recorded even when it
    // differs from the one asked for.
    if (sb.size() == 6) ackedBaud_ = answer;
    if (sb.size() != 6 || answer != p.value) {
      speedRefused_ = true;
      failure_ = text::Sprintf("the server refused speed %u (it answered %u)", p.value, answer);
    }
    return;
  }
  // The line's shape must be what the receiver talks; the modem lines and
  // purges are answered with the server's own view, which is not judged.
  const bool shape = p.code == static_cast<std::uint8_t>(Command::kSetDataSize) ||
                     p.code == static_cast<std::uint8_t>(Command::kSetParity) ||
                     p.code == static_cast<std::uint8_t>(Command::kSetStopSize);
  if (shape && (sb.size() != 3 || answer != p.value)) {
    failure_ = text::Sprintf("the server refused %s %u (it answered %u)", commandName(p.code), p.value, answer);
  }
}

// The value is escaped but the framing is not, as its IAC bytes must stay single. `asked` is the
// same value as a number, kept to compare with the answer.
void Client::request(Command c, std::span<const std::uint8_t> value, std::uint32_t asked, Clock::time_point now,
                     Bytes& out) {
  out.insert(out.end(), {kIAC, kSB, kOptComPort, static_cast<std::uint8_t>(c)});
  Escape(value, out);
  out.insert(out.end(), {kIAC, kSE});
  pending_.push_back(pending{static_cast<std::uint8_t>(c), asked, now});
}

Bytes Client::Configure(const LineSettings& s, Clock::time_point now) {
  Bytes out;
  const std::uint8_t baud[4] = {static_cast<std::uint8_t>(s.baud >> 24), static_cast<std::uint8_t>(s.baud >> 16),
                                static_cast<std::uint8_t>(s.baud >> 8), static_cast<std::uint8_t>(s.baud)};
  request(Command::kSetBaudRate, baud, s.baud, now, out);
  // v is the lambda's own copy, so the span over it stays valid until request() has copied the
  // byte out.
  auto one = [&](Command c, std::uint8_t v) { request(c, std::span<const std::uint8_t>(&v, 1), v, now, out); };
  one(Command::kSetDataSize, 8);
  one(Command::kSetParity, kParityNone);
  one(Command::kSetStopSize, kStopOne);
  one(Command::kSetControl, kControlNoFlow);
  // A far port without modem lines (a pseudo-terminal, some adapters) is
  // not refused the line, and servers leave these unanswered there: the
  // levels are asked for, as a local port treats such a port, but not awaited.
  for (std::uint8_t v : {s.dtr ? kDtrOn : kDtrOff, s.rts ? kRtsOn : kRtsOff}) {
    request(Command::kSetControl, std::span<const std::uint8_t>(&v, 1), v, now, out);
    // Removes the entry request() has just added, leaving the earlier kSetControl entry for
    // kControlNoFlow queued.
    pending_.pop_back();
  }
  return out;
}

Bytes Client::PurgeReceived(Clock::time_point now) {
  Bytes out;
  const std::uint8_t v = kPurgeReceive;
  request(Command::kPurgeData, std::span<const std::uint8_t>(&v, 1), v, now, out);
  return out;
}

// Tells of answers, not of success: a refused speed leaves the queue too, so Failure must be asked
// as well.
bool Client::Settled() const { return us_[kOptComPort] == Q::kYes && pending_.empty(); }

// A recorded failure goes before the deadlines, and the option's deadline before those of
// requests, which are checked in the order sent. Exactly kAnswerWithin counts as late.
errs::Error Client::Failure(Clock::time_point now) const {
  if (!failure_.empty()) return errs::Error::New(failure_);
  const auto late = [&](Clock::time_point since) { return now - since >= kAnswerWithin; };
  const long long secs = kAnswerWithin.count();
  if (us_[kOptComPort] == Q::kWantYes && asked_ && late(*asked_)) {
    return errs::Error::New(text::Sprintf("no answer to the COM port control option within %lld s", secs));
  }
  for (const pending& p : pending_) {
    if (late(p.since)) {
      return errs::Error::New(text::Sprintf("no acknowledgement of %s within %lld s", commandName(p.code), secs));
    }
  }
  return errs::Error();
}

}  // namespace rfc2217
