/*
 * Implements the slow path of the frame parser: a state machine that finds a preamble, takes the
 * length, collects the payload and checks three CRC bytes. The buffer gathers header and payload
 * together for the CRC, while the payload is also kept apart for the message number. A valid frame
 * is moved to lastFrame by a swap, and after success, CRC failure or a zero length the search for
 * a preamble starts afresh.
 */
#include "internal/rtcm/parser.h"

#include "internal/rtcm/crc24q.h"
#include "internal/text/format.h"

namespace rtcm {

namespace {
constexpr std::size_t headerSize = 3;
constexpr std::size_t crcSize = 3;
}  // namespace

Parser::Parser(CRC crc) : crcOf(crc) {
  // The largest frame fits from the start, so no byte of a running stream
  // ever reallocates.
  buffer.reserve(headerSize + maxPayload + crcSize);
  // The same capacity as buffer, because the two trade storage with each valid frame.
  lastFrame.reserve(headerSize + maxPayload + crcSize);
  payload.reserve(maxPayload);
}

void Parser::resetFrame() {
  buffer.clear();
  payload.clear();
  expectedSize = 0;
}

bool Parser::validateCRC() const {
  std::uint32_t received = static_cast<std::uint32_t>(crcBytes[0]) << 16 |
                           static_cast<std::uint32_t>(crcBytes[1]) << 8 | crcBytes[2];
  // At this point buffer holds header and payload only, which is just what the CRC covers.
  return crcOf(buffer) == received;
}

int parseMessageType(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return -1;
  return payload[0] * 16 + (payload[1] >> 4);
}

FeedResult Parser::feedState(std::uint8_t b) {
  switch (state) {
    case statePreamble:
      if (b == rtcmPreamble) {
        resetFrame();
        buffer.push_back(b);
        state = stateHeader1;
      }
      return {};
    case stateHeader1:
      buffer.push_back(b);
      state = stateHeader2;
      return {};
    case stateHeader2: {
      // Only the low two bits of the first length byte count: 0x01 0x2C and 0xFD 0x2C both give
      // 300.
      int n = (buffer[1] & 0x03) * 256 + b;
      if (n == 0) {
        resetFrame();
        state = statePreamble;
        return {false, 0, errs::Error::New(text::Sprintf("invalid rtcm payload length %d", n))};
      }
      buffer.push_back(b);
      payload.clear();
      expectedSize = n;
      state = statePayload;
      return {};
    }
    case statePayload:
      payload.push_back(b);
      buffer.push_back(b);
      if (static_cast<int>(payload.size()) == expectedSize) state = stateCRC1;
      return {};
    case stateCRC1:
      crcBytes[0] = b;
      state = stateCRC2;
      return {};
    case stateCRC2:
      crcBytes[1] = b;
      state = stateCRC3;
      return {};
    case stateCRC3: {
      crcBytes[2] = b;
      // Hunting resumes after the CRC even when it fails: the dropped frame's
      // bytes are not searched again for a preamble.
      bool ok = validateCRC();
      int number = 0;
      if (ok) {
        number = parseMessageType(payload);
        // Appended only after the check, since the CRC is computed over the buffer without it.
        buffer.insert(buffer.end(), crcBytes, crcBytes + crcSize);
        buffer.swap(lastFrame);
      }
      resetFrame();
      state = statePreamble;
      return {ok, number, {}};
    }
  }
  resetFrame();
  state = statePreamble;
  return {};
}

}  // namespace rtcm
