// Test helper: frame builders for the tests of the live commands, the shared
// test support's, built from the layouts rather than from the product's framing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "internal/testsupport/wire.h"

namespace orvtool::livetest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes als(std::uint8_t group, std::uint8_t sub, const Bytes& payload) {
  return testsupport::ALSPacket(group, sub, std::span<const std::uint8_t>(payload));
}

// A frame of `size` payload bytes starting with the message number; the
// filler carries no decodable content.
inline Bytes rtcmFrame(int type, std::size_t size) {
  Bytes payload = {static_cast<std::uint8_t>(type >> 4), static_cast<std::uint8_t>((type & 0x0F) << 4)};
  for (std::size_t i = 2; i < size; ++i) payload.push_back(static_cast<std::uint8_t>(i * 7));
  return testsupport::RTCMFrame(std::span<const std::uint8_t>(payload));
}

// "$body*hh" and the line end.
inline Bytes nmea(const std::string& body, const char* end = "\r\n") {
  std::uint8_t sum = 0;
  for (char c : body) sum ^= static_cast<std::uint8_t>(c);
  static const char hex[] = "0123456789ABCDEF";
  const std::string s = "$" + body + "*" + hex[sum >> 4] + hex[sum & 15] + end;
  return Bytes(s.begin(), s.end());
}

// A 1033 frame: antenna, antenna serial, receiver type, firmware and
// receiver serial as given (setup 0), each behind its length byte.
inline Bytes descriptorFrame(int station, const std::string& antenna, const std::string& antennaSerial,
                             const std::string& receiver, const std::string& firmware,
                             const std::string& receiverSerial) {
  Bytes p = {0x40, static_cast<std::uint8_t>(0x90 | ((station >> 8) & 0x0F)), static_cast<std::uint8_t>(station)};
  auto add = [&p](const std::string& t) {
    p.push_back(static_cast<std::uint8_t>(t.size()));
    p.insert(p.end(), t.begin(), t.end());
  };
  add(antenna);
  p.push_back(0);
  add(antennaSerial);
  add(receiver);
  add(firmware);
  add(receiverSerial);
  return testsupport::RTCMFrame(std::span<const std::uint8_t>(p));
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) { return testsupport::Cat(parts); }

inline Bytes damaged(Bytes b, std::size_t at, std::uint8_t mask = 0x40) {
  b[at] ^= mask;
  return b;
}

}  // namespace orvtool::livetest
