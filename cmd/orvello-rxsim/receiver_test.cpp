#include "cmd/orvello-rxsim/receiver.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvello-rxsim/testwire.h"

namespace rxsim {
namespace {

using namespace std::chrono_literals;

const Time t0 = Time() + 1h;

using testwire::Packet;

std::vector<Packet> alsPackets(const Bytes& b) {
  std::size_t used = 0;
  std::vector<Packet> p = testwire::Als(b, &used);
  EXPECT_EQ(used, b.size()) << "trailing bytes";
  return p;
}

std::vector<int> rtcmFrames(const Bytes& b) {
  std::size_t used = 0;
  std::vector<int> f = testwire::Rtcm(b, &used);
  EXPECT_EQ(used, b.size()) << "trailing bytes";
  return f;
}

Bytes commands(int n) {
  Bytes all;
  for (int i = 1; i <= n; ++i) {
    std::uint8_t payload[1] = {static_cast<std::uint8_t>(i)};
    Bytes p = AlsPacket(0x06, static_cast<std::uint8_t>(i), payload);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

Options parse(std::vector<std::string> args) {
  auto [o, err] = ParseOptions(args);
  EXPECT_FALSE(err) << err.Message();
  return o;
}

TEST(Receiver, AnswersByArrivalOrder) {
  const struct {
    std::vector<std::string> args;
    const char* verdicts;  // one letter per command: Ack, Nak, Silent
  } cases[] = {
      {{}, "AAAA"},
      {{"-nak", "2,3"}, "ANNA"},
      {{"-nak", "all"}, "NNNN"},
      {{"-silent", "2"}, "ASAA"},
      {{"-silent", "2", "-nak", "2,4"}, "ASAN"},
      {{"-silent", "all", "-nak", "1"}, "SSSS"},
  };
  for (const auto& c : cases) {
    Receiver rx(parse(c.args), {});
    std::ostringstream log;
    // Split mid-packet: framing must not depend on read boundaries.
    Bytes in = commands(4);
    rx.Received(std::span(in).first(13), t0, log);
    rx.Received(std::span(in).subspan(13), t0, log);
    Bytes out;
    rx.Collect(t0, 1 << 16, out, log);
    std::vector<Packet> got = alsPackets(out);
    std::size_t next = 0;
    std::string expectLog;
    for (int i = 1; i <= 4; ++i) {
      char v = c.verdicts[i - 1];
      const char* word = v == 'A' ? "ACK" : v == 'N' ? "NAK" : "silent";
      expectLog += "rx command " + std::to_string(i) + ": group 0x06 sub 0x0" + std::to_string(i) + " len 1 -> " +
                   word + "\n";
      if (v == 'S') continue;
      ASSERT_LT(next, got.size()) << c.verdicts;
      EXPECT_EQ(got[next].group, 0x05);
      EXPECT_EQ(got[next].sub, v == 'A' ? 0x01 : 0x00) << c.verdicts << " command " << i;
      EXPECT_EQ(got[next].payload, (Bytes{0x06, static_cast<std::uint8_t>(i)}));
      ++next;
    }
    EXPECT_EQ(next, got.size()) << c.verdicts;
    EXPECT_EQ(log.str(), expectLog);
    EXPECT_EQ(rx.stats().commands, 4);
  }
}

TEST(Receiver, DelayHoldsAnswers) {
  Receiver rx(parse({"-delay", "50ms"}), {});
  std::ostringstream log;
  rx.Received(commands(1), t0, log);
  Bytes out;
  rx.Collect(t0 + 49ms, 1 << 16, out, log);
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(rx.NextDue().has_value());
  EXPECT_EQ(*rx.NextDue(), t0 + 50ms);
  rx.Collect(t0 + 50ms, 1 << 16, out, log);
  EXPECT_EQ(alsPackets(out).size(), 1u);
  EXPECT_FALSE(rx.NextDue().has_value());
}

TEST(Receiver, BadChecksumIsReportedNotAnswered) {
  Receiver rx(Options{}, {});
  std::ostringstream log;
  Bytes in = commands(1);
  in.back() ^= 1;
  Bytes good = commands(1);
  in.insert(in.end(), good.begin(), good.end());
  rx.Received(in, t0, log);
  Bytes out;
  rx.Collect(t0, 1 << 16, out, log);
  EXPECT_EQ(alsPackets(out).size(), 1u);
  EXPECT_EQ(log.str(),
            "rx bad checksum: group 0x06 sub 0x01 len 1\n"
            "rx command 1: group 0x06 sub 0x01 len 1 -> ACK\n");
  EXPECT_EQ(rx.stats().invalid, 1);
}

TEST(Receiver, GeneratedFramesEachPeriod) {
  Receiver rx(parse({"-rtcm", "1005,1077", "-rate", "1s"}), {});
  std::ostringstream log;
  Bytes out;
  rx.Collect(t0, 1 << 16, out, log);
  EXPECT_TRUE(out.empty()) << "streaming before anyone opened the device";
  rx.PeerOpened(t0, log);
  rx.Collect(t0, 1 << 16, out, log);
  EXPECT_EQ(rtcmFrames(out), (std::vector<int>{1005, 1077}));
  out.clear();
  rx.Collect(t0 + 999ms, 1 << 16, out, log);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(*rx.NextDue(), t0 + 1s);
  rx.Collect(t0 + 2500ms, 1 << 16, out, log);
  EXPECT_EQ(rtcmFrames(out), (std::vector<int>{1005, 1077, 1005, 1077}));
  EXPECT_EQ(rx.stats().framesSent, 6);
  EXPECT_EQ(log.str(), "rtcm start: messages 1005,1077 every 1000ms, 19 payload bytes\n");
}

TEST(Receiver, StreamingWaitsForCommands) {
  Receiver rx(parse({"-rtcm", "1087", "-rtcm-after", "2"}), {});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes out;
  Bytes in = commands(2);
  rx.Received(std::span(in).first(9), t0, log);
  rx.Collect(t0 + 5s, 1 << 16, out, log);
  EXPECT_EQ(alsPackets(out).size(), 1u);
  EXPECT_FALSE(rx.NextDue().has_value());
  out.clear();
  rx.Received(std::span(in).subspan(9), t0 + 6s, log);
  rx.Collect(t0 + 6s, 1 << 16, out, log);
  ASSERT_GE(out.size(), 10u);
  EXPECT_EQ(alsPackets(Bytes(out.begin(), out.begin() + 10)).size(), 1u) << "the answer goes out first";
  EXPECT_EQ(rtcmFrames(Bytes(out.begin() + 10, out.end())), (std::vector<int>{1087}));
}

TEST(Receiver, CorruptsEveryKthFrame) {
  Receiver rx(parse({"-rtcm", "1005,1077,1087", "-rate", "100ms", "-corrupt-every", "4"}), {});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes out;
  rx.Collect(t0 + 350ms, 1 << 16, out, log);
  EXPECT_EQ(rtcmFrames(out), (std::vector<int>{1005, 1077, 1087, -1, 1077, 1087, 1005, -1, 1087, 1005, 1077, -1}));
  EXPECT_EQ(rx.stats().framesCorrupted, 3);
}

TEST(Receiver, ZeroLengthHeaderOnceBeforeFrames) {
  Receiver rx(parse({"-rtcm", "1005", "-rate", "100ms", "-zero-length"}), {});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes out;
  rx.Collect(t0, 1 << 16, out, log);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0xD3, 0x00, 0x00}));
  EXPECT_EQ(rtcmFrames(Bytes(out.begin() + 3, out.end())), (std::vector<int>{1005}));
  out.clear();
  rx.Collect(t0 + 250ms, 1 << 16, out, log);
  EXPECT_EQ(rtcmFrames(out), (std::vector<int>{1005, 1005}));

