/*
 * Tests how a SendTrace paces a list of commands, matches answers to them and prints the run, and
 * how a SendPlan is read from text or a file. Nothing here sleeps or opens a port: a test checks
 * with Next() what is due, then reports it through Written, OnALS, Expired, Interrupt, Abort or
 * Lost. The driver keeps the clock and the output; tests with a watch of their own call the trace
 * directly. Since times are set by hand, the milliseconds in the expected texts are exact.
 */
#include "internal/sendrun/trace.h"

#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/cmdfile/cmdfile.h"
#include "internal/testsupport/tempdir.h"

namespace sendrun {
namespace {

using namespace std::chrono_literals;
using Time = SendTrace::Time;

// Group 0x06 commands with the given subs on lines 2, 4, 6, ... of a file
// with a comment above the first.
SendPlan planOf(const std::vector<int>& subs) {
  std::string text = "# set up\n";
  // The fixed "0" gives a two-digit hex byte only for subs 0 to 9; a 10 would come out as "010".
  for (int sub : subs) text += "F1 D9 06 0" + std::to_string(sub) + " 00 00 00 00\n\n";
  return PlanFromText(text);
}

// Subs 1..n.
SendPlan plan(int n) {
  std::vector<int> subs;
  for (int i = 1; i <= n; ++i) subs.push_back(i);
  return planOf(subs);
}

// The payload names the command being answered by group and sub; the verdict travels outside it,
// as the second argument of OnALS.
std::vector<std::uint8_t> answerTo(int sub) { return {0x06, static_cast<std::uint8_t>(sub)}; }

constexpr std::uint8_t kAck = 0x01, kNak = 0x00;

// Drives a trace with a clock the test moves.
struct driver {
  std::ostringstream out;
  SendTrace trace;
  Time now{};
  int writes = 0;

  // Members are initialised before this body runs, so `now` is already the zero time from which
  // answerAt and the scripted steps count.
  driver(SendPlan p, SendSettings s) : trace(std::move(p), s, out) { trace.Begin(now); }

