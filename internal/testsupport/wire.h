// Test support shared by every test binary, fuzz target, benchmark and the
// measurement probe: byte strings as the receiver sends them. Built from the
// layouts, not from the product's format header (internal/als/wire.h) or
// parsers, on purpose: a second opinion on them. (The simulator keeps its own
// builder on purpose: the end-to-end tests need a second opinion.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Fields most significant bit first, as RTCM 3 packs them: the payloads of
// the tests' messages, written field by field from the standard's tables.
class BitWriter {
 public:
  // The low n bits of v; fields wider than 64 bits are zero padding above them.
  void Put(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (i < 64 && (v >> i & 1)) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // v in n bits of two's complement.
  void PutSigned(std::int64_t v, int n) { Put(static_cast<std::uint64_t>(v), n); }
  // v in n bits of sign and magnitude.
  void PutSignMagnitude(std::int64_t v, int n) {
    Put((v < 0 ? std::uint64_t{1} << (n - 1) : 0) | static_cast<std::uint64_t>(v < 0 ? -v : v), n);
  }
  std::size_t Used() const { return used_; }
  Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

// A well-formed ALS packet: sync, group, sub, little-endian length, payload
// and the two running-sum checksums over everything after the sync.
Bytes ALSPacket(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload = {});
Bytes ALSPacket(std::uint8_t group, std::uint8_t sub, std::initializer_list<std::uint8_t> payload);

// An RTCM 3 frame around payload with a correct CRC-24Q; `reserved` fills the
// six bits before the length (only its high six bits are used).
Bytes RTCMFrame(std::span<const std::uint8_t> payload, std::uint8_t reserved = 0);
Bytes RTCMFrame(std::initializer_list<std::uint8_t> payload, std::uint8_t reserved = 0);

// An RTCM 3 frame of message `number` whose payload is `len` bytes, zero after
// the 12-bit message number.
Bytes RTCMMessage(int number, std::size_t len = 8);

// An MSM4 or MSM7 payload of `number` (1074, 1087, ...) whose epoch field is
// `epoch` as sent, every satellite on every signal, and `cn0` the C/N0 of
// each cell in dB-Hz (0: not measured), satellite by satellite; the other
// observables are zero.
Bytes MSMPayload(int number, std::uint32_t epoch, const std::vector<int>& sats, const std::vector<int>& sigs,
                 const std::vector<double>& cn0);

// A legacy observation payload (1001-1004 with a 30-bit time of week in ms,
// 1009-1012 with a 27-bit GLONASS time of day in ms) without satellites.
Bytes LegacyObservationPayload(int number, std::uint32_t time);

// `capture` with `insert(k)` placed after every `every`th RTCM 3 frame whose
// CRC holds (k = 0, 1, ...); *inserted is how many were placed.
Bytes InsertAfterRTCMFrames(const Bytes& capture, std::size_t every, const std::function<Bytes(std::size_t)>& insert,
                            std::size_t* inserted);

// The payload of each RTCM 3 frame in `capture` whose CRC holds, in order
// (a frame that fails is skipped byte by byte).
std::vector<Bytes> RTCMPayloads(const Bytes& capture);

// The parts one after the other.
Bytes Cat(std::initializer_list<Bytes> parts);

// The whole file at path (empty when it cannot be read).
Bytes ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);

}  // namespace testsupport
