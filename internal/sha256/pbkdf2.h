// Keyed and stretched SHA-256: HMAC (RFC 2104) and PBKDF2-HMAC-SHA256
// (RFC 8018), so that the caster's user files keep salted, slow-to-guess
// hashes and never a password.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "internal/sha256/sha256.h"

namespace sha256 {

Digest HMAC(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Fills `out` with the key PBKDF2 derives from password and salt.
void PBKDF2(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t iterations,
            std::span<std::uint8_t> out);

// Equal contents, in a time that depends on the lengths only: a refused
// password must not tell how much of its hash matched.
bool EqualInConstantTime(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace sha256
