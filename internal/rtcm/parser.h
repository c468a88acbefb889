// Recognises CRC-valid RTCM 3 frames in a byte stream fed one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/rtcm/crc24q.h"

namespace rtcm {

inline constexpr std::uint8_t rtcmPreamble = 0xD3;
inline constexpr int maxPayload = 1023;

enum parserState : int {
  statePreamble = 0,
  stateHeader1 = 1,
  stateHeader2 = 2,
  statePayload = 3,
  stateCRC1 = 4,
  stateCRC2 = 5,
  stateCRC3 = 6,
};

struct FeedResult {
  bool complete = false;
  int messageNumber = 0;
  errs::Error err;
};

class Parser {
 public:
  using CRC = std::uint32_t (*)(std::span<const std::uint8_t>);

  Parser() : Parser(crc24q) {}
  // crc: how frames are checked; any CRC-24Q routine gives the same frames.
  explicit Parser(CRC crc);

  // Complete is true only on the byte that ends a valid frame; err is set only
  // for a zero payload length. Steady operation does not allocate.
  FeedResult Feed(std::uint8_t b) {
    // Nearly every byte of a running stream is payload that does not end the
    // payload: kept small enough to inline into the caller's byte loop.
    if (state == statePayload && static_cast<int>(payload.size()) + 1 < expectedSize) [[likely]] {
      payload.push_back(b);
      buffer.push_back(b);
      return {};
    }
    return feedState(b);
  }

  parserState State() const { return state; }

  // The whole frame that the last complete Feed reported: preamble, length,
  // payload and CRC. Valid until the next frame completes.
  std::span<const std::uint8_t> LastFrame() const { return lastFrame; }

 private:
  FeedResult feedState(std::uint8_t b);
  void resetFrame();
  bool validateCRC() const;

  parserState state = statePreamble;
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> payload;
  // Swapped with buffer when a frame passes its CRC, so handing out the frame
  // copies nothing.
  std::vector<std::uint8_t> lastFrame;
  int expectedSize = 0;
  std::uint8_t crcBytes[3] = {0, 0, 0};
  CRC crcOf;
};

inline Parser NewParser() { return Parser(); }

// The payload of a whole frame (preamble, two length bytes, payload, three CRC
// bytes), as LastFrame gives it; empty for anything shorter.
inline std::span<const std::uint8_t> FramePayload(std::span<const std::uint8_t> frame) {
  constexpr std::size_t header = 3, crc = 3;
  return frame.size() < header + crc ? std::span<const std::uint8_t>()
                                     : frame.subspan(header, frame.size() - header - crc);
}

// First 12 bits of the payload, or -1 when it holds fewer than 2 bytes.
int parseMessageType(std::span<const std::uint8_t> payload);

}  // namespace rtcm
