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
    if (n <= 0) return 0;
    const std::size_t end = data_.size() * 8;
    if (pos_ + static_cast<std::size_t>(n) > end) {
      // Past the end: nothing more is read, and every later field is zero.
      short_ = true;
      pos_ = end;
      return 0;
    }
    // Wider than a 64-bit window holds after its skip: in two (a field of
    // more than 64 bits keeps its last 64).
    if (n > 56) {
      const std::uint64_t high = U(n - 32);
      return high << 32 | U(32);
    }
    // The bytes the field spans, a byte at a time: its bits are those after
    // `skip` in them.
    std::size_t byte = pos_ >> 3;
    const int skip = static_cast<int>(pos_ & 7);
    pos_ += static_cast<std::size_t>(n);
    int have = 8 - skip;
    std::uint64_t v = data_[byte++] & (0xFFu >> skip);
    if (have >= n) return v >> (have - n);
    for (; have + 8 <= n; have += 8) v = v << 8 | data_[byte++];
    if (have == n) return v;
    const int more = n - have;
    return v << more | data_[byte] >> (8 - more);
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
