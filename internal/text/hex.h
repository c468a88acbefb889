// Hex text: the value of one hex digit, for every reader of hex text
// (command files, NMEA checksums, command-line payloads), and bytes written
// as a command file's line spells them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace text {

// 0..15, or -1 when c is no hex digit; either case.
constexpr int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "F1 D9 06 01": upper case, blank-separated.
std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace text
