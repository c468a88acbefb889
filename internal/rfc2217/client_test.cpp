// The Telnet COM port client against byte sequences written from the RFCs'
// text by hand, not by the client's own encoder.
#include "internal/rfc2217/client.h"

#include <chrono>

#include <gtest/gtest.h>

namespace rfc2217 {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t NOP = 241, GA = 249, ECHO_ = 1, TTYPE = 24, COMPORT = 44;

// A fixed start, so the tests pass times as offsets from it and never wait.
const Clock::time_point t0{};

struct fed {
  Bytes data, reply;
};

// The vectors are new on each call, so a test sees what this input alone produced.
fed feed(Client& c, const Bytes& in) {
  fed f;
  c.Feed(in, f.data, f.reply);
  return f;
}

// A client that has started and heard the server agree to everything.
Client agreed() {
  Client c;
  c.Start(t0);
  // Answers all five requests of Start: option 44 on our side, options 0 and 3 on both. Each goes
  // from kWantYes to kYes, so later cases begin with these on.
  feed(c, {IAC, DO, COMPORT, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3});
  return c;
}

TEST(Client, StartsByOfferingTheComPortOptionAndBinaryBothWays) {
  Client c;
  EXPECT_EQ(c.Start(t0), (Bytes{IAC, WILL, COMPORT, IAC, WILL, 0, IAC, WILL, 3, IAC, DO, 0, IAC, DO, 3}));
  EXPECT_FALSE(c.Settled());
  // Agreement to what it asked for needs no answer: none may be sent, or two
  // ends that both follow the rules would loop.
  const fed f = feed(c, {IAC, DO, COMPORT, IAC, WILL, 0, IAC, DO, 0});
  EXPECT_TRUE(f.reply.empty());
  EXPECT_TRUE(f.data.empty());
  // Option 3 has not been answered here; Settled looks at option 44 and the queue alone.
  EXPECT_TRUE(c.Settled());
  EXPECT_FALSE(c.Failure(t0 + 1h));
}

// The cases share one client and run in order. The last two need binary to be on already, as
// agreed() leaves it.
TEST(Client, RefusesOptionsItDoesNotWantAndAnswersEachOnlyOnce) {
  Client c = agreed();
  struct Case {
    const char* name;
    Bytes in, reply;
  } cases[] = {
      {"the server offers to echo", {IAC, WILL, ECHO_}, {IAC, DONT, ECHO_}},
      {"the server asks for a terminal type", {IAC, DO, TTYPE}, {IAC, WONT, TTYPE}},
      {"a repeated agreement", {IAC, WILL, 0}, {}},
      {"a refusal of what is already off", {IAC, WONT, ECHO_}, {}},
      {"the server stops binary", {IAC, WONT, 0}, {IAC, DONT, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fed f = feed(c, k.in);
    EXPECT_EQ(f.reply, k.reply);
    EXPECT_TRUE(f.data.empty());
  }
}

// The refusal answers our WILL, so no WONT is owed, and the failure shows at t0 without waiting
// for a deadline.
TEST(Client, AServerThatRefusesTheComPortOptionIsAFailure) {
  Client c;
  c.Start(t0);
  const fed f = feed(c, {IAC, DONT, COMPORT});
  EXPECT_TRUE(f.reply.empty());
  EXPECT_EQ(c.Failure(t0).Message(),
            "the server refused the COM port control option (is it a raw TCP port? use tcp://)");
}

TEST(Client, AServerThatNeverAnswersTimesOutByTheClockItIsGiven) {
  Client c;
  c.Start(t0);
  // One millisecond inside the limit is still in time; the full 5 s is late.
  EXPECT_FALSE(c.Failure(t0 + 4999ms));
  EXPECT_EQ(c.Failure(t0 + 5s).Message(), "no answer to the COM port control option within 5 s");

  Client d = agreed();
  // Sent at 10 s, so its deadline is 15 s: the time runs from the request, not from Start.
  // SET-BAUDRATE is named because it was queued first.
  d.Configure(LineSettings{}, t0 + 10s);
  EXPECT_FALSE(d.Failure(t0 + 14s));
  EXPECT_EQ(d.Failure(t0 + 15s).Message(), "no acknowledgement of SET-BAUDRATE within 5 s");
  // The modem lines go unanswered where the far port has none: not awaited.
  Client e = agreed();
  e.Configure(LineSettings{}, t0);
  // Five answers, 101 to 105, for the speed, data size, parity, stop size and flow control. The
  // DTR and RTS requests get none.
  feed(e, {IAC,     SB,  COMPORT, 101, 0x00, 0x03, 0x84,    0x00,    IAC, SE,  IAC, SB,  COMPORT,
           102,     8,   IAC,     SE,  IAC,  SB,   COMPORT, 103,     1,   IAC, SE,  IAC, SB,
           COMPORT, 104, 1,       IAC, SE,   IAC,  SB,      COMPORT, 105, 1,   IAC, SE});
  EXPECT_TRUE(e.Settled());
  EXPECT_FALSE(e.Failure(t0 + 1h));
}

// SET-BAUDRATE 230400 (0x00038400), 8 data bits, no parity, one stop bit,
// no flow control, DTR on, RTS off; then the server's answers, code + 100.
TEST(Client, SetsTheLineAndIsSettledOnceEverySettingIsAcknowledged) {
  Client c = agreed();
  const Bytes sent = c.Configure(LineSettings{.baud = 230400, .dtr = true, .rts = false}, t0);
  EXPECT_EQ(sent, (Bytes{IAC, SB, COMPORT, 1, 0x00, 0x03, 0x84, 0x00, IAC, SE,  //
                         IAC, SB, COMPORT, 2, 8,    IAC,  SE,                   //
                         IAC, SB, COMPORT, 3, 1,    IAC,  SE,                   //
                         IAC, SB, COMPORT, 4, 1,    IAC,  SE,                   //
                         IAC, SB, COMPORT, 5, 1,    IAC,  SE,                   //
                         IAC, SB, COMPORT, 5, 8,    IAC,  SE,                   //
                         IAC, SB, COMPORT, 5, 12,   IAC,  SE}));
  feed(c, {IAC, SB, COMPORT, 101, 0x00, 0x03, 0x84, 0x00, IAC, SE, IAC, SB, COMPORT, 102, 8, IAC, SE});
  // Speed and data size are answered; parity, stop size and flow control are still pending.
  EXPECT_FALSE(c.Settled());
  // A line-state notification between answers is consumed.
  const fed f = feed(c, {IAC, SB, COMPORT, 106, 0x60, IAC, SE, IAC, SB, COMPORT, 103, 1,  IAC, SE,
                         IAC, SB, COMPORT, 104, 1,    IAC, SE, IAC, SB, COMPORT, 105, 1,  IAC, SE,
                         IAC, SB, COMPORT, 105, 8,    IAC, SE, IAC, SB, COMPORT, 105, 12, IAC, SE});
  EXPECT_TRUE(f.data.empty());
  EXPECT_TRUE(c.Settled());
  EXPECT_EQ(c.AckedBaud(), 230400u);
  EXPECT_FALSE(c.Failure(t0 + 1h));

  // A purge joins the same queue, so a settled client is unsettled until 112, which is 12 plus
  // 100, arrives.
  EXPECT_EQ(c.PurgeReceived(t0), (Bytes{IAC, SB, COMPORT, 12, 1, IAC, SE}));
  EXPECT_FALSE(c.Settled());
  feed(c, {IAC, SB, COMPORT, 112, 1, IAC, SE});
  EXPECT_TRUE(c.Settled());
}

TEST(Client, ARefusedSpeedIsAFailureNamingIt) {
  Client c = agreed();
  c.Configure(LineSettings{.baud = 921600}, t0);
  // The answer has the right length but another value, 0x0001C200, so it is the comparison that
  // fails. Asking at t0 rules out a timeout.
  feed(c, {IAC, SB, COMPORT, 101, 0x00, 0x01, 0xC2, 0x00, IAC, SE});  // 115200
  EXPECT_EQ(c.Failure(t0).Message(), "the server refused speed 921600 (it answered 115200)");
}

// 0xFF inside a speed is doubled on the way out and undoubled in the answer.
TEST(Client, AnIacInsideASubnegotiationValueIsDoubled) {
  Client c = agreed();
  const Bytes sent = c.Configure(LineSettings{.baud = 0x0001FFFF}, t0);
  // The two 0xFF bytes of the speed become four, and the fifth IAC belongs to the closing IAC SE.
  const Bytes want = {IAC, SB, COMPORT, 1, 0x00, 0x01, IAC, IAC, IAC, IAC, IAC, SE};
  // Must stop the test when it fails, as the next line builds a range of want.size() bytes from
  // sent.
  ASSERT_GE(sent.size(), want.size());
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
  // The doubled bytes count once after parsing, so the answer has the six bytes a speed needs and
  // equals the one asked for.
  feed(c, {IAC, SB, COMPORT, 101, 0x00, 0x01, IAC, IAC, IAC, IAC, IAC, SE});
  EXPECT_EQ(c.AckedBaud(), 0x0001FFFFu);
  EXPECT_FALSE(c.Failure(t0));
}

TEST(Client, DataKeepsEveryByteAndLosesEveryTelnetCommandHoweverTheStreamIsSplit) {
  // Data 0x01 0xFF 0x02, a NOP, a go-ahead, a refused offer, a notification
  // split anywhere, then 0xFF 0xFF as data.
  const Bytes stream = {0x01, IAC, IAC,     0x02, IAC,  NOP, IAC, GA,   IAC, WILL, ECHO_, 0x03,
                        IAC,  SB,  COMPORT, 107,  0x30, IAC, SE,  0x04, IAC, IAC,  IAC,   IAC};
  const Bytes data = {0x01, 0xFF, 0x02, 0x03, 0x04, 0xFF, 0xFF};
  // Two cuts with cut2 at or after cut give every split into three pieces, empty ones included:
  // 325 pairs for the 24 bytes.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    for (std::size_t cut2 = cut; cut2 <= stream.size(); ++cut2) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut << " and " << cut2);
      // A new client for each split, since a parser state or option state left over from the last
      // one would change the result.
      Client c = agreed();
      fed all;
      // Feed appends, so the three pieces add up in `all` and can be compared with the whole.
      for (auto [from, to] : {std::pair{std::size_t{0}, cut}, {cut, cut2}, {cut2, stream.size()}}) {
        c.Feed(std::span<const std::uint8_t>(stream.data() + from, to - from), all.data, all.reply);
      }
      EXPECT_EQ(all.data, data);
      // The refused echo offer is the one thing that earns a reply, and it must be sent once even
      // when its three bytes arrive apart.
      EXPECT_EQ(all.reply, (Bytes{IAC, DONT, ECHO_}));
    }
  }
}

TEST(Client, AnAcknowledgementSplitAcrossReadsIsReadWhole) {
  const Bytes ack = {IAC, SB, COMPORT, 101, 0x00, 0x00, 0x25, 0x80, IAC, SE};  // 9600
  // Cuts run from 1 to 9 of the 10 bytes, so the closing SE is always in the second piece and no
  // speed may be known after the first.
  for (std::size_t cut = 1; cut < ack.size(); ++cut) {
    SCOPED_TRACE(cut);
    Client c = agreed();
    c.Configure(LineSettings{.baud = 9600}, t0);
    fed f = feed(c, Bytes(ack.begin(), ack.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_FALSE(c.AckedBaud());
    f = feed(c, Bytes(ack.begin() + static_cast<std::ptrdiff_t>(cut), ack.end()));
    EXPECT_EQ(c.AckedBaud(), 9600u);
    EXPECT_TRUE(f.data.empty());
  }
}

// Three of the four bytes are 0xFF, so seven come out; the adjacent pair becomes four, each byte
// doubled by itself.
TEST(Escape, DoublesEveryIac) {
  Bytes out;
  Escape(Bytes{0xFF, 0x00, 0xFF, 0xFF}, out);
  EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace rfc2217
