/*
 * Checks the simulated receiver without a device or a real clock: each time is t0 plus an offset,
 * and input and output are byte buffers in memory. Most tests build a config from command-line
 * options, hand in bytes with Received, call Collect at chosen times and decode the result with
 * the testwire helpers. Streams start after PeerOpened, and counts of what reached the device move
 * when the test calls Delivered. In the fault tests the caller's loop is played by hand: Step
 * moves the device state, and its second argument says whether collected bytes still wait. The
 * remaining checks compare the log, the Stats and both summaries with what was decoded.
 */
#include "cmd/orvello-rxsim/receiver.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/orvello-rxsim/summary.h"
#include "cmd/orvello-rxsim/wire_testhelp.h"
#include "internal/testsupport/wire.h"

namespace rxsim {
namespace {

using namespace std::chrono_literals;

// One hour past the clock's zero, so it differs from a default Time. The -unplug-after time counts
// from WallClock::at, which is zero by default, so tests of timed unplugs pass WallClock{t0};
// otherwise an hour would already have gone by at t0.
const Time t0 = Time() + 1h;

using testsupport::Cat;
using testwire::Packet;

// Suits output that holds ALS packets alone: a byte left unparsed fails the test, though the
// packets found are still returned. Output mixed with RTCM or NMEA goes through testwire::Mixed
// instead.
std::vector<Packet> alsPackets(const Bytes& b) {
  std::size_t used = 0;
  std::vector<Packet> p = testwire::Als(b, &used);
  EXPECT_EQ(used, b.size()) << "trailing bytes";
  return p;
}

// Returns the message numbers in the order sent, with -1 standing for a corrupted frame. As with
// alsPackets, leftover bytes fail the test, so a bare zero-length header has to be cut off first.
std::vector<int> rtcmFrames(const Bytes& b) {
  std::size_t used = 0;
  std::vector<int> f = testwire::Rtcm(b, &used);
  EXPECT_EQ(used, b.size()) << "trailing bytes";
  return f;
}

// Command i has sub i and the single payload byte i, so an answer can be traced to its command.
// Each packet is 9 bytes: two sync, group, sub, two length, one payload and two checksum bytes.
// Tests that split or count the input rely on that size. The cast to one byte limits n to 255.
Bytes commands(int n) {
  Bytes all;
  for (int i = 1; i <= n; ++i) {
    std::uint8_t payload[1] = {static_cast<std::uint8_t>(i)};
    Bytes p = ALSPacket(0x06, static_cast<std::uint8_t>(i), payload);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// A refused option is reported as a failure but does not stop the test, so look at this message
// first when later checks fail too.
SimConfig parse(std::vector<std::string> args) {
  auto [o, err] = ParseOptions(args);
  EXPECT_FALSE(err) << err.Message();
  return o;
}

// Command numbers count from 1 in order of arrival. Where both lists name a command, silence wins:
// with -silent 2 and -nak 2,4, command 2 gets no answer and command 4 a NAK, hence "ASAN".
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
    // The first 13 bytes are all of command 1 (9 bytes) and the sync, group and sub of command 2,
    // so the reader has to keep its state until the next call.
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
      // A silent command is logged like the others. The fixed "0x0" before the number works while
      // i stays a single digit.
      expectLog += "rx command " + std::to_string(i) + ": group 0x06 sub 0x0" + std::to_string(i) + " len 1 -> " +
                   word + "\n";
      // A silent command has no packet in the output, so next must stay where it is or later
      // answers would be matched to the wrong commands.
      if (v == 'S') continue;
      ASSERT_LT(next, got.size()) << c.verdicts;
      EXPECT_EQ(got[next].group, 0x05);
      EXPECT_EQ(got[next].sub, v == 'A' ? 0x01 : 0x00) << c.verdicts << " command " << i;
      EXPECT_EQ(got[next].payload, (Bytes{0x06, static_cast<std::uint8_t>(i)}));
      ++next;
    }
    // Catches surplus answers, which the loop above would not look at.
    EXPECT_EQ(next, got.size()) << c.verdicts;
    EXPECT_EQ(log.str(), expectLog);
    EXPECT_EQ(rx.stats().commands, 4);
  }
}

// The bound is inclusive: nothing at 49 ms, the answer at exactly 50 ms. NextDue has to name that
// moment, since a caller sleeps until then, and must be empty once the answer is out.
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
  Receiver rx(SimConfig{}, {});
  std::ostringstream log;
  Bytes in = commands(1);
  // Damages the last checksum byte of the first packet. The intact packet after it is logged as
  // command 1, so a bad packet uses up no command number and does not shift what -nak 2 refers to.
  in.back() ^= 1;
  Bytes good = commands(1);
  in.insert(in.end(), good.begin(), good.end());
  rx.Received(in, t0, log);
  Bytes out;
  rx.Collect(t0, 1 << 16, out, log);
  EXPECT_EQ(alsPackets(out).size(), 1u);
  EXPECT_EQ(log.str(),
            "rx bad checksum: packet at byte 0\n"
            "rx command 1: group 0x06 sub 0x01 len 1 -> ACK\n");
  EXPECT_EQ(rx.stats().invalid, 1);
}

