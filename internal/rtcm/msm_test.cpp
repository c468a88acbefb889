/*
 * Checks the observation decoders against payloads packed bit by bit in the test. One helper
 * writes an MSM's header and masks, another a whole legacy message; the MSM tests append the
 * satellite and cell data themselves, then compare the decoded cells one by one. Fields the
 * decoder has to step over are mostly ones, so a wrong width shifts ones into the value it reads.
 * The refusal tests cut or overfill such payloads, and the time test supplies little more than the
 * front of a message.
 */
#include "internal/rtcm/msm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtcm {
namespace {

// Packs fields most significant bit first, apart from the decoder on purpose.
class writer {
 public:
  // Appends the low n bits of v, highest first. It returns the writer, so the order of a chain of
  // calls is the layout of the message: 1005 in 12 bits is 0x3ED and leaves the bytes 3E D0.
  writer& Put(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      // A byte is begun only when the one before is full, so unused bits at the end stay 0 and 13
      // bits make two bytes.
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (v >> i & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
    return *this;
  }
  // Fields the C/N0 lies between, all ones: a decoder that reads one bit off
  // its place sees 63 or 1023 instead of the value.
  writer& Ones(int n) {
    for (int i = 0; i < n; ++i) Put(1, 1);
    return *this;
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

// The header up to and including the cell mask; `cells` lists the cell mask's
// bits as '0' and '1', satellite by satellite.
writer header(int number, std::uint32_t epoch, const std::vector<int>& sats, const std::vector<int>& sigs,
              const std::string& cells) {
  writer w;
  // These fields take 12 + 12 + 30 + 1 + 18 = 73 bits. The single 0 after the epoch is the
  // multiple message bit.
  w.Put(static_cast<std::uint64_t>(number), 12).Put(7, 12).Put(epoch, 30).Put(0, 1).Put(0, 3 + 7 + 2 + 2 + 1 + 3);
  std::uint64_t satMask = 0;
  // Satellite 1 is the first bit sent, so G03 sets bit 61. The signal mask works alike from 32,
  // and the order of the lists does not matter.
  for (int s : sats) satMask |= std::uint64_t{1} << (64 - s);
  std::uint64_t sigMask = 0;
  for (int g : sigs) sigMask |= std::uint64_t{1} << (32 - g);
  w.Put(satMask >> 32, 32).Put(satMask & 0xFFFFFFFF, 32).Put(sigMask, 32);
  for (char c : cells) w.Put(c == '1' ? 1 : 0, 1);
  return w;
}

struct cellWant {
  int satellite;
  int signal;
  std::string code;
  std::optional<double> cn0;
};

void expectCells(const MSM& m, const std::vector<cellWant>& want) {
  // Leaves this function on a wrong count, so the loop cannot index past m.cells; the calling test
  // goes on.
  ASSERT_EQ(m.cells.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("cell " + std::to_string(i));
    EXPECT_EQ(m.cells[i].satellite, want[i].satellite);
    EXPECT_EQ(m.cells[i].signal, want[i].signal);
    EXPECT_EQ(m.cells[i].code, want[i].code);
    // Exact comparison works because the values are multiples of 1/4 or 1/16, which a double holds
    // without rounding.
    EXPECT_EQ(m.cells[i].cn0, want[i].cn0);
  }
}

TEST(DecodeMSM, ReadsGPSMSM4CellsAndTheirCN0) {
  // G03 and G17 on L1 C/A and L2C(L); G17 has no L2 cell.
  writer w = header(1074, 345600000, {3, 17}, {2, 16}, "1110");
  // An MSM4 has 18 bits per satellite, then 42 bits per cell ahead of the C/N0. Data is grouped by
  // field, not by cell, so the three C/N0 values stand together, from bit 173 + 36 + 126 = 335.
  w.Ones(2 * 18).Ones(3 * (15 + 22 + 4 + 1));
  w.Put(45, 6).Put(0, 6).Put(38, 6);
  auto m = DecodeMSM(w.Bytes());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.system, Constellation::kGPS);
  EXPECT_EQ(m->header.msm, 4);
  EXPECT_EQ(m->satellites, (std::vector<int>{3, 17}));
  EXPECT_EQ(m->signals, (std::vector<int>{2, 16}));
  // The 0 of G03 2L is "not measured", not 0 dB-Hz.
  expectCells(*m, {{3, 2, "1C", 45.0}, {3, 16, "2L", std::nullopt}, {17, 2, "1C", 38.0}});
}

TEST(DecodeMSM, ReadsGalileoMSM5PastThePhaseRangeRates) {
  // The cell mask 101 leaves out signal 14, so the second C/N0 belongs to signal 22, not to the
  // second signal in the mask.
  writer w = header(1095, 1000, {5}, {2, 14, 22}, "101");
  w.Ones(36).Ones(2 * (15 + 22 + 4 + 1));
  w.Put(40, 6).Put(63, 6).Ones(2 * 15);
  auto m = DecodeMSM(w.Bytes());
  ASSERT_TRUE(m);
  expectCells(*m, {{5, 2, "1C", 40.0}, {5, 22, "5I", 63.0}});
}

TEST(DecodeMSM, ReadsBeiDouMSM6InSixteenthsOfADecibel) {
  writer w = header(1126, 1000, {10, 40}, {2, 8}, "0111");
  w.Ones(2 * 18).Ones(3 * (20 + 24 + 10 + 1));
  w.Put(640, 10).Put(0, 10).Put(500, 10);
  auto m = DecodeMSM(w.Bytes());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.system, Constellation::kBeiDou);
  expectCells(*m, {{10, 8, "6I", 40.0}, {40, 2, "2I", std::nullopt}, {40, 8, "6I", 31.25}});
}

TEST(DecodeMSM, ReadsGLONASSMSM7) {
  writer w = header(1087, 2u << 27 | 3600000, {1, 24}, {2, 8}, "1111");
  w.Ones(2 * 36).Ones(4 * (20 + 24 + 10 + 1));
  // The C/N0 is in sixteenths: 728 / 16 = 45.5. The values 1 and 1023 are the ends of the measured
  // range, 0.0625 and 63.9375.
  w.Put(728, 10).Put(481, 10).Put(1, 10).Put(1023, 10).Ones(4 * 15);
  auto m = DecodeMSM(w.Bytes());
  ASSERT_TRUE(m);
  expectCells(*m, {{1, 2, "1C", 45.5}, {1, 8, "2C", 30.0625}, {24, 2, "1C", 0.0625}, {24, 8, "2C", 63.9375}});
}

TEST(DecodeMSM, GivesMSM1To3CellsWithoutCN0) {
  writer w = header(1071, 1000, {1}, {2}, "1");
  w.Ones(10).Ones(15);
  auto m = DecodeMSM(w.Bytes());
  ASSERT_TRUE(m);
  expectCells(*m, {{1, 2, "1C", std::nullopt}});
}

TEST(DecodeMSM, RefusesMasksThePayloadCannotHold) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> payload;
  };
  writer full = header(1074, 0, {3, 17}, {2, 16}, "1111");
  // 169 header and mask bits, 4 cell bits, 2 * 18 and 4 * 48 make 401 bits, or 51 bytes with one
  // bit in the last. Without that byte the payload is a single bit too short.
  full.Ones(2 * 18).Ones(4 * 48);
  std::vector<std::uint8_t> shortByOne = full.Bytes();
  shortByOne.pop_back();
  // 9 satellites by 8 signals make 72 cells: more than a cell mask may hold.
  writer wide = header(1077, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8}, std::string(72, '0'));
  // The 72 mask bits are 0 and ample data follows, so the length gives no reason to refuse; only
  // the 64-cell limit does.
  wide.Ones(9 * 36 + 800);
  std::vector<std::uint8_t> headerOnly = header(1074, 0, {3}, {2}, "").Bytes();
  // The signal mask runs from bit 137 to bit 169; 20 bytes are 160 bits and end inside it.
  headerOnly.resize(20);
  const Case cases[] = {
      {"one byte short of its cells", shortByOne},
      {"more than 64 cells", wide.Bytes()},
      {"cut inside the masks", headerOnly},
      {"not an MSM", writer().Put(1005, 12).Ones(140).Bytes()},
  };
  // The uncut payload must decode, or refusing the one a byte shorter would prove nothing.
  ASSERT_TRUE(DecodeMSM(full.Bytes()));
  for (const Case& c : cases) EXPECT_FALSE(DecodeMSM(c.payload)) << c.name;
}

