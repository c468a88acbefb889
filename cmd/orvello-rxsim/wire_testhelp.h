// Test helper, for the simulator's tests only: decoding of what the simulator
// sends, written apart from the code under test (and from the product's own
// ALS and RTCM readers) so that a shared mistake cannot hide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvello-rxsim/packets.h"

namespace rxsim::testwire {

struct Packet {
  int group = 0;
  int sub = 0;
  Bytes payload;
};

// Complete ALS packets from the start of b; a byte that cannot begin a packet
// or a wrong checksum fails the test. *used gets the bytes consumed.
inline std::vector<Packet> Als(const Bytes& b, std::size_t* used = nullptr) {
  std::vector<Packet> out;
  std::size_t i = 0;
  while (i + 8 <= b.size()) {
    if (b[i] != 0xF1 || b[i + 1] != 0xD9) {
      ADD_FAILURE() << "no ALS packet at offset " << i;
      break;
    }
    const std::size_t len = b[i + 4] | (b[i + 5] << 8);
    if (i + 8 + len > b.size()) break;
    unsigned a = 0, c = 0;
    for (std::size_t k = i + 2; k < i + 6 + len; ++k) {
      a = (a + b[k]) & 0xFF;
      c = (c + a) & 0xFF;
    }
    EXPECT_EQ(b[i + 6 + len], a) << "checksum A at offset " << i;
    EXPECT_EQ(b[i + 7 + len], c) << "checksum B at offset " << i;
    out.push_back({b[i + 2], b[i + 3],
                   Bytes(b.begin() + static_cast<std::ptrdiff_t>(i + 6),
                         b.begin() + static_cast<std::ptrdiff_t>(i + 6 + len))});
    i += 8 + len;
  }
  if (used != nullptr) *used = i;
  return out;
}

inline std::uint32_t Crc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0;
  for (std::size_t k = 0; k < n; ++k) {
    crc ^= static_cast<std::uint32_t>(p[k]) << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// Complete RTCM frames from the start of b: the message number of each, or -1
// for a frame whose CRC is wrong.
inline std::vector<int> Rtcm(const Bytes& b, std::size_t* used = nullptr) {
  std::vector<int> out;
  std::size_t i = 0;
  while (i + 3 <= b.size()) {
    if (b[i] != 0xD3) {
      ADD_FAILURE() << "no RTCM frame at offset " << i;
      break;
    }
    const std::size_t len = (b[i + 1] & 3) * 256 + b[i + 2];
    if (i + 6 + len > b.size()) break;
    const std::uint32_t got = (b[i + 3 + len] << 16) | (b[i + 4 + len] << 8) | b[i + 5 + len];
    const bool ok = len >= 2 && Crc(&b[i], 3 + len) == got;
    out.push_back(ok ? b[i + 3] * 16 + (b[i + 4] >> 4) : -1);
    i += 6 + len;
  }
  if (used != nullptr) *used = i;
  return out;
}

// What a mixed stream holds, item by item.
struct Counts {
  std::map<std::string, int> als;   // "05 01"
  std::map<int, int> rtcm;          // CRC-valid frames by message number
  std::map<std::string, int> nmea;  // checksum-valid sentences by address
  int bad = 0;                      // frames or sentences that failed their check
  std::size_t stray = 0;            // bytes outside any frame
};

// Splits ALS packets, RTCM frames and NMEA sentences out of b.
inline Counts Mixed(const Bytes& b) {
  Counts c;
  std::size_t i = 0;
  while (i < b.size()) {
    if (b[i] == 0xF1 && i + 8 <= b.size() && b[i + 1] == 0xD9) {
      const std::size_t len = b[i + 4] | (b[i + 5] << 8);
      if (i + 8 + len > b.size()) break;
      unsigned a = 0, k = 0;
      for (std::size_t j = i + 2; j < i + 6 + len; ++j) {
        a = (a + b[j]) & 0xFF;
        k = (k + a) & 0xFF;
      }
      if (b[i + 6 + len] == a && b[i + 7 + len] == k) {
        char key[8];
        std::snprintf(key, sizeof key, "%02X %02X", b[i + 2], b[i + 3]);
        ++c.als[key];
      } else {
        ++c.bad;
      }
      i += 8 + len;
    } else if (b[i] == 0xD3 && i + 3 <= b.size()) {
      const std::size_t len = (b[i + 1] & 3) * 256 + b[i + 2];
      if (i + 6 + len > b.size()) break;
      const std::uint32_t got = (b[i + 3 + len] << 16) | (b[i + 4 + len] << 8) | b[i + 5 + len];
      if (len >= 2 && Crc(&b[i], 3 + len) == got) {
        ++c.rtcm[b[i + 3] * 16 + (b[i + 4] >> 4)];
      } else {
        ++c.bad;
      }
      i += 6 + len;
    } else if (b[i] == '$') {
      std::size_t end = i;
      while (end + 1 < b.size() && !(b[end] == '\r' && b[end + 1] == '\n')) ++end;
      if (end + 1 >= b.size()) break;
      const std::string s(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(end));
      unsigned sum = 0;
      const std::size_t star = s.rfind('*');
      for (std::size_t j = 1; j < star && star != std::string::npos; ++j) sum ^= static_cast<unsigned char>(s[j]);
      char* hexEnd = nullptr;
      const bool framed = star != std::string::npos && star + 3 == s.size();
      const unsigned long want = framed ? std::strtoul(s.c_str() + star + 1, &hexEnd, 16) : 0;
      if (framed && hexEnd == s.c_str() + s.size() && want == sum) {
        ++c.nmea[s.substr(1, s.find(',') - 1)];
      } else {
        ++c.bad;
      }
      i = end + 2;
    } else {
      ++c.stray;
      ++i;
    }
  }
  return c;
}

// The fields of each GGA sentence in b (the address first, the checksum
// left off), in order.
inline std::vector<std::vector<std::string>> Gga(const Bytes& b) {
  std::vector<std::vector<std::string>> out;
  const std::string s(b.begin(), b.end());
  for (std::size_t i = s.find("$GNGGA,"); i != std::string::npos; i = s.find("$GNGGA,", i + 1)) {
    const std::size_t star = s.find('*', i);
    if (star == std::string::npos) break;
    std::vector<std::string> fields;
    std::size_t from = i + 1;
    while (true) {
      const std::size_t comma = s.find(',', from);
      if (comma == std::string::npos || comma > star) {
        fields.push_back(s.substr(from, star - from));
        break;
      }
      fields.push_back(s.substr(from, comma - from));
      from = comma + 1;
    }
    out.push_back(fields);
  }
  return out;
}

// What a base sends a rover: an RTCM frame of `number` whose payload starts
// as an MSM header does (the number, then the 12-bit station ID), then body.
inline Bytes MSMFrame(int number, int station, Bytes body = Bytes(21, 0x21)) {
  body.insert(body.begin(),
              {static_cast<std::uint8_t>(number >> 4), static_cast<std::uint8_t>((number & 0x0F) << 4 | station >> 8),
               static_cast<std::uint8_t>(station & 0xFF)});
  return RTCMFrame(body);
}

}  // namespace rxsim::testwire