// Packets are found the way the tool's own parser finds them, so both sides
// agree on what counts as a packet.
TEST(Receiver, FindsPacketsLikeTheTool) {
  // The checksum is two running sums over group to payload. For 05 01 02 00 06 01, the first goes
  // 05, 06, 08, 08, 0E, 0F and the second 05, 0B, 13, 1B, 29, 38, which gives 0F 38. The packet
  // begins with F1, which the two cases with a wrong checksum byte of F1 depend on.
  const Bytes ack = {0xF1, 0xD9, 0x05, 0x01, 0x02, 0x00, 0x06, 0x01, 0x0F, 0x38};
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A length of 300 is 0x012C, sent low byte first as 2C 01. A parser that read just the low byte
  // would end the payload after 44 bytes and look for packets among the F1 bytes that follow.
  Bytes big(300, 0xF1);
  const struct {
    const char* name;
    Bytes in;
    std::vector<std::pair<int, int>> answered;  // group, sub
    int bad;
  } cases[] = {
      {"ack", ack, {{0x05, 0x01}}, 0},
      {"zero length", {0xF1, 0xD9, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}, {{0x0A, 0x04}}, 0},
      {"noise and a lone sync first", cat({0x00, 0xF1, 0x00, 0xD9, 0x7E}, ack), {{0x05, 0x01}}, 0},
      {"doubled first sync", cat({0xF1}, ack), {{0x05, 0x01}}, 0},
      {"two back to back", cat(ack, ack), {{0x05, 0x01}, {0x05, 0x01}}, 0},
      {"bad checksum B, next packet still found",
       cat({0xF1, 0xD9, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x35}, ack),
       {{0x05, 0x01}},
       1},
      // A wrong checksum A that is F1 is the start of the next packet...
      {"bad checksum A is a new sync", cat({0xF1, 0xD9, 0x0A, 0x04, 0x00, 0x00}, ack), {{0x05, 0x01}}, 1},
      // ...and so is a wrong checksum B that is F1, followed beside the tool's state.
      {"bad checksum B is one too", cat({0xF1, 0xD9, 0x0A, 0x04, 0x00, 0x00, 0x0E}, ack), {{0x05, 0x01}}, 1},
      {"payload longer than 255 with sync bytes inside", ALSPacket(0x06, 0x07, big), {{0x06, 0x07}}, 0},
  };
  for (const auto& c : cases) {
    Receiver rx(SimConfig{}, {});
    std::ostringstream log;
    rx.Received(c.in, t0, log);
    Bytes out;
    rx.Collect(t0, 1 << 16, out, log);
    // An answer's payload names the group and sub it answers, so the packets the receiver
    // recognised can be read back from its output. An incoming packet that is itself an ACK is
    // answered like any other command.
    std::vector<std::pair<int, int>> answered;
    for (const Packet& p : alsPackets(out)) answered.emplace_back(p.payload.at(0), p.payload.at(1));
    EXPECT_EQ(answered, c.answered) << c.name;
    EXPECT_EQ(rx.stats().invalid, c.bad) << c.name;
  }
}

// The first epoch falls at the moment of opening, and later ones at whole periods after it.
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
  // A late Collect makes up the missed epochs, here those at 1 s and 2 s, in order and in full.
  // With the one at 0 s that is three epochs of two frames, the 6 counted below.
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
  // Nine bytes are exactly one command, one short of the two that -rtcm-after asks for. With the
  // stream still held back, NextDue must be empty, or a caller would keep waking for nothing.
  rx.Received(std::span(in).first(9), t0, log);
  rx.Collect(t0 + 5s, 1 << 16, out, log);
  EXPECT_EQ(alsPackets(out).size(), 1u);
  EXPECT_FALSE(rx.NextDue().has_value());
  out.clear();
  rx.Received(std::span(in).subspan(9), t0 + 6s, log);
  rx.Collect(t0 + 6s, 1 << 16, out, log);
  // An answer is 10 bytes: sync, group, sub, length, a two-byte payload and the checksum. One
  // frame follows although 6 s have passed since the opening, because the epochs count from the
  // command that started the stream.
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
  // Epochs at 0, 100, 200 and 300 ms give 12 frames. The count for -corrupt-every runs on across
  // messages and epochs, so frames 4, 8 and 12 are hit, and these are a 1005, a 1077 and a 1087.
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
  // The header is three bare bytes with no checksum behind them, so it is taken off before
  // rtcmFrames, which expects whole frames.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0xD3, 0x00, 0x00}));
  EXPECT_EQ(rtcmFrames(Bytes(out.begin() + 3, out.end())), (std::vector<int>{1005}));
  out.clear();
  rx.Collect(t0 + 250ms, 1 << 16, out, log);
  EXPECT_EQ(rtcmFrames(out), (std::vector<int>{1005, 1005}));

  // The header goes out even when no stream is configured. The buffer is not cleared between the
  // two Collect calls, so a second header a second later would show up in the comparison.
  Receiver alone(parse({"-zero-length"}), {});
  alone.PeerOpened(t0, log);
  out.clear();
  alone.Collect(t0, 1 << 16, out, log);
  alone.Collect(t0 + 1s, 1 << 16, out, log);
  EXPECT_EQ(out, (Bytes{0xD3, 0x00, 0x00}));
}

