#include "internal/scan/signals.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/scan/analyzer.h"
#include "internal/testsupport/wire.h"

namespace scan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using rtcm::Constellation;

constexpr std::uint32_t kDay = 86400000;
constexpr std::int64_t kWeek = 7LL * kDay;

Bytes frame(const Bytes& payload) { return testsupport::RTCMFrame(payload); }

// The GLONASS epoch field of the GPS time `gpsMs` of the week.
std::uint32_t glonassEpoch(std::int64_t gpsMs) {
  const std::int64_t moscow = (gpsMs - 18000 + 3 * 3600000 + kWeek) % kWeek;
  return static_cast<std::uint32_t>(moscow / kDay) << 27 | static_cast<std::uint32_t>(moscow % kDay);
}

// Built piece by piece: MinGW's GCC 12 warns falsely on "literal" + std::string.
std::string tagged(char tag, std::int64_t n) {
  std::string s(1, tag);
  s += std::to_string(n);
  return s;
}

// What the analyser told, in order: "E<gpsMs>" for an epoch, "M<number>@<index>" for an MSM.
struct recorder : Listener {
  std::vector<std::string> told;
  void OnEpoch(const Epoch& e) override { told.push_back(tagged('E', e.gpsMs)); }
  void OnMSM(const rtcm::MSM& m, const Epoch& e) override {
    std::string s = tagged('M', m.header.messageNumber);
    s += '@';
    s += std::to_string(e.index);
    told.push_back(std::move(s));
  }
};

TEST(Epochs, OneInstantOfSeveralConstellationsIsOneEpoch) {
  const std::int64_t t = 3 * kDay + 5000;
  recorder r;
  Analyzer a(&r);
  for (const Bytes& p : {
           testsupport::MSMPayload(1074, static_cast<std::uint32_t>(t), {1}, {2}, {40}),
           testsupport::MSMPayload(1087, glonassEpoch(t), {1}, {2}, {40}),
           testsupport::MSMPayload(1124, static_cast<std::uint32_t>(t - 14000), {1}, {2}, {40}),
           testsupport::MSMPayload(1094, static_cast<std::uint32_t>(t + 1000), {1}, {2}, {40}),
           testsupport::MSMPayload(1084, glonassEpoch(t + 1000), {1}, {2}, {40}),
       }) {
    a.Feed(frame(p));
  }
  EXPECT_EQ(r.told, (std::vector<std::string>{tagged('E', t), "M1074@0", "M1087@0", "M1124@0", tagged('E', t + 1000),
                                              "M1094@1", "M1084@1"}));
  EXPECT_EQ(a.SignalResult().Epochs(), 2u);
}

TEST(Epochs, TimesGoOnAcrossTheEndOfTheWeek) {
  recorder r;
  Analyzer a(&r);
  a.Feed(frame(testsupport::MSMPayload(1074, static_cast<std::uint32_t>(kWeek - 1000), {1}, {2}, {40})));
  a.Feed(frame(testsupport::MSMPayload(1074, 0, {1}, {2}, {40})));
  // BeiDou's week ends 14 s later: its 604786 s are GPS time 0 of the next week.
  a.Feed(frame(testsupport::MSMPayload(1124, static_cast<std::uint32_t>(kWeek - 14000), {1}, {2}, {40})));
  a.Feed(frame(testsupport::MSMPayload(1074, 1000, {1}, {2}, {40})));
  const Signals& s = a.SignalResult();
  EXPECT_EQ(s.Epochs(), 3u);
  EXPECT_EQ(s.FirstMs(), kWeek - 1000);
  EXPECT_EQ(s.LastMs(), kWeek + 1000);
  EXPECT_EQ(s.SpanMs(), 2000);
}

// Recordings spliced out of order: the span is the time the epochs cover in
// the order they came, never negative.
TEST(Epochs, TimeRunningBackAddsNothingToTheSpan) {
  Analyzer a;
  for (std::uint32_t s : {500u, 501u, 502u, 100u, 101u}) {
    a.Feed(frame(testsupport::MSMPayload(1074, 1000 * s, {1}, {2}, {40})));
  }
  EXPECT_EQ(a.SignalResult().Epochs(), 5u);
  EXPECT_EQ(a.SignalResult().SpanMs(), 3000);
}

