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
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A well-formed ALS packet: sync, group, sub, little-endian length, payload
// and the two running-sum checksums over everything after the sync.
Bytes AlsPacket(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload = {});
Bytes AlsPacket(std::uint8_t group, std::uint8_t sub, std::initializer_list<std::uint8_t> payload);

// An RTCM 3 frame around payload with a correct CRC-24Q; `reserved` fills the
// six bits before the length (only its high six bits are used).
Bytes RtcmFrame(std::span<const std::uint8_t> payload, std::uint8_t reserved = 0);
Bytes RtcmFrame(std::initializer_list<std::uint8_t> payload, std::uint8_t reserved = 0);

// An RTCM 3 frame of message `number` whose payload is `len` bytes, zero after
// the 12-bit message number.
Bytes RtcmMessage(int number, std::size_t len = 8);

// An MSM4 or MSM7 payload of `number` (1074, 1087, ...) whose epoch field is
// `epoch` as sent, every satellite on every signal, and `cn0` the C/N0 of
// each cell in dB-Hz (0: not measured), satellite by satellite; the other
// observables are zero.
Bytes MsmPayload(int number, std::uint32_t epoch, const std::vector<int>& sats, const std::vector<int>& sigs,
                 const std::vector<double>& cn0);

// A legacy observation payload (1001-1004 with a 30-bit time of week in ms,
// 1009-1012 with a 27-bit GLONASS time of day in ms) without satellites.
Bytes LegacyObservationPayload(int number, std::uint32_t time);

// `capture` with `insert(k)` placed after every `every`th RTCM 3 frame whose
// CRC holds (k = 0, 1, ...); *inserted is how many were placed.
Bytes InsertAfterRtcmFrames(const Bytes& capture, std::size_t every, const std::function<Bytes(std::size_t)>& insert,
                            std::size_t* inserted);

// The parts one after the other.
Bytes Cat(std::initializer_list<Bytes> parts);

// The whole file at path (empty when it cannot be read).
Bytes ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);

}  // namespace testsupport