TEST(SignalCode, FollowsTheSignalTablePerConstellation) {
  struct Case {
    Constellation c;
    int id;
    std::string_view code;
  };
  // The same ID can mean different codes: 22 is 5I for SBAS but 5A for NavIC. IDs 0 and 33, just
  // outside the mask, give an empty code like a reserved ID.
  const Case cases[] = {
      {Constellation::kGPS, 2, "1C"},      {Constellation::kGPS, 4, "1W"},      {Constellation::kGPS, 15, "2S"},
      {Constellation::kGPS, 24, "5X"},     {Constellation::kGPS, 32, "1X"},     {Constellation::kGPS, 5, ""},
      {Constellation::kGLONASS, 9, "2P"},  {Constellation::kGLONASS, 10, ""},   {Constellation::kGalileo, 14, "7I"},
      {Constellation::kGalileo, 20, "8X"}, {Constellation::kGalileo, 23, "5Q"}, {Constellation::kSBAS, 22, "5I"},
      {Constellation::kQZSS, 10, "6L"},    {Constellation::kBeiDou, 3, "2Q"},   {Constellation::kBeiDou, 14, "7I"},
      {Constellation::kNavIC, 22, "5A"},   {Constellation::kGPS, 0, ""},        {Constellation::kGPS, 33, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignalCode(c.c, c.id), c.code) << ConstellationName(c.c) << " signal " << c.id;
  }
}