TEST(Receiver, StreamDelayHoldsBackEveryStreamedByte) {
  Receiver rx(parse({"-rtcm", "1005", "-rate", "100ms", "-zero-length", "-stream-delay", "500ms"}), {});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes out;
  rx.Collect(t0 + 499ms, 1 << 16, out, log);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(*rx.NextDue(), t0 + 500ms);
  rx.Collect(t0 + 500ms, 1 << 16, out, log);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0xD3, 0x00, 0x00}));
  // A single frame, although the period is 100 ms: the epochs start when the delay ends, and those
  // that would have fallen inside it are not made up.
  EXPECT_EQ(rtcmFrames(Bytes(out.begin() + 3, out.end())), (std::vector<int>{1005}));
}

TEST(Receiver, ReplayKeepsItsRate) {
  Bytes capture(1000);
  // Bytes that change at every step make a gap, a repeat or a swap visible in the final
  // comparison. Since 7 and 256 share no factor, the pattern repeats only after 256 bytes.
  for (std::size_t i = 0; i < capture.size(); ++i) capture[i] = static_cast<std::uint8_t>(i * 7);
  Receiver rx(parse({"-replay", "cap.bin", "-replay-rate", "2000"}), capture);
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes out;
  // The amount follows from the time since the start: 2000 bytes/s for 0.1 s is 200 bytes, and 0.3
  // s makes 600 in total. At 10 s the rate would allow 20000, and the capture's 1000 bytes are the
  // limit.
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
  // Time stands still here, so progress depends on room alone: 10000 bytes leave in rounds of
  // 4096, 4096 and 1808. The cap on rounds ends the test if Collect ever stops handing out bytes.
  while (rx.flooding() && rounds < 10) {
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
  // The limit covers what is already in the buffer. With 40 bytes waiting, the answer makes 50 and
  // the first frame 75; a second 25-byte frame would reach 100, past the limit of 80, so the
  // remaining two of the epoch are dropped and counted.
  Bytes out(40, 0);  // already waiting for the device
  rx.Collect(t0, 80, out, log);
  EXPECT_EQ(out.size(), 40u + 10 + 25) << "the answer plus one 25-byte frame";
  EXPECT_EQ(rx.stats().framesSent, 1);
  EXPECT_EQ(rx.stats().framesDropped, 2);
}

TEST(Receiver, HangupAfterNthAnswer) {
  Receiver rx(parse({"-hangup-after", "2", "-delay", "10ms"}), {});
  std::ostringstream log;
  // All three commands arrive in one read, so the receiver has to stop inside the buffer once it
  // has taken the second.
  rx.Received(commands(3), t0, log);
  EXPECT_EQ(rx.stats().commands, 2) << "nothing after the hang-up command is taken";
  EXPECT_EQ(rx.deviceState(), DeviceState::kHangingUp);
  // Two things hold the close back. Replies not yet collected are known to the receiver itself;
  // collected bytes not yet written are known to the caller, who reports them through the second
  // argument. The three Step calls take these in turn.
  rx.Step(t0, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kHangingUp) << "its answer is not out yet";
  Bytes out;
  rx.Collect(t0 + 10ms, 1 << 16, out, log);
  EXPECT_EQ(alsPackets(out).size(), 2u);
  rx.Step(t0 + 10ms, true);
  EXPECT_EQ(rx.deviceState(), DeviceState::kHangingUp) << "the answer still waits for the device";
  rx.Step(t0 + 10ms, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kHungUp);
}

TEST(Receiver, SummaryCountsEverything) {
  Receiver rx(parse({"-nak", "2", "-silent", "3", "-rtcm", "1005", "-corrupt-every", "2", "-rate", "1s"}), {});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes in = commands(3);
  // A stray byte outside any packet counts as received but not as a bad checksum: three commands
  // of 9 bytes and this one make the 28 in the summary.
  in.push_back(0x00);
  rx.Received(in, t0, log);
  Bytes out;
  rx.Collect(t0 + 1s, 1 << 16, out, log);
  // Delivered is not called in this test, yet the summary shows two frames sent: that figure
  // counts frames as they are generated, and the undelivered bytes are reported beside it.
  rx.NoteUndelivered(5);
  std::ostringstream s;
  WriteSummary(s, rx.config(), rx.stats());
  EXPECT_EQ(s.str(),
            "summary: 3 commands (1 ACK, 1 NAK, 1 silent), 0 bad checksums, 28 bytes received, "
            "2 RTCM frames sent (1 corrupted, 0 dropped), 0 replay bytes sent, 5 bytes undelivered\n"
            "received ALS: 06 01 x1, 06 02 x1, 06 03 x1\n");
}

// The sub is the position in the list, counted from 1, so two commands of the same group can still
// be told apart by their answers.
Bytes commandsOfGroups(const std::vector<int>& groups) {
  Bytes all;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    Bytes p = ALSPacket(static_cast<std::uint8_t>(groups[i]), static_cast<std::uint8_t>(i + 1), {});
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// Refusals by group and by number add up: with -nak-group 10 and -nak 4, command 2 is refused for
// its group and command 4 for its number. Silence wins over both. Groups may be written in hex, so
// 0x0A is group 10.
TEST(Receiver, RefusesWholeGroups) {
  const struct {
    std::vector<std::string> args;
    const char* verdicts;  // commands of groups 6, 10, 6, 7
  } cases[] = {
      {{"-nak-group", "6"}, "NANA"},
      {{"-nak-group", "6,0x0A"}, "NNNA"},
      {{"-nak-group", "9"}, "AAAA"},
      {{"-nak-group", "10", "-nak", "4"}, "ANAN"},
      {{"-nak-group", "6", "-silent", "1"}, "SANA"},
  };
  for (const auto& c : cases) {
    Receiver rx(parse(c.args), {});
    std::ostringstream log;
    rx.Received(commandsOfGroups({6, 10, 6, 7}), t0, log);
    Bytes out;
    rx.Collect(t0, 1 << 16, out, log);
    std::string got;
    std::vector<Packet> p = alsPackets(out);
    std::size_t next = 0;
    for (int i = 0; i < 4; ++i) {
      if (c.verdicts[i] == 'S') {
        got += 'S';
        continue;
      }
      ASSERT_LT(next, p.size()) << c.verdicts;
      EXPECT_EQ(p[next].group, 0x05);
      EXPECT_EQ(p[next].payload[1], i + 1) << "the answer names the command's sub";
      EXPECT_EQ(p[next].payload[0], (std::vector<int>{6, 10, 6, 7})[static_cast<std::size_t>(i)]);
      got += p[next++].sub == 0x01 ? 'A' : 'N';
    }
    EXPECT_EQ(got, c.verdicts);
  }
}

// When each answer falls due, found by stepping a millisecond at a time.
std::vector<std::chrono::milliseconds> answerTimes(const std::vector<std::string>& args, int commandsSent) {
  // All commands arrive at t0, so the times returned are the delays themselves, in rising order
  // and rounded up to the next whole millisecond. The search ends after 2 s; a missing answer then
  // leaves the list short, which the caller has to check.
  Receiver rx(parse(args), {});
  std::ostringstream log;
  rx.Received(commands(commandsSent), t0, log);
  std::vector<std::chrono::milliseconds> at;
  for (auto ms = 0ms; ms <= 2s && static_cast<int>(at.size()) < commandsSent; ms += 1ms) {
    Bytes out;
    rx.Collect(t0 + ms, 1 << 16, out, log);
    for (std::size_t i = 0; i < alsPackets(out).size(); ++i) at.push_back(ms);
  }
  return at;
}

TEST(Receiver, DelayRangeStaysWithinItsBoundsAndFollowsTheSeed) {
  const struct {
    std::vector<std::string> args;
    std::chrono::milliseconds lo, hi;
  } cases[] = {
      {{"-delay", "20ms-80ms"}, 20ms, 80ms},
      {{"-delay", "20ms-80ms", "-seed", "9"}, 20ms, 80ms},
      {{"-delay", "0-5ms"}, 0ms, 5ms},
      {{"-delay", "30ms"}, 30ms, 30ms},
  };
  for (const auto& c : cases) {
    std::vector<std::chrono::milliseconds> at = answerTimes(c.args, 40);
    ASSERT_EQ(at.size(), 40u) << c.args[1];
    for (auto t : at) {
      EXPECT_GE(t, c.lo) << c.args[1];
      EXPECT_LE(t, c.hi) << c.args[1];
    }
    EXPECT_EQ(answerTimes(c.args, 40), at) << "same seed, same delays";
    if (c.lo != c.hi) {
      // The list is in rising order, so last minus first is the spread. For 20ms-80ms it must
      // exceed 30 ms. For 0-5ms the division rounds down to 2 ms, so 3 ms is enough. A fixed delay
      // has no spread and is left out.
      EXPECT_GT(at.back() - at.front(), (c.hi - c.lo) / 2) << "the delays spread over the range";
    }
  }
  EXPECT_NE(answerTimes({"-delay", "20ms-80ms"}, 40), answerTimes({"-delay", "20ms-80ms", "-seed", "9"}, 40));
}

TEST(Receiver, AtTheWrongSpeedNothingIsUnderstoodAndOutputIsGarbled) {
  const struct {
    std::int64_t program;
    bool understood;
  } cases[] = {{230400, true}, {115200, false}, {460800, false}, {9600, false}};
  for (const auto& c : cases) {
    Receiver rx(parse({"-baud", "230400", "-station", "-rate", "1s"}), {});
    std::ostringstream log;
    // This has to come before any exchange: a program speed of 0, the initial value, counts as not
    // known and is not treated as a wrong speed.
    rx.SetProgramSpeed(c.program, log);
    rx.PeerOpened(t0, log);
    rx.Received(commands(3), t0, log);
    Bytes out;
    rx.Collect(t0, 1 << 16, out, log);
    testwire::Counts got = testwire::Mixed(out);
    EXPECT_EQ(rx.stats().commands, c.understood ? 3 : 0) << c.program;
    if (c.understood) {
      EXPECT_EQ(got.als["05 01"], 3);
      EXPECT_EQ(got.rtcm.size(), 6u);
      EXPECT_EQ(got.stray, 0u);
      continue;
    }
    EXPECT_TRUE(got.als.empty() && got.rtcm.empty()) << c.program;
    // The counts by kind move when bytes are delivered, not when they are collected. Garbled bytes
    // are counted as such and must not also appear as frames that went out.
    rx.Delivered(out.size());
    EXPECT_EQ(rx.stats().garbledOut, out.size());
    EXPECT_TRUE(rx.stats().rtcmOut.empty()) << "garbled frames are not counted as frames";
  }
}

TEST(Receiver, NoiseDamagesFramesAndTheSummarySaysHowMany) {
  Receiver rx(parse({"-rtcm", "1005,1077", "-rtcm-size", "100", "-rate", "100ms", "-noise", "0.002"}), {});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes out;
  // Twenty seconds at 100 ms are 201 epochs, or 402 frames, enough for the noise to hit well over
  // ten of them.
  rx.Collect(t0 + 20s, 1 << 20, out, log);
  rx.Delivered(out.size());
  testwire::Counts got = testwire::Mixed(out);
  const Stats& s = rx.stats();
  EXPECT_GT(s.rtcmDamagedOut, 10u);
  // The receiver marks a frame as damaged while producing it, and the test decides independently
  // by parsing the bytes. The two must agree, or the summary would claim intact frames that a
  // program could not read.
  EXPECT_EQ(static_cast<std::uint64_t>(got.rtcm[1005] + got.rtcm[1077]), s.rtcmOut.at(1005) + s.rtcmOut.at(1077));
  EXPECT_GT(s.noiseOut, 0u);
}

TEST(Receiver, JsonSummaryMatchesWhatWasSent) {
  Receiver rx(parse({"-station", "-nmea", "GGA,RMC,GSV", "-rate", "500ms", "-nmea-rate", "1s", "-nak", "2", "-silent",
                     "3", "-sats", "5"}),
              {});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes in = commands(4);
  in.push_back(0x42);
  rx.Received(in, t0, log);
  Bytes out;
  for (auto ms = 0ms; ms <= 3s; ms += 100ms) rx.Collect(t0 + ms, 1 << 20, out, log);
  // The last 10 bytes never reach the device.
  rx.Delivered(out.size() - 10);
  rx.NoteUndelivered(10);
  const testwire::Counts got = testwire::Mixed(Bytes(out.begin(), out.end() - 10));

  // The counts come from the Stats, so a default config is enough here.
  const nlohmann::json j = nlohmann::json::parse(SummaryJSON(parse({}), rx.stats()));
  EXPECT_EQ(j["received"]["bytes"], in.size());
  EXPECT_EQ(j["received"]["commands"], 4);
  EXPECT_EQ(j["received"]["als"].size(), 4u);
  // The entries are sorted by group and then sub, so index 1 is the command 06 02, the one
  // refused.
  EXPECT_EQ(j["received"]["als"][1],
            (nlohmann::json{{"group", 6}, {"sub", 2}, {"count", 1}, {"ack", 0}, {"nak", 1}, {"silent", 0}}));
  EXPECT_EQ(j["answers"], (nlohmann::json{{"ack", 2}, {"nak", 1}, {"silent", 1}}));
  EXPECT_EQ(j["sent"]["bytes"], out.size() - 10);
  EXPECT_EQ(j["sent"]["undelivered_bytes"], 10);
  std::map<std::string, int> als, rtcm, nmea;
  for (auto& [k, v] : j["sent"]["als"].items()) als[k] = v;
  for (auto& [k, v] : j["sent"]["rtcm"].items()) rtcm[k] = v;
  for (auto& [k, v] : j["sent"]["nmea"].items()) nmea[k] = v;
  EXPECT_EQ(als, got.als);
  std::map<std::string, int> gotRTCM;
  for (auto [k, v] : got.rtcm) gotRTCM[std::to_string(k)] = v;
  EXPECT_EQ(rtcm, gotRTCM);
  // Epochs every 500 ms from 0 to 3 s inclusive make 7. The NMEA sentences come every second,
  // which makes 4 epochs and, with two GSV pages in each, 8 sentences.
  EXPECT_EQ(rtcm["1074"], 7);
  EXPECT_EQ(nmea, got.nmea);
  EXPECT_EQ(nmea["GNGGA"], 4);
  EXPECT_EQ(nmea["GPGSV"], 8) << "two pages of five satellites each epoch";
  EXPECT_EQ(got.bad, 0);
}

// A fault only has to count its events: both summaries show every count,
// and a run without field events shows neither the line nor the key.
TEST(Receiver, FieldEventsReachBothSummariesOnlyWhenThereAreAny) {
  const SimConfig o = parse({});
  Stats s;
  std::ostringstream quiet;
  WriteSummary(quiet, o, s);
  EXPECT_EQ(quiet.str().find("faults"), std::string::npos) << quiet.str();
  EXPECT_FALSE(nlohmann::json::parse(SummaryJSON(o, s)).contains("faults"));

  // The events are put in by hand, without a receiver, since both summaries take whatever names
  // they find. They come out in the map's alphabetical order.
  s.faultEvents["restarts"] = 2;
  s.faultEvents["unplugs"] = 1;
  std::ostringstream text;
  WriteSummary(text, o, s);
  const std::string lastLine = "faults: restarts x2, unplugs x1\n";
  // Without this stop, a shorter text would make the unsigned subtraction below wrap round and
  // substr throw.
  ASSERT_GE(text.str().size(), lastLine.size());
  EXPECT_EQ(text.str().substr(text.str().size() - lastLine.size()), lastLine) << text.str();
  EXPECT_EQ(nlohmann::json::parse(SummaryJSON(o, s))["faults"], (nlohmann::json{{"restarts", 2}, {"unplugs", 1}}));
}

// Unplugged at its time, the device stays away for -replug-after: nothing
// goes out, answers due are lost, and the streams resume only once a program
// has the returned device open.
TEST(Receiver, UnplugAndReplugFollowTheClock) {
  Receiver rx(parse({"-unplug-after", "1s", "-replug-after", "500ms", "-rtcm", "1005", "-rate", "100ms", "-delay",
                     "50ms"}),
              {}, WallClock{t0});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  EXPECT_EQ(rx.NextStep(), t0 + 1s);
  rx.Step(t0 + 999ms, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kRunning);
  Bytes out;
  rx.Collect(t0 + 999ms, 1 << 20, out, log);
  rx.Delivered(out.size());
  // Taken at 980 ms with a 50 ms delay, the command would be answered at 1030 ms, 30 ms into the
  // absence.
  rx.Received(commands(1), t0 + 980ms, log);  // its answer falls due after the unplug

  rx.Step(t0 + 1s, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kAway);
  EXPECT_EQ(rx.NextStep(), t0 + 1500ms);
  EXPECT_EQ(rx.NextDue(), std::nullopt) << "nothing is due while away";
  Bytes away;
  rx.Collect(t0 + 1400ms, 1 << 20, away, log);
  EXPECT_TRUE(away.empty()) << away.size() << " bytes while away";

  rx.Step(t0 + 1500ms, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kRunning);
  EXPECT_EQ(rx.NextStep(), std::nullopt) << "unplugged once";
  rx.Collect(t0 + 1700ms, 1 << 20, away, log);
  EXPECT_TRUE(away.empty()) << "streamed before a program opened the returned device";
  rx.PeerOpened(t0 + 2s, log);
  Bytes back;
  // The stream starts afresh when the program opens the device, so the one frame is that of 2 s;
  // the next would be due at 2.1 s. Epochs missed while the device was away or unopened are not
  // made up.
  rx.Collect(t0 + 2050ms, 1 << 20, back, log);
  const testwire::Counts got = testwire::Mixed(back);
  EXPECT_EQ(got.rtcm.at(1005), 1);
  EXPECT_TRUE(got.als.empty()) << "the answer due while away came back";
  // An hour later the device is still there: the unplug happens once and is not repeated by the
  // clock.
  rx.Step(t0 + 1h, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kRunning);
  EXPECT_EQ(rx.stats().faultEvents, (std::map<std::string, std::uint64_t>{{"replugs", 1}, {"unplugs", 1}}));
}

TEST(Receiver, HalfACommandDoesNotOutliveAnAbsence) {
  Receiver rx(parse({"-unplug-after", "1s", "-replug-after", "1s"}), {}, WallClock{t0});
  std::ostringstream log;
  const Bytes c = ALSPacket(0x06, 0x01, {});
  // With no payload the packet is 8 bytes, so this half holds the sync, group and sub. If the
  // reader kept it through the absence, the second half would complete a valid command.
  rx.Received(Bytes(c.begin(), c.begin() + 4), t0, log);
  rx.Step(t0 + 1s, false);
  rx.Step(t0 + 2s, false);
  ASSERT_EQ(rx.deviceState(), DeviceState::kRunning);
  rx.Received(Bytes(c.begin() + 4, c.end()), t0 + 2s, log);
  EXPECT_EQ(rx.stats().commands, 0) << "the two halves made a command across the absence";
  // A whole command must be recognised straight after the stray second half, so the reader is not
  // left stuck in the middle of a packet.
  rx.Received(c, t0 + 2s, log);
  EXPECT_EQ(rx.stats().commands, 1);
}

TEST(Receiver, UnplugWithoutReplugStaysAway) {
  Receiver rx(parse({"-unplug-after", "1s"}), {}, WallClock{t0});
  rx.Step(t0 + 1s, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kAway);
  // With no return time there is nothing for the clock to do, so a caller must not wait for a next
  // step. The counts below have no "replugs" entry, since an event is listed when its fault is
  // configured.
  EXPECT_EQ(rx.NextStep(), std::nullopt);
  rx.Step(t0 + 1h, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kAway);
  EXPECT_EQ(rx.stats().faultEvents, (std::map<std::string, std::uint64_t>{{"unplugs", 1}}));
}

// A restart waits for its ACK to be out, hears nothing after the command,
// stays away for -reboot-time and greets the next program with its start-up
// sentence before the streams resume.
TEST(Receiver, RestartsAfterAcknowledgingItsCommand) {
  Receiver rx(parse({"-reboot-on", "06:09", "-reboot-time", "2s", "-delay", "10ms", "-nmea", "GGA"}), {},
              WallClock{t0});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes nmea;
  rx.Collect(t0, 1 << 20, nmea, log);
  // The opening GGA is taken out of the way here, so that the next output holds nothing but the
  // two answers.
  rx.Delivered(nmea.size());
  rx.Received(Cat({ALSPacket(0x06, 0x01, {}), ALSPacket(0x06, 0x09, {}), ALSPacket(0x06, 0x0A, {})}), t0, log);
  EXPECT_EQ(rx.stats().commands, 2) << "nothing after the restart command is taken";
  EXPECT_EQ(rx.deviceState(), DeviceState::kRestarting);
  rx.Step(t0, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kRestarting) << "its answer is not out yet";
  Bytes out;
  rx.Collect(t0 + 10ms, 1 << 20, out, log);
  EXPECT_EQ(testwire::Mixed(out).als, (std::map<std::string, int>{{"05 01", 2}}));
  rx.Step(t0 + 10ms, true);
  EXPECT_EQ(rx.deviceState(), DeviceState::kRestarting) << "the answer still waits for the device";
  rx.Delivered(out.size());
  rx.Step(t0 + 10ms, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kAway);
  // The two seconds run from when the device vanished, at 10 ms, not from when the command
  // arrived.
  EXPECT_EQ(rx.NextStep(), t0 + 2010ms);

  rx.Step(t0 + 2010ms, false);
  EXPECT_EQ(rx.deviceState(), DeviceState::kRunning);
  rx.PeerOpened(t0 + 3s, log);
  Bytes back;
  rx.Collect(t0 + 3s, 1 << 20, back, log);
  const std::string text(back.begin(), back.end());
  // Searching backwards from position 0 can match at the very start alone, so this checks that the
  // start-up sentence comes before everything else.
  EXPECT_EQ(text.rfind("$GPTXT,01,01,02,ORVELLO-RXSIM 1.0 started*", 0), 0u) << text;
  const testwire::Counts got = testwire::Mixed(back);
  EXPECT_EQ(got.nmea, (std::map<std::string, int>{{"GNGGA", 1}, {"GPTXT", 1}})) << text;
  EXPECT_EQ(got.bad, 0);
  EXPECT_EQ(rx.stats().faultEvents, (std::map<std::string, std::uint64_t>{{"restarts", 1}}));

  rx.Received(ALSPacket(0x06, 0x01, {}), t0 + 3s, log);
  // The count goes on across the restart: two commands before it and this one make 3.
  EXPECT_EQ(rx.stats().commands, 3) << "commands are heard again after the restart";
}

TEST(Receiver, RefusedRestartCommandDoesNotRestart) {
  Receiver rx(parse({"-reboot-on", "06:09", "-nak-group", "6"}), {}, WallClock{t0});
  std::ostringstream log;
  // Matching the group and sub is not enough: the restart hangs on the ACK, and here group 6 is
  // refused as a whole.
  rx.Received(ALSPacket(0x06, 0x09, {}), t0, log);
  EXPECT_EQ(rx.deviceState(), DeviceState::kRunning);
  EXPECT_EQ(rx.stats().faultEvents, (std::map<std::string, std::uint64_t>{{"restarts", 0}}))
      << "configured, so shown even at zero";
}

// A rover's GGA (and RMC) tell the fix the corrections gave it at each
// epoch; commands between the corrections are answered as ever, even after a
// frame whose payload looks like the start of one.
TEST(Receiver, RoverReportsTheFixAndStillAnswers) {
  Receiver rx(parse({"-rover", "-nmea", "RMC", "-rover-float", "2s", "-rover-fixed", "4s"}), {}, WallClock{t0});
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  // F1 D9, group, sub and a length of 64 inside the frame.
  const Bytes lookalike = testwire::MSMFrame(1077, 23, Bytes{0xF1, 0xD9, 0x06, 0x01, 0x40, 0x00, 0x00, 0x00});
  Bytes out;
  for (int k = 0; k <= 5; ++k) {
    // Each epoch is collected half a second before that second's correction arrives. Epoch 0
    // therefore has no correction yet, and later ones report an age of 0.5 s.
    rx.Collect(t0 + std::chrono::seconds(k), 1 << 16, out, log);
    // In round 2 a real command follows the lookalike in the same read. A reader that took the
    // bytes inside the frame for a packet start would wait for 64 payload bytes and swallow the
    // 9-byte command.
    const Bytes in = k == 2 ? Cat({lookalike, commands(1)}) : testwire::MSMFrame(1077, 23);
    rx.Received(in, t0 + std::chrono::seconds(k) + 500ms, log);
  }
  rx.Collect(t0 + 5s + 600ms, 1 << 16, out, log);
  const std::vector<std::vector<std::string>> gga = testwire::Gga(out);
  // The options ask for RMC alone, so the GGA sentences come from -rover itself. The last Collect,
  // at 5.6 s, adds no epoch, which leaves those of 0 to 5 s.
  ASSERT_EQ(gga.size(), 6u) << log.str();
  const struct {
    // The times to float and fixed run from the first correction at 0.5 s, so they are reached at
    // 2.5 s and 4.5 s. Epoch 2 therefore still has quality 1, epochs 3 and 4 have 5 (float), and
    // epoch 5 has 4 (fixed).
    const char *quality, *age, *station;
  } want[] = {{"1", "", ""},        {"1", "0.5", "0023"}, {"1", "0.5", "0023"},
              {"5", "0.5", "0023"}, {"5", "0.5", "0023"}, {"4", "0.5", "0023"}};
  for (std::size_t i = 0; i < gga.size(); ++i) {
    // Entry 0 is the sentence's address, so quality, age of corrections and station number stand
    // at 6, 13 and 14. The station number is padded to four digits.
    ASSERT_EQ(gga[i].size(), 15u);
    EXPECT_EQ(gga[i][6], want[i].quality) << "epoch " << i;
    EXPECT_EQ(gga[i][13], want[i].age) << "epoch " << i;
    EXPECT_EQ(gga[i][14], want[i].station) << "epoch " << i;
  }
  const std::string text(out.begin(), out.end());
  EXPECT_NE(text.find(",,,F*"), std::string::npos) << "RMC's mode follows the fix: " << text;
  EXPECT_NE(text.find(",,,R*"), std::string::npos) << text;
  EXPECT_EQ(testwire::Mixed(out).als["05 01"], 1) << log.str();
  EXPECT_EQ(rx.stats().invalid, 0) << log.str();

  std::ostringstream summary;
  WriteSummary(summary, rx.config(), rx.stats());
  EXPECT_NE(summary.str().find("rover: 6 corrections from station 23 (1077 x6), 0 frames with bad CRC, 0 other "
                               "frames; float at 2.5 s, fixed at 4.5 s, corrections lost 0 times; fix at the end: "
                               "fixed\n"),
            std::string::npos)
      << summary.str();
  const nlohmann::json j = nlohmann::json::parse(SummaryJSON(rx.config(), rx.stats()))["rover"];
  EXPECT_EQ(j["corrections"], 6);
  EXPECT_EQ(j["messages"], (nlohmann::json{{"1077", 6}}));
  EXPECT_EQ(j["station_id"], 23);
  EXPECT_EQ(j["reached"], "fixed");
  EXPECT_EQ(j["float_at_s"], 2.5);
  EXPECT_EQ(j["fixed_at_s"], 4.5);
  EXPECT_EQ(j["fix"], "fixed");
  EXPECT_EQ(j["quality"], 4);
  // The same Stats with a config that lacks -rover show no such section: the config decides, not
  // whether the counts are filled.
  EXPECT_FALSE(nlohmann::json::parse(SummaryJSON(parse({}), rx.stats())).contains("rover"));
}

}  // namespace
}  // namespace rxsim
