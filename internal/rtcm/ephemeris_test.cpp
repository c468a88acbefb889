#include "internal/rtcm/ephemeris.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/wire.h"

namespace rtcm {
namespace {

using testsupport::Bytes;

// The payload of the first frame of message `number` in a shared capture.
Bytes firstPayload(const std::string& capture, int number) {
  const Bytes b = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/" + capture);
  for (const Bytes& p : testsupport::RTCMPayloads(b)) {
    if (p.size() >= 2 && (p[0] << 4 | p[1] >> 4) == number) return p;
  }
  return {};
}

// Agreement to the 12 digits RINEX prints.
void expectClose(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, std::abs(want) * 1e-11 + 1e-30) << what;
}

// The expected values are convbin's (Debian's rtklib) RINEX navigation
// records of the same frames: an independent decoding of every field but
// the week, which convbin moves to the week of the date it assumes: the
// pyrtcm frames say GPS week 2305 in every system, STR24's QZSS one 2009.
TEST(Ephemeris, RealKeplerFramesDecodeAsAnIndependentDecoderReadsThem) {
  struct Want {
    const char* capture;
    int number;
    Constellation system;
    int prn, week, iode;
    double af0, af1, af2, crs, deltaN, m0, cuc, e, cus, sqrtA, toe, cic, omega0, cis, i0, crc, omega, omegaDot, idot,
        tgd;
  };
  const Want cases[] = {
      {"pyrtcm_NTRIP-USCL00CHL0.log",
       1019,
       Constellation::kGPS,
       2,
       2305 % 1024,
       185,
       -.470866449177e-03,
       .613908923697e-11,
       0,
       -117.28125,
       .420910389750e-08,
       2.16253552926,
       -.588968396187e-05,
       .161194346147e-01,
       .855326652527e-05,
       5153.71386147,
       324000,
       .242143869400e-06,
       -2.96808851691,
       .167638063431e-07,
       .967823537324,
       210.3125,
       -1.22245253798,
       -.778103839720e-08,
       -.490020411317e-09,
       -.176951289177e-07},
      {"pyrtcm_NTRIP-USCL00CHL0.log",
       1042,
       Constellation::kBeiDou,
       12,
       2305 - 1356,
       3,
       -.212176935747e-03,
       -.777866659973e-11,
       -.135525271561e-18,
       -102.984375,
       .354229040776e-08,
       -.356393148839,
       -.509247183800e-05,
       .110034074169e-02,
       .486243516207e-05,
       5282.62901497,
       316800,
       .409781932831e-07,
       2.85652295950,
       -.186264514923e-07,
       .982876042721,
       274.09375,
       -1.46761244148,
       -.695457540027e-08,
       -.424303388225e-09,
       .24e-08},
      {"pyrtcm_NTRIP-USCL00CHL0.log",
       1045,
       Constellation::kGalileo,
       3,
       2305 - 1024,
       22,
       -.100031145848e-03,
       -.267164068646e-11,
       0,
       -40.125,
       .366443835285e-08,
       -1.70074674876,
       -.187940895557e-05,
       .225463765673e-03,
       .428780913353e-05,
       5440.59241486,
       318000,
       -.316649675369e-07,
       -.769956502773,
       -.316649675369e-07,
       .960611412635,
       247.90625,
       -.266563868164,
       -.588845956369e-08,
       -.978612191697e-10,
       .302679836750e-08},
      {"pyrtcm_NTRIP-USCL00CHL0.log",
       1046,
       Constellation::kGalileo,
       5,
       2305 - 1024,
       22,
       .472870748490e-02,
       .355271367880e-11,
       0,
       -44.1875,
       .367408161168e-08,
       .216076346001,
       -.198185443878e-05,
       .239691114984e-03,
       .415928661823e-05,
       5440.59229660,
       318000,
       -.558793544769e-08,
       -.769953429182,
       -.558793544769e-08,
       .960624849538,
       248.15625,
       -1.40397301368,
       -.593238996500e-08,
       -.985755346381e-10,
       .442378222942e-08},
      {"gnssconv_dropped-packets-STR24.rtcm3",
       1044,
       Constellation::kQZSS,
       193,
       985,
       29,
       -.182647258043e-03,
       .147792889038e-10,
       0,
       211.21875,
       .312334438554e-08,
       .450671912408e-01,
       .764243304729e-05,
       .756994109834e-01,
       .145453959703e-04,
       6493.74910164,
       432000,
       -.147148966789e-06,
       -2.30733948952,
       .484287738800e-07,
       .717037683909,
       -243.125,
       -1.55689272119,
       -.317477509927e-08,
       .137362864572e-08,
       -.605359673500e-08},
  };
  for (const auto& w : cases) {
    SCOPED_TRACE(w.number);
    const Bytes payload = firstPayload(w.capture, w.number);
    ASSERT_FALSE(payload.empty());
    const auto k = DecodeKeplerEphemeris(payload);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->messageNumber, w.number);
    EXPECT_EQ(k->system, w.system);
    EXPECT_EQ(k->prn, w.prn);
    EXPECT_EQ(k->week, w.week);
    EXPECT_EQ(k->iode, w.iode);
    EXPECT_EQ(k->health, 0);
    expectClose(k->af0, w.af0, "af0");
    expectClose(k->af1, w.af1, "af1");
    expectClose(k->af2, w.af2, "af2");
    expectClose(k->crs, w.crs, "crs");
    expectClose(k->deltaN, w.deltaN, "deltaN");
    expectClose(k->m0, w.m0, "m0");
    expectClose(k->cuc, w.cuc, "cuc");
    expectClose(k->e, w.e, "e");
    expectClose(k->cus, w.cus, "cus");
    expectClose(k->sqrtA, w.sqrtA, "sqrtA");
    expectClose(k->toe, w.toe, "toe");
    expectClose(k->cic, w.cic, "cic");
    expectClose(k->omega0, w.omega0, "omega0");
    expectClose(k->cis, w.cis, "cis");
    expectClose(k->i0, w.i0, "i0");
    expectClose(k->crc, w.crc, "crc");
    expectClose(k->omega, w.omega, "omega");
    expectClose(k->omegaDot, w.omegaDot, "omegaDot");
    expectClose(k->idot, w.idot, "idot");
    expectClose(k->tgd, w.tgd, "tgd");
    // Every message is whole or nothing.
    EXPECT_FALSE(DecodeKeplerEphemeris(std::span(payload).first(payload.size() - 1)));
  }
}

