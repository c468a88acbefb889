/*
 * Runs file contents held in memory through CheckContent and compares the complete list of
 * diagnostics, so wording, position and order are all pinned. The cases go from hex and packet
 * faults, through files that convert to UTF-8, to files left unconverted. The last test passes a
 * FileCheck on to ApplyFixes together with the same content it was made from, which the offsets of
 * the edits depend on.
 */
#include "internal/cmdfile/check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/utf16.h"

namespace cmdfile {
namespace {

using testsupport::UTF16;

// Location leaves out a zero column or line, so the prefix itself shows how precise a fault is:
// "f.cmd:" for the whole file, "f.cmd:2:" for a read error, "f.cmd:1:31:" for a byte.
std::vector<std::string> messages(const std::string& content) {
  std::vector<std::string> out;
  for (const Diagnostic& d : CheckContent("f.cmd", content).diagnostics) out.push_back(Location(d) + ": " + d.message);
  return out;
}

// Columns count from 1 and point at a byte's first digit. With single blanks between bytes, byte k
// stands at column 3k + 1: the length field (byte 4) at 13, the checksum of a four-byte payload
// (byte 10) at 31, the first byte after that packet (byte 12) at 37. Other spacing shifts this, as
// in the case with grouped digits, where byte 12 stands at column 30.
TEST(CheckContent, EachFaultIsReportedAtItsByte) {
  const struct {
    std::string content;
    // In the order reported: a line's checksum fault comes before the bytes after its packet.
    // Empty means that nothing is reported.
    std::vector<std::string> want;
  } cases[] = {
      {"F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n", {}},
      {"F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n", {"f.cmd:1:31: checksum is F4 FE, expected F4 FD"}},
      {"F1 D9 06 01 05 00 F8 ED 03 01 F4 FD\n",
       {"f.cmd:1:13: truncated: length field says 5 payload bytes, the line has 4"}},
      {"F1D9 0601 0400 F8ED0301 F4FD F1D9 0501 0200 0601 0F38\n",
       {"f.cmd:1:30: 2 packets on one line: the receiver answers each, orvello counts one acknowledgement per line"}},
      {"F1 D9 0A 04 00 00 0E 34 F1 D9 0A 04 00 00 0E 34 F1 D9 0A 04 00 00 0E 34\n",
       {"f.cmd:1:25: 3 packets on one line: the receiver answers each, orvello counts one acknowledgement per line"}},
      {"F1 D9 06 01 04 00 F8 ED 03 01 F4 FD 00 11\n", {"f.cmd:1:37: 2 bytes after the packet"}},
      // A bad checksum and extra bytes: both said.
      {"F1 D9 0A 04 00 00 0E 35 F1\n",
       {"f.cmd:1:19: checksum is 0E 35, expected 0E 34", "f.cmd:1:25: 1 byte after the packet"}},
      {"B5 62 06 01 00 00 07 13\n", {"f.cmd:1:1: not an ALS packet: starts with B5 62"}},
      {"F1\n", {"f.cmd:1:1: not an ALS packet: starts with F1"}},
      {"F1 D9 06 01\n", {"f.cmd:1:1: too short: 4 bytes, a packet has at least 8"}},
      // The loader's own faults, in its wording; the loader would stop at the first.
      {"# c\n\t F1 D9 0G 00\nF1 D9 06 0\n",
       {"f.cmd:2:10: invalid hex data: encoding/hex: invalid byte: U+0047 'G'",
        "f.cmd:3:10: hex string has odd length"}},
      // The mark is told once; the loader's own fault for it would hide what it is.
      {"\xEF\xBB\xBF# comments\nF1 D9 0A 04 00 00 0E 34\n",
       {"f.cmd:1:1: the file is UTF-8 with a byte-order mark, which orvello cannot read: the mark makes line 1 "
        "fail; -fix converts it to plain UTF-8"}},
      {"# only a comment\n\n", {"f.cmd: command file contains no commands"}},
      {"F1 D9 0A 04 00 00 0E 34\n" + std::string(70000, 'A') + "\n",
       {"f.cmd:2: scan command file: bufio.Scanner: token too long"}},
  };
  // The content is cut to 80 characters because one case holds a line of 70000.
  for (const auto& c : cases) EXPECT_EQ(messages(c.content), c.want) << c.content.substr(0, 80);
}

TEST(CheckContent, AFileSavedByAWindowsToolIsToldOnceAndItsCommandsCheckedAsConverted) {
  for (const testsupport::SavedAs& c : testsupport::WindowsFiles()) {
    // A mark spoils just the first line for the loader, while UTF-16 spoils them all, so the
    // expected reason depends on the name.
    const std::string why = std::string(c.name) == "UTF-8 with a byte-order mark"
                                ? "the mark makes line 1 fail"
                                : "it reads UTF-8, and every line fails";
    // Column 31 is counted in the converted text; in UTF-16 the same digit lies about twice as
    // many bytes into its line.
    EXPECT_EQ(messages(c.bytes),
              (std::vector<std::string>{"f.cmd:1:1: the file is " + std::string(c.name) +
                                            ", which orvello cannot read: " + why + "; -fix converts it to plain UTF-8",
                                        "f.cmd:3:31: checksum is F4 FE, expected F4 FD"}))
        << c.name << (c.plain.find('\r') != std::string::npos ? ", CRLF" : ", LF");
    // The packet with the wrong checksum is included, since a command is counted before its packet
    // is checked.
    EXPECT_EQ(CheckContent("f.cmd", c.bytes).commands, 2u) << c.name;
  }
}

// The byte offsets in the messages count from the start of the file, mark included, while columns
// do not count the mark. The first command line takes 24 bytes with its line feed, so the legacy
// byte after "# caf" is at 24 + 5 = 29, and the odd UTF-16 byte at 2 + 2 * 24 = 50.
TEST(CheckContent, TextThatDoesNotConvertIsToldWhereItStops) {
  using std::string_literals::operator""s;
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      // orvello skips the comment, but the operator meant some character there.
      {"legacy byte in a comment",
       "F1 D9 0A 04 00 00 0E 34\n# caf\xE9\nF1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n",
       {"f.cmd:2:6: the file is neither UTF-8 nor UTF-16 (a legacy code page): byte offset 29: byte 0xE9 is not "
        "UTF-8; -fix leaves the file as it is: save it as UTF-8",
        "f.cmd:3:31: checksum is F4 FE, expected F4 FD"}},
      {"legacy byte after a mark",
       "\xEF\xBB\xBF# \x80\nF1 D9 0A 04 00 00 0E 34\n",
       {"f.cmd:1:1: the file is UTF-8 with a byte-order mark, which orvello cannot read: the mark makes line 1 fail",
        "f.cmd:1:3: not UTF-8 after the mark: byte offset 5: byte 0x80 is not UTF-8; -fix leaves the file as it "
        "is: save it as UTF-8"}},
      {"odd length",
       "\xFF\xFE" + UTF16(u"F1 D9 0A 04 00 00 0E 34\n", true) + "F",
       {"f.cmd:1:1: the file is UTF-16 LE with a byte-order mark, which orvello cannot read: it reads UTF-8, and "
        "every line fails",
        "f.cmd:2:1: not UTF-16 throughout: byte offset 50: an odd number of bytes, which UTF-16 cannot have; -fix "
        "leaves the file as it is: save it as UTF-8 (its commands are not checked)"}},
      {"lone surrogate",
       UTF16(u"F1 D9 0A 04 00 00 0E 34\n#\xDC00\n", false),
       {"f.cmd:1:1: the file is UTF-16 BE without a byte-order mark, which orvello cannot read: it reads UTF-8, and "
        "every line fails",
        "f.cmd:2:2: not UTF-16 throughout: byte offset 50: a lone UTF-16 surrogate; -fix leaves the file as it "
        "is: save it as UTF-8 (its commands are not checked)"}},
      // Converted, the NUL characters between the others would read as
      // UTF-16 at the next check: the file is left as it is.
      {"UTF-16 after a UTF-8 mark",
       "\xEF\xBB\xBF" + UTF16(u"F1 D9 0A 04 00 00 0E 34\n", true),
       {"f.cmd:1:1: the file is UTF-8 with a byte-order mark, which orvello cannot read: the mark makes line 1 "
        "fail; -fix leaves the file as it is: save it as UTF-8 (converted, its NUL characters would make it read "
        "as UTF-16 LE without a byte-order mark)",
        "f.cmd:1:46: hex string has odd length", "f.cmd:2:1: hex string has odd length"}},
      {"NUL characters between the others in UTF-16",
       "\xFE\xFF" + UTF16(std::u16string_view(u"#\0 \0x\0\n", 7), false),
       {"f.cmd:1:1: the file is UTF-16 BE with a byte-order mark, which orvello cannot read: it reads UTF-8, and "
        "every line fails; -fix leaves the file as it is: save it as UTF-8 (converted, its NUL characters would "
        "make it read as UTF-16 LE without a byte-order mark; its commands are not checked)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messages(c.bytes), c.want) << c.name;
    // Holds both when decoding fails and when the decoded text would read as UTF-16 again;
    // ApplyFixes then starts from the original bytes.
    EXPECT_FALSE(CheckContent("f.cmd", c.bytes).converted) << c.name;
  }
}

// After a mark that stays, the digits stand three bytes further on.
TEST(ApplyFixes, RewritesTheDigitsWhereTheyStandInTheFile) {
  // The 0x80 in the comment prevents the conversion, so the mark stays in the output while the
  // commands are still checked.
  const std::string marked = "\xEF\xBB\xBF# \x80\nF1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n";
  std::string want = marked;
  // The last byte is the line feed, so this is the checksum's final digit, E in FE. The other
  // three digits are rewritten with the values they already have.
  want[want.size() - 2] = 'D';
  // The digit is at offset 38 of the text after the mark and at 41 in the file; without the base
  // of 3 the edits would land in the bytes before it.
  EXPECT_EQ(ApplyFixes(marked, CheckContent("f.cmd", marked)), want);
}

}  // namespace
}  // namespace cmdfile
