// Cuts a live byte stream into the frames a receiver sends (ALS packets,
// RTCM 3 frames, NMEA sentences) and accounts for every byte, for `baud`:
// unlike the analyser of `scan`, a sentence's line end belongs to it, so a
// speed that shows only whole frames has no byte left over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvtool {

enum class FrameKind { Als, Rtcm, Nmea };

// Receives what the splitter finds, in stream order.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // A checksum-valid ALS packet; payload excludes header and checksum.
  virtual void OnAls(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload) {
    (void)group, (void)sub, (void)payload;
  }
  // A CRC-valid RTCM 3 frame; payload excludes preamble, length and CRC.
  virtual void OnRtcm(int type, std::span<const std::uint8_t> payload) { (void)type, (void)payload; }
  // A checksum-valid sentence from '$' to the checksum digits; address is
  // the field after '$' ("GPGGA").
  virtual void OnNmea(std::string_view address) { (void)address; }
  // A complete frame of this kind whose checksum or CRC does not match.
  virtual void OnBadFrame(FrameKind kind) { (void)kind; }
  // n bytes that belong to no valid frame.
  virtual void OnGarbage(std::size_t n) { (void)n; }
};

// ALS packets longer than this are taken for noise: waiting for the length a
// damaged header claims would hold back every frame behind it.
inline constexpr std::size_t kMaxAlsPayload = 4096;
// The longest sentence accepted, '$' to line feed; the standard allows 82.
inline constexpr std::size_t kMaxNmeaSentence = 128;

// Bytes of a frame that fails its check are searched again, so a frame that
// starts inside a damaged one is still found. Memory is bounded by the
// longest frame; nothing grows with the stream.
class FrameSplitter {
 public:
  FrameSplitter();

  void Feed(std::span<const std::uint8_t> data, FrameSink& sink);

  // Bytes held back because they may still turn into a frame.
  std::size_t Pending() const { return buf_.size() - pos_; }

 private:
  // Decides the frame at pos_: >0 bytes consumed, 0 when more bytes are needed.
  std::size_t step(FrameSink& sink);
  std::size_t als(FrameSink& sink);
  std::size_t rtcm(FrameSink& sink);
  std::size_t nmea(FrameSink& sink);

  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
};

}  // namespace orvtool