TEST(Epochs, LegacyGLONASSWithoutItsDayJoinsTheGPSEpoch) {
  // 1004 at day 4, 10:00:00 GPS; 1012 gives only the Moscow time of day.
  const std::int64_t t = 4 * kDay + 10 * 3600000;
  recorder r;
  Analyzer a(&r);
  for (int k = 0; k < 3; ++k) {
    const std::int64_t at = t + k * 1000;
    a.Feed(frame(testsupport::LegacyObservationPayload(1004, static_cast<std::uint32_t>(at))));
    a.Feed(frame(testsupport::LegacyObservationPayload(
        1012, static_cast<std::uint32_t>((at % kDay) - 18000 + 3 * 3600000) % kDay)));
  }
  // Their satellites are told as an MSM's are.
  EXPECT_EQ(r.told, (std::vector<std::string>{tagged('E', t), "M1004@0", "M1012@0", tagged('E', t + 1000), "M1004@1",
                                              "M1012@1", tagged('E', t + 2000), "M1004@2", "M1012@2"}));
  EXPECT_TRUE(a.SignalResult().LastEpochComplete());
  // A next epoch whose messages say more follow, and then nothing.
  Bytes more = testsupport::LegacyObservationPayload(1004, static_cast<std::uint32_t>(t + 3000));
  more[6] |= 0x02;  // the synchronous flag: bit 54, right after the 30-bit time
  a.Feed(frame(more));
  EXPECT_FALSE(a.SignalResult().LastEpochComplete());
  EXPECT_EQ(a.SignalResult().IncompleteEpochs(), 1u);
  // The next epoch closes it, incomplete; the lost last message stays counted.
  a.Feed(frame(testsupport::LegacyObservationPayload(1004, static_cast<std::uint32_t>(t + 4000))));
  EXPECT_TRUE(a.SignalResult().LastEpochComplete());
  EXPECT_EQ(a.SignalResult().IncompleteEpochs(), 1u);
}

// The multiple message bit binds: a constellation whose field carries another
// time scale (BeiDou with GPS time, as receivers of 2012 sent it) joins the
// epoch that said more would follow, and opens none of its own.
TEST(Epochs, AConstellationOnAnotherTimeScaleJoinsTheEpochUnderWay) {
  const std::int64_t t = 6 * kDay + 86384000;
  recorder r;
  Analyzer a(&r);
  for (int k = 0; k < 3; ++k) {
    const auto at = static_cast<std::uint32_t>(t + 1000 * k);
    Bytes gps = testsupport::MSMPayload(1077, at, {1}, {2}, {40});
    gps[6] |= 0x02;  // the multiple message bit: bit 54, right after the epoch
    a.Feed(frame(gps));
    a.Feed(frame(testsupport::MSMPayload(1127, at, {1}, {2}, {40})));  // GPS time, read as 14 s later
  }
  EXPECT_EQ(r.told, (std::vector<std::string>{tagged('E', t), "M1077@0", "M1127@0", tagged('E', t + 1000), "M1077@1",
                                              "M1127@1", tagged('E', t + 2000), "M1077@2", "M1127@2"}));
  EXPECT_EQ(a.SignalResult().LastMs(), t + 2000);
  EXPECT_EQ(a.SignalResult().IncompleteEpochs(), 0u);
}