TEST(ObservationTime, BringsEveryConstellationOntoGPSTime) {
  constexpr std::int64_t kDay = 86400000, kWeek = 7 * kDay;
  struct Case {
    const char* name;
    int number;
    int epochBits;
    std::uint32_t epoch;
    std::int64_t want;
    bool dayKnown;
  };
  // The wraps are the delicate rows. BeiDou adds 14 s, so 10 s before the end of its week becomes
  // 4 s into the next. GLONASS takes off 3 h and adds 18 s: 1 s into day 0 falls before the week's
  // start and wraps to its last day, or within the day when the day is unknown.
  const Case cases[] = {
      {"GPS MSM", 1074, 30, 345600000, 345600000, true},
      {"Galileo MSM", 1097, 30, 12345, 12345, true},
      {"BeiDou runs 14 s behind", 1124, 30, 1000, 15000, true},
      {"BeiDou at the end of its week", 1127, 30, kWeek - 10000, 4000, true},
      // Day 2, 03:00:05 Moscow time is day 2, 00:00:23 GPS time.
      {"GLONASS MSM with its day", 1084, 30, 2u << 27 | 10805000, 2 * kDay + 23000, true},
      {"GLONASS Sunday before 03:00 Moscow", 1087, 30, 1000, kWeek - 10800000 + 19000, true},
      {"GLONASS MSM without its day", 1087, 30, 7u << 27 | 1000, kDay - 10800000 + 19000, false},
      {"legacy GPS", 1004, 30, 604799000, 604799000, true},
      {"legacy GLONASS", 1012, 27, 10805000, 23000, false},
  };
  for (const Case& c : cases) {
    writer w;
    // The time has 27 bits in a legacy GLONASS message and 30 in the others. The 40 ones set the
    // bit after it and end before an MSM's masks would, so reading the time must not depend on
    // decoding cells.
    w.Put(static_cast<std::uint64_t>(c.number), 12).Put(7, 12).Put(c.epoch, c.epochBits).Ones(40);
    auto t = DecodeObservationTime(c.number, w.Bytes());
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->ms, c.want) << c.name;
    EXPECT_EQ(t->dayKnown, c.dayKnown) << c.name;
    EXPECT_TRUE(t->more) << c.name;  // the bit after the time is set
    EXPECT_EQ(ObservationTimeOfWeek(c.number, w.Bytes()), c.want) << c.name;
  }
  // Neither has a time: a 1005 is no observation message, and the 1074 holds 32 bits where its
  // time field ends at bit 54.
  EXPECT_FALSE(ObservationTimeOfWeek(1005, writer().Put(1005, 12).Ones(100).Bytes()));
  EXPECT_FALSE(ObservationTimeOfWeek(1074, writer().Put(1074, 12).Ones(20).Bytes()));
}

