/*
 * Checks the station position decoder against one complete 1005 frame, and the ECEF to geodetic
 * conversion against points computed in the opposite direction. The CRC of the frame is verified
 * before its payload is decoded, so a mistyped byte shows up as a CRC mismatch and not as a
 * decoder fault. The conversion needs no table of outside results, because the inputs of the
 * forward formula are the expected values.
 */
#include "internal/rtcm/messages.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "internal/rtcm/crc24q.h"

namespace rtcm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The example frame of the standard: station 2003 at a known position.
TEST(Messages, StationPositionMatchesTheStandardsExample) {
  const Bytes frame = {0xD3, 0x00, 0x13, 0x3E, 0xD7, 0xD3, 0x02, 0x02, 0x98, 0x0E, 0xDE, 0xEF, 0x34,
                       0xB4, 0xBD, 0x62, 0xAC, 0x09, 0x41, 0x98, 0x6F, 0x33, 0x36, 0x0B, 0x98};
  ASSERT_EQ(crc24q(std::span(frame).first(22)), 0x360B98u);
  auto p = DecodeStationPosition(std::span(frame).subspan(3, 19));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->messageNumber, 1005);
  EXPECT_EQ(p->stationId, 2003);
  EXPECT_EQ(p->x, 11141045999);
  EXPECT_EQ(p->y, -48507297108);
  EXPECT_EQ(p->z, 39755214643);
  EXPECT_FALSE(p->hasHeight);
  // One byte less leaves 144 of the 152 bits the message needs, so the result must be empty rather
  // than a position with a damaged z.
  EXPECT_FALSE(DecodeStationPosition(std::span(frame).subspan(3, 18)));
}

// Points placed with the closed forward formula, then found again.
TEST(Messages, GeodeticCoordinatesOfKnownPoints) {
  constexpr double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f), rad = 3.14159265358979323846 / 180;
  const struct {
    double lat, lon, h;
  } cases[] = {{0, 0, 0},     {45, 45, 1000},     {-33.5, 151.25, 42.1234}, {89.9999, -120, -30},
               {-90, 0, 100}, {60, 179.99, 8848}, {0.0001, -90, 5}};
  for (const auto& c : cases) {
    const double s = std::sin(c.lat * rad), n = a / std::sqrt(1 - e2 * s * s);
    const double x = (n + c.h) * std::cos(c.lat * rad) * std::cos(c.lon * rad);
    const double y = (n + c.h) * std::cos(c.lat * rad) * std::sin(c.lon * rad);
    const double z = (n * (1 - e2) + c.h) * s;
    Geodetic g = ToWGS84(x, y, z);
    EXPECT_NEAR(g.latitude, c.lat, 1e-9) << c.lat << " " << c.lon;
    // At the pole x and y shrink to rounding noise, so the longitude found there means nothing.
    if (std::abs(c.lat) < 90) {
      EXPECT_NEAR(g.longitude, c.lon, 1e-9) << c.lat << " " << c.lon;
    }
    EXPECT_NEAR(g.height, c.h, 1e-5) << c.lat << " " << c.lon;
  }
}

}  // namespace
}  // namespace rtcm