  Receiver alone(parse({"-zero-length"}), {});
  alone.PeerOpened(t0, log);
  out.clear();
  alone.Collect(t0, 1 << 16, out, log);
  alone.Collect(t0 + 1s, 1 << 16, out, log);
  EXPECT_EQ(out, (Bytes{0xD3, 0x00, 0x00}));
}

TEST(Receiver, ReplayKeepsItsRate) {
  Bytes capture(1000);
  for (std::size_t i = 0; i < capture.size(); ++i) capture[i] = static_cast<std::uint8_t>(i * 7);
  Receiver rx(parse({"-replay", "cap.bin", "-replay-rate", "2000"}), capture);
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes out;
  rx.Collect(t0 + 100ms, 1 << 16, out, log);
  EXPECT_EQ(out.size(), 200u);
  // Nothing is due before the next pacing tick, and the wait never spins.
  ASSERT_TRUE(rx.NextDue().has_value());
  EXPECT_GT(*rx.NextDue(), t0 + 100ms);
  rx.Collect(t0 + 300ms, 1 << 16, out, log);
  EXPECT_EQ(out.size(), 600u);
  rx.Collect(t0 + 10s, 1 << 16, out, log);
  EXPECT_EQ(out, capture);
  EXPECT_FALSE(rx.NextDue().has_value());
  EXPECT_EQ(log.str(), "replay start: 1000 bytes at 2000 bytes/s\nreplay done: 1000 bytes\n");
}

TEST(Receiver, FloodFillsOnlyTheRoomGiven) {
  Bytes capture(10000, 0x55);
  Receiver rx(parse({"-replay", "cap.bin", "-flood"}), capture);
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  std::size_t total = 0;
  int rounds = 0;
  while (rx.Flooding() && rounds < 10) {
    Bytes out;
    rx.Collect(t0, 4096, out, log);
    EXPECT_LE(out.size(), 4096u);
    total += out.size();
    ++rounds;
  }
  EXPECT_EQ(total, capture.size());
  EXPECT_EQ(rounds, 3);
  EXPECT_FALSE(rx.NextDue().has_value());
}

TEST(Receiver, SlowReaderDropsFramesNotAnswers) {
  Receiver rx(parse({"-rtcm", "1005,1077,1087"}), {});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  rx.Received(commands(1), t0, log);
  Bytes out(40, 0);  // already waiting for the device
  rx.Collect(t0, 80, out, log);
  EXPECT_EQ(out.size(), 40u + 10 + 25) << "the answer plus one 25-byte frame";
  EXPECT_EQ(rx.stats().framesSent, 1);
  EXPECT_EQ(rx.stats().framesDropped, 2);
}

TEST(Receiver, HangupAfterNthAnswer) {
  Receiver rx(parse({"-hangup-after", "2", "-delay", "10ms"}), {});
  std::ostringstream log;
  rx.Received(commands(3), t0, log);
  EXPECT_EQ(rx.stats().commands, 2) << "nothing after the hang-up command is taken";
  EXPECT_FALSE(rx.HangupDue());
  Bytes out;
  rx.Collect(t0 + 10ms, 1 << 16, out, log);
  EXPECT_EQ(alsPackets(out).size(), 2u);
  EXPECT_TRUE(rx.HangupDue());
}

TEST(Receiver, SummaryCountsEverything) {
  Receiver rx(parse({"-nak", "2", "-silent", "3", "-rtcm", "1005", "-corrupt-every", "2", "-rate", "1s"}), {});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes in = commands(3);
  in.push_back(0x00);
  rx.Received(in, t0, log);
  Bytes out;
  rx.Collect(t0 + 1s, 1 << 16, out, log);
  rx.NoteUndelivered(5);
  std::ostringstream s;
  rx.WriteSummary(s);
  EXPECT_EQ(s.str(),
            "summary: 3 commands (1 ACK, 1 NAK, 1 silent), 0 bad checksums, 28 bytes received, "
            "2 RTCM frames sent (1 corrupted, 0 dropped), 0 replay bytes sent, 5 bytes undelivered\n"
            "received ALS: 06 01 x1, 06 02 x1, 06 03 x1\n");
}

}  // namespace
}  // namespace rxsim
