/*
 * Checks the send plan and trace with no port and no real clock: text is parsed into a plan, a
 * SendTrace works through it, and the tests compare exactly what it prints. Driver stands in for
 * the loop around the trace. It asks Next what is due, reports a write with Written, hands in an
 * answer with OnAls, or jumps to Deadline and calls Expired. Time moves only when a test moves it,
 * so the milliseconds in the expected lines are exact.
 */
#include "cmd/orvtool/send.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace orvtool {
namespace {

using namespace std::chrono_literals;
using Time = SendTrace::Time;

// Group 0x06 commands, sub 1..n, on lines 2, 4, 6, ... of a file with a
// comment above the first.
SendPlan plan(int n) {
  std::string text = "# set up\n";
  // The fixed 0 before the number makes a two-digit byte only up to n = 9; 10 would come out as
  // the three digits 010.
  for (int i = 1; i <= n; ++i) text += "F1 D9 06 0" + std::to_string(i) + " 00 00 00 00\n\n";
  return PlanFromText(text);
}

// The payload of an answer names the command it answers by group and sub; the trace matches on it,
// so a wrong sub here leaves the command pending.
std::vector<std::uint8_t> answerTo(int sub) { return {0x06, static_cast<std::uint8_t>(sub)}; }

// The sub of a group 0x05 packet carries the verdict, while its payload says which command is
// meant.
constexpr std::uint8_t kAck = 0x01, kNak = 0x00;

// Drives a trace with a clock the test moves.
struct Driver {
  std::ostringstream out;
  // Declared after out, because members are built in this order and the trace is given out to
  // print to.
  SendTrace trace;
  Time now{};
  int writes = 0;

  Driver(SendPlan p, SendSettings s) : trace(std::move(p), s, out) { trace.Begin(now); }