TEST(Ephemeris, RealGlonassFrameDecodesAsAnIndependentDecoderReadsIt) {
  const Bytes payload = firstPayload("pyrtcm_NTRIP-USCL00CHL0.log", 1020);
  const auto g = DecodeGlonassEphemeris(payload);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->slot, 9);
  EXPECT_EQ(g->frequency, -2);
  EXPECT_FALSE(g->unhealthy);
  EXPECT_EQ(g->tb, (16 + 3) * 3600 + 45 * 60);  // 16:45 UTC in Moscow time
  expectClose(g->position[0], 19637818.8477, "x");
  expectClose(g->position[1], 33108.8867188, "y");
  expectClose(g->position[2], -16217087.4023, "z");
  expectClose(g->velocity[0], -2059.71336365, "vx");
  expectClose(g->velocity[1], 844.903945923, "vy");
  expectClose(g->velocity[2], -2497.62725830, "vz");
  EXPECT_EQ(g->acceleration[0], 0);
  expectClose(g->acceleration[1], -.186264514923e-5, "ay");
  expectClose(g->acceleration[2], .279396772385e-5, "az");
  expectClose(g->tauN, -.175137072802e-3, "tauN");
  expectClose(g->gammaN, .181898940355e-11, "gammaN");
  EXPECT_FALSE(DecodeGlonassEphemeris(std::span(payload).first(payload.size() - 1)));
  EXPECT_FALSE(DecodeKeplerEphemeris(payload));
  EXPECT_FALSE(DecodeGlonassEphemeris(firstPayload("pyrtcm_NTRIP-USCL00CHL0.log", 1019)));
}

