/*
 * Drives the reader a byte at a time and compares what it reports with a compact text log.
 * sentence builds input with a correct checksum, and feed runs a byte string through a fresh
 * reader and records each result with its offset. The cases cover line ends, noise, damage and the
 * length limit; a second test checks the address field.
 */
#include "internal/nmea/reader.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace nmea {
namespace {

// "$body*hh" with the right checksum.
std::string sentence(const std::string& body) {
  std::uint8_t sum = 0;
  for (char c : body) sum ^= static_cast<std::uint8_t>(c);
  char digits[3];
  // Padded to two digits, because the reader takes exactly two characters after the star.
  std::snprintf(digits, sizeof digits, "%02X", sum);
  return "$" + body + "*" + digits;
}

// What the reader reports, in order: "S<offset>:<sentence>" for a sentence,
// "F<offset>" for a checksum failure, "L<offset>" for a line-end byte.
std::string feed(const std::string& bytes) {
  Reader r;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    switch (r.Feed(static_cast<std::uint8_t>(bytes[i]), i)) {
      case Reader::Result::kNone:
        break;
      case Reader::Result::kSentence:
        // Appended piece by piece: MinGW's GCC 12 warns falsely (-Wrestrict)
        // on a literal + std::to_string(...).
        out += 'S';
        out += std::to_string(r.SentenceOffset());
        out += ':';
        out += r.Sentence();
        out += ' ';
        break;
      case Reader::Result::kChecksumFailure:
        out += 'F';
        out += std::to_string(r.SentenceOffset());
        out += ' ';
        break;
      case Reader::Result::kLineEnd:
        out += 'L';
        // The byte's own offset, since SentenceOffset() still names the "$" of the sentence before
        // it.
        out += std::to_string(i);
        out += ' ';
        break;
    }
  }
  return out;
}

TEST(Reader, FindsSentencesTheirLineEndsAndDamage) {
  const std::string gga = sentence("GPGGA,1");  // 11 bytes
  // "$", "GPTXT,", the filler, "*" and two digits: 1 + 6 + 110 + 1 + 2 = 120 bytes.
  const std::string longest = sentence("GPTXT," + std::string(Reader::kMaxSentence - 10, 'x'));
  ASSERT_EQ(longest.size(), static_cast<std::size_t>(Reader::kMaxSentence));
  std::string damaged = gga;
  // The digits stay those of the intact body, so the XOR no longer matches.
  damaged[3] = 'X';
  const struct {
    const char* name;
    std::string bytes, want;
  } cases[] = {
      {"CR LF", gga + "\r\n", "S0:" + gga + " L11 L12 "},
      {"lone LF", gga + "\n", "S0:" + gga + " L11 "},
      {"lone CR", gga + "\r", "S0:" + gga + " L11 "},
      {"noise before", "ab\x01" + gga, "S3:" + gga + " "},
      {"two in a row", gga + gga, "S0:" + gga + " S11:" + gga + " "},
      {"a second LF is not the line end", gga + "\n\n", "S0:" + gga + " L11 "},
      {"bad checksum", damaged + "\r\n", "F0 "},
      {"a $ restarts the candidate", "$GPG" + gga, "S4:" + gga + " "},
      {"control byte inside", "$GP\x01GA,1*00" + gga, "S11:" + gga + " "},
      {"no checksum digits", "$GPGGA,1*Z1\r\n", ""},
      {"too short for an address", sentence("G"), ""},
      {"longest allowed", longest, "S0:" + longest + " "},
      {"one byte too long", sentence("GPTXT," + std::string(Reader::kMaxSentence - 9, 'x')), ""},
  };
  // An empty want means that noise is passed over without a report, unlike a checksum failure.
  for (const auto& c : cases) EXPECT_EQ(feed(c.bytes), c.want) << c.name;
}

TEST(Reader, AddressIsTheFirstField) {
  Reader r;
  // The second sentence has no comma, so its address ends at the star.
  const std::string s = sentence("GNRMC,123519,A") + sentence("PUBX");
  std::string seen;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (r.Feed(static_cast<std::uint8_t>(s[i]), i) == Reader::Result::kSentence) seen += std::string(r.Address()) + " ";
  }
  EXPECT_EQ(seen, "GNRMC PUBX ");
}

}  // namespace
}  // namespace nmea
