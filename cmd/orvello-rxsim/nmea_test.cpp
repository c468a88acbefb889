/*
 * Checks the composed NMEA sentences by taking them apart again. The fields() helper verifies
 * framing, checksum and length on its own, then splits the body, so the tests can compare single
 * fields by index, the address being field 0. One test covers a whole epoch of the four types,
 * another the fields that depend on the fix.
 */
#include "cmd/orvello-rxsim/nmea.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rxsim {
namespace {

// Checks the framing and checksum apart from NMEASentence; returns the fields.
std::vector<std::string> fields(const std::string& s) {
  EXPECT_EQ(s.front(), '$') << s;
  EXPECT_EQ(s.substr(s.size() - 2), "\r\n") << s;
  // The star must be followed by two hex digits, CR and LF, which puts it five characters from the
  // end.
  const std::size_t star = s.rfind('*');
  EXPECT_EQ(star, s.size() - 5) << s;
  unsigned sum = 0;
  for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(s[i]);
  EXPECT_EQ(std::stoul(s.substr(star + 1, 2), nullptr, 16), sum) << s;
  EXPECT_LE(s.size(), 82u) << "longer than NMEA allows: " << s;
  std::vector<std::string> f;
  std::stringstream in(s.substr(1, star - 1));
  for (std::string x; std::getline(in, x, ',');) f.push_back(x);
  // getline gives no last field when the text ends in a comma, so the empty one is added by hand.
  // Without it a GGA without corrections would count 14 fields instead of 15.
  if (s[star - 1] == ',') f.push_back("");
  return f;
}

TEST(Nmea, KnownSentence) {
  EXPECT_EQ(NMEASentence("GPGLL,4916.45,N,12311.12,W,225444,A"), "$GPGLL,4916.45,N,12311.12,W,225444,A*31\r\n");
}

TEST(Nmea, EpochSentencesAreValidAndSayWhereAndWhen) {
  Station st;
  // Nine per constellation make three GSV pages of 4, 4 and 1 satellites, so both full and partly
  // filled pages are seen.
  st.satellites = 9;
  const Sky sky(st, 1);
  const std::array<double, 3> llh = {-33.8568, 151.2153, 42.5};
  // 2026-03-04 05:06:07.89 UTC
  const std::int64_t unixMs = 1772600767890;
  std::vector<NMEAOut> out = NMEAEpoch({"GGA", "RMC", "GSA", "GSV"}, unixMs, llh, sky);
  std::vector<std::string> addresses;
  for (const NMEAOut& o : out) addresses.push_back(o.address);
  EXPECT_EQ(addresses, (std::vector<std::string>{"GNGGA", "GNRMC", "GNGSA", "GNGSA", "GNGSA", "GNGSA", "GPGSV", "GPGSV",
                                                 "GPGSV", "GLGSV", "GLGSV", "GLGSV", "GAGSV", "GAGSV", "GAGSV", "GBGSV",
                                                 "GBGSV", "GBGSV"}));
  std::vector<std::string> gga = fields(out[0].text);
  ASSERT_EQ(gga.size(), 15u) << out[0].text;
  EXPECT_EQ(gga[1], "050607.89");
  EXPECT_EQ(gga[2], "3351.40800");
  EXPECT_EQ(gga[3], "S");
  EXPECT_EQ(gga[4], "15112.91800");
  EXPECT_EQ(gga[5], "E");
  // 9 satellites in each of four systems.
  EXPECT_EQ(gga[7], "36");
  EXPECT_EQ(gga[9], "42.500");
  std::vector<std::string> rmc = fields(out[1].text);
  ASSERT_GE(rmc.size(), 10u);
  EXPECT_EQ(rmc[2], "A");
  EXPECT_EQ(rmc[9], "040326");
  for (std::size_t i = 2; i < 6; ++i) {
    std::vector<std::string> gsa = fields(out[i].text);
    // Address, two mode fields, twelve satellite slots, three dilution values and the system ID.
    ASSERT_EQ(gsa.size(), 19u) << out[i].text;
    EXPECT_EQ(gsa[18], std::to_string(i - 1)) << "system ID";
  }
  // GPS: 9 satellites on pages of 4.
  for (std::size_t i = 6; i < 9; ++i) {
    std::vector<std::string> gsv = fields(out[i].text);
    EXPECT_EQ(gsv[1], "3");
    EXPECT_EQ(gsv[2], std::to_string(i - 5));
    EXPECT_EQ(gsv[3], "09");
    // Four leading fields and four per satellite: 20 on a full page, 8 on the last page with its
    // single satellite.
    EXPECT_EQ(gsv.size(), i < 8 ? 20u : 8u) << out[i].text;
  }
  EXPECT_EQ(std::stoi(fields(out[6].text)[4]), sky.Satellites('G')[0]);
  EXPECT_EQ(std::stoi(fields(out[9].text)[4]), sky.Satellites('R')[0] + 64) << "GLONASS slots from 65";
}

// A rover's fix: GGA's quality, age and station fields, RMC's mode; the
// sentence stays within 82 characters up to 100 km high and an age of 99.9 s.
TEST(Nmea, GgaAndRmcCarryTheFix) {
  const Sky sky(Station{}, 1);
  // Station 0 must print as 0000 and so differ from no station, which leaves the field empty. Ages
  // round to one decimal: 99.94 to 99.9 and 0.26 to 0.3.
  const struct {
    NMEAFix fix;
    const char *quality, *age, *station, *mode;
  } cases[] = {
      {{}, "1", "", "", "A"},
      {{1, 99.94, 4095}, "1", "99.9", "4095", "A"},
      {{5, 1.0, 23}, "5", "1.0", "0023", "F"},
      {{4, 0.26, 0}, "4", "0.3", "0000", "R"},
  };
  for (const auto& c : cases) {
    // A three-digit western longitude and a height just under 100 km make the sentence about as
    // long as it gets; fields() checks the 82 characters.
    std::vector<NMEAOut> out = NMEAEpoch({"GGA", "RMC"}, 1772600767890, {-33.8568, -151.2153, 99999.999}, sky, c.fix);
    ASSERT_EQ(out.size(), 2u);
    std::vector<std::string> gga = fields(out[0].text);
    ASSERT_EQ(gga.size(), 15u) << out[0].text;
    EXPECT_EQ(gga[6], c.quality);
    EXPECT_EQ(gga[13], c.age);
    EXPECT_EQ(gga[14], c.station);
    EXPECT_EQ(gga[11], c.fix.ageS ? "" : "0.000") << "geoid separation";
    EXPECT_EQ(fields(out[1].text).back(), c.mode) << out[1].text;
  }
}

}  // namespace
}  // namespace rxsim
