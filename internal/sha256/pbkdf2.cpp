/*
 * Computes HMAC-SHA256 over a streaming hasher and builds PBKDF2 on it, beside a byte comparison
 * without early exit. A key is absorbed once into two hasher states, and each message runs on
 * copies of them. PBKDF2 feeds each result back in as the next message and XORs the results into
 * one output block.
 */
#include "internal/sha256/pbkdf2.h"

#include <algorithm>
#include <array>

namespace sha256 {

namespace {

constexpr std::size_t kBlock = 64;

// The inner and outer hashers of one key, set up once: PBKDF2 runs HMAC
// many times with the same key.
struct keyed {
  explicit keyed(std::span<const std::uint8_t> key) {
    std::array<std::uint8_t, kBlock> k{};
    // A 64-byte key is used as it stands; a 65-byte one is replaced by its 32-byte digest. The
    // rest of k stays zero.
    if (key.size() > kBlock) {
      Hasher h;
      h.Update(key);
      const Digest d = h.Final();
      std::copy(d.begin(), d.end(), k.begin());
    } else {
      std::copy(key.begin(), key.end(), k.begin());
    }
    std::array<std::uint8_t, kBlock> pad{};
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
    inner.Update(pad);
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
    outer.Update(pad);
  }
  Digest Of(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {}) const {
    // Final resets a hasher, so it runs on copies and the stored states keep the padded key for
    // the next call.
    Hasher in = inner;
    in.Update(a);
    in.Update(b);
    const Digest d = in.Final();
    Hasher out = outer;
    out.Update(d);
    return out.Final();
  }
  Hasher inner, outer;
};

}  // namespace

Digest HMAC(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) { return keyed(key).Of(message); }

void PBKDF2(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t iterations,
            std::span<std::uint8_t> out) {
  const keyed prf({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
  for (std::uint32_t block = 1, at = 0; at < out.size(); ++block) {
    // Block numbers start at 1 and are big-endian: block 1 appends 00 00 00 01 to the salt. For 40
    // output bytes, block 1 gives 32 and block 2 its first 8.
    const std::array<std::uint8_t, 4> index{static_cast<std::uint8_t>(block >> 24),
                                            static_cast<std::uint8_t>(block >> 16),
                                            static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
    Digest u = prf.Of(salt, index);
    Digest t = u;
    for (std::uint32_t i = 1; i < iterations; ++i) {
      u = prf.Of(u);
      for (std::size_t j = 0; j < t.size(); ++j) t[j] ^= u[j];
    }
    const std::size_t n = std::min<std::size_t>(t.size(), out.size() - at);
    std::copy_n(t.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
    at += static_cast<std::uint32_t>(n);
  }
}

bool EqualInConstantTime(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  // Differing bits accumulate, and no later byte can clear them: 0x63 against 0x64 leaves 0x07.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

}  // namespace sha256