// One satellite of a legacy observation message: what the decoder reads of
// it; CNR in 0.25 dB-Hz (0: not computed).
struct legacySat {
  int id;
  int l1Code;
  // For GPS 0, 1 and 3 give signals 17, 9 and 10; for GLONASS 0 and 1 give 8 and 9, and 2 is
  // reserved.
  int l2Code;
  int cnr1;
  int cnr2;
  bool noL2 = false;  // the L2-L1 difference says "no L2" (0x2000)
};

// A legacy observation message, laid out from the message tables apart from
// the decoder; every field the decoder must skip is all ones.
std::vector<std::uint8_t> legacy(int number, std::uint32_t time, bool sync, const std::vector<legacySat>& sats) {
  const bool gps = number <= 1004;
  // Both families follow one pattern, so a single number picks the layout: odd kinds carry C/N0,
  // kinds 2 and 3 carry L2. 1012 gives 3, which has both.
  const int kind = gps ? number - 1001 : number - 1009;
  const bool cnr = kind == 1 || kind == 3, l2 = kind >= 2;
  writer w;
  w.Put(static_cast<std::uint64_t>(number), 12).Put(7, 12).Put(time, gps ? 30 : 27).Put(sync ? 1 : 0, 1);
  w.Put(sats.size(), 5).Ones(1 + 3);
  for (const legacySat& s : sats) {
    w.Put(static_cast<std::uint64_t>(s.id), 6).Put(static_cast<std::uint64_t>(s.l1Code), 1);
    if (!gps) w.Ones(5);                     // frequency channel
    w.Ones(gps ? 24 : 25).Ones(20).Ones(7);  // pseudorange, phase - pseudorange, lock time
    if (cnr) w.Ones(gps ? 8 : 7).Put(static_cast<std::uint64_t>(s.cnr1), 8);
    if (!l2) continue;
    w.Put(static_cast<std::uint64_t>(s.l2Code), 2);
    if (s.noL2) {
      // The L2 fields after the mark are sent all the same; the decoder must step over them to
      // find the next satellite.
      w.Put(0x2000, 14);
    } else {
      w.Ones(14);
    }
    w.Ones(20).Ones(7);
    if (cnr) w.Put(static_cast<std::uint64_t>(s.cnr2), 8);
  }
  return w.Bytes();
}

