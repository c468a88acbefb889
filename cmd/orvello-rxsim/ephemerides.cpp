/*
 * Turns a recorded RTCM stream into the sky of a simulated station, then works out which
 * satellites that station sees at a given time. ReadEphemerides goes through the recording once
 * and keeps each satellite's first ephemeris twice, as the raw frame and as a decoded orbit, along
 * with a start time and the station's position. ObservedAt only reads that result, so epochs can
 * be asked for in any order. It filters satellites through Observable and takes their signal
 * strength from CN0AtElevation.
 */
#include "cmd/orvello-rxsim/ephemerides.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "internal/rtcm/ephemeris.h"
#include "internal/rtcm/messages.h"
#include "internal/rtcm/parser.h"

namespace rxsim {
namespace {

// 604,800,000 ms. The 64-bit type matters once it is multiplied by a week number: four weeks
// already overflow a signed 32-bit integer.
constexpr std::int64_t kWeekMs = 7LL * 86400000;

// The start belongs to the sector and the end does not, so adjoining sectors never overlap. From
// 350 to 10 takes in 355 and 5 but not 10; equal bounds make an empty sector.
bool inSector(double az, const Obstruction& o) {
  if (o.fromDeg <= o.toDeg) return az >= o.fromDeg && az < o.toDeg;
  return az >= o.fromDeg || az < o.toDeg;  // through north
}

// 'G' has no case of its own: it and any unlisted letter come out as GPS.
rtcm::Constellation constellationOf(char system) {
  switch (system) {
    case 'R':
      return rtcm::Constellation::kGLONASS;
    case 'E':
      return rtcm::Constellation::kGalileo;
    case 'C':
      return rtcm::Constellation::kBeiDou;
    case 'J':
      return rtcm::Constellation::kQZSS;
    default:
      return rtcm::Constellation::kGPS;
  }
}

}  // namespace

bool Observable(double azimuthDeg, double elevationDeg, const std::vector<Obstruction>& obstructions) {
  // Exactly on the horizon is not observed, while a satellite exactly at an obstruction's belowDeg
  // is.
  if (elevationDeg <= 0) return false;
  return std::none_of(obstructions.begin(), obstructions.end(),
                      [&](const Obstruction& o) { return inSector(azimuthDeg, o) && elevationDeg < o.belowDeg; });
}

int CN0AtElevation(double elevationDeg) {
  // At 45 degrees: 18 * 45 / 90 = 9, giving 41. The clamp holds the result within 32 to 50 for any
  // elevation.
  return 32 + static_cast<int>(std::lround(18 * std::clamp(elevationDeg, 0.0, 90.0) / 90));
}

std::pair<Ephemerides, errs::Error> ReadEphemerides(const Bytes& recording) {
  Ephemerides eph;
  rtcm::Parser parser;
  std::set<std::pair<rtcm::Constellation, int>> have;
  std::optional<std::int64_t> firstObsMs, firstToeMs;
  for (std::uint8_t b : recording) {
    const rtcm::FeedResult r = parser.Feed(b);
    if (!r.complete) continue;
    const std::span<const std::uint8_t> frame = parser.LastFrame();
    const std::span<const std::uint8_t> payload = rtcm::FramePayload(frame);
    const int n = r.messageNumber;
    // A header that fails to decode leaves firstObsMs unset, so the next GPS MSM is tried.
    if (n >= 1071 && n <= 1077 && !firstObsMs) {
      if (auto h = rtcm::DecodeMSMHeader(payload)) firstObsMs = static_cast<std::int64_t>(h->epoch);
    }
    if ((n == 1005 || n == 1006) && !eph.stationECEF) {
      if (auto p = rtcm::DecodeStationPosition(payload)) {
        // The decoded coordinates count tenths of a millimetre: 63,781,370,000 becomes 6,378,137
        // m.
        eph.stationECEF = std::array<double, 3>{static_cast<double>(p->x) / 10000, static_cast<double>(p->y) / 10000,
                                                static_cast<double>(p->z) / 10000};
      }
    }
    // Set only when a frame decodes and its satellite is new. Later ephemerides of the same
    // satellite therefore change neither the orbits nor the frames.
    std::optional<std::pair<rtcm::Constellation, int>> key;
    if (n == 1020) {
      if (auto g = rtcm::DecodeGlonassEphemeris(payload); g && !have.count({rtcm::Constellation::kGLONASS, g->slot})) {
        key = std::pair{rtcm::Constellation::kGLONASS, g->slot};
        eph.orbits.Add(*g);
        eph.glonassChannels[g->slot] = g->frequency;
      }
    } else if (n == 1019 || n == 1042 || n == 1044 || n == 1045 || n == 1046) {
      if (auto k = rtcm::DecodeKeplerEphemeris(payload); k && !have.count({k->system, k->prn})) {
        key = std::pair{k->system, k->prn};
        eph.orbits.Add(*k);
        // BeiDou's reference time is shifted onto GPS time first. GLONASS never reaches this
        // branch, so a recording with only GLONASS or QZSS ephemerides needs a GPS observation to
        // start from.
        if (!firstToeMs && k->system != rtcm::Constellation::kQZSS) {
          const double toe = k->toe + (k->system == rtcm::Constellation::kBeiDou ? orbit::kBeiDouOffset : 0);
          firstToeMs = static_cast<std::int64_t>(std::llround(toe * 1000));
        }
      }
    }
    if (!key) continue;
    have.insert(*key);
    // Copied, because the span owns nothing and the result outlives the parser.
    eph.frames.push_back({n, key->first, key->second, Bytes(frame.begin(), frame.end())});
  }
  if (eph.frames.empty()) return {eph, errs::Error::New("no ephemeris frames (1019, 1020, 1042, 1044, 1045, 1046)")};
  // An observation wins over a reference time wherever each stood in the recording. The choice is
  // then rounded up to a second: 1,234 ms becomes 2,000.
  const std::optional<std::int64_t> tow = firstObsMs ? firstObsMs : firstToeMs;
  if (!tow)
    return {eph, errs::Error::New("neither a GPS observation nor a GPS, Galileo or BeiDou ephemeris to start from")};
  // Whole seconds keep the epochs on the times of week a sky is sampled at.
  const std::int64_t start = (*tow + 999) / 1000 * 1000 % kWeekMs;
  // With no week known, week 0 is used and the start is just the time of week.
  eph.startGPSMs = static_cast<std::int64_t>(eph.orbits.Week().value_or(0)) * kWeekMs + start;
  return {std::move(eph), errs::Error()};
}

Observed ObservedAt(const Ephemerides& eph, char system, std::int64_t gpsMs, const Station& st,
                    const std::vector<Obstruction>& obstructions) {
  Observed obs;
  const rtcm::Constellation c = constellationOf(system);
  const orbit::Vec3 at{st.ecef[0], st.ecef[1], st.ecef[2]};
  const orbit::LocalFrame frame(at);
  // The orbits are asked by seconds of the week, so the week number drops out here; fractions of a
  // second stay.
  const double tow = static_cast<double>(gpsMs % kWeekMs) / 1000;
  // QZSS's MSM satellite IDs count from PRN 193.
  const int firstPrn = c == rtcm::Constellation::kQZSS ? 193 : 1;
  // The set puts the satellites in ascending order. The window of 64 is the width of an MSM
  // satellite mask.
  std::set<int> ids;
  eph.orbits.ForEach([&](rtcm::Constellation s, int prn) {
    if (s == c && prn >= firstPrn && prn < firstPrn + 64) ids.insert(prn);
  });
  // Straight-line distance as light travel time, with satellite and station taken at the same
  // instant: 20,000 km is about 66.7 ms.
  auto rangeMs = [&](int prn, double t) -> std::optional<double> {
    const std::optional<orbit::Vec3> p = eph.orbits.Position(c, prn, t);
    if (!p) return std::nullopt;
    return std::hypot(p->x - at.x, p->y - at.y, p->z - at.z) / orbit::kSpeedOfLight * 1000;
  };
  for (int prn : ids) {
    const std::optional<orbit::Direction> d = eph.orbits.Look(c, prn, tow, frame);
    if (!d || !Observable(d->azimuth, d->elevation, obstructions)) continue;
    // The rate is the change in range over the next second, so it is negative while the satellite
    // approaches.
    const std::optional<double> r0 = rangeMs(prn, tow), r1 = rangeMs(prn, tow + 1);
    if (!r0 || !r1) continue;
    // All checks come before the first push, which keeps the four vectors the same length and
    // index. QZSS PRN 195 becomes ID 3; elsewhere the ID equals the PRN.
    obs.sats.push_back(prn - firstPrn + 1);
    obs.rangeMs.push_back(*r0);
    obs.rateMsPerS.push_back(*r1 - *r0);
    obs.cn0.push_back(CN0AtElevation(d->elevation));
  }
  return obs;
}

}  // namespace rxsim
