/*
 * Checks the expectation rules from their text to the printed verdict, with every time passed in,
 * so nothing here waits on a clock. The judging tests share one path: a rule list is parsed,
 * observations are fed in, and the verdicts are compared, usually by their exact measured text, so
 * a change of wording or rounding fails here too. The order of calls is part of what is tested: a
 * live rate is bounded by Begin and End, while a recording takes its times from the Epoch calls
 * before its frames. The later tests put an ExpectListener or a whole ExpectStream in front of the
 * judge, to cover the way from analyser calls and raw bytes.
 */
#include "internal/expect/expect.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/wire.h"

namespace expect {
namespace {

using namespace std::chrono_literals;
using Kind = ExpectRule::Kind;
using rtcm::Constellation;
using Time = Expectations::Time;

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. A list that fails to parse is therefore reported but the caller runs on, which is why
// callers that index the result assert its size first.
std::vector<ExpectRule> rules(const std::string& text) {
  auto [r, err] = ParseExpectations(text);
  EXPECT_FALSE(err) << text << ": " << err.Message();
  return r;
}

// For an observation with a single rule. A wrong number of verdicts is reported here, and an empty
// list gives a default Verdict (ok false, no text) instead of an index past the end.
Verdict only(const Expectations& e) {
  const std::vector<Verdict> v = e.Judge();
  EXPECT_EQ(v.size(), 1u);
  return v.empty() ? Verdict{} : v[0];
}

TEST(ExpectParse, ReadsEachFormOfRule) {
  // The list also covers a space after a comma and names in varying case: GLONASS, beidou and CN0
  // are all recognised, while the rule's text keeps the spelling it was written with.
  const auto r = rules("1005, 1077@1s,1230@500ms,station=349,sats>=6,GLONASS>=4,beidou>=5,CN0>=38.5");
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0].kind, Kind::kType);
  EXPECT_EQ(r[0].type, 1005);
  EXPECT_EQ(r[1].kind, Kind::kRate);
  EXPECT_EQ(r[1].text, "1077@1s");
  EXPECT_EQ(r[1].period, 1s);
  EXPECT_EQ(r[2].period, 500ms);
  EXPECT_EQ(r[3].kind, Kind::kStation);
  EXPECT_EQ(r[3].station, 349);
  EXPECT_EQ(r[4].kind, Kind::kSats);
  // An empty system is what tells sats>=N from SYSTEM>=N, since both have the kind kSats.
  EXPECT_FALSE(r[4].system);
  EXPECT_EQ(r[4].minSats, 6);
  EXPECT_EQ(r[5].system, Constellation::kGLONASS);
  EXPECT_EQ(r[6].system, Constellation::kBeiDou);
  EXPECT_EQ(r[6].text, "beidou>=5");
  EXPECT_EQ(r[7].kind, Kind::kCN0);
  EXPECT_DOUBLE_EQ(r[7].minCN0, 38.5);
  const auto sky = rules("horizon<=15, Horizon<=7.5,cn0@30>=42,CN0@0>=35.5");
  ASSERT_EQ(sky.size(), 4u);
  EXPECT_EQ(sky[0].kind, Kind::kHorizon);
  EXPECT_DOUBLE_EQ(sky[0].maxHorizon, 15);
  EXPECT_DOUBLE_EQ(sky[1].maxHorizon, 7.5);
  EXPECT_EQ(sky[2].kind, Kind::kCN0At);
  EXPECT_EQ(sky[2].elevation, 30);
  EXPECT_DOUBLE_EQ(sky[2].minCN0, 42);
  EXPECT_EQ(sky[3].elevation, 0);
  EXPECT_DOUBLE_EQ(sky[3].minCN0, 35.5);
  const auto late = rules("latency<=1.5s,Latency<=800ms");
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(late[0].kind, Kind::kLatency);
  EXPECT_EQ(late[0].maxLatency, 1500ms);
  EXPECT_EQ(late[1].maxLatency, 800ms);
  // Spaces around the operator are allowed. fix=none is a rule of its own about a reported fix,
  // not the absence of a rule, so kNone here is a parsed value although it is also the field's
  // default.
  const auto fix = rules("fix=fixed,FIX >= Float,fix=none");
  ASSERT_EQ(fix.size(), 3u);
  EXPECT_EQ(fix[0].kind, Kind::kFix);
  EXPECT_EQ(fix[0].fix, nmea::Fix::kFixed);
  EXPECT_FALSE(fix[0].fixAtLeast);
  EXPECT_EQ(fix[1].fix, nmea::Fix::kFloat);
  EXPECT_TRUE(fix[1].fixAtLeast);
  EXPECT_EQ(fix[2].fix, nmea::Fix::kNone);
}

