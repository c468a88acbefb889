// The value of one hex digit, for every reader of hex text (command files,
// NMEA checksums, command-line payloads).
#pragma once

namespace text {

// 0..15, or -1 when c is no hex digit; either case.
constexpr int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace text