// Written field by field from the standard's table: the sign-magnitude fields
// with their sign set, the extremes of the times and the date.
TEST(Ephemeris, GlonassFieldsAreSignAndMagnitude) {
  testsupport::BitWriter w;
  w.Put(1020, 12);
  w.Put(24, 6);  // slot
  w.Put(13, 5);  // channel +6
  w.Put(0, 1 + 1 + 2);
  w.Put(23, 5);  // tk hours
  w.Put(59, 6);  // minutes
  w.Put(1, 1);   // and 30 s
  w.Put(1, 1);   // Bn: unhealthy
  w.Put(0, 1);
  w.Put(95, 7);  // tb: 23:45
  const std::int64_t vel[] = {-(1 << 23) + 1, 1 << 20, -1}, pos[] = {-(1 << 26) + 1, 1 << 11, -1}, acc[] = {-15, 1, 0};
  for (int axis = 0; axis < 3; ++axis) {
    w.PutSignMagnitude(vel[axis], 24);
    w.PutSignMagnitude(pos[axis], 27);
    w.PutSignMagnitude(acc[axis], 5);
  }
  w.Put(0, 1);
  w.PutSignMagnitude(-1, 11);  // γn
  w.Put(0, 3);
  w.PutSignMagnitude(-(1 << 21) + 1, 22);  // τn
  w.Put(0, 5);
  w.Put(31, 5);  // En
  w.Put(0, 5);
  w.Put(1461, 11);  // NT
  w.Put(0, 2);
  w.Put(1, 1);  // additional data
  w.Put(0, 11 + 32);
  w.Put(8, 5);  // N4: 2024-2027
  w.Put(0, 22 + 8);
  ASSERT_EQ(w.Used(), 360u);
  const Bytes payload = w.Take();
  const auto g = DecodeGlonassEphemeris(payload);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->slot, 24);
  EXPECT_EQ(g->frequency, 6);
  EXPECT_TRUE(g->unhealthy);
  EXPECT_EQ(g->tk, 23 * 3600 + 59 * 60 + 30);
  EXPECT_EQ(g->tb, 95 * 900);
  EXPECT_DOUBLE_EQ(g->velocity[0], -std::ldexp((1 << 23) - 1, -20) * 1e3);
  EXPECT_DOUBLE_EQ(g->velocity[1], 1e3);
  EXPECT_DOUBLE_EQ(g->velocity[2], -std::ldexp(1, -20) * 1e3);
  EXPECT_DOUBLE_EQ(g->position[0], -std::ldexp((1 << 26) - 1, -11) * 1e3);
  EXPECT_DOUBLE_EQ(g->position[1], 1e3);
  EXPECT_DOUBLE_EQ(g->position[2], -std::ldexp(1, -11) * 1e3);
  EXPECT_DOUBLE_EQ(g->acceleration[0], -std::ldexp(15, -30) * 1e3);
  EXPECT_DOUBLE_EQ(g->acceleration[1], std::ldexp(1, -30) * 1e3);
  EXPECT_DOUBLE_EQ(g->gammaN, -std::ldexp(1, -40));
  EXPECT_DOUBLE_EQ(g->tauN, -std::ldexp((1 << 21) - 1, -30));
  EXPECT_EQ(g->age, 31);
  EXPECT_TRUE(g->hasDate);
  EXPECT_EQ(g->nt, 1461);
  EXPECT_EQ(g->n4, 8);
}

// Each message's widths add up to its length in the standard: one field too
// wide or narrow anywhere moves every later one, and the last fields (health,
// BGD, TGD) are read from the right bits only if the total is right.
TEST(Ephemeris, EachMessageEndsWhereTheStandardSaysAndKeepsItsLastFields) {
  struct Case {
    int number;
    std::vector<std::pair<std::uint64_t, int>> tail;  // the last fields, in order
    int bits;                                         // the whole message
    int health;
  };
  // Value 0 up to the tail: the tail's fields carry the health.
  const Case cases[] = {
      {1019, {{0b101010, 6}, {0, 1 + 1}}, 488, 0b101010},
      {1044, {{0b110011, 6}, {0, 8 + 10 + 1}}, 485, 0b110011},
      {1045, {{0b101, 3}, {0, 7}}, 496, 0b101},
      {1046, {{0b011, 3}, {0b110, 3}, {0, 2}}, 504, 0b011110},
      {1042, {{1, 1}}, 511, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    int tailBits = 0;
    for (const auto& [v, n] : c.tail) tailBits += n;
    testsupport::BitWriter w;
    w.Put(static_cast<std::uint64_t>(c.number), 12);
    w.Put(0, c.bits - 12 - tailBits);
    for (const auto& [v, n] : c.tail) w.Put(v, n);
    const Bytes payload = w.Take();
    const auto k = DecodeKeplerEphemeris(payload);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->health, c.health);
    // A byte short of the message: refused, not read as zeros.
    testsupport::BitWriter cut;
    cut.Put(static_cast<std::uint64_t>(c.number), 12);
    cut.Put(0, c.bits - 12 - 8);
    EXPECT_FALSE(DecodeKeplerEphemeris(cut.Take()));
  }
}

}  // namespace
}  // namespace rtcm
