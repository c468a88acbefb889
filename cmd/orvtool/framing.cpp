#include "cmd/orvtool/framing.h"

namespace orvtool {

Checksum alsChecksum(std::span<const std::uint8_t> covered) {
  Checksum c;
  for (std::uint8_t b : covered) {
    c.a = static_cast<std::uint8_t>(c.a + b);
    c.b = static_cast<std::uint8_t>(c.b + c.a);
  }
  return c;
}

std::vector<std::uint8_t> frameALS(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + 8);
  for (std::uint8_t b : {std::uint8_t{0xF1}, std::uint8_t{0xD9}, group, sub,
                         static_cast<std::uint8_t>(payload.size() & 0xFF),
                         static_cast<std::uint8_t>(payload.size() >> 8 & 0xFF)}) {
    out.push_back(b);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  Checksum c = alsChecksum(std::span(out).subspan(2));
  out.push_back(c.a);
  out.push_back(c.b);
  return out;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 0x0F];
  }
  return s;
}

}  // namespace orvtool
