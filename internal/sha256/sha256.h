// SHA-256 of a byte stream, so that a report can name the exact command file
// a batch sent. Fed in pieces of any size; the digest is the same as of the
// whole at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sha256 {

using Digest = std::array<std::uint8_t, 32>;

class Hasher {
 public:
  Hasher();
  void Update(std::span<const std::uint8_t> bytes);
  void Update(std::string_view bytes);
  // The digest of everything fed; the hasher starts over afterwards.
  Digest Final();

 private:
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> h_{};
  std::array<std::uint8_t, 64> buf_{};
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;  // bytes fed
};

// Lower-case hex, 64 characters.
std::string Hex(const Digest& d);

// The hex digest of `bytes`.
std::string Of(std::string_view bytes);

}  // namespace sha256
