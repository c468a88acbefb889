/*
 * Checks the splitter on small streams built byte by byte from the helpers below, where each
 * frame's offset and size can be worked out by hand. The first test feeds every stream both whole
 * and one byte at a time and expects the same frames and outside bytes. The second looks at what
 * follows the last frame.
 */
#include "internal/scan/framesplit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/wire.h"

namespace scan {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes rtcm(int type, std::size_t size) {
  // The number takes 12 bits: 1005 is 0x3ED, giving 0x3E and 0xD0. These two bytes are written
  // even when size is smaller.
  Bytes payload = {static_cast<std::uint8_t>(type >> 4), static_cast<std::uint8_t>((type & 0x0F) << 4)};
  for (std::size_t i = 2; i < size; ++i) payload.push_back(static_cast<std::uint8_t>(i * 7));
  return testsupport::RTCMFrame(std::span<const std::uint8_t>(payload));
}

Bytes als(std::uint8_t group, std::uint8_t sub, const Bytes& payload) {
  return testsupport::ALSPacket(group, sub, std::span<const std::uint8_t>(payload));
}

// "$body*hh" and the line end.
Bytes nmea(const std::string& body, const char* end = "\r\n") {
  std::uint8_t sum = 0;
  // The checksum is the XOR of the characters between "$" and "*", written below as two hex
  // digits, high half first.
  for (char c : body) sum ^= static_cast<std::uint8_t>(c);
  static const char hex[] = "0123456789ABCDEF";
  return text("$" + body + "*" + hex[sum >> 4] + hex[sum & 15] + end);
}

// Works on its own copy. A sentence needs the mask 0x01: it turns the "S" at index 4 into "R", so
// only the checksum fails, while 0x40 would make a control character, which drops the sentence
// without counting a failure.
Bytes damaged(Bytes b, std::size_t at, std::uint8_t mask = 0x40) {
  b[at] ^= mask;
  return b;
}

// One line per frame: kind, offset and size.
struct log final : FrameSink {
  std::string s;
  void OnFrame(const Frame& f) override {
    // Indexed by the value of FrameKind, so the names must keep its order.
    static const char* const kinds[] = {"als", "rtcm", "nmea"};
    s += std::string(kinds[static_cast<int>(f.kind)]) + " " + std::to_string(f.type) + " @" + std::to_string(f.offset) +
         "+" + std::to_string(f.size) + "\n";
  }
};

TEST(FrameSplitter, FindsEachKindAndCountsTheBytesOutsideWholeOrByteByByte) {
  // The body is "GPTXT," and 110 more characters, 116 in all; "$" and "*hh" bring it to the limit
  // of 120. One more character and the whole line, 123 bytes with its end, lies outside.
  const std::string longest = "GPTXT," + std::string(nmea::Reader::kMaxSentence - 10, 'x');
  struct Case {
    const char* name;
    Bytes in;
    const char* frames;
    std::uint64_t outside, bad;
  };
  const Case cases[] = {
      {"clean mix", testsupport::Cat({als(5, 1, {6, 1}), rtcm(1005, 19), nmea("GPGGA,1,2"), rtcm(1077, 200)}),
       "als 1281 @0+10\nrtcm 1005 @10+25\nnmea -1 @35+13\nrtcm 1077 @50+206\n", 0, 0},
      {"noise between frames", testsupport::Cat({text("xx"), als(10, 2, {}), text("$$\xF1"), nmea("GNRMC", "\n")}),
       "als 2562 @2+8\nnmea -1 @13+9\n", 5, 0},
      {"each line end belongs to its sentence",
       testsupport::Cat({nmea("GPGGA"), nmea("GPRMC", "\n"), nmea("GPGSA", "\r"), nmea("GPGSV", "")}),
       "nmea -1 @0+9\nnmea -1 @11+9\nnmea -1 @21+9\nnmea -1 @31+9\n", 0, 0},
      {"a second line end is not the sentence's", testsupport::Cat({nmea("GPGGA", "\r\n\r\n"), nmea("GPGGA", "\n\n")}),
       "nmea -1 @0+9\nnmea -1 @13+9\n", 3, 0},
      {"bad ALS checksum", testsupport::Cat({damaged(als(6, 1, {1, 2, 3}), 9), rtcm(1006, 21)}), "rtcm 1006 @11+27\n",
       11, 1},
      {"bad CRC", testsupport::Cat({damaged(rtcm(1033, 30), 10), als(5, 0, {6, 2})}), "als 1280 @36+10\n", 36, 1},
      {"bad NMEA checksum", testsupport::Cat({damaged(nmea("GPGSV,1"), 4, 0x01), nmea("GPGSA")}), "nmea -1 @13+9\n", 13,
       1},
      {"zero-length RTCM", testsupport::Cat({Bytes{0xD3, 0x00, 0x00}, nmea("GPGGA")}), "nmea -1 @3+9\n", 3, 0},
      {"sentence with a control character", testsupport::Cat({text("$GP\x01GA*00\r\n"), nmea("GPGGA")}),
       "nmea -1 @11+9\n", 11, 0},
      {"the longest sentence", nmea(longest), "nmea -1 @0+120\n", 0, 0},
      {"one byte longer", nmea(longest + "x"), "", 123, 0},
      {"a sentence inside an ALS payload counts once", als(8, 2, nmea("GPGGA")), "nmea -1 @6+9\nals 2050 @0+19\n", 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log whole, bytes;
    FrameSplitter a, b;
    a.Feed(c.in, &whole);
    // One-byte calls make every frame span several of them, so this fails if any reader state is
    // lost between calls.
    for (std::uint8_t x : c.in) b.Feed(std::span<const std::uint8_t>(&x, 1), &bytes);
    EXPECT_EQ(whole.s, c.frames);
    EXPECT_EQ(bytes.s, c.frames);
    EXPECT_EQ(a.Bytes(), c.in.size());
    EXPECT_EQ(a.Outside(), c.outside);
    EXPECT_EQ(b.Outside(), c.outside);
    EXPECT_EQ(a.BadFrames(), c.bad);
  }
}

TEST(FrameSplitter, SaysWhetherTheBytesAfterTheLastFrameAreAFrameUnderWay) {
  const Bytes f = rtcm(1230, 40);
  const struct {
    const char* name;
    Bytes in;
    bool unfinished;
  } cases[] = {
      {"nothing after", testsupport::Cat({f, f}), true},
      {"an RTCM frame cut short", testsupport::Cat({f, Bytes(f.begin(), f.end() - 1)}), true},
      {"a sentence cut short", testsupport::Cat({f, text("$GPGGA,1")}), true},
      {"noise", testsupport::Cat({f, text("x$GPGGA,1")}), false},
      {"a damaged frame", testsupport::Cat({f, damaged(f, 20)}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSplitter s;
    s.Feed(c.in);
    // A frame here is 46 bytes. Two are expected only for an undamaged input of at least 92, which
    // is the first case; the damaged one is as long but holds one valid frame.
    EXPECT_EQ(s.Frames(), 1u + (c.in.size() >= 2 * f.size() && c.unfinished ? 1u : 0u));
    EXPECT_EQ(s.TailIsUnfinishedFrame(), c.unfinished);
  }
}

}  // namespace
}  // namespace scan
