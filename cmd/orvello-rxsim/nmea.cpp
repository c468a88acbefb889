/*
 * Composes NMEA sentences for a receiver standing still, from a time, a position, a fix and the
 * satellites of a Sky. NMEAEpoch works out the shared texts once (time, date, latitude, longitude,
 * satellite count), then walks the requested types in order and appends their sentences. Each goes
 * through NMEASentence, which adds the framing and checksum. The kSystems table drives the
 * per-constellation sentences and fixes their order.
 */
#include "cmd/orvello-rxsim/nmea.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "internal/text/format.h"

namespace rxsim {
namespace {

// ddmm.mmmmm and the hemisphere letter.
std::string angle(double deg, int degDigits, char pos, char neg) {
  const char hemi = deg < 0 ? neg : pos;
  const double a = std::fabs(deg);
  // Whole 1e-5 minutes first, so that 59.999999 minutes never prints as 60.
  const long long units = std::llround(a * 60 * 100000);
  // For -33.8568 the units are 203140800: 33 whole degrees, and 5140800 left over as 51.40800
  // minutes, printed as 3351.40800,S.
  const long long d = units / (60 * 100000);
  const double m = static_cast<double>(units % (60 * 100000)) / 100000;
  return text::Sprintf("%0*lld%08.5f,%c", degDigits, d, m, hemi);
}

// Satellite numbers in a Sky count from 1 within their system; prnOffset turns them into NMEA's
// numbers, so GLONASS slot 1 goes out as 65.
struct gnssSystem {
  char id;
  const char* talker;
  int nmeaSystem;  // system ID of GSA
  int prnOffset;   // GLONASS slots are numbered from 65
};
constexpr gnssSystem kSystems[] = {{'G', "GP", 1, 0}, {'R', "GL", 2, 64}, {'E', "GA", 3, 0}, {'C', "GB", 4, 0}};

// RMC's mode indicator for a GGA quality.
char rmcMode(int quality) {
  switch (quality) {
    case 2:
      return 'D';
    case 4:
      return 'R';
    case 5:
      return 'F';
    default:
      return 'A';
  }
}

}  // namespace

std::string NMEASentence(std::string_view body) {
  unsigned sum = 0;
  // The cast keeps a byte above 127 from being sign-extended, which would spill the sum past two
  // hex digits.
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  return "$" + std::string(body) + text::Sprintf("*%02X\r\n", sum);
}

std::vector<NMEAOut> NMEAEpoch(const std::vector<std::string>& types, std::int64_t unixMs,
                               const std::array<double, 3>& llh, const Sky& sky, const NMEAFix& fix) {
  using namespace std::chrono;
  // Rounds down, not toward zero, so that msOfDay stays non-negative for times before 1970 too.
  const sys_days day{floor<days>(sys_time<milliseconds>(milliseconds(unixMs)))};
  const year_month_day ymd{day};
  const std::int64_t msOfDay = unixMs - duration_cast<milliseconds>(day.time_since_epoch()).count();
  // Hundredths are cut off, not rounded: 18367890 ms into the day prints as 050607.89, and 999 ms
  // never becomes a hundredth too many.
  const std::string hms = text::Sprintf("%02lld%02lld%02lld.%02lld", static_cast<long long>(msOfDay / 3600000),
                                        static_cast<long long>(msOfDay / 60000 % 60),
                                        static_cast<long long>(msOfDay / 1000 % 60),
                                        static_cast<long long>(msOfDay % 1000 / 10));
  const std::string date = text::Sprintf("%02u%02u%02d", static_cast<unsigned>(ymd.day()),
                                         static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()) % 100);
  const std::string lat = angle(llh[0], 2, 'N', 'S');
  const std::string lon = angle(llh[1], 3, 'E', 'W');
  std::size_t used = 0;
  for (const gnssSystem& s : kSystems) used += sky.Satellites(s.id).size();

  std::vector<NMEAOut> out;
  auto add = [&out](std::string address, const std::string& fields) {
    out.push_back({address, NMEASentence(address + "," + fields)});
  };
  for (const std::string& type : types) {
    if (type == "GGA") {
      // With the age and station filled, the geoid separation (always 0
      // here) is left empty to stay within NMEA's 82 characters.
      const std::string tail = fix.ageS ? text::Sprintf(",,%.1f,%04d", *fix.ageS, fix.station.value_or(0))
                                        : "0.000,M,,";
      // Both forms of tail fill the same four fields (separation, its unit, age, station), so GGA
      // has 15 fields with or without corrections. The count is capped at 99 to keep its two
      // digits.
      add("GNGGA", text::Sprintf("%s,%s,%s,%d,%02zu,0.8,%.3f,M,%s", hms.c_str(), lat.c_str(), lon.c_str(), fix.quality,
                                 std::min<std::size_t>(used, 99), llh[2], tail.c_str()));
    } else if (type == "RMC") {
      add("GNRMC", text::Sprintf("%s,A,%s,%s,0.00,0.00,%s,,,%c", hms.c_str(), lat.c_str(), lon.c_str(), date.c_str(),
                                 rmcMode(fix.quality)));
    } else if (type == "GSA") {
      for (const gnssSystem& s : kSystems) {
        std::string ids;
        const std::vector<int>& sats = sky.Satellites(s.id);
        // GSA has exactly twelve satellite slots: unused ones stay empty but keep their comma, and
        // satellites beyond the twelfth are not listed.
        for (std::size_t i = 0; i < 12; ++i) {
          if (i < sats.size()) ids += std::to_string(sats[i] + s.prnOffset);
          ids += ',';
        }
        add("GNGSA", text::Sprintf("A,3,%s1.5,0.8,1.2,%d", ids.c_str(), s.nmeaSystem));
      }
    } else if (type == "GSV") {
      for (const gnssSystem& s : kSystems) {
        const std::vector<int>& sats = sky.Satellites(s.id);
        // Rounds up: 9 satellites need 3 pages. A system without satellites has 0 pages and so
        // sends no GSV.
        const std::size_t pages = (sats.size() + 3) / 4;
        for (std::size_t page = 0; page < pages; ++page) {
          std::string fields = text::Sprintf("%zu,%zu,%02zu", pages, page + 1, sats.size());
          for (std::size_t i = page * 4; i < sats.size() && i < page * 4 + 4; ++i) {
            // A fixed, plausible place in the sky for each satellite.
            const int id = sats[i];
            // Elevation falls in 5 to 89, azimuth in 0 to 359 and signal in 35 to 50. Satellite 1
            // gets 42, 97 and 48.
            fields += text::Sprintf(",%02d,%02d,%03d,%02d", id + s.prnOffset, 5 + id * 37 % 85, id * 97 % 360,
                                    35 + id * 13 % 16);
          }
          add(std::string(s.talker) + "GSV", fields);
        }
      }
    }
  }
  return out;
}

}  // namespace rxsim