  // Writes what is due (counting), then lets `d` pass with no packet.
  void write() {
    ASSERT_EQ(trace.Next(), SendTrace::Action::kWrite);
    ++writes;
    trace.Written(now);
  }
  void answer(std::chrono::milliseconds after, std::uint8_t sub, int cmdSub) {
    // `after` counts from the clock's last move, not from the write, so the time printed equals it
    // only if nothing moved the clock since the write.
    now += after;
    const auto p = answerTo(cmdSub);
    trace.OnALS(0x05, sub, p, now);
  }
  // The same at a time since the start.
  void answerAt(std::chrono::milliseconds at, std::uint8_t sub, int cmdSub) {
    // With the clock at 300 ms and `at` 500 ms, answer gets 200 ms. An earlier `at` would turn the
    // clock back, so scripts list their steps in rising order.
    answer(at - std::chrono::duration_cast<std::chrono::milliseconds>(now - Time{}), sub, cmdSub);
  }
  void expire() {
    ASSERT_EQ(trace.Next(), SendTrace::Action::kWait);
    // Jumps to the deadline itself and not past it, so the wait has to end at exactly that moment.
    now = trace.Deadline();
    trace.Expired(now);
  }
};

TEST(SendTrace, EveryCommandAcknowledgedPrintsOneLineEachAndTheSummary) {
  driver r(plan(2), SendSettings{});
  r.write();
  r.answer(12ms, kAck, 1);
  r.expire();  // the pause after the answer
  r.write();
  r.answer(3ms, kAck, 2);
  // With no try left unanswered and no watch set, the last answer ends the run at once; no pause
  // follows it.
  EXPECT_EQ(r.trace.Next(), SendTrace::Action::kDone);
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
  driver r(plan(2), s);
  r.write();
  r.answer(10ms, kAck, 1);
  ASSERT_EQ(r.trace.Next(), SendTrace::Action::kWait);
  // r.now still stands at the answer, so the pause is measured from there and not from the write
  // 10 ms earlier.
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
      {"refusal", false, true, "line 4   06 02  8 bytes  NAK  9 ms\n",
       "3 commands: 1 ACK, 1 NAK (line 4), 0 unanswered, 1 not sent\n"},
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
    driver r(plan(3), s);
    r.write();
    r.answer(9ms, kAck, 1);
    r.expire();
    r.write();
    if (c.nak) {
      r.answer(9ms, kNak, 2);
    } else {
      r.expire();
    }
    if (c.keepGoing) {
      // The pause follows a refusal or a silence too, so a silent command takes two expires here:
      // its time-out, then the pause.
      r.expire();
      r.write();
      r.answer(9ms, kAck, 3);
    }
    EXPECT_EQ(r.trace.Next(), SendTrace::Action::kDone);
    EXPECT_EQ(r.out.str(), std::string("set up\nline 2   06 01  8 bytes  ACK  9 ms\n") + c.line2 + c.summary);
    EXPECT_FALSE(r.trace.AllAcknowledged());
  }
}

TEST(SendTrace, RetriesWriteASilentCommandAgainAndCountTheTries) {
  SendSettings s;
  s.retries = 2;
  {
    driver r(plan(1), s);
    r.write();
    r.expire();
    r.write();
    // The time shown runs from the second write: the clock stands at 1005 ms, yet the line says 5
    // ms.
    r.answer(5ms, kAck, 1);
    r.expire();  // the first try's answer could still come
    EXPECT_EQ(r.writes, 2);
    EXPECT_EQ(r.trace.Next(), SendTrace::Action::kDone);
    EXPECT_EQ(r.out.str(),
              "set up\nline 2   06 01  8 bytes  ACK  5 ms (2 tries)\n1 command: 1 ACK, 0 NAK, 0 unanswered\n");
  }
  {
    driver r(plan(1), s);
    // Two retries allow three writes. Each is due as soon as the time-out before it ends, and the
    // third silence ends the run without a further wait.
    for (int i = 0; i < 3; ++i) {
      r.write();
      r.expire();
    }
    EXPECT_EQ(r.writes, 3);
    EXPECT_EQ(r.trace.Next(), SendTrace::Action::kDone);
    EXPECT_EQ(r.out.str(),
              "set up\nline 2   06 01  8 bytes  no answer after 1s (3 tries)\n"
              "1 command: 0 ACK, 0 NAK, 1 unanswered (line 2)\n");
  }
}

TEST(SendTrace, PacketsThatNameNoPendingCommandAreShownIndentedAndNotCounted) {
  driver r(plan(1), SendSettings{});
  r.write();
  const std::vector<std::uint8_t> other = {0x06, 0x07};
  const std::vector<std::uint8_t> status(40, 0);
  r.trace.OnALS(0x05, kAck, other, r.now);  // names a command not sent
  r.trace.OnALS(0x0A, 0x01, status, r.now);
  r.trace.OnALS(0x05, 0x01, std::span<const std::uint8_t>(), r.now);  // too short to name one
  EXPECT_EQ(r.trace.Next(), SendTrace::Action::kWait);
  r.answer(7ms, kAck, 1);
  EXPECT_EQ(r.out.str(),
            "set up\n"
            "    ALS 05 01  2 bytes  ACK of 06 07\n"
            "    ALS 0A 01  40 bytes\n"
            "    ALS 05 01  0 bytes\n"
            "line 2   06 01  8 bytes  ACK  7 ms\n"
            "1 command: 1 ACK, 0 NAK, 0 unanswered\n");
}

TEST(SendTrace, InterruptPrintsTheSummarySoFar) {
  driver r(plan(3), SendSettings{});
  r.write();
  r.answer(4ms, kAck, 1);
  r.expire();
  r.write();
  r.now += 300ms;
  r.trace.Interrupt(r.now);
  EXPECT_EQ(r.trace.Next(), SendTrace::Action::kDone);
  EXPECT_EQ(r.out.str(),
            "set up\n"
            "line 2   06 01  8 bytes  ACK  4 ms\n"
            "line 4   06 02  8 bytes  interrupted after 300 ms (1 try)\n"
            "interrupted\n"
            "3 commands: 1 ACK, 0 NAK, 1 unanswered (line 4), 1 not sent\n");
  EXPECT_FALSE(r.trace.AllAcknowledged());
}

class fakeWatch final : public RTCMWatch {
 public:
  // insert tells whether the type is new; a repeat gives an empty string, for which the trace
  // prints no line.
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
  SendTrace t(plan(1), s, out, &w);
  Time now{};
  t.Begin(now);
  t.Written(now);
  t.OnRTCM(1005, {});  // during the commands: indented
  t.OnALS(0x05, kAck, answerTo(1), now + 2ms);
  ASSERT_EQ(t.Next(), SendTrace::Action::kWait);
  // The watch starts at the last answer and takes the place of the pause: 2 ms + 5 s, with no
  // interval added.
  EXPECT_EQ(t.Deadline(), now + 2ms + 5s);
  t.OnRTCM(1005, {});
  t.OnRTCM(1077, {});
  t.Expired(t.Deadline());
  EXPECT_EQ(t.Next(), SendTrace::Action::kDone);
  EXPECT_EQ(out.str(),
            "set up\n"
            "    RTCM 1005\n"
            "line 2   06 01  8 bytes  ACK  2 ms\n"
            "watching for 5s\n"
            "RTCM 1077\n"
            "station: none\n"
            "1 command: 1 ACK, 0 NAK, 0 unanswered\n");
}

// One event of a scripted run: a write when due, the end of the wait that
// falls due at `at`, or an answer arriving at `at` (ms from the start).
struct playStep {
  char op;  // 'w', 'x' or 'a'
  int at = 0;
  std::uint8_t verdict = kAck;
  int cmdSub = 1;
};
playStep W() { return {'w'}; }
playStep X(int at) { return {'x', at}; }
playStep A(int at, std::uint8_t verdict, int cmdSub = 1) { return {'a', at, verdict, cmdSub}; }

void play(driver& r, const std::vector<playStep>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const playStep& st = steps[i];
    const std::chrono::milliseconds at(st.at);
    switch (st.op) {
      case 'w':
        r.write();
        break;
      case 'x':
        ASSERT_EQ(r.trace.Next(), SendTrace::Action::kWait);
        // Checked before the clock moves, so the X times pin down each wait: X(400) after X(300)
        // is the default pause of 100 ms.
        ASSERT_EQ(r.trace.Deadline() - Time{}, at) << r.out.str();
        r.expire();
        break;
      default:
        r.answerAt(at, st.verdict, st.cmdSub);
        break;
    }
  }
}