TEST(ExpectParse, NamesTheMalformedRuleAndWhatIsWrong) {
  const struct {
    const char* rules;
    const char* message;
  } cases[] = {
      {"", "no rule given"},
      {"1005,,1077", "an empty rule between commas"},
      {"1005,", "an empty rule between commas"},
      {"abc", "rule \"abc\": want TYPE, TYPE@PERIOD"},
      {"0", "rule \"0\": the message type must be 1 to 4095"},
      {"4096", "the message type must be 1 to 4095"},
      {"-5", "rule \"-5\": want TYPE"},
      {"1005@", "rule \"1005@\": the period is missing"},
      {"1005@10", "period 10: parse error (write it as 1s, 500ms or 10s)"},
      {"1005@0s", "the period must be more than zero"},
      {"x@1s", "the message type must be 1 to 4095"},
      {"station=", "the station ID must be 0 to 4095"},
      {"station=4096", "the station ID must be 0 to 4095"},
      {"stn=5", "rule \"stn=5\": want TYPE"},
      {"sats>=0", "the number of satellites must be 1 to 64"},
      {"sats>=x", "the number of satellites must be 1 to 64"},
      {"galilei>=4", "\"galilei\" is neither sats, cn0 nor a constellation"},
      {"cn0>=", "the level must be a number of dB-Hz"},
      {"cn0>=40dB", "the level must be a number of dB-Hz"},
      {"cn0>=200", "the level must be a number of dB-Hz, 0 to 128"},
      {"horizon<=", "the horizon must be a number of degrees, 0 to 90"},
      {"horizon<=91", "the horizon must be a number of degrees, 0 to 90"},
      {"cn0@30", "write it as cn0@EL>=DB"},
      {"cn0@31>=40", "the elevation must be a multiple of 5 degrees"},
      {"cn0@90>=40", "the elevation must be 0 to 85"},
      {"cn0@30>=x", "the level must be a number of dB-Hz"},
      {"latency<=", "the latency must be a duration"},
      {"latency<=1.5", "the latency must be a duration (write it as 1.5s or 800ms)"},
      {"fix=rtk", "the fix must be none, single, dgnss, float or fixed"},
      {"fix>=", "the fix must be"},
  };
  // Each message is matched as a part of the error, so a row may give only the words that matter.
  // Rows that begin with the word rule also pin down that the error quotes the offending rule.
  for (const auto& c : cases) {
    auto [r, err] = ParseExpectations(c.rules);
    ASSERT_TRUE(err) << c.rules;
    EXPECT_NE(err.Message().find(c.message), std::string::npos) << c.rules << ": " << err.Message();
  }
}

