/*
 * Checks the speed search at two levels. The scoring, table row, hint and rate-list functions get
 * small inputs, and several of their tallies come from bytes run through a real FrameSplitter.
 * RunBaud is then driven whole through an Env whose open callback hands back a fake port or an
 * error, with the output caught in string streams. Where a test counts the opens, the count tells
 * whether the search moved on to the next speed or stopped.
 */
#include "cmd/orvtool/baud.h"

#include <chrono>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "cmd/orvtool/live_testhelp.h"
#include "internal/testsupport/ports.h"

namespace orvtool {
namespace {

using namespace livetest;

// Feeds the input in a single call, so the tally holds what the splitter made of the whole of it.
// It sets no failure, which Clean() needs to be empty.
RateTally tally(std::int64_t rate, const Bytes& in) {
  RateTally t;
  t.rate = rate;
  scan::FrameSplitter s;
  s.Feed(in);
  t.Take(s);
  return t;
}

// An RTCM frame whose data holds an ALS sync pair and a length: the ALS
// candidate it starts fails its checksum inside RTCM data.
Bytes rtcmWithAlsSync(std::uint8_t length) {
  // The first 12 bits, 0x435, are RTCM message number 1077. The two bytes from offset 6 are the
  // length the ALS candidate claims, low byte first.
  Bytes payload = {0x43, 0x50, 0xF1, 0xD9, 0x06, 0x01, length, 0x00};
  // With 60 bytes of payload, a claimed length of 4 puts the candidate's data at offsets 8 to 11,
  // inside the message. A length of 90 runs past the payload's end, so the splitter has to cope
  // with a candidate that reaches beyond its host frame.
  payload.resize(60, 0x11);
  return testsupport::RTCMFrame(std::span<const std::uint8_t>(payload));
}

TEST(RateTally, CleanAllowsAFrameCutAtEitherEndButNothingBetweenFrames) {
  const Bytes f = rtcmFrame(1077, 60);
  // Each frame is 66 bytes: 60 of payload and 6 around it. One piece lacks the first 10 bytes, the
  // preamble among them, and the other stops after 20, so neither can pass as a frame.
  const Bytes cutStart(f.begin() + 10, f.end()), cutEnd(f.begin(), f.begin() + 20);
  struct Case {
    const char* name;
    Bytes in;
    bool clean;
    std::uint64_t bad;
  };
  // Noise between frames fails on outsideBetween. Noise after the last frame leaves that at 0 and
  // fails on tailUnfinished instead, since "xyz" cannot be the start of a next frame. The last two
  // cases fail for want of a frame.
  const Case cases[] = {
      {"frames only", cat({f, nmea("GPGGA"), f}), true, 0},
      {"started mid-frame, ended mid-frame", cat({cutStart, f, nmea("GPRMC"), cutEnd}), true, 0},
      {"ended mid-sentence", cat({f, text("$GPGGA,12")}), true, 0},
      {"noise between frames", cat({f, text("xyz"), f}), false, 0},
      {"a bad checksum", cat({f, damaged(nmea("GPGGA"), 3, 0x01), f}), false, 1},
      {"a bad frame last", cat({f, f, damaged(f, 30)}), false, 1},
      {"noise after the last frame", cat({f, f, text("xyz")}), false, 0},
      {"ALS sync pairs inside RTCM data", cat({rtcmWithAlsSync(4), f, rtcmWithAlsSync(90), f, f}), true, 0},
      {"no frame at all", Bytes(300, 0x55), false, 0},
      {"nothing", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RateTally t = tally(115200, c.in);
    EXPECT_EQ(t.Clean(), c.clean);
    // Checked apart from Clean(): a damaged frame must count as bad, while a false ALS candidate
    // inside RTCM data must not.
    EXPECT_EQ(t.badFrames, c.bad);
  }
}

TEST(BestRate, PrefersTheSmallestShareOutsideFramesThenMoreFrames) {
  const Bytes f = rtcmFrame(1005, 19);
  const std::vector<RateTally> t = {
      tally(9600, Bytes(50, 0x55)),             // no frame
      tally(57600, cat({f, Bytes(25, 0x55)})),  // half noise
      tally(115200, cat({f, f})),
      tally(230400, cat({f, f, f})),
  };
  // The last two tallies tie with no byte outside frames, 50 of 50 and 75 of 75, so three frames
  // beat two. The result is an index into the vector, not a speed.
  EXPECT_EQ(BestRate(t), 3);
  // Half of the 50 bytes at 57600 lie outside a frame, yet it wins, because 9600 has no valid
  // frame and cannot be chosen.
  EXPECT_EQ(BestRate({t[0], t[1]}), 1);
  EXPECT_EQ(BestRate({t[0]}), -1);
  EXPECT_EQ(BestRate({}), -1);
}

TEST(TallyRow, ShowsCountsShareAndVerdict) {
  const Bytes f = rtcmFrame(1005, 19);
  // A 19-byte payload makes a 25-byte frame, so two give the 50 in the bytes column.
  EXPECT_EQ(TallyRow(tally(230400, cat({f, f}))), " 230400        50       2     0.0 %  clean");
  EXPECT_EQ(TallyRow(tally(9600, Bytes(40, 0x55))), "   9600        40       0   100.0 %");
  RateTally failed;
  failed.rate = 921600;
  failed.failure = "failed to open serial port: Invalid baud rate";
  // With no bytes there is no share to work out, so the row shows a dash, and the failure text
  // stands where the verdict would.
  EXPECT_EQ(TallyRow(failed), " 921600         0       0       -    failed to open serial port: Invalid baud rate");
}

TEST(NoFrameHint, SaysWhatTheSpeedsSaw) {
  RateTally refused;
  refused.failure = "failed to open serial port: Serial port not found";
  RateTally quiet;
  quiet.opened = true;
  RateTally noise = quiet;
  noise.bytes = noise.outside = 2000;
  // Bytes at one speed decide the hint even if others were refused or quiet, and one speed that
  // opened is enough to rule out the "could not be opened" wording.
  const struct {
    std::vector<RateTally> tallies;
    const char* starts;
  } cases[] = {
      {{refused, refused}, "the port could not be opened at any speed"},
      {{refused, quiet, noise}, "no speed showed a valid frame, though bytes arrived"},
      {{quiet, refused}, "no speed showed a valid frame: the receiver is silent"},
  };
  for (const auto& c : cases) EXPECT_TRUE(NoFrameHint(c.tallies).starts_with(c.starts)) << NoFrameHint(c.tallies);
}

TEST(ParseRates, ReadsAListAndNamesABadEntry) {
  EXPECT_EQ(ParseRates("115200,9600").first, (std::vector<std::int64_t>{115200, 9600}));
  EXPECT_EQ(ParseRates("115200,fast").second.Message(), "invalid rate \"fast\" in -rates");
  // Zero reads as a number but is no usable speed, so it gets the same message as a word.
  EXPECT_EQ(ParseRates("0").second.Message(), "invalid rate \"0\" in -rates");
}

// baud timed each listen by the steady clock whatever clock it was given.
// Here each reading of the clock is a minute on, so an hour's listen ends
// after a few dozen reads.
TEST(RunBaud, ListensByTheCommandsClock) {
  auto port = std::make_shared<testsupport::FakePort>();
  port->Inject(cat({rtcmFrame(1005, 19), rtcmFrame(1077, 60)}));
  std::ostringstream out, err;
  Env env{.out = out, .err = err, .capture = nullptr};
  env.open = [port](const serialx::Options&) { return std::make_pair(testsupport::Borrow(port), errs::Error()); };
  LiveClock::time_point fake{};
  env.now = [&fake] { return fake += std::chrono::minutes(1); };
  BaudConfig cfg;
  cfg.port.device = "/dev/ttyTEST";
  cfg.rates = {9600};
  // An hour by real time would stall the test, so it ends promptly only if the listen follows
  // env.now.
  cfg.listen = std::chrono::hours(1);
  EXPECT_EQ(RunBaud(cfg, env), kExitOK) << out.str();
  EXPECT_NE(out.str().find("best rate: 9600"), std::string::npos) << out.str();
  // The fake clock starts at its epoch and moves only when read, so this shows that the command
  // itself read it through the full hour.
  EXPECT_GE(fake - LiveClock::time_point{}, cfg.listen);
}

}  // namespace
}  // namespace orvtool

namespace orvtool {
namespace {

// A port that opens and then fails went away: baud said the receiver was
// silent and went on through speeds it could no longer open.
TEST(RunBaud, ADeviceLostWhileListeningIsNamedNotTakenForASilentReceiver) {
  auto port = std::make_shared<testsupport::FakePort>();
  port->readFailure = errs::Error::New("input/output error");
  int opens = 0;
  std::ostringstream out, err;
  Env env{.out = out, .err = err, .capture = nullptr};
  env.open = [&](const serialx::Options&) {
    if (++opens == 1) return std::make_pair(testsupport::Borrow(port), errs::Error());
    return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("no such file or directory"));
  };
  BaudConfig cfg;
  cfg.port.device = "/dev/ttyTEST";
  // The second speed is there to be skipped: had the search gone on after the loss, opens would
  // reach 2.
  cfg.rates = {9600, 115200};
  EXPECT_EQ(RunBaud(cfg, env), kExitProblems);
  const std::string o = out.str();
  EXPECT_EQ(opens, 1) << o;
  EXPECT_NE(o.find("device lost: serial read error: input/output error"), std::string::npos) << o;
  EXPECT_TRUE(
      o.ends_with("/dev/ttyTEST went away while listening at 9600 (unplugged, or the receiver "
                  "restarted?): run baud again once it is back\n"))
      << o;
  EXPECT_EQ(o.find("silent"), std::string::npos) << o;
}

// baud tried all nine speeds of a port it could not open, printing the same
// error nine times; a failure a speed may cause still moves on.
TEST(RunBaud, StopsAtAnOpenFailureThatNoSpeedChanges) {
  // The list below has three speeds, so 3 opens means that every speed was tried and 1 that the
  // first failure ended the search.
  const struct Case {
    serialx::Kind kind;
    int opens;
  } cases[] = {
      {serialx::Kind::kNotFound, 1},
      {serialx::Kind::kBusy, 1},
      {serialx::Kind::kPermissionDenied, 1},
      {serialx::Kind::kInvalidPort, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(serialx::KindMessage(c.kind));
    std::ostringstream out, err;
    int opens = 0;
    Env env{.out = out, .err = err, .capture = nullptr};
    env.open = [&](const serialx::Options&) {
      ++opens;
      return std::make_pair(std::unique_ptr<serialx::Port>(), serialx::MakeError(c.kind));
    };
    BaudConfig cfg;
    cfg.port.device = "/dev/ttyTEST";
    cfg.rates = {9600, 19200, 115200};
    EXPECT_EQ(RunBaud(cfg, env), kExitProblems);
    EXPECT_EQ(opens, c.opens) << out.str();
    if (c.opens == 1) {
      EXPECT_TRUE(
          out.str().ends_with("/dev/ttyTEST cannot be opened, whatever the speed: the other speeds were not "
                              "tried\n"))
          << out.str();
    }
  }
}

}  // namespace
}  // namespace orvtool