TEST(SendTrace, AnAnswerBelongsToTheOldestUnansweredWriteOfItsCommandNeverToALaterOne) {
  struct Case {
    const char* name;
    std::vector<int> subs;
    bool keepGoing;
    int retries;
    std::vector<playStep> steps;
    const char* want;  // after the comment line
  };
  const Case cases[] = {
      {"the first try's late ACK acknowledges its own command, and the next command's NAK counts",
       {1, 1},
       false,
       1,
       {W(), X(300), W(), A(500, kAck), X(600), W(), A(800, kAck), X(900), W(), A(1100, kNak)},
       "line 2   06 01  8 bytes  ACK  200 ms (2 tries)\n"
       "line 2   06 01  8 bytes  late ACK  500 ms (try 2 of 2)\n"
       "line 4   06 01  8 bytes  NAK  200 ms (2 tries)\n"
       "2 commands: 1 ACK, 1 NAK (line 4), 0 unanswered\n"},
      {"answers after the time-out show as late with their own command",
       {1, 1, 1},
       true,
       0,
       {W(), X(300), X(400), W(), A(500, kAck), X(700), X(800), W(), A(900, kNak), X(1100)},
       "line 2   06 01  8 bytes  no answer after 300ms (1 try)\n"
       "line 2   06 01  8 bytes  late ACK  500 ms\n"
       "line 4   06 01  8 bytes  no answer after 300ms (1 try)\n"
       "line 4   06 01  8 bytes  late NAK  500 ms: refused\n"
       "line 6   06 01  8 bytes  no answer after 300ms (1 try)\n"
       "3 commands: 0 ACK, 1 NAK (line 4), 2 unanswered (lines 2, 6)\n"},
      {"a NAK of another try refuses an acknowledged command and stops the run",
       {1, 2},
       false,
       1,
       {W(), X(300), W(), A(350, kAck), A(420, kNak)},
       "line 2   06 01  8 bytes  ACK  50 ms (2 tries)\n"
       "line 2   06 01  8 bytes  another NAK  120 ms (try 2 of 2): refused\n"
       "2 commands: 0 ACK, 1 NAK (line 2), 0 unanswered, 1 not sent\n"},
      {"after the last command the summary waits for a retry's answer that is still due",
       {1},
       false,
       1,
       {W(), X(300), W(), A(350, kAck), A(599, kNak)},
       "line 2   06 01  8 bytes  ACK  50 ms (2 tries)\n"
       "line 2   06 01  8 bytes  another NAK  299 ms (try 2 of 2): refused\n"
       "1 command: 0 ACK, 1 NAK (line 2), 0 unanswered\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendSettings s;
    s.timeout = 300ms;
    s.keepGoing = c.keepGoing;
    s.retries = c.retries;
    driver r(planOf(c.subs), s);
    play(r, c.steps);
    EXPECT_EQ(r.trace.Next(), SendTrace::Action::kDone);
    EXPECT_EQ(r.out.str(), std::string("set up\n") + c.want);
    EXPECT_FALSE(r.trace.AllAcknowledged());
  }
}

TEST(SendTrace, NothingIsShownAfterTheSummary) {
  struct Case {
    const char* name;
    std::function<void(SendTrace&)> end;
  };
  const Case cases[] = {
      {"acknowledged, then watched",
       [](SendTrace& t) {
         t.OnALS(0x05, kAck, answerTo(1), Time{} + 5ms);
         // The answer started the 5 s watch, so this deadline is the watch's end; until it passes,
         // the run is not done.
         t.Expired(t.Deadline());
       }},
      {"interrupted", [](SendTrace& t) { t.Interrupt(Time{} + 5ms); }},
      {"write failed", [](SendTrace& t) { t.Abort("write failed: gone"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendSettings s;
    s.watch = 5s;
    fakeWatch watch;
    std::ostringstream out;
    SendTrace t(plan(1), s, out, &watch);
    t.Begin(Time{});
    t.Written(Time{});
    c.end(t);
    ASSERT_EQ(t.Next(), SendTrace::Action::kDone);
    const std::string summary = out.str();
    t.OnALS(0x05, kAck, answerTo(1), Time{} + 6s);  // a second answer
    t.OnALS(0x05, kNak, answerTo(9), Time{} + 6s);  // names nothing sent
    t.OnALS(0x0A, 0x01, answerTo(1), Time{} + 6s);  // no answer at all
    // 1005 is new to this fakeWatch, so OnFrame would return text for it: the silence has to come
    // from the trace.
    t.OnRTCM(1005, {});
    EXPECT_EQ(out.str(), summary);
  }
}

// A command of one byte has no group or sub to show, hence "-- --"; counts of one take "byte",
// "command" and "try" in the singular.
TEST(SendTrace, SaysOneCommandOneByte) {
  SendSettings s;
  driver r(PlanFromText("F1\n"), s);
  r.write();
  const std::vector<std::uint8_t> one = {0x2A};
  r.trace.OnALS(0x0A, 0x01, one, r.now);
  r.expire();
  EXPECT_EQ(r.out.str(),
            "    ALS 0A 01  1 byte\n"
            "line 1   -- --  1 byte  no answer after 1s (1 try)\n"
            "1 command: 0 ACK, 0 NAK, 1 unanswered (line 1)\n");
}

TEST(SendPlan, CommentsGoWithTheCommandBelowThemAndLinesCountBlankOnes) {
  // A CRLF ending, indents, trailing spaces and a blank line between comment and command make no
  // difference; a bare "#" leaves no entry.
  const SendPlan p = PlanFromText("# one\r\n\n  #two  \nF1D9 0601 0000 0000\n#\n# tail\n");
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].line, 4);
  EXPECT_EQ(p.items[0].comments, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(p.items[0].bytes.size(), 8u);
  EXPECT_EQ(p.trailingComments, std::vector<std::string>{"tail"});
}

TEST(SendPlan, LoadFailsWithTheLoadersOwnWords) {
  testsupport::TempDir dir("orvtool_send");
  const struct {
    const char* name;
    bool exists;
    std::string content;
  } cases[] = {
      {"missing.cmd", false, ""},
      {"bad.cmd", true, "# ok\nF1 D9 06 01 00 00 00 00\nF1 D9 0G\n"},
      {"odd.cmd", true, "F1D9060\n"},
      {"empty.cmd", true, "# only a comment\n\n"},
      {"long.cmd", true, std::string(70000, 'F') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.exists ? dir.Write(c.name, c.content) : dir.Join(c.name);
    std::ostringstream echo;
    // The expected message comes from the loader itself, run on the same path, so rewording it
    // there does not break this test.
    const errs::Error want = cmdfile::Load(path, echo).second;
    ASSERT_TRUE(want);
    auto [p, err] = LoadSendPlan(path);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), want.Message());
    // bad.cmd has a valid command above its broken line; even so no partial plan may come back, or
    // a caller could send half a file.
    EXPECT_TRUE(p.items.empty());
  }
}

}  // namespace
}  // namespace sendrun