TEST(DecodeLegacyObservations, ReadsSatellitesSignalsAndCN0InTheShapeOfAnMSM) {
  // Cells keep the order of the message while satellites and signals ascend: the 1012 sends slot
  // 24 before slot 3. C/N0 is in quarters, so 121 gives 30.25, and 0 gives none.
  const struct {
    const char* name;
    std::vector<std::uint8_t> payload;
    Constellation system;
    std::vector<int> satellites;
    std::vector<int> signals;
    std::vector<cellWant> cells;
  } cases[] = {
      {"1004: L1 and L2 with CNR; SBAS (40) left out; an L2 marked absent has no cell",
       legacy(1004, 308820000, true,
              {{5, 0, 0, 180, 121}, {40, 0, 0, 160, 160}, {12, 1, 3, 0, 100}, {20, 0, 0, 160, 0, true}}),
       Constellation::kGPS,
       {5, 12, 20},
       {2, 3, 10, 17},
       {{5, 2, "1C", 45.0},
        {5, 17, "2X", 30.25},
        {12, 3, "1P", std::nullopt},
        {12, 10, "2W", 25.0},
        {20, 2, "1C", 40.0}}},
      {"1002: L1 with CNR",
       legacy(1002, 1000, false, {{31, 0, 0, 200, 0}}),
       Constellation::kGPS,
       {31},
       {2},
       {{31, 2, "1C", 50.0}}},
      {"1003: L1 and L2 without CNR",
       legacy(1003, 1000, false, {{2, 0, 1, 0, 0}}),
       Constellation::kGPS,
       {2},
       {2, 9},
       {{2, 2, "1C", std::nullopt}, {2, 9, "2P", std::nullopt}}},
      {"1001: L1 only",
       legacy(1001, 1000, false, {{7, 1, 0, 0, 0}}),
       Constellation::kGPS,
       {7},
       {3},
       {{7, 3, "1P", std::nullopt}}},
      {"1012: slots 3 and 24; slot 0 (unknown) left out",
       legacy(1012, 60401000, false, {{24, 1, 0, 200, 0}, {0, 0, 0, 100, 100}, {3, 0, 1, 172, 148}}),
       Constellation::kGLONASS,
       {3, 24},
       {2, 3, 8, 9},
       {{24, 3, "1P", 50.0}, {24, 8, "2C", std::nullopt}, {3, 2, "1C", 43.0}, {3, 9, "2P", 37.0}}},
      {"1010: L1 with CNR",
       legacy(1010, 1000, false, {{9, 0, 0, 150, 0}}),
       Constellation::kGLONASS,
       {9},
       {2},
       {{9, 2, "1C", 37.5}}},
      {"1011: a reserved L2 code has no cell",
       legacy(1011, 1000, false, {{9, 0, 2, 0, 0}}),
       Constellation::kGLONASS,
       {9},
       {2},
       {{9, 2, "1C", std::nullopt}}},
      {"1009: L1 only",
       legacy(1009, 1000, false, {{1, 0, 0, 0, 0}}),
       Constellation::kGLONASS,
       {1},
       {2},
       {{1, 2, "1C", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MSM m;
    ASSERT_TRUE(DecodeLegacyObservations(c.payload, m));
    EXPECT_EQ(m.header.system, c.system);
    EXPECT_EQ(m.header.msm, 0);
    // Counts the satellites kept, not those sent: 3 of the 4 in the 1004.
    EXPECT_EQ(m.header.satellites, static_cast<int>(c.satellites.size()));
    EXPECT_EQ(m.satellites, c.satellites);
    EXPECT_EQ(m.signals, c.signals);
    expectCells(m, c.cells);
  }
  auto m = DecodeLegacyObservations(legacy(1004, 308820000, true, {{5, 0, 0, 180, 120}}));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->header.multipleMessage);  // the synchronous flag: more of this epoch follow
  EXPECT_EQ(m->header.epoch, 308820000u);
}

TEST(DecodeLegacyObservations, RefusesOtherMessagesAndPayloadsShorterThanTheirSatelliteCount) {
  std::vector<std::uint8_t> p = legacy(1012, 1000, false, {{3, 0, 0, 100, 100}, {4, 0, 0, 100, 100}});
  MSM m;
  m.satellites = {9};
  EXPECT_TRUE(DecodeLegacyObservations(p, m));
  // 61 header bits and 2 * 130 make 321 bits, or 41 bytes; the 39 left hold 312, so only the last
  // 9 bits are missing.
  p.resize(p.size() - 2);  // the second satellite cut short
  // Set again because the successful decode replaced it; finding 9 afterwards shows that the whole
  // first satellite was not written either.
  m.satellites = {9};
  EXPECT_FALSE(DecodeLegacyObservations(p, m));
  EXPECT_EQ(m.satellites, std::vector<int>{9});                                                           // unchanged
  EXPECT_FALSE(DecodeLegacyObservations(std::vector<std::uint8_t>{0x3E, 0xD0, 0, 0, 0, 0, 0, 0, 0, 0}));  // a 1005
  EXPECT_FALSE(DecodeLegacyObservations(header(1074, 0, {1}, {2}, "1").Bytes()));
}

}  // namespace
}  // namespace rtcm
