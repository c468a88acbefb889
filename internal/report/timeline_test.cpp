#include "internal/report/timeline.h"

#include <gtest/gtest.h>

#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "internal/scan/analyzer.h"
#include "internal/testsupport/wire.h"

namespace report {
namespace {

using rtcm::Constellation;

// An MSM with the given satellites, each with signals 2 and 15 and one C/N0.
rtcm::MSM msm(Constellation sys, std::vector<int> sats, double cn0) {
  rtcm::MSM m;
  m.header.system = sys;
  m.header.msm = 4;
  m.satellites = std::move(sats);
  m.signals = {2, 15};
  for (int s : m.satellites) {
    for (int sig : m.signals) m.cells.push_back({s, sig, sig == 2 ? "1C" : "2X", cn0});
  }
  return m;
}

void frame(Timeline& t, int type, std::uint64_t offset = 0) { t.OnRTCMFrame(type, {}, offset); }

std::uint64_t total(const Timeline::Bins<std::uint32_t>& b) {
  return std::accumulate(b.begin(), b.end(), std::uint64_t{0});
}

TEST(Timeline, PlacesFramesAtTheLatestEpochAndFramesBeforeTheFirstEpochAtItsTime) {
  Timeline t = Timeline::ForRecording();
  frame(t, 1006, 100);  // before any epoch: on the byte axis for now
  frame(t, 1006, 90000);
  EXPECT_EQ(t.Axis(), AxisKind::kOffset);
  for (int i = 0; i < 10; ++i) {
    const scan::Epoch e{.gpsMs = 500000 + i * 1000, .index = static_cast<std::uint64_t>(i)};
    t.OnEpoch(e);
    frame(t, 1074);
    t.OnMSM(msm(Constellation::kGPS, {3, 7, 9}, 40.0 + i), e);
  }
  EXPECT_EQ(t.Axis(), AxisKind::kGPSTime);
  EXPECT_EQ(t.Origin(), 500000);
  EXPECT_EQ(t.BinWidth(), 1000);
  EXPECT_EQ(t.UsedBins(), 10u);
  EXPECT_EQ(t.Epochs(), 10u);
  ASSERT_EQ(t.Types().size(), 2u);
  const Timeline::TypeRow& station = t.Types()[0];
  EXPECT_EQ(station.type, 1006);
  EXPECT_EQ(station.counts[0], 2u);
  EXPECT_EQ(station.first, 500000);
  const Timeline::TypeRow& gps = t.Types()[1];
  EXPECT_EQ(gps.frames, 10u);
  EXPECT_EQ(gps.longestGap, 1000);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(gps.counts[i], 1u) << i;
  EXPECT_EQ(t.Satellites(Constellation::kGPS)[4], 3);
  EXPECT_FALSE(t.Seen(Constellation::kGalileo));
  ASSERT_EQ(t.Signals().size(), 6u);
  const Timeline::SignalRow& r = t.Signals()[0];
  EXPECT_EQ(r.satellite, 3);
  EXPECT_EQ(r.code, "1C");
  EXPECT_FLOAT_EQ(r.cn0Sum[9] / static_cast<float>(r.cn0Count[9]), 49.0f);
}

// The legacy recording opens with a GLONASS time of day whose day is not yet
// known: the page's axis must not start three days before the recording.
TEST(Timeline, UndatedEpochsMoveWithTheDayTheFirstDatedOneGives) {
  const testsupport::Bytes data = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) +
                                                         "/testdata/rtcm/gnssconv_switch-legacy-msm-legacy-msm.rtcm");
  ASSERT_GT(data.size(), 45000u);
  Timeline t = Timeline::ForRecording();
  scan::Analyzer a(&t);
  a.Feed(std::span(data).first(45000));
  EXPECT_EQ(t.Axis(), AxisKind::kGPSTime);
  EXPECT_EQ(t.First(), 308819000);
  EXPECT_EQ(t.Last() - t.First(), 132000);
  EXPECT_EQ(t.Origin(), 308819000);
  EXPECT_TRUE(t.Seen(Constellation::kGPS));
  EXPECT_TRUE(t.Seen(Constellation::kGLONASS));
  for (const Timeline::TypeRow& r : t.Types()) {
    if (r.type == 1004 || r.type == 1012) {
      EXPECT_EQ(r.longestGap, 1000) << r.type;
    }
  }
}

TEST(Timeline, ARecordingWithoutEpochsIsDrawnOverItsBytes) {
  Timeline t = Timeline::ForRecording();
  frame(t, 1005, 0);
  frame(t, 1005, 5000);
  t.OnRTCMFailure(7000);
  EXPECT_EQ(t.Axis(), AxisKind::kOffset);
  EXPECT_EQ(t.Types()[0].longestGap, 5000);
  EXPECT_EQ(t.Types()[0].counts[5000 / t.BinWidth()], 1u);
  EXPECT_EQ(t.Failures()[7000 / t.BinWidth()], 1u);
  EXPECT_EQ(t.FailureCount(), 1u);
}

