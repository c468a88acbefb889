/*
 * Reads GGA sentences into a fix and writes them for a given position. ParseGGA drops the line end
 * and checksum, splits the rest at commas and picks fields by position, with strict number readers
 * that refuse signs and spaces. MakeGGA goes the other way: it formats time, angles and height
 * into a body, then adds the checksum over it.
 */
#include "internal/nmea/gga.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace nmea {

namespace {

// Empty fields are kept, so positions hold: "a,,b" gives three. Even an empty string gives one
// field, so the result has a first element.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = s.find(',', at);
    out.push_back(s.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return out;
    at = comma + 1;
  }
}

// The length limit also prevents overflow: the longest used here, nine digits, fits a 32-bit long.
std::optional<long> digits(std::string_view s, std::size_t max) {
  if (s.empty() || s.size() > max) return std::nullopt;
  long v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Digits are needed before the point but not after it: "12." is 12, while ".5" gives nothing.
std::optional<double> decimal(std::string_view s) {
  const std::size_t point = s.find('.');
  const auto whole = digits(s.substr(0, point), 9);
  if (!whole) return std::nullopt;
  if (point == std::string_view::npos) return static_cast<double>(*whole);
  const std::string_view frac = s.substr(point + 1);
  if (frac.empty()) return static_cast<double>(*whole);
  const auto f = digits(frac, 9);
  if (!f) return std::nullopt;
  // Dividing by the field's length keeps leading zeros: in "3.05" the fraction is 5 over 100.
  return static_cast<double>(*whole) + static_cast<double>(*f) / std::pow(10.0, static_cast<double>(frac.size()));
}

// ddmm.mmmmm (or dddmm.mmmmm) for the degrees given, with the hemisphere.
std::string angle(double deg, int degDigits, char pos, char neg) {
  // Taken before fabs drops the sign. With three degree digits, 7.25 becomes "00715.00000,E".
  const char hemi = deg < 0 ? neg : pos;
  deg = std::fabs(deg);
  long whole = static_cast<long>(deg);
  double minutes = (deg - static_cast<double>(whole)) * 60;
  // Rounded as printed: 59.999995 minutes is a whole degree more.
  if (minutes >= 59.999995) {
    minutes = 0;
    ++whole;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*ld%08.5f,%c", degDigits, whole, minutes, hemi);
  return buf;
}

}  // namespace

Fix FixOfQuality(int quality) {
  switch (quality) {
    case 1:
    case 3:
      return Fix::kSingle;
    case 2:
    case 9:
      return Fix::kDGNSS;
    case 4:
      return Fix::kFixed;
    case 5:
      return Fix::kFloat;
    default:
      return Fix::kNone;
  }
}

std::string_view FixName(Fix f) {
  switch (f) {
    case Fix::kNone:
      return "no fix";
    case Fix::kSingle:
      return "single";
    case Fix::kDGNSS:
      return "DGNSS";
    case Fix::kFloat:
      return "float";
    case Fix::kFixed:
      return "fixed";
  }
  // Reached only by a value outside the enumerators.
  return "no fix";
}

std::optional<Fix> FixNamed(std::string_view name) {
  std::string lower(name);
  // Folds ASCII letters only, so the result does not depend on the locale.
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "none") return Fix::kNone;
  if (lower == "single") return Fix::kSingle;
  if (lower == "dgnss") return Fix::kDGNSS;
  if (lower == "float") return Fix::kFloat;
  if (lower == "fixed") return Fix::kFixed;
  return std::nullopt;
}

std::optional<GGA> ParseGGA(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  if (s.size() < 7 || s[0] != '$') return std::nullopt;
  const std::size_t star = s.rfind('*');
  if (star != std::string_view::npos) s = s.substr(0, star);
  const std::vector<std::string_view> f = fields(s.substr(1));
  // The address: a two-letter talker and GGA.
  if (f[0].size() != 5 || f[0].substr(2) != "GGA" || f.size() < 7) return std::nullopt;
  // Exactly one digit: an empty field or "10" rejects the sentence.
  const auto quality = digits(f[6], 1);
  if (!quality) return std::nullopt;
  GGA g;
  g.quality = static_cast<int>(*quality);
  g.fix = FixOfQuality(g.quality);
  // A missing or malformed count becomes 0, whereas age and station stay unset, so a station sent
  // as "0000" differs from none.
  if (f.size() > 7) g.satellites = static_cast<int>(digits(f[7], 2).value_or(0));
  if (f.size() > 13) g.ageS = decimal(f[13]);
  if (f.size() > 14) {
    if (const auto id = digits(f[14], 4)) g.station = static_cast<int>(*id);
  }
  return g;
}

std::string MakeGGA(double latDeg, double lonDeg, double heightM, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // The remainder of a time before 1970 is negative, so a day is added: -1 ms becomes 86,399,999,
  // the day's last millisecond.
  const long long ofDay = ((ms % 86'400'000) + 86'400'000) % 86'400'000;
  char hms[16];
  // Hundredths are cut, not rounded, so seconds never reach 60: 45,296,789 ms prints as 123456.78.
  std::snprintf(hms, sizeof hms, "%02lld%02lld%02lld.%02lld", ofDay / 3'600'000, ofDay / 60'000 % 60, ofDay / 1000 % 60,
                ofDay % 1000 / 10);
  char height[32];
  std::snprintf(height, sizeof height, "%.3f", heightM);
  const std::string body = "GPGGA," + std::string(hms) + "," + angle(latDeg, 2, 'N', 'S') + "," +
                           angle(lonDeg, 3, 'E', 'W') + ",1,12,1.0," + height + ",M,0.0,M,,";
  unsigned sum = 0;
  // The checksum is the XOR of the characters between "$" and "*", so both are left out of body.
  // It stays within one byte, which two hex digits hold.
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

}  // namespace nmea
