/*
 * Checks the selection rules on a Windows-like port list made from literal device records, so the
 * tests run on any platform. The records pass through win::FromDevice and Sort, and the resulting
 * list goes to Select. The cases cover telling selectors from names, successful picks with their
 * order, the full record behind a plain name, and the wording of errors.
 */
#include "internal/serialports/select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/serialports/serialports_winids.h"

namespace serialports {
namespace {

// A Windows machine as SetupAPI would describe it: a four-channel adapter
// whose two ports share one serial number, a single FTDI cable, a
// CP210x without serial number at COM10 and the board's own UART.
std::vector<Port> windowsMachine() {
  // The serial tests expect A50285BI from an instance ID holding A50285BIA, and one shared
  // FT4ZH3QX from those ending in A and B. Changing these strings changes what the serial cases
  // can find.
  const win::Device devices[] = {
      {"COM3", "USB Serial Port (COM3)", "FTDI", "FTDIBUS", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", {}, ""},
      {"COM4", "USB Serial Port (COM4)", "FTDI", "FTDIBUS", "FTDIBUS\\VID_0403+PID_6011+FT4ZH3QXA\\0000", {}, ""},
      {"COM5", "USB Serial Port (COM5)", "FTDI", "FTDIBUS", "FTDIBUS\\VID_0403+PID_6011+FT4ZH3QXB\\0000", {}, ""},
      {"COM10",
       "Silicon Labs CP210x USB to UART Bridge (COM10)",
       "Silicon Labs",
       "silabser",
       "USB\\VID_10C4&PID_EA60\\5&1A2B3C4D&0&2",
       {"USB\\VID_10C4&PID_EA60&REV_0100"},
       ""},
      {"COM1",
       "Communications Port (COM1)",
       "(Standard port types)",
       "Serial",
       "ACPI\\PNP0501\\0",
       {"ACPI\\PNP0501"},
       ""},
  };
  std::vector<Port> ports;
  for (const win::Device& d : devices) ports.push_back(win::FromDevice(d));
  // Sorting fixes the order the cases rely on: COM3, COM4, COM5, COM10, COM1. COM1 comes last
  // despite its low number because the kind of port is compared before the name.
  Sort(ports);
  return ports;
}

std::vector<std::string> names(const std::vector<Port>& ports) {
  std::vector<std::string> out;
  for (const Port& p : ports) out.push_back(p.device);
  return out;
}

TEST(IsSelectorTest, TellsSelectorsFromNames) {
  struct Case {
    const char* value;
    bool selector;
  };
  // The prefix must include its colon, so "serialport" is a plain name. The backslashes and dot in
  // "\\.\COM10" are not glob characters.
  const Case cases[] = {
      {"serial:A50285BI", true}, {"usb:0403:6001", true}, {"/dev/ttyUSB*", true}, {"COM?", true},
      {"/dev/ttyUSB[01]", true}, {"/dev/ttyUSB0", false}, {"COM3", false},        {"\\\\.\\COM10", false},
      {"serialport", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSelector(c.value), c.selector) << c.value;
}

TEST(SelectTest, PicksWindowsPortsBySerialIdentityAndPattern) {
  const auto listed = windowsMachine();
  struct Case {
    const char* value;
    std::vector<std::string> want;
  };
  // "usb:403:6001" works because each half may have one to four hex digits and is compared as a
  // number. "COM1*" also takes COM1, since '*' may match nothing. "COM[!3-4]" leaves out COM10:
  // the bracket takes the '1' and nothing in the pattern is left for the '0'.
  const Case cases[] = {
      {"serial:A50285BI", {"COM3"}},
      // Both channels of one adapter carry its serial number.
      {"serial:FT4ZH3QX", {"COM4", "COM5"}},
      {"usb:0403:6011", {"COM4", "COM5"}},
      {"usb:10C4:ea60", {"COM10"}},
      {"usb:403:6001", {"COM3"}},
      // Windows names are compared without regard to case; '?' is one character.
      {"com?", {"COM3", "COM4", "COM5", "COM1"}},
      {"COM1*", {"COM10", "COM1"}},
      {"COM[3-4]", {"COM3", "COM4"}},
      {"COM[!3-4]", {"COM5", "COM1"}},
      {"com5", {"COM5"}},
      {"COM42", {"COM42"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto [got, err] = Select(c.value, listed);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(names(got), c.want);
  }
}

TEST(SelectTest, APlainNameBringsItsListedRecord) {
  const auto listed = windowsMachine();
  auto [got, err] = Select("com3", listed);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(got.size(), 1u);
  // The serial number shows that the listed record came back; a record made from the name alone
  // would have neither serial number nor USB identity.
  EXPECT_EQ(got[0].serial, "A50285BI");
  ASSERT_TRUE(got[0].usb.has_value());

  // Not listed (a port the system hides, a path of the operator's): opened as given.
  auto [unknown, err2] = Select("\\\\.\\COM42", listed);
  ASSERT_FALSE(err2) << err2.Message();
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].device, "\\\\.\\COM42");
  EXPECT_FALSE(unknown[0].usb.has_value());
}

TEST(SelectTest, NoMatchAndMalformedSelectorsAreErrorsNamingThem) {
  const auto listed = windowsMachine();
  struct Case {
    const char* value;
    const char* says;
  };
  // Serial numbers are compared exactly, so lower case fails. "60015" is rejected for having five
  // digits, and "usb::6001" for an empty vendor. The ports in the message carry serial numbers or
  // USB identities only when the selector asked by them; a glob gets names alone. An unclosed '['
  // is reported before any port is tried.
  const Case cases[] = {
      {"serial:a50285bi", "serial:a50285bi matches no port (ports: COM3 serial A50285BI, COM4 serial FT4ZH3QX"},
      {"serial:", "serial: names no serial number"},
      {"usb:0403:6015", "usb:0403:6015 matches no port (ports: COM3 usb 0403:6001"},
      {"usb:0403", "usb:0403 is no USB identity"},
      {"usb:0403:60015", "usb:0403:60015 is no USB identity"},
      {"usb:04g3:6001", "usb:04g3:6001 is no USB identity"},
      {"usb::6001", "usb::6001 is no USB identity"},
      {"COM2?", "COM2? matches no port (ports: COM3, COM4, COM5, COM10, COM1)"},
      {"COM[34", "COM[34 has a '[' without its ']'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto [got, err] = Select(c.value, listed);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.says), std::string::npos) << err.Message();
    EXPECT_TRUE(got.empty());
  }
  // An empty list has its own wording, so the message does not end in an empty "ports:".
  auto [none, err] = Select("COM*", {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "COM* matches no port (no ports listed)");
}

}  // namespace
}  // namespace serialports
