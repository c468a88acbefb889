/*
 * Builds ALS packets and RTCM 3 messages for tests and picks RTCM 3 frames out of captures.
 * BitWriter packs a payload's fields, and RTCMFrame adds the header and CRC. InsertAfterRTCMFrames
 * and RTCMPayloads accept a frame by the same test, a 0xD3 byte, a length that fits and a matching
 * CRC, but the first keeps the bytes in between and the second drops them.
 */
#include "internal/testsupport/wire.h"

#include <fstream>
#include <iterator>

#include "internal/rtcm/crc24q.h"

namespace testsupport {

Bytes ALSPacket(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload) {
  Bytes p;
  p.reserve(payload.size() + 8);
  for (std::uint8_t b :
       {std::uint8_t{0xF1}, std::uint8_t{0xD9}, group, sub, static_cast<std::uint8_t>(payload.size() & 0xFF),
        static_cast<std::uint8_t>(payload.size() >> 8)}) {
    p.push_back(b);
  }
  for (std::uint8_t b : payload) p.push_back(b);
  std::uint8_t a = 0, b = 0;
  // Starts at 2 to leave out the sync bytes; both sums wrap at 256. Group 06, sub 01 and no
  // payload sum over 06 01 00 00: a ends at 07 and b, adding 06, 07, 07, 07, at 1B.
  for (std::size_t i = 2; i < p.size(); ++i) {
    a = static_cast<std::uint8_t>(a + p[i]);
    b = static_cast<std::uint8_t>(b + a);
  }
  p.push_back(a);
  p.push_back(b);
  return p;
}

Bytes ALSPacket(std::uint8_t group, std::uint8_t sub, std::initializer_list<std::uint8_t> payload) {
  return ALSPacket(group, sub, std::span<const std::uint8_t>(payload.begin(), payload.size()));
}

Bytes RTCMFrame(std::span<const std::uint8_t> payload, std::uint8_t reserved) {
  Bytes out;
  out.reserve(payload.size() + 6);
  out.push_back(0xD3);
  // The length has ten bits, its top two sharing this byte with the reserved bits: 300 bytes give
  // 01 2C. A payload over 1023 bytes would spill into the reserved bits.
  out.push_back(static_cast<std::uint8_t>((reserved & 0xFC) | (payload.size() >> 8)));
  out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  for (std::uint8_t b : payload) out.push_back(b);
  // Taken while `out` holds just the header and payload, which is what the CRC covers.
  const std::uint32_t crc = rtcm::crc24q(out);
  out.push_back(static_cast<std::uint8_t>(crc >> 16));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(static_cast<std::uint8_t>(crc));
  return out;
}

Bytes RTCMFrame(std::initializer_list<std::uint8_t> payload, std::uint8_t reserved) {
  return RTCMFrame(std::span<const std::uint8_t>(payload.begin(), payload.size()), reserved);
}

Bytes RTCMMessage(int number, std::size_t len) {
  Bytes payload(len, 0);
  // The number fills the first 12 bits: 1005 is 0x3ED, stored as 3E D0. A payload under two bytes
  // has no room for it and stays zero.
  if (len >= 2) {
    payload[0] = static_cast<std::uint8_t>(number >> 4);
    payload[1] = static_cast<std::uint8_t>((number & 0x0F) << 4);
  }
  return RTCMFrame(payload);
}

Bytes InsertAfterRTCMFrames(const Bytes& capture, std::size_t every, const std::function<Bytes(std::size_t)>& insert,
                            std::size_t* inserted) {
  Bytes out;
  out.reserve(capture.size() + capture.size() / 8);
  std::size_t frames = 0, placed = 0, at = 0;
  while (at < capture.size()) {
    const std::size_t left = capture.size() - at;
    std::size_t frame = 0;
    // Six bytes are the smallest frame: three of header, three of CRC.
    if (capture[at] == 0xD3 && left >= 6) {
      const std::size_t len = (capture[at + 1] & 0x03) << 8 | capture[at + 2];
      if (len + 6 <= left) {
        const std::uint32_t crc = rtcm::crc24q(std::span<const std::uint8_t>(capture).subspan(at, len + 3));
        const std::size_t c = at + len + 3;
        if ((static_cast<std::uint32_t>(capture[c]) << 16 | capture[c + 1] << 8 | capture[c + 2]) == crc) {
          frame = len + 6;
        }
      }
    }
    // A byte that starts no good frame is copied alone and the search resumes at the next, so a
    // stray 0xD3 cannot hide a real frame behind it.
    const std::size_t n = frame > 0 ? frame : 1;
    out.insert(out.end(), capture.begin() + static_cast<std::ptrdiff_t>(at),
               capture.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    // `every` must be at least 1, as it divides. With `every` 3 and seven good frames, insert(0)
    // follows the third, insert(1) the sixth, and *inserted becomes 2.
    if (frame > 0 && ++frames % every == 0) {
      const Bytes extra = insert(placed++);
      out.insert(out.end(), extra.begin(), extra.end());
    }
  }
  *inserted = placed;
  return out;
}

Bytes MSMPayload(int number, std::uint32_t epoch, const std::vector<int>& sats, const std::vector<int>& sigs,
                 const std::vector<double>& cn0) {
  const bool msm7 = number % 10 == 7;
  BitWriter w;
  w.Put(static_cast<std::uint64_t>(number), 12);
  w.Put(1, 12);
  w.Put(epoch, 30);
  w.Put(0, 1 + 3 + 7 + 2 + 2 + 1 + 3);
  std::uint64_t satMask = 0;
  // Satellite 1 is the mask's first bit sent, so s must lie in 1 to 64: satellite 5 sets bit 59.
  // Signals work the same way in 32 bits.
  for (int s : sats) satMask |= std::uint64_t{1} << (64 - s);
  std::uint32_t sigMask = 0;
  for (int g : sigs) sigMask |= std::uint32_t{1} << (32 - g);
  w.Put(satMask, 64);
  w.Put(sigMask, 32);
  const std::size_t cells = sats.size() * sigs.size();
  for (std::size_t i = 0; i < cells; ++i) w.Put(1, 1);
  w.Put(0, static_cast<int>(sats.size()) * (msm7 ? 36 : 18));
  // MSM data goes field by field across all cells, not cell by cell. The fields before C/N0 are
  // all zero here, so only their total width matters.
  for (std::size_t i = 0; i < cells; ++i) w.Put(0, msm7 ? 20 + 24 + 10 + 1 : 15 + 22 + 4 + 1);
  for (std::size_t i = 0; i < cells; ++i) {
    const double v = i < cn0.size() ? cn0[i] : 0;
    // MSM7 counts sixteenths of a dB-Hz and MSM4 whole ones, rounded: 45.3 becomes 725 or 45.
    // Cells past the end of `cn0` get 0.
    w.Put(static_cast<std::uint64_t>(v * (msm7 ? 16 : 1) + 0.5), msm7 ? 10 : 6);
  }
  if (msm7) {
    for (std::size_t i = 0; i < cells; ++i) w.Put(0, 15);
  }
  return w.Take();
}

Bytes LegacyObservationPayload(int number, std::uint32_t time) {
  BitWriter w;
  w.Put(static_cast<std::uint64_t>(number), 12);
  w.Put(1, 12);
  const bool glonass = number >= 1009;
  w.Put(time, glonass ? 27 : 30);
  w.Put(0, 1 + 5 + 1 + 3);  // synchronous flag, satellites, smoothing
  return w.Take();
}

std::vector<Bytes> RTCMPayloads(const Bytes& capture) {
  std::vector<Bytes> out;
  // The bound also keeps the length bytes readable before the sync byte is checked.
  for (std::size_t i = 0; i + 6 <= capture.size();) {
    const std::size_t len = (capture[i + 1] & 3u) << 8 | capture[i + 2];
    if (capture[i] != 0xD3 || i + 6 + len > capture.size()) {
      ++i;
      continue;
    }
    const auto frame = std::span(capture).subspan(i, len + 6);
    const std::uint32_t crc = std::uint32_t{frame[len + 3]} << 16 | std::uint32_t{frame[len + 4]} << 8 | frame[len + 5];
    if (rtcm::crc24q(frame.first(len + 3)) != crc) {
      ++i;
      continue;
    }
    out.emplace_back(frame.begin() + 3, frame.begin() + 3 + static_cast<std::ptrdiff_t>(len));
    // Skips the whole frame, so a 0xD3 inside a good payload is not tried as a start.
    i += len + 6;
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadText(path);
  // Converting to uint8_t wraps modulo 256, so bytes from 0x80 up survive even where char is
  // signed.
  return Bytes(text.begin(), text.end());
}

}  // namespace testsupport
