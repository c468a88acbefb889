// monitor's counting fed the same bytes in chunks of any sizes, read at any
// times, shows the counts that scan finds in the whole: bytes, bytes outside
// frames, checksum failures, and the counts of each RTCM type, ALS packet
// and NMEA sentence; and everything but the rates and times is what a
// monitor fed the whole at once shows.
//
// Input: a byte N, then N % 16 + 1 bytes that cut the rest into chunks (of
// the byte plus one) and step the clock (by the byte times 13 ms), in turn.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/monitor/stats.h"
#include "internal/scan/analyzer.h"
#include "internal/testsupport/check.h"

namespace {

using testsupport::Check;
using Time = monitor::MonitorStats::Time;

// The view without what depends on when the bytes came.
nlohmann::json counts(nlohmann::json j) {
  j.erase("seconds");
  j.erase("wrong_baud_hint");
  for (auto& e : j["rtcm"]) {
    e.erase("rate_per_s");
    e.erase("seconds_since_last");
  }
  return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t steps = std::min<std::size_t>(data[0] % 16 + 1, size - 1);
  const std::span<const std::uint8_t> plan(data + 1, steps);
  const std::span<const std::uint8_t> in(data + 1 + steps, size - 1 - steps);

  const Time start{std::chrono::seconds(1000)};
  Time now = start;
  monitor::MonitorStats chunked(start);
  for (std::size_t at = 0, i = 0; at < in.size(); ++i) {
    const std::uint8_t p = plan.empty() ? 0 : plan[i % plan.size()];
    const std::size_t n = std::min<std::size_t>(p + 1u, in.size() - at);
    now += std::chrono::milliseconds(13 * p);
    chunked.Feed(in.subspan(at, n), now);
    at += n;
  }
  monitor::MonitorStats whole(start);
  whole.Feed(in, start);

  const nlohmann::json j = chunked.JSON(now);
  Check(counts(j).dump() == counts(whole.JSON(start)).dump());

  scan::Analyzer scanned;
  scanned.Feed(in);
  const scan::Summary& s = scanned.Result();
  Check(j["bytes"] == s.bytes && j["outside_bytes"] == s.OutsideBytes());
  Check(j["checksum_failures"]["als"] == s.alsChecksumFailures && j["checksum_failures"]["rtcm"] == s.rtcmCRCFailures &&
        j["checksum_failures"]["nmea"] == s.nmeaChecksumFailures);
  std::size_t types = 0;
  for (const auto& e : j["rtcm"]) {
    const int type = e["type"];
    Check(type >= 0 && type < 4096 && e["count"] == s.rtcmTypes[static_cast<std::size_t>(type)].count);
  }
  for (const scan::TypeStats& t : s.rtcmTypes) types += t.count > 0 ? 1 : 0;
  Check(j["rtcm"].size() == types);
  Check(j["als"].size() == s.alsTypes.size());
  for (const auto& e : j["als"]) {
    const auto id = static_cast<std::uint16_t>(int(e["group"]) << 8 | int(e["sub"]));
    Check(s.alsTypes.count(id) == 1 && e["count"] == s.alsTypes.at(id));
  }
  Check(j["nmea"].size() == s.nmeaTypes.size() + (s.nmeaOtherTypes > 0 ? 1 : 0));
  for (const auto& [addr, n] : s.nmeaTypes) Check(j["nmea"].contains(addr) && j["nmea"][addr] == n);

  // The views render whatever came.
  chunked.Screen(now, "fuzz");
  chunked.Line(now);
  return 0;
}
