/*
 * Cuts a byte stream into ALS, RTCM and NMEA frames and tells a sink of each frame, each damaged
 * frame and the bytes between. Feed appends to a buffer and walks it from a position, and at each
 * possible frame start step picks the parser by the first byte. A parser returns how many bytes it
 * used, or 0 when it needs more, which ends the walk and keeps the tail for the next Feed. Input
 * may therefore be cut anywhere without changing which frames are found.
 */
#include "cmd/orvtool/framesplit.h"

#include <algorithm>

#include "cmd/orvtool/framing.h"
#include "internal/rtcm/crc24q.h"
#include "internal/rtcm/parser.h"
#include "internal/text/hex.h"

namespace orvtool {
namespace {

constexpr std::uint8_t kAlsSync1 = 0xF1;
constexpr std::uint8_t kAlsSync2 = 0xD9;
constexpr std::size_t kAlsOverhead = 8;
constexpr std::size_t kRtcmOverhead = 6;

bool startsFrame(std::uint8_t b) { return b == kAlsSync1 || b == rtcm::rtcmPreamble || b == '$'; }

// Sums garbage runs so the sink hears of them once per run, not per byte.
class garbageRun {
 public:
  explicit garbageRun(FrameSink& s) : sink_(s) {}
  // Leaving Feed reports the run still open, so garbage that spans two calls to Feed is reported
  // in two parts.
  ~garbageRun() { flush(); }
  void add(std::size_t n) { n_ += n; }
  void flush() {
    if (n_ > 0) sink_.OnGarbage(n_);
    n_ = 0;
  }

