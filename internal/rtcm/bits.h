// The big-endian bit-field reader that every RTCM 3 message decoder shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rtcm {

// Fields most significant bit first, as RTCM 3 packs them. Reading past the
// end sets Short() and yields zeros, so a decoder reads every field and
// checks once.
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint64_t U(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      const std::size_t byte = pos_ >> 3;
      if (byte >= data_.size()) {
        short_ = true;
        return 0;
      }
      v = v << 1 | ((data_[byte] >> (7 - (pos_ & 7))) & 1u);
      ++pos_;
    }
    return v;
  }

  // Two's complement of n bits.
  std::int64_t S(int n) {
    const std::uint64_t v = U(n);
    if (n < 64 && (v >> (n - 1)) & 1) return static_cast<std::int64_t>(v) - (std::int64_t{1} << n);
    return static_cast<std::int64_t>(v);
  }

  // Sign and magnitude of n bits (GLONASS's fields).
  std::int64_t M(int n) {
    const std::uint64_t v = U(n);
    const auto magnitude = static_cast<std::int64_t>(v & ((std::uint64_t{1} << (n - 1)) - 1));
    return (v >> (n - 1)) & 1 ? -magnitude : magnitude;
  }

  // A counted string: an 8-bit count, then that many 8-bit characters.
  std::string Text() {
    std::string s;
    Text(s);
    return s;
  }
  // The same into s, whose buffer is reused: no allocation once it is large
  // enough.
  void Text(std::string& s) {
    const auto n = static_cast<int>(U(8));
    s.clear();
    for (int i = 0; i < n && !short_; ++i) s.push_back(static_cast<char>(U(8)));
  }

  bool Short() const { return short_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool short_ = false;
};

}  // namespace rtcm