namespace sendrun {
namespace {

// A device lost with a command waiting for its answer fails the run whatever
// -keep-going says; lost once every command was acknowledged, it is a
// receiver restarting, and the run stands (watching on with -watch).
TEST(SendTrace, ALostDeviceFailsTheRunOnlyBeforeTheLastAcknowledgement) {
  struct Case {
    const char* name;
    int answered;  // commands of 3 acknowledged before the loss
    bool pending;  // the next one written and waiting
    std::chrono::nanoseconds watch;
    const char* said;
    const char* summary;
    bool goesOn;
  };
  const Case cases[] = {
      {"while a command waits", 1, true, 0s, "line 4   06 02  8 bytes  device lost before an answer\n",
       "3 commands: 1 ACK, 0 NAK, 1 unanswered (line 4), 1 not sent\n", false},
      {"between commands", 1, false, 0s, "device lost before line 4 was sent\n",
       "3 commands: 1 ACK, 0 NAK, 0 unanswered, 2 not sent\n", false},
      // The last command written twice and acknowledged once: the run waits
      // for the second answer, which a device that is gone will not send.
      {"after the last acknowledgement, a retry's answer owed", 3, false, 0s,
       "device went away after the last acknowledgement: restarting?\n", "3 commands: 3 ACK, 0 NAK, 0 unanswered\n",
       false},
      {"after the last acknowledgement, watching", 3, false, 10s,
       "device went away after the last acknowledgement: restarting?\n", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendSettings s;
    s.keepGoing = true;
    s.watch = c.watch;
    s.retries = 1;
    // Without a watch the third command is written again after a time-out, so its one ACK leaves
    // an answer owed and the run is still waiting when the device goes.
    const bool retried = c.answered == 3 && c.watch == 0s;
    driver r(plan(3), s);
    for (int i = 1; i <= c.answered; ++i) {
      r.write();
      if (i == 3 && retried) {
        r.expire();
        r.write();
      }
      r.answer(5ms, kAck, i);
      // Skipping the last expire leaves the trace inside the pause for "between commands", and
      // after the third ACK with the owed answer or the watch still running.
      if (i < c.answered || c.pending) r.expire();  // the pause
    }
    if (c.pending) r.write();
    const std::string before = r.out.str();
    const Time deadline = r.trace.Deadline();
    EXPECT_EQ(r.trace.Lost(r.now + 20ms), c.goesOn);
    EXPECT_EQ(r.out.str().substr(before.size()), std::string(c.said) + c.summary);
    // keepGoing is set in each case yet does not save a run lost early, and an answer still owed
    // to a retry does not spoil a fully acknowledged one.
    EXPECT_EQ(r.trace.AllAcknowledged(), c.answered == 3);
    if (c.goesOn) {
      EXPECT_EQ(r.trace.Next(), SendTrace::Action::kWait);
      EXPECT_EQ(r.trace.Deadline(), deadline) << "the watch keeps its end";
    } else {
      EXPECT_EQ(r.trace.Next(), SendTrace::Action::kDone);
    }
  }
}

TEST(SendPlan, LoadingGivesTheDigestOfTheFilesBytes) {
  testsupport::TempDir dir("orvtool_send");
  // The digest covers the comment line and the line ends too, so any edit to this text needs a new
  // expected value.
  auto [plan, err] = LoadSendPlan(dir.Write("b.cmd",
                                            "# three commands\n"
                                            "F1 D9 06 01 00 00 00 00\n"
                                            "F1 D9 06 02 00 00 00 00\n"
                                            "F1 D9 06 03 00 00 00 00\n"));
  ASSERT_FALSE(err) << err.Message();
  // As sha256sum gives it for the same bytes.
  EXPECT_EQ(plan.sha256, "630558f212febb4fac8b303dccab444071b51552f33611fe9974f1dc407ee199");
}

}  // namespace
}  // namespace sendrun