// A rate rule judged live: the frames at the given seconds of an
// observation from `begin` to `end`.
TEST(ExpectRate, JudgesTheLongestGapIncludingBothEnds) {
  // The limit is 1.5 periods, 1.50 s for 1077@1s, and a gap equal to it still passes. The
  // comparison uses the unrounded time: from 1.5 to 3.000001 s is 1.500001 s, which fails although
  // it prints as 1.50 s. The stretches from begin to the first frame and from the last frame to
  // end count as gaps as well, so frames at 0.5 and 1.5 s in a run of 4 s fail with 2.50 s after
  // the last.
  const struct {
    const char* name;
    std::vector<double> frames;
    double begin, end;
    bool ok;
    const char* measured;
  } cases[] = {
      {"steady", {0.5, 1.5, 2.5, 3.5}, 0, 4, true, "4 frames, longest gap 1.00 s"},
      {"gap in the middle", {0.5, 1.5, 3.5, 4.5}, 0, 5, false, "4 frames, longest gap 2.00 s (limit 1.50 s)"},
      {"late first frame", {2, 3, 4}, 0, 4, false, "3 frames, longest gap 2.00 s before the first (limit 1.50 s)"},
      {"stopped early", {0.5, 1.5}, 0, 4, false, "2 frames, longest gap 2.50 s after the last (limit 1.50 s)"},
      {"exactly 1.5 periods", {1.5, 3, 4.5}, 0, 6, true, "3 frames, longest gap 1.50 s"},
      {"just over 1.5 periods", {1.5, 3.000001}, 0, 3, false, "2 frames, longest gap 1.50 s (limit 1.50 s)"},
      {"no frame", {}, 0, 4, false, "no frame"},
  };
  for (const auto& c : cases) {
    Expectations e(rules("1077@1s"), Expectations::Timing::kLive);
    // Seconds as a double are cast to whole nanoseconds, the judge's unit; chrono does not convert
    // a floating duration to an integer one implicitly.
    auto at = [](double s) { return std::chrono::duration_cast<Time>(std::chrono::duration<double>(s)); };
    e.Begin(at(c.begin) + 100h);  // a clock's point far from zero
    for (double f : c.frames) e.Frame(1077, at(f) + 100h);
    // Sent at the very end on purpose: were it counted for the 1077 rule, "stopped early" would
    // show 3 frames and its gap would no longer lie after the last one.
    e.Frame(1005, at(c.end) + 100h);  // another type changes nothing
    e.End(at(c.end) + 100h);
    const Verdict v = only(e);
    EXPECT_EQ(v.ok, c.ok) << c.name;
    EXPECT_EQ(v.measured, c.measured) << c.name;
  }
}

TEST(ExpectRate, ARecordingTakesItsTimesFromItsEpochs) {
  Expectations e(rules("1005@10s,1077@1s,1230"), Expectations::Timing::kEpochs);
  // Frames before the first epoch open the observation with it.
  e.Frame(1005);
  e.Frame(1230);
  // The frames fed above count as at 500000 s, the first epoch. Within each turn the epoch comes
  // before its frames, since a frame takes the time of the last epoch told.
  for (int s = 0; s <= 30; ++s) {
    e.Epoch(Time(std::chrono::seconds(500000 + s)));
    if (s != 20 && s != 21) e.Frame(1077);  // two epochs without it
    if (s == 10) e.Frame(1005);
  }
  const std::vector<Verdict> v = e.Judge();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_FALSE(v[0].ok);
  // 1005 is seen at 0 and 10 s of the 30 s observation, which ends with the last epoch: 30 - 10 =
  // 20 s, over the limit of 1.5 x 10 s.
  EXPECT_EQ(v[0].measured, "2 frames, longest gap 20.0 s after the last (limit 15.0 s)");
  EXPECT_FALSE(v[1].ok);
  // 31 epochs less the two skipped make 29 frames, and from 19 to 22 s is a gap of 3 s.
  EXPECT_EQ(v[1].measured, "29 frames, longest gap 3.00 s (limit 1.50 s)");
  EXPECT_TRUE(v[2].ok);
  EXPECT_EQ(v[2].measured, "1 frame");
}

TEST(ExpectRate, ARecordingWithoutEpochsCannotShowARate) {
  Expectations e(rules("1005@1s,1005"), Expectations::Timing::kEpochs);
  // The frames are counted but have no time, so the rate rule fails and says why, while the plain
  // 1005 rule needs just one frame and holds.
  for (int i = 0; i < 5; ++i) e.Frame(1005);
  const std::vector<Verdict> v = e.Judge();
  EXPECT_FALSE(v[0].ok);
  EXPECT_EQ(v[0].measured, "5 frames, but the recording has no observation epochs: no times to judge a rate by");
  EXPECT_TRUE(v[1].ok);
}

