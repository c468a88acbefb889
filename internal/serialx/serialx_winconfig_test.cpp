/*
 * Runs the Windows settings functions against tables of inputs and expected values, with no port
 * or system call involved. Each test loops over its own cases and names the one that failed
 * through a trace or a message. Where a function fills an output parameter, the result is looked
 * at only after its return value has been checked. The tests share no state.
 */
#include "internal/serialx/serialx_winconfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace serialx::win {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(WinDcbTest, RawEightNoneOneWithPlainModemLevels) {
  struct Case {
    bool dtr, rts;
    LineControl wantDtr, wantRts;
  };
  const Case cases[] = {
      {false, false, LineControl::kDisable, LineControl::kDisable},
      {true, false, LineControl::kEnable, LineControl::kDisable},
      {false, true, LineControl::kDisable, LineControl::kEnable},
      {true, true, LineControl::kEnable, LineControl::kEnable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dtr=" << c.dtr << " rts=" << c.rts);
    Options o;
    o.Device = "COM3";
    o.BaudRate = 230400;
    o.EnableDTR = c.dtr;
    o.EnableRTS = c.rts;
    Dcb d;
    d.Binary = false;  // so a builder that leaves fields alone shows up
    // Together with the lines around it, this starts each flag at the opposite of what the test
    // wants. ParityMode and StopBitsMode have a single named value each, so no wrong one can be
    // planted there.
    d.OutxCtsFlow = d.OutxDsrFlow = d.OutX = d.InX = d.Null = d.ErrorChar = true;
    d.DsrSensitivity = d.AbortOnError = d.ParityCheck = true;
    d.ByteSize = 7;
    ASSERT_TRUE(BuildDcb(o, &d));
    EXPECT_EQ(d.BaudRate, 230400u);
    EXPECT_TRUE(d.Binary);
    EXPECT_FALSE(d.ParityCheck);
    EXPECT_FALSE(d.OutxCtsFlow);
    EXPECT_FALSE(d.OutxDsrFlow);
    EXPECT_FALSE(d.OutX);
    EXPECT_FALSE(d.InX);
    EXPECT_FALSE(d.ErrorChar);
    EXPECT_FALSE(d.Null);
    EXPECT_FALSE(d.DsrSensitivity);
    EXPECT_FALSE(d.AbortOnError);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.ParityMode, Parity::kNone);
    EXPECT_EQ(d.StopBitsMode, StopBits::kOne);
    EXPECT_EQ(d.DtrControl, c.wantDtr);
    EXPECT_EQ(d.RtsControl, c.wantRts);
  }
}

TEST(WinDcbTest, SpeedIsPassedOnUnlessItCannotBeExpressed) {
  struct Case {
    std::int64_t baud;
    bool ok;
  };
  // Odd rates go to the driver as they are; only values a DWORD cannot hold
  // are refused here instead of being silently truncated.
  const Case cases[] = {
      {1, true},
      {9600, true},
      {921600, true},
      {1234567, true},
      {4294967295LL, true},
      {4294967296LL, false},
      {4294967296LL + 9600, false},
      {0, false},
      {-9600, false},
  };
  // 4294967296 + 9600 cut to 32 bits would be 9600, a plausible speed, so a range check made after
  // the cast would let it through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    Options o;
    o.BaudRate = c.baud;
    Dcb d;
    EXPECT_EQ(BuildDcb(o, &d), c.ok);
    if (c.ok) {
      EXPECT_EQ(d.BaudRate, static_cast<std::uint32_t>(c.baud));
    }
  }
}

TEST(WinTimeoutsTest, ReadTimeoutBecomesTheTotalConstant) {
  struct Case {
    nanoseconds t;
    bool interval;
    CommTimeouts want;
  };
  // The rows list the CommTimeouts fields in declaration order: interval, multiplier, constant,
  // then the two for writes.
  const std::uint32_t M = kMaxDword;
  const Case cases[] = {
      {nanoseconds(0), false, {M, M, 4294967294u, 0, 0}},
      {milliseconds(-200), false, {M, M, 4294967294u, 0, 0}},
      {milliseconds(200), false, {M, M, 200, 0, 0}},
      // Below a millisecond still waits: 0 would mean "return at once".
      {nanoseconds(1), false, {M, M, 1, 0, 0}},
      {nanoseconds(1500000), false, {M, M, 2, 0, 0}},
      {milliseconds(4294967294LL), false, {M, M, 4294967294u, 0, 0}},
      {milliseconds(200), true, {1, 0, 200, 0, 0}},
      {nanoseconds(0), true, {1, 0, 4294967294u, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t.count() << "ns interval=" << c.interval);
    // 1500000 ns is 1.5 ms and rounds up to 2. Zero and -200 ms both mean no time-out and give
    // 4294967294, the same constant as the longest time-out in the table.
    const CommTimeouts got = CommTimeoutsFor(c.t, c.interval);
    EXPECT_EQ(got.ReadIntervalTimeout, c.want.ReadIntervalTimeout);
    EXPECT_EQ(got.ReadTotalTimeoutMultiplier, c.want.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(got.ReadTotalTimeoutConstant, c.want.ReadTotalTimeoutConstant);
    EXPECT_EQ(got.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(got.WriteTotalTimeoutConstant, 0u);
  }
}

TEST(WinDevicePathTest, NamesGetTheDevicePrefixOnce) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Windows opens COM1 to COM9 by their bare names but needs the prefix from COM10 up, which the
  // COM12 row stands for. A name that already has either prefix must come back unchanged, not
  // prefixed twice.
  const Case cases[] = {
      {"COM3", R"(\\.\COM3)"},
      {"COM12", R"(\\.\COM12)"},
      {R"(\\.\COM12)", R"(\\.\COM12)"},
      {R"(\\?\USB#VID_1546&PID_01A8#5&1#{86e0d1e0})", R"(\\?\USB#VID_1546&PID_01A8#5&1#{86e0d1e0})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DevicePath(c.name), c.want) << c.name;
  }
}

TEST(WinOpenFailureTest, OnlyAccessAndMissingHaveKinds) {
  struct Case {
    std::uint32_t code;
    bool has;
    Kind kind;
  };
  // Plain numbers instead of the kError constants, so that a wrong constant fails too. For the
  // refused codes the kind column is not compared.
  const Case cases[] = {
      {5, true, Kind::kBusy},      // access denied: another program holds the port
      {2, true, Kind::kNotFound},  // file not found
      {3, true, Kind::kNotFound},  // path not found
      {87, false, Kind::kOther},   // invalid parameter: the system's text
      {31, false, Kind::kOther},   // device not functioning
      {123, false, Kind::kOther},  // bad name syntax
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Kind got = Kind::kOther;
    EXPECT_EQ(OpenFailureKind(c.code, &got), c.has);
    if (c.has) {
      EXPECT_EQ(got, c.kind);
    }
  }
}

}  // namespace
}  // namespace serialx::win