 private:
  FrameSink& sink_;
  std::size_t n_ = 0;
};

}  // namespace

FrameSplitter::FrameSplitter() { buf_.reserve(kMaxAlsPayload + kAlsOverhead + 4096); }

void FrameSplitter::Feed(std::span<const std::uint8_t> data, FrameSink& sink) {
  buf_.insert(buf_.end(), data.begin(), data.end());
  garbageRun garbage(sink);
  while (pos_ < buf_.size()) {
    if (!startsFrame(buf_[pos_])) {
      // Jumps to the next possible start in one go; the bytes passed over cannot begin a frame.
      const auto end = std::find_if(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.end(), startsFrame);
      const auto n = static_cast<std::size_t>(end - buf_.begin()) - pos_;
      garbage.add(n);
      pos_ += n;
      continue;
    }
    // A sink must hear of garbage before the frame that follows it.
    struct sinkWithGarbage final : FrameSink {
      FrameSink& to;
      garbageRun& g;
      bool rejected = false;
      sinkWithGarbage(FrameSink& t, garbageRun& gr) : to(t), g(gr) {}
      void OnAls(std::uint8_t gr, std::uint8_t s, std::span<const std::uint8_t> p) override {
        g.flush();
        to.OnAls(gr, s, p);
      }
      void OnRtcm(int t, std::span<const std::uint8_t> p) override {
        g.flush();
        to.OnRtcm(t, p);
      }
      void OnNmea(std::string_view a) override {
        g.flush();
        to.OnNmea(a);
      }
      void OnBadFrame(FrameKind k) override {
        g.flush();
        to.OnBadFrame(k);
      }
      void OnGarbage(std::size_t n) override { g.add(n); }
    } s(sink, garbage);
    const std::size_t used = step(s);
    // Zero means undecided, not rejected. Any rejection uses at least one byte, so the loop cannot
    // stall.
    if (used == 0) break;
    pos_ += used;
  }
  // Keep only the undecided tail; it is shorter than the longest frame.
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
}

std::size_t FrameSplitter::step(FrameSink& sink) {
  switch (buf_[pos_]) {
    case kAlsSync1:
      return als(sink);
    case rtcm::rtcmPreamble:
      return rtcm(sink);
    default:
      return nmea(sink);
  }
}

std::size_t FrameSplitter::als(FrameSink& sink) {
  const std::size_t avail = buf_.size() - pos_;
  const std::uint8_t* p = buf_.data() + pos_;
  if (avail < 2) return 0;
  // Only one byte is given up on a rejection, here and in the other parsers, so that a real frame
  // starting inside the rejected bytes is still found.
  if (p[1] != kAlsSync2) {
    sink.OnGarbage(1);
    return 1;
  }
  if (avail < 6) return 0;
  const std::size_t len = p[4] | static_cast<std::size_t>(p[5]) << 8;
  // Checked before waiting for the payload, so a false length cannot hold back the stream for more
  // bytes than a frame may have.
  if (len > kMaxAlsPayload) {
    sink.OnGarbage(1);
    return 1;
  }
  const std::size_t total = len + kAlsOverhead;
  if (avail < total) return 0;
  // The sum covers group, sub, length and payload, but not the two sync bytes. With a payload of 4
  // it runs over 8 bytes of a 12-byte frame.
  const Checksum ck = alsChecksum(std::span<const std::uint8_t>(p + 2, len + 4));
  if (ck.a != p[total - 2] || ck.b != p[total - 1]) {
    sink.OnBadFrame(FrameKind::Als);
    sink.OnGarbage(1);
    return 1;
  }
  sink.OnAls(p[2], p[3], std::span<const std::uint8_t>(p + 6, len));
  return total;
}

std::size_t FrameSplitter::rtcm(FrameSink& sink) {
  const std::size_t avail = buf_.size() - pos_;
  const std::uint8_t* p = buf_.data() + pos_;
  if (avail < 3) return 0;
  // The length has 10 bits, the upper two from the second byte. A payload of 19 makes a frame of
  // 25 bytes, with the CRC over the first 22.
  const std::size_t len = static_cast<std::size_t>(p[1] & 0x03) << 8 | p[2];
  if (len == 0) {
    sink.OnGarbage(1);
    return 1;
  }
  const std::size_t total = len + kRtcmOverhead;
  if (avail < total) return 0;
  const std::uint32_t crc = static_cast<std::uint32_t>(p[total - 3]) << 16 |
                            static_cast<std::uint32_t>(p[total - 2]) << 8 | p[total - 1];
  if (rtcm::crc24q(std::span<const std::uint8_t>(p, len + 3)) != crc) {
    sink.OnBadFrame(FrameKind::Rtcm);
    sink.OnGarbage(1);
    return 1;
  }
  const std::span<const std::uint8_t> payload(p + 3, len);
  sink.OnRtcm(rtcm::parseMessageType(payload), payload);
  return total;
}

std::size_t FrameSplitter::nmea(FrameSink& sink) {
  // Looks no further than the longest sentence, so a '$' without an end is given up once that many
  // bytes are there.
  const std::size_t avail = std::min(buf_.size() - pos_, kMaxNmeaSentence);
  const std::uint8_t* p = buf_.data() + pos_;
  std::uint8_t sum = 0;
  std::size_t i = 1;
  for (; i < avail && p[i] != '*'; ++i) {
    // A second '$' or a byte outside printable ASCII before the '*' shows that this is no
    // sentence.
    if (p[i] < 0x20 || p[i] > 0x7E || p[i] == '$') {
      sink.OnGarbage(1);
      return 1;
    }
    sum ^= p[i];
  }
  // '*', two digits, and a line end ("\r\n", or a bare "\n").
  if (i + 3 >= avail) {
    if (buf_.size() - pos_ < kMaxNmeaSentence) return 0;
    sink.OnGarbage(1);
    return 1;
  }
  const int hi = text::HexDigitValue(p[i + 1]), lo = text::HexDigitValue(p[i + 2]);
  std::size_t end = i + 3;
  if (p[end] == '\r') {
    if (end + 1 >= avail) return buf_.size() - pos_ < kMaxNmeaSentence ? 0 : (sink.OnGarbage(1), 1);
    ++end;
  }
  if (hi < 0 || lo < 0 || p[end] != '\n') {
    sink.OnGarbage(1);
    return 1;
  }
  // Only a well-formed sentence with a wrong sum counts as a bad frame; a wrong shape is plain
  // garbage.
  if (hi * 16 + lo != sum) {
    sink.OnBadFrame(FrameKind::Nmea);
    sink.OnGarbage(1);
    return 1;
  }
  // The address ends at the first comma, or at the '*' if there is none: "$GPGGA,1" gives GPGGA.
  std::size_t comma = 1;
  while (comma < i && p[comma] != ',') ++comma;
  sink.OnNmea(std::string_view(reinterpret_cast<const char*>(p + 1), comma - 1));
  return end + 1;
}

}  // namespace orvtool