// A day at 1 Hz: the bins merge in pairs as the axis grows; nothing is lost
// and the satellites of a bin are the most of any epoch in it.
TEST(Timeline, ALongRunMergesBinsWithoutLosingCounts) {
  Timeline t = Timeline::ForWallClock();
  const int seconds = 86400;
  for (int s = 0; s < seconds; ++s) {
    t.SetNow(static_cast<std::int64_t>(s) * 1000);
    const scan::Epoch e{.gpsMs = s * 1000, .index = static_cast<std::uint64_t>(s)};
    t.OnEpoch(e);
    frame(t, 1077);
    if (s % 10 == 0) frame(t, 1006);
    if (s == 43210) t.OnRTCMFailure(0);
    if (s == 50000) {
      t.OnMSM(msm(Constellation::kGalileo, {1, 2, 3, 30}, 45), e);
    } else {
      t.OnMSM(msm(Constellation::kGalileo, {1, 2, 3}, 45), e);
    }
  }
  EXPECT_LE(t.UsedBins(), Timeline::kBins);
  EXPECT_GT(t.UsedBins(), Timeline::kBins / 2);
  EXPECT_EQ(t.BinWidth() * static_cast<std::int64_t>(Timeline::kBins) >= 86400000, true);
  EXPECT_EQ(total(t.Types()[0].counts), 86400u);
  EXPECT_EQ(total(t.Types()[1].counts), 8640u);
  EXPECT_EQ(total(t.Failures()), 1u);
  EXPECT_EQ(t.Failures()[static_cast<std::size_t>(43210000 / t.BinWidth())], 1u);
  EXPECT_EQ(t.Satellites(Constellation::kGalileo)[static_cast<std::size_t>(50000000 / t.BinWidth())], 4);
  std::uint64_t cells = 0;
  for (const Timeline::SignalRow& r : t.Signals()) cells += total(r.cn0Count);
  EXPECT_EQ(cells, 86400u * 3 * 2 + 2);
}

// A gap is a stretch without frames long for the type's own spacing, and
// only between its first and last frame.
TEST(Timeline, AGapIsLongForTheTypesOwnSpacing) {
  Timeline t = Timeline::ForWallClock();
  for (int s = 0; s <= 100; ++s) {
    t.SetNow(static_cast<std::int64_t>(s) * 1000);
    if (!(s >= 20 && s <= 21) && !(s >= 40 && s <= 44)) frame(t, 1077);  // 1 Hz, two holes
    if (s % 10 == 0 && s != 40 && s != 50) frame(t, 1033);               // every 10 s, two missing
    if (s >= 10 && s <= 50) frame(t, 1006);                              // 1 Hz from 10 s to 50 s
  }
  ASSERT_EQ(t.UsedBins(), 101u);
  ASSERT_EQ(t.Types().size(), 3u);
  using R = Timeline::BinRange;
  EXPECT_EQ(t.Gaps(t.Types()[0]), (std::vector<R>{{20, 22}, {40, 45}}));
  // The 9 s between bursts are the type's spacing; the 29 s without two of them are a gap.
  EXPECT_EQ(t.Gaps(t.Types()[1]), (std::vector<R>{{31, 60}}));
  // Before its first frame and after its last a type has no gap.
  EXPECT_EQ(t.Gaps(t.Types()[2]), std::vector<R>{});
}

TEST(Timeline, TypesAndSatelliteSignalsBeyondTheirCapsAreCountedNotDrawn) {
  Timeline t = Timeline::ForWallClock();
  for (int type = 1; type <= static_cast<int>(Timeline::kMaxTypes) + 3; ++type) frame(t, type);
  EXPECT_EQ(t.Types().size(), Timeline::kMaxTypes);
  EXPECT_EQ(t.OtherTypeFrames(), 3u);
  const scan::Epoch e{};
  std::vector<int> all(64);
  std::iota(all.begin(), all.end(), 1);
  for (Constellation c : {Constellation::kGPS, Constellation::kGLONASS, Constellation::kBeiDou}) {
    t.OnMSM(msm(c, all, 30), e);  // 3 x 64 x 2 signals
  }
  EXPECT_EQ(t.Signals().size(), Timeline::kMaxSignals);
  EXPECT_EQ(t.OtherSignalCells(), 3u * 64 * 2 - Timeline::kMaxSignals);
  EXPECT_EQ(t.Satellites(Constellation::kBeiDou)[0], 64);
}

// The analyser tells of each CRC failure it counts, where the frame began.
TEST(Timeline, TheAnalyserTellsOfEachCountedCRCFailure) {
  testsupport::Bytes bad = testsupport::RTCMMessage(1077, 20);
  bad[10] ^= 0x40;
  const testsupport::Bytes input = testsupport::Cat({testsupport::RTCMMessage(1005, 19), bad,
                                                     testsupport::RTCMMessage(1077, 20), bad});
  Timeline t = Timeline::ForRecording();
  scan::Analyzer a(&t);
  a.Feed(input);
  EXPECT_EQ(a.Result().rtcmCRCFailures, 2u);
  EXPECT_EQ(t.FailureCount(), 2u);
  EXPECT_EQ(total(t.Failures()), 2u);
}

TEST(Timeline, AStationThatMovesIsMarkedWhereItMoved) {
  Timeline t = Timeline::ForRecording();
  rtcm::StationPosition p{.messageNumber = 1005, .stationId = 1, .x = 10};
  frame(t, 1005, 0);
  t.OnStationPosition(p);
  frame(t, 1005, 2000);
  t.OnStationPosition(p);
  p.x = 99;
  frame(t, 1005, 4000);
  t.OnStationPosition(p);
  ASSERT_EQ(t.Moves().size(), 1u);
  EXPECT_EQ(t.Moves()[0], 4000);
}

}  // namespace
}  // namespace report