TEST(ExpectStation, EveryStationMessageMustNameTheStation) {
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> seen;  // message, station
    bool ok;
    const char* measured;
  } cases[] = {
      {"all match", {{1005, 7}, {1006, 7}, {1033, 9}}, true, "2 1005/1006 frames, all station 7"},
      {"none", {{1033, 7}}, false, "no 1005/1006 frame"},
      {"others",
       {{1005, 7}, {1005, 1}, {1005, 2}, {1005, 2}, {1005, 3}, {1005, 4}, {1005, 5}},
       false,
       "7 1005/1006 frames, 6 of other stations (1, 2, 3, 4, ...)"},
  };
  // Only 1005 and 1006 are judged: the 1033 naming station 9 does not spoil the first case, nor
  // does the 1033 naming station 7 satisfy the second. In the last, 6 of the 7 frames name other
  // stations; station 2 came twice but is listed once, and the list is cut after four.
  for (const auto& c : cases) {
    Expectations e(rules("station=7"), Expectations::Timing::kLive);
    for (auto [m, id] : c.seen) e.Station(m, id);
    const Verdict v = only(e);
    EXPECT_EQ(v.ok, c.ok) << c.name;
    EXPECT_EQ(v.measured, c.measured) << c.name;
  }
}

// Satellite numbers 1..n.
std::vector<int> sats(int first, int last) {
  // Both ends are included: sats(4, 8) gives the five satellites 4 to 8.
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

TEST(ExpectSats, CountsTheUnionOfAnEpochsMessagesPerConstellation) {
  Expectations e(rules("sats>=6,GPS>=8,GLONASS>=6,Galileo>=1"), Expectations::Timing::kEpochs);
  for (int s = 0; s < 3; ++s) {
    e.Epoch(Time(std::chrono::seconds(s)));
    // GPS split over two messages, MSM4 and MSM7 overlapping.
    e.Satellites(Constellation::kGPS, sats(1, 5), true);
    // Satellites 4 and 5 are told twice and must count once: 1 to 5 joined with 4 to 8 is 8
    // satellites, not 10.
    e.Satellites(Constellation::kGPS, sats(4, 8), true);
    // The middle epoch has 5 GLONASS satellites, one below the rule's 6. The false says no message
    // follows, which lets the third epoch count although no later Epoch call closes it.
    e.Satellites(Constellation::kGLONASS, sats(1, s == 1 ? 5 : 7), false);
  }
  const std::vector<Verdict> v = e.Judge();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_FALSE(v[0].ok);
  // sats>=N is held against each constellation observed, so GLONASS alone fails it. Galileo, never
  // seen, is left out here but fails the rule that names it.
  EXPECT_EQ(v[0].measured, "fewest per epoch: GPS 8, GLONASS 5 (below 6 in 1 of 3 epochs)");
  EXPECT_TRUE(v[1].ok);
  EXPECT_EQ(v[1].measured, "fewest per epoch 8 over 3 epochs");
  EXPECT_FALSE(v[2].ok);
  EXPECT_EQ(v[2].measured, "fewest per epoch 5 (below 6 in 1 of 3 epochs)");
  EXPECT_FALSE(v[3].ok);
  EXPECT_EQ(v[3].measured, "no Galileo observations");
}

TEST(ExpectSats, LeavesOutEpochsTheObservationCutShort) {
  Expectations e(rules("sats>=5"), Expectations::Timing::kLive);
  e.Begin(Time(0));
  // Live, an epoch the stream began inside may have lost its first messages.
  e.Epoch(Time(0), Time(0), false);
  e.Satellites(Constellation::kGPS, sats(1, 2), false);
  // The one epoch that counts. Were the first counted too, the fewest would be 2, and with the
  // third it would be 3. All three share one time, so it is the Epoch call that separates them,
  // not a change of time.
  e.Epoch(Time(0));
  e.Satellites(Constellation::kGPS, sats(1, 6), false);
  // The last said more would follow, and none came before the end.
  e.Epoch(Time(0));
  e.Satellites(Constellation::kGPS, sats(1, 3), true);
  e.End(10s);
  EXPECT_EQ(only(e).measured, "fewest per epoch: GPS 6 over 1 epoch");

  // With nothing observed the rule fails; it does not hold for want of a counterexample.
  Expectations none(rules("sats>=5"), Expectations::Timing::kLive);
  EXPECT_EQ(only(none).measured, "no observations");
  EXPECT_FALSE(only(none).ok);
}

TEST(ExpectCN0, JudgesTheMedianOfEachSignalOnce) {
  const struct {
    const char* rule;
    std::vector<double> cn0;
    bool ok;
    const char* measured;
  } cases[] = {
      {"cn0>=40", {30, 41, 45}, true, "median 41 dB-Hz of 3 signals"},
      {"cn0>=39", {30, 39, 41, 45}, true, "median 39 dB-Hz of 4 signals"},
      {"cn0>=39.1", {30, 39, 41, 45}, false, "median 39 dB-Hz of 4 signals"},
      {"cn0>=40", {38.0625, 39.5, 200}, false, "median 39.5 dB-Hz of 3 signals"},
      {"cn0>=40", {}, false, "no C/N0 measured"},
  };
  // With an even number of signals the lower of the middle two is the median: 30, 39, 41, 45 gives
  // 39, so cn0>=39.1 fails. A level of 200 lies beyond the histogram's 128 dB-Hz and still counts
  // as one signal, which leaves 39.5 in the middle.
  for (const auto& c : cases) {
    Expectations e(rules(c.rule), Expectations::Timing::kEpochs);
    e.Epoch(Time(0));
    int sat = 1;
    for (double v : c.cn0) {
      // The satellite number advances only in the second call, so both calls name the same signal.
      // The first level told is the one kept: if the 10 replaced it or was added, the median would
      // drop.
      e.Signal(Constellation::kGPS, sat, 2, v);
      e.Signal(Constellation::kGPS, sat++, 2, 10);  // the same signal again: MSM4 beside MSM7
    }
    const Verdict v = only(e);
    EXPECT_EQ(v.ok, c.ok) << c.rule;
    EXPECT_EQ(v.measured, c.measured) << c.rule;
  }
}

TEST(ExpectOutput, LinesAreAlignedAndJSONCarriesTheSame) {
  const std::vector<Verdict> v = {{"1005@10s", true, "16 frames, longest gap 10.0 s"}, {"1077@1s", false, "no frame"}};
  // The rule column is as wide as the longest rule, and "ok" is padded to the width of "FAIL", so
  // the measurements start in one column.
  const std::vector<std::string> want = {"1005@10s  ok    16 frames, longest gap 10.0 s", "1077@1s   FAIL  no frame"};
  EXPECT_EQ(VerdictLines(v), want);
  // The keys come out in alphabetical order because nlohmann::json keeps its objects sorted by
  // key, not in order of insertion.
  EXPECT_EQ(VerdictsJSON(v).dump(), R"([{"measured":"16 frames, longest gap 10.0 s","ok":true,"rule":"1005@10s"},)"
                                    R"({"measured":"no frame","ok":false,"rule":"1077@1s"}])");
  EXPECT_FALSE(AllHold(v));
  EXPECT_TRUE(AllHold({v[0]}));
}

// The analyser tells of an MSM's frame before the epoch it opens.
TEST(ExpectListener, AnObservationFrameTakesTheTimeOfTheEpochItOpens) {
  Expectations judge(rules("1077@1s,1005,sats>=3"), Expectations::Timing::kEpochs);
  ExpectListener tap(judge);
  rtcm::MSM msm;
  msm.header.messageNumber = 1077;
  msm.satellites = {3, 9, 17};
  for (std::int64_t s = 0; s < 4; ++s) {
    // Frame, epoch, then message is the order in which the analyser calls. Passed on at once, the
    // last frame would take 2 s, the time of the epoch before it, and the 3 s gap would be
    // reported after the last frame instead of between two.
    tap.OnRTCMFrame(1077, {}, 0);
    const scan::Epoch e{.gpsMs = 1000 * (s == 3 ? 5 : s), .index = static_cast<std::uint64_t>(s)};
    tap.OnEpoch(e);
    tap.OnMSM(msm, e);
  }
  tap.OnRTCMFrame(1005, {}, 0);
  // Must come before Judge: at the end of a stream an observation frame may still be held back,
  // waiting for its epoch, and would be missing from the count.
  tap.Flush();
  const std::vector<Verdict> v = judge.Judge();
  ASSERT_EQ(v.size(), 3u);
  // Frames at 0, 1, 2 and 5 s: the gap before the last is its own.
  EXPECT_EQ(v[0].measured, "4 frames, longest gap 3.00 s (limit 1.50 s)");
  EXPECT_EQ(v[1].measured, "1 frame");
  EXPECT_EQ(v[2].measured, "fewest per epoch: GPS 3 over 4 epochs");
}

// Live: the judge counts every epoch whose first message came after the
// observation began, the first one included; not one the stream began inside.
TEST(ExpectStream, CountsTheFirstWholeEpochAfterTheStart) {
  // A single frame holding six satellites with one signal each at 44 dB-Hz, so one frame is a
  // complete epoch.
  const testsupport::Bytes epoch = testsupport::Cat({testsupport::RTCMFrame(
      testsupport::MSMPayload(1074, 5000, {1, 2, 3, 4, 5, 6}, {2}, std::vector<double>(6, 44)))});
  const struct {
    const char* name;
    testsupport::Bytes bytes;
    const char* sats;
    const char* cn0;
  } cases[] = {
      {"one whole epoch", epoch, "fewest per epoch: GPS 6 over 1 epoch", "median 44 dB-Hz of 6 signals"},
      {"the stream begins inside something", testsupport::Cat({{0x42, 0x17}, epoch}), "no observations",
       "no C/N0 measured"},
  };
  // The two bytes put before the frame in the second case move the first item to offset 2. An
  // offset above 0 means the stream began inside something, so that epoch may lack its first
  // messages, and neither its satellites nor its signals count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectStream s(rules("sats>=6,cn0>=40"));
    const ExpectStream::Clock::time_point t0{std::chrono::seconds(100)};
    s.Begin(t0);
    s.Feed(c.bytes, t0 + 200ms);
    s.End(t0 + 1500ms);
    const std::vector<Verdict> v = s.Judge();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].measured, c.sats);
    EXPECT_EQ(v[1].measured, c.cn0);
  }
}

