/*
 * Runs the GGA parser and maker against tables of sentences and positions. Parsing rows pair a raw
 * sentence with the fields expected from it, or with no quality when it must be refused. Making
 * rows go full circle: the sentence is built, fed byte by byte to the reader, which checks the
 * checksum, and then parsed again. The fix names and their order are checked separately.
 */
#include "internal/nmea/gga.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/nmea/reader.h"

namespace nmea {
namespace {

// What a rover sends, as the reader reports it: the quality read as a fix,
// the age and station where sent, anything else refused.
TEST(GGA, ReadsTheFixOfAnyTalker) {
  const struct {
    std::string sentence;
    // Empty means ParseGGA must return nothing, and the rest of the row is then not compared.
    std::optional<int> quality;
    Fix fix;
    int sats;
    std::optional<double> age;
    std::optional<int> station;
  } cases[] = {
      {"$GNGGA,120000.00,4630.6000,N,00731.2000,E,4,12,0.8,560.000,M,,,1.0,0042*5A", 4, Fix::kFixed, 12, 1.0, 42},
      {"$GPGGA,120000.00,4630.6000,N,00731.2000,E,5,09,0.8,560.000,M,0.000,M,,*4B\r\n", 5, Fix::kFloat, 9, {}, {}},
      {"$GPGGA,120000.00,4630.6000,N,00731.2000,E,1,08,0.8,560.0,M,,,,", 1, Fix::kSingle, 8, {}, {}},
      {"$GLGGA,120000.00,,,,,0,00,,,M,,M,,*00", 0, Fix::kNone, 0, {}, {}},
      {"$GPGGA,1,,,,,2,", 2, Fix::kDGNSS, 0, {}, {}},
      {"$GPGGA,1,,,,,6,", 6, Fix::kNone, 0, {}, {}},  // estimated: nothing measured
      {"$GPGGA,1,,,,,,", {}, Fix::kNone, 0, {}, {}},  // no quality digit
      {"$GPGGA,1,,,,,44,", {}, Fix::kNone, 0, {}, {}},
      {"$GPRMC,120000.00,A,4630.6,N,00731.2,E,0,0,311226,,,R*00", {}, Fix::kNone, 0, {}, {}},
      {"$GPGGA", {}, Fix::kNone, 0, {}, {}},
  };
  for (const auto& c : cases) {
    const std::optional<GGA> g = ParseGGA(c.sentence);
    // Fatal on purpose: if a sentence were accepted against an empty expected quality, the next
    // check would dereference that empty optional.
    ASSERT_EQ(g.has_value(), c.quality.has_value()) << c.sentence;
    if (!g) continue;
    EXPECT_EQ(g->quality, *c.quality) << c.sentence;
    EXPECT_EQ(g->fix, c.fix) << c.sentence;
    EXPECT_EQ(g->satellites, c.sats) << c.sentence;
    EXPECT_EQ(g->ageS, c.age) << c.sentence;
    EXPECT_EQ(g->station, c.station) << c.sentence;
  }
}

TEST(GGA, FixesAreOrderedAndNamed) {
  EXPECT_LT(Fix::kSingle, Fix::kDGNSS);
  EXPECT_LT(Fix::kDGNSS, Fix::kFloat);
  EXPECT_LT(Fix::kFloat, Fix::kFixed);
  for (Fix f : {Fix::kNone, Fix::kSingle, Fix::kDGNSS, Fix::kFloat, Fix::kFixed}) {
    const std::string name = f == Fix::kNone ? "NONE" : std::string(FixName(f));
    EXPECT_EQ(FixNamed(name), f) << name;
  }
  EXPECT_EQ(FixNamed("rtk"), std::nullopt);
}

// The sentence sent for a given position: a checksum the reader accepts,
// hemispheres from the signs, minutes that never print as 60.
TEST(GGA, MakesASentenceForAGivenPosition) {
  // Midnight plus 45,296,780 ms, which is 12 h 34 min 56.78 s, hence 123456.78 in the rows.
  const std::chrono::system_clock::time_point t{std::chrono::milliseconds(1'767'484'800'000 + 45'296'780)};
  const struct {
    double lat, lon, h;
    std::string want;
  } cases[] = {
      {46.51, 7.52, 560, "$GPGGA,123456.78,4630.60000,N,00731.20000,E,1,12,1.0,560.000,M,0.0,M,,*"},
      {-33.5, -70.25, -12.5, "$GPGGA,123456.78,3330.00000,S,07015.00000,W,1,12,1.0,-12.500,M,0.0,M,,*"},
      {10.9999999999, 179.99999999, 0, "$GPGGA,123456.78,1100.00000,N,18000.00000,E,1,12,1.0,0.000,M,0.0,M,,*"},
  };
  // In the last row 0.99999999 degrees is 59.9999994 minutes, which rounds to 60.00000 at five
  // decimals, so it must carry into the degrees: 18000.00000, not 17960.00000.
  for (const auto& c : cases) {
    const std::string s = MakeGGA(c.lat, c.lon, c.h, t);
    EXPECT_EQ(s.substr(0, c.want.size()), c.want) << s;
    EXPECT_TRUE(s.ends_with("\r\n")) << s;
    Reader r;
    bool found = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Latched, because the CR and LF after the checksum digits give other results and would
      // overwrite the match.
      found = found || r.Feed(static_cast<std::uint8_t>(s[i]), i) == Reader::Result::kSentence;
    }
    EXPECT_TRUE(found) << s;
    const std::optional<GGA> g = ParseGGA(s);
    ASSERT_TRUE(g) << s;
    EXPECT_EQ(g->fix, Fix::kSingle);
  }
}

}  // namespace
}  // namespace nmea