  // Writes what is due (counting), then lets `d` pass with no packet.
  void write() {
    // A failed ASSERT leaves only this helper, not the test: the write is then neither counted nor
    // reported, and the test runs on to its later checks.
    ASSERT_EQ(trace.Next(), SendTrace::Action::Write);
    ++writes;
    trace.Written(now);
  }
  void answer(std::chrono::milliseconds after, std::uint8_t sub, int cmdSub) {
    now += after;
    const auto p = answerTo(cmdSub);
    trace.OnAls(0x05, sub, p, now);
  }
  // Serves both kinds of wait, the one for an answer and the pause between commands. It moves the
  // clock exactly to the deadline, so that moment itself must count as expired.
  void expire() {
    ASSERT_EQ(trace.Next(), SendTrace::Action::Wait);
    now = trace.Deadline();
    trace.Expired(now);
  }
};

TEST(SendTrace, EveryCommandAcknowledgedPrintsOneLineEachAndTheSummary) {
  Driver r(plan(2), SendSettings{});
  r.write();
  r.answer(12ms, kAck, 1);
  r.expire();  // the pause after the answer
  r.write();
  r.answer(3ms, kAck, 2);
  // No pause follows the last command: the trace is done as soon as its answer is in.
  EXPECT_EQ(r.trace.Next(), SendTrace::Action::Done);
  EXPECT_EQ(r.out.str(),
            "set up\n"
            "line 2   06 01  8 bytes  ACK  12 ms\n"
            "line 4   06 02  8 bytes  ACK  3 ms\n"
            "2 commands: 2 ACK, 0 NAK, 0 unanswered\n");
  EXPECT_TRUE(r.trace.AllAcknowledged());
}

TEST(SendTrace, PausesTheIntervalAfterEachAnswerBeforeTheNextWrite) {
  SendSettings s;
  s.interval = 250ms;
  Driver r(plan(2), s);
  r.write();
  r.answer(10ms, kAck, 1);
  ASSERT_EQ(r.trace.Next(), SendTrace::Action::Wait);
  // The pause counts from the answer, not from the write: written at 0 and answered at 10 ms, the
  // next write is due at 260 ms.
  EXPECT_EQ(r.trace.Deadline() - r.now, 250ms);
}

TEST(SendTrace, StopsAtTheFirstRefusalOrSilenceUnlessKeepGoing) {
  struct Case {
    const char* name;
    bool keepGoing;
    bool nak;  // else silent
    const char* line2;
    const char* summary;
  };
  const Case cases[] = {
      {"refusal", false, true, "line 4   06 02  8 bytes  NAK  9 ms\n", "3 commands: 1 ACK, 1 NAK (line 4), 0 unanswered, 1 not sent\n"},
      {"silence", false, false, "line 4   06 02  8 bytes  no answer after 1s (1 try)\n",
       "3 commands: 1 ACK, 0 NAK, 1 unanswered (line 4), 1 not sent\n"},
      {"refusal, keep going", true, true, "line 4   06 02  8 bytes  NAK  9 ms\n",
       "line 6   06 03  8 bytes  ACK  9 ms\n3 commands: 2 ACK, 1 NAK (line 4), 0 unanswered\n"},
      {"silence, keep going", true, false, "line 4   06 02  8 bytes  no answer after 1s (1 try)\n",
       "line 6   06 03  8 bytes  ACK  9 ms\n3 commands: 2 ACK, 0 NAK, 1 unanswered (line 4)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendSettings s;
    s.keepGoing = c.keepGoing;
    Driver r(plan(3), s);
    r.write();
    r.answer(9ms, kAck, 1);
    r.expire();
    r.write();
    if (c.nak) {
      r.answer(9ms, kNak, 2);
    } else {
      // Silence is the answer deadline running out, here the default of one second with no
      // retries.
      r.expire();
    }
    if (c.keepGoing) {
      // A failed command is followed by the pause as well, whether it was refused or never
      // answered.
      r.expire();
      r.write();
      r.answer(9ms, kAck, 3);
    }
    EXPECT_EQ(r.trace.Next(), SendTrace::Action::Done);
    EXPECT_EQ(r.out.str(), std::string("set up\nline 2   06 01  8 bytes  ACK  9 ms\n") + c.line2 + c.summary);
    EXPECT_FALSE(r.trace.AllAcknowledged());
  }
}

TEST(SendTrace, RetriesWriteASilentCommandAgainAndCountTheTries) {
  SendSettings s;
  // Two retries allow three writes in all.
  s.retries = 2;
  {
    Driver r(plan(1), s);
    r.write();
    r.expire();
    // The repeat is due at once: no pause lies between a try that ran out and the next one.
    r.write();
    r.answer(5ms, kAck, 1);
    EXPECT_EQ(r.writes, 2);
    // The 5 ms run from the second write; counted from the first, the line would include the
    // second spent waiting in vain.
    EXPECT_EQ(r.out.str(), "set up\nline 2   06 01  8 bytes  ACK  5 ms (2 tries)\n1 commands: 1 ACK, 0 NAK, 0 unanswered\n");
  }
  {
    Driver r(plan(1), s);
    for (int i = 0; i < 3; ++i) {
      r.write();
      r.expire();
    }
    EXPECT_EQ(r.writes, 3);
    EXPECT_EQ(r.trace.Next(), SendTrace::Action::Done);
    // The time shown is that of a single try, 1s, though three of them ran out one after another.
    EXPECT_EQ(r.out.str(),
              "set up\nline 2   06 01  8 bytes  no answer after 1s (3 tries)\n"
              "1 commands: 0 ACK, 0 NAK, 1 unanswered (line 2)\n");
  }
}

TEST(SendTrace, PacketsThatNameNoPendingCommandAreShownIndentedAndNotCounted) {
  Driver r(plan(1), SendSettings{});
  r.write();
  const std::vector<std::uint8_t> other = {0x06, 0x07};
  const std::vector<std::uint8_t> status(40, 0);
  // The verdict is known but 06 07 is not the pending 06 01, so the packet is only shown, with the
  // command it names.
  r.trace.OnAls(0x05, kAck, other, r.now);  // names a command not sent
  r.trace.OnAls(0x0A, 0x01, status, r.now);
  r.trace.OnAls(0x05, 0x01, std::span<const std::uint8_t>(), r.now);  // too short to name one
  // None of the three packets settled the command, so the trace still waits for its answer.
  EXPECT_EQ(r.trace.Next(), SendTrace::Action::Wait);
  r.answer(7ms, kAck, 1);
  EXPECT_EQ(r.out.str(),
            "set up\n"
            "    ALS 05 01  2 bytes  ACK of 06 07\n"
            "    ALS 0A 01  40 bytes\n"
            "    ALS 05 01  0 bytes\n"
            "line 2   06 01  8 bytes  ACK  7 ms\n"
            "1 commands: 1 ACK, 0 NAK, 0 unanswered\n");
}

TEST(SendTrace, InterruptPrintsTheSummarySoFar) {
  Driver r(plan(3), SendSettings{});
  r.write();
  r.answer(4ms, kAck, 1);
  r.expire();
  r.write();
  r.now += 300ms;
  // The command in flight counts as unanswered, with the time since its write, and the third as
  // not sent, so the summary still adds up to 3.
  r.trace.Interrupt(r.now);
  EXPECT_EQ(r.trace.Next(), SendTrace::Action::Done);
  EXPECT_EQ(r.out.str(),
            "set up\n"
            "line 2   06 01  8 bytes  ACK  4 ms\n"
            "line 4   06 02  8 bytes  interrupted after 300 ms (1 try)\n"
            "interrupted\n"
            "3 commands: 1 ACK, 0 NAK, 1 unanswered (line 4), 1 not sent\n");
  EXPECT_FALSE(r.trace.AllAcknowledged());
}

// Describes a type the first time it is seen and returns an empty string after that, for which the
// trace prints no line.
class fakeWatch final : public RtcmWatch {
 public:
  std::string OnFrame(int type, std::span<const std::uint8_t>) override {
    return seen_.insert(type).second ? "RTCM " + std::to_string(type) : "";
  }
  std::vector<std::string> Summary() const override { return {"station: none"}; }

 private:
  std::set<int> seen_;
};

TEST(SendTrace, WatchShowsEachNewTypeThenTheStationAfterTheLastCommand) {
  SendSettings s;
  s.watch = 5s;
  fakeWatch w;
  std::ostringstream out;
  // Built by hand, because Driver passes no watch to its trace.
  SendTrace t(plan(1), s, out, &w);
  Time now{};
  t.Begin(now);
  t.Written(now);
  t.OnRtcm(1005, {});  // during the commands: indented
  t.OnAls(0x05, kAck, answerTo(1), now + 2ms);
  ASSERT_EQ(t.Next(), SendTrace::Action::Wait);
  // The watch starts at the last answer, with no pause before it: answered at 2 ms, it ends at
  // 5002 ms.
  EXPECT_EQ(t.Deadline(), now + 2ms + 5s);
  // Already seen during the commands, so it prints nothing now; 1077 is new and appears without
  // the indent.
  t.OnRtcm(1005, {});
  t.OnRtcm(1077, {});
  t.Expired(t.Deadline());
  EXPECT_EQ(t.Next(), SendTrace::Action::Done);
  EXPECT_EQ(out.str(),
            "set up\n"
            "    RTCM 1005\n"
            "line 2   06 01  8 bytes  ACK  2 ms\n"
            "watching for 5s\n"
            "RTCM 1077\n"
            "station: none\n"
            "1 commands: 1 ACK, 0 NAK, 0 unanswered\n");
}

TEST(SendPlan, CommentsGoWithTheCommandBelowThemAndLinesCountBlankOnes) {
  const SendPlan p = PlanFromText("# one\r\n\n  #two  \nF1D9 0601 0000 0000\n#\n# tail\n");
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].line, 4);
  EXPECT_EQ(p.items[0].comments, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(p.items[0].bytes.size(), 8u);
  EXPECT_EQ(p.trailingComments, std::vector<std::string>{"tail"});
}

}  // namespace
}  // namespace orvtool