// Latency is the worst epoch's arrival (UTC) less its observation time; a
// recording, or a run without arrival times, cannot show one.
TEST(ExpectLatency, JudgesTheWorstEpochOfTheRun) {
  // GPS week 2400 began at 2026-01-03 23:59:42 UTC.
  const scan::Latency::WallTime weekStart{std::chrono::seconds(1'767'484'782)};
  // Builds one epoch with the given time of the GPS week in milliseconds, so that its observation
  // time in UTC is weekStart plus towMs.
  auto epoch = [](std::uint32_t towMs) {
    return testsupport::RTCMFrame(testsupport::MSMPayload(1074, towMs, {1, 2, 3, 4, 5, 6}, {2},
                                                          std::vector<double>(6, 44)));
  };
  const ExpectStream::Clock::time_point t0{std::chrono::seconds(100)};
  ExpectStream s(rules("latency<=1.5s,latency<=1s"));
  s.Begin(t0);
  // Latency comes from the wall time alone: 5 s into the week, arriving 1200 ms later, is 1.2 s,
  // and the next epoch is 0.8 s late. The worst of them, not the last or the mean, meets 1.5 s and
  // misses 1 s. The steady clock's t0 only bounds the run.
  s.Feed(epoch(5000), t0 + 200ms, weekStart + 5s + 1200ms);
  s.Feed(epoch(6000), t0 + 1200ms, weekStart + 6s + 800ms);
  s.End(t0 + 1500ms);
  const std::vector<Verdict> v = s.Judge();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0].ok);
  EXPECT_FALSE(v[1].ok);
  EXPECT_EQ(v[1].measured, "worst 1.200 s of 2 epochs");

  ExpectStream unknown(rules("latency<=1.5s"));
  unknown.Begin(t0);
  // No wall time is given, so the epoch is received but has no latency to judge, and the measured
  // text says so.
  unknown.Feed(epoch(5000), t0 + 200ms);
  unknown.End(t0 + 1500ms);
  EXPECT_EQ(unknown.Judge()[0].measured, "no epoch with an arrival time");

  Expectations recording(rules("latency<=1.5s"), Expectations::Timing::kEpochs);
  recording.Epoch(5000ms);
  const Verdict r = only(recording);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.measured, "a recording holds no arrival times");
}

