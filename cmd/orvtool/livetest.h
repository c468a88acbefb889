// Frame builders for the tests of the live commands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "cmd/orvtool/framing.h"
#include "internal/rtcm/crc24q.h"

namespace orvtool::livetest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes als(std::uint8_t group, std::uint8_t sub, Bytes payload) { return frameALS(group, sub, payload); }

// A frame of `size` payload bytes starting with the message number; the
// filler carries no decodable content.
inline Bytes rtcmFrame(int type, std::size_t size) {
  Bytes b = {0xD3, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  b.push_back(static_cast<std::uint8_t>(type >> 4));
  b.push_back(static_cast<std::uint8_t>((type & 0x0F) << 4));
  for (std::size_t i = 2; i < size; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
  const std::uint32_t crc = rtcm::crc24q(b);
  b.push_back(static_cast<std::uint8_t>(crc >> 16));
  b.push_back(static_cast<std::uint8_t>(crc >> 8));
  b.push_back(static_cast<std::uint8_t>(crc));
  return b;
}

// "$body*hh" and the line end.
inline Bytes nmea(const std::string& body, const char* end = "\r\n") {
  std::uint8_t sum = 0;
  for (char c : body) sum ^= static_cast<std::uint8_t>(c);
  static const char hex[] = "0123456789ABCDEF";
  const std::string s = "$" + body + "*" + hex[sum >> 4] + hex[sum & 15] + end;
  return Bytes(s.begin(), s.end());
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes damaged(Bytes b, std::size_t at, std::uint8_t mask = 0x40) {
  b[at] ^= mask;
  return b;
}

}  // namespace orvtool::livetest