// Legacy GLONASS gives a time of day only: an epoch of it before any dated one
// takes its day from the first dated epoch after it, and does not open the
// observation on the week's first day.
TEST(Epochs, AnUndatedFirstEpochTakesItsDayFromTheNextDatedOne) {
  const std::int64_t t = 3 * kDay + 13 * 3600000;
  auto glonass = [](std::int64_t gps) {
    return testsupport::LegacyObservationPayload(1012,
                                                 static_cast<std::uint32_t>((gps % kDay) - 18000 + 3 * 3600000) % kDay);
  };
  struct Shifts : recorder {
    std::vector<std::int64_t> shifts;
    void OnEpoch(const Epoch& e) override {
      recorder::OnEpoch(e);
      shifts.push_back(e.shift);
    }
  };
  const struct {
    const char* name;
    bool sameInstant;  // the first dated message is of the undated epoch's instant
  } cases[] = {{"dated at the next instant", false}, {"dated at the same instant", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shifts r;
    Analyzer a(&r);
    a.Feed(frame(glonass(t)));
    if (c.sameInstant) a.Feed(frame(testsupport::LegacyObservationPayload(1004, static_cast<std::uint32_t>(t))));
    for (int k = 1; k <= 2; ++k) {
      a.Feed(frame(testsupport::LegacyObservationPayload(1004, static_cast<std::uint32_t>(t + 1000 * k))));
      a.Feed(frame(glonass(t + 1000 * k)));
    }
    const Signals& s = a.SignalResult();
    EXPECT_EQ(s.Epochs(), 3u);
    EXPECT_EQ(s.FirstMs(), t);
    EXPECT_EQ(s.LastMs(), t + 2000);
    // Told first on the week's first day, then moved by three days.
    EXPECT_EQ(r.shifts, (std::vector<std::int64_t>{0, 3 * kDay, 0}));
  }
}

TEST(Signals, FiguresPerSignalAndConstellation) {
  Analyzer a;
  // Two epochs of G01, G02 on 1C and 2L; G02 2L unmeasured in the first. The
  // MSM7 repeats the first epoch's cells and must not count again.
  a.Feed(frame(testsupport::MSMPayload(1074, 1000, {1, 2}, {2, 16}, {40, 30, 45, 0})));
  a.Feed(frame(testsupport::MSMPayload(1077, 1000, {1, 2}, {2, 16}, {10, 10, 10, 10})));
  a.Feed(frame(testsupport::MSMPayload(1077, 2000, {1, 2}, {2, 16}, {41.5, 31, 46, 33.25})));
  const Signals& s = a.SignalResult();
  EXPECT_EQ(s.Epochs(), 2u);
  const SignalStats& g1 = s.Of(Constellation::kGPS, 1, 2);
  EXPECT_EQ(g1.epochs, 2u);
  EXPECT_EQ(g1.Mean(), 40.75);
  EXPECT_EQ(g1.cn0Min, 40 * 16);
  EXPECT_EQ(g1.cn0Max, 41.5 * 16);
  const SignalStats& g2l = s.Of(Constellation::kGPS, 2, 16);
  EXPECT_EQ(g2l.epochs, 2u);
  EXPECT_EQ(g2l.cn0Count, 1u);
  EXPECT_EQ(g2l.Mean(), 33.25);
  EXPECT_EQ(s.Of(Constellation::kGalileo, 1, 2).epochs, 0u);

  // Seven values: 30 31 33.25 40 41.5 45 46.
  const SystemFigures all = s.Overall(Constellation::kGPS);
  EXPECT_EQ(all.satellites, 2);
  EXPECT_EQ(all.signals, 2);
  EXPECT_EQ(all.cn0.min, 30.0);
  EXPECT_EQ(all.cn0.median, 40.0);
  EXPECT_EQ(all.cn0.max, 46.0);
  EXPECT_FALSE(s.Seen(Constellation::kGalileo));

  // The last epoch is the first one until another begins: 40 30 45, and no
  // 10 of the repeated cells.
  const SystemFigures last = s.LastEpoch(Constellation::kGPS);
  EXPECT_EQ(last.satellites, 2);
  EXPECT_EQ(last.cn0.min, 30.0);
  EXPECT_EQ(last.cn0.median, 40.0);
  EXPECT_EQ(last.cn0.max, 45.0);
}

TEST(Signals, MalformedMSMIsDamageAndNoEpoch) {
  Bytes p = testsupport::MSMPayload(1074, 1000, {1, 2, 3}, {2, 16}, {40, 40, 40, 40, 40, 40});
  p.resize(p.size() - 4);
  recorder r;
  Analyzer a(&r);
  a.Feed(frame(p));
  EXPECT_EQ(a.Result().msmMalformed, 1u);
  EXPECT_EQ(a.Result().msm[0].frames, 1u);  // its header still counts
  EXPECT_TRUE(r.told.empty());
  EXPECT_EQ(a.SignalResult().Epochs(), 0u);
}

TEST(Signals, CapturesGiveTheirEpochs) {
  struct Case {
    const char* file;
    std::uint64_t epochs;
    Constellation system;
    int satellites;
  };
  // Epochs as an independent decoder counts them (scripts/check-signals.sh).
  const Case cases[] = {
      {"gnssconv_trimble.rtcm", 153, Constellation::kGPS, 11},
  };
  for (const Case& c : cases) {
    const Bytes data = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/" + c.file);
    ASSERT_FALSE(data.empty()) << c.file;
    Analyzer a;
    a.Feed(data);
    EXPECT_EQ(a.SignalResult().Epochs(), c.epochs) << c.file;
    EXPECT_EQ(a.SignalResult().Overall(c.system).satellites, c.satellites) << c.file;
    EXPECT_EQ(a.Result().msmMalformed, 0u) << c.file;
  }
}

}  // namespace
}  // namespace scan