// A fix rule holds when the rover's last reports, through the last 10 s of
// the run, all met it: reached late, lost, or silent at the end is a failure.
TEST(ExpectFix, TheRoverKeptItForTheLastTenSeconds) {
  using nmea::Fix;
  // Each run lasts 30 s and the fix must have held for the last 10. fix=KIND counts from when
  // exactly that fix began, fix>=KIND from when it was last below: float at 5 s and fixed from 15
  // s give 15.0 s for fix=fixed but 25.0 s for fix>=float. A single at 22 s restarts fix=fixed,
  // leaving 1.0 s from the report at 29 s. With no report at all even fix=none fails, since a
  // silent rover has not reported that it has no fix.
  const struct {
    std::string rule;
    std::vector<std::pair<int, Fix>> reports;  // second of the run, fix
    bool ok;
    std::string measured;
  } cases[] = {
      {"fix=fixed",
       {{1, Fix::kSingle}, {5, Fix::kFloat}, {15, Fix::kFixed}, {29, Fix::kFixed}},
       true,
       "fixed for the last 15.0 s"},
      {"fix>=float",
       {{1, Fix::kSingle}, {5, Fix::kFloat}, {15, Fix::kFixed}, {29, Fix::kFixed}},
       true,
       "fixed for the last 25.0 s"},
      {"fix=fixed", {{5, Fix::kFloat}, {25, Fix::kFixed}, {29, Fix::kFixed}}, false, "fixed for the last 5.0 s only"},
      {"fix=float",
       {{5, Fix::kFloat}, {25, Fix::kFixed}, {29, Fix::kFixed}},
       false,
       "the run ended fixed (best fixed)"},
      {"fix=fixed", {{5, Fix::kFixed}, {22, Fix::kSingle}, {29, Fix::kFixed}}, false, "fixed for the last 1.0 s only"},
      {"fix>=single", {{5, Fix::kFixed}, {22, Fix::kSingle}, {29, Fix::kFloat}}, true, "float for the last 25.0 s"},
      {"fix=fixed", {{1, Fix::kFixed}, {12, Fix::kFixed}}, false, "no GGA in the last 18.0 s of the run"},
      {"fix=none", {}, false, "no GGA from a rover (relay -to its port)"},
  };
  const ExpectStream::Clock::time_point t0{std::chrono::seconds(100)};
  for (const auto& c : cases) {
    ExpectStream s(rules(c.rule));
    s.Begin(t0);
    // Reports are given in seconds of the run and moved onto the clock that Begin and End use; the
    // held time is a difference on that one scale.
    for (const auto& [sec, fix] : c.reports) s.Fix(fix, t0 + std::chrono::seconds(sec));
    s.End(t0 + 30s);
    const std::vector<Verdict> v = s.Judge();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].ok, c.ok) << c.rule << " " << v[0].measured;
    EXPECT_EQ(v[0].measured, c.measured) << c.rule;
  }
  // A recording fed no rover reports must fail a fix rule; only the outcome is checked here, not
  // the wording.
  Expectations recording(rules("fix>=float"), Expectations::Timing::kEpochs);
  EXPECT_FALSE(only(recording).ok);
}

}  // namespace
}  // namespace expect
