// The live commands' port options, and the opener a command's environment
// gives its sessions.
#include "cmd/orvtool/portflags.h"

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/ports.h"

namespace orvtool {
namespace {

using namespace std::chrono_literals;

// monitor and baud opened a selector as a path ("Serial port not found"),
// while send picked the port it names; a selector that names several ports or
// none is an error before anything is opened.
TEST(ResolveDevice, MonitorAndBaudOpenThePortASelectorNamesAsSendDoes) {
  serialports::Port a, b;
  a.device = "/dev/ttyUSB0";
  a.serial = "FT0001";
  a.usb = serialports::USBIds{0x0403, 0x6001};
  b.device = "/dev/ttyUSB1";
  b.serial = "FT0002";
  b.usb = a.usb;
  const struct Case {
    const char* name;
    CommandFn cmd;
    std::vector<std::string> args;
    std::vector<std::string> opened;
    const char* says;
  } cases[] = {
      {"monitor by serial", CmdMonitor, {"-d", "serial:FT0002", "-for", "50ms"}, {"/dev/ttyUSB1"}, "/dev/ttyUSB1"},
      {"baud by serial",
       CmdBaud,
       {"-d", "serial:FT0002", "-rates", "9600", "-listen", "50ms"},
       {"/dev/ttyUSB1"},
       "listening on /dev/ttyUSB1"},
      {"monitor, a selector of two ports",
       CmdMonitor,
       {"-d", "usb:0403:6001", "-for", "50ms"},
       {},
       "usb:0403:6001 selects 2 ports (/dev/ttyUSB0, /dev/ttyUSB1): name one"},
      {"baud, a selector of no port", CmdBaud, {"-d", "serial:NONE", "-rates", "9600"}, {}, "serial:NONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    std::vector<std::string> opened;
    Env env{.out = out, .err = err, .capture = nullptr};
    env.list = [&] { return std::make_pair(std::vector<serialports::Port>{a, b}, errs::Error()); };
    env.open = [&](const serialx::Options& o) {
      opened.push_back(o.Device);
      return std::make_pair(testsupport::Borrow(std::make_shared<testsupport::FakePort>()), errs::Error());
    };
    env.display = [] { return Display::kLines; };
    c.cmd(c.args, env);
    EXPECT_EQ(opened, c.opened);
    EXPECT_NE(out.str().find(c.says), std::string::npos) << out.str();
  }
}

// Raw TCP carries no speed or modem lines: asking for them is a usage error
// that says why; the default speed is no request.
TEST(CheckPortFlags, RawTcpTakesNoSpeedOrModemLines) {
  const struct Case {
    PortFlags pf;
    bool ok;
  } cases[] = {
      {{.device = "tcp://127.0.0.1:4001"}, true},
      {{.device = "tcp://127.0.0.1:4001", .baud = 115200}, false},
      {{.device = "tcp://127.0.0.1:4001", .dtr = true}, false},
      {{.device = "tcp://127.0.0.1:4001", .rts = true}, false},
      {{.device = "rfc2217://127.0.0.1:4001", .baud = 115200, .dtr = true, .rts = true}, true},
      {{.device = "rfc2217://127.0.0.1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pf.device + " " + std::to_string(c.pf.baud));
    const errs::Error err = CheckPortFlags(c.pf);
    EXPECT_EQ(!err, c.ok) << err.Message();
  }
  EXPECT_NE(CheckPortFlags({.device = "tcp://h:1", .baud = 9600}).Message().find("rfc2217:// sets them"),
            std::string::npos);
}

// A remote device is opened by the connector, a local one by the serial
// opener; a reopen goes the same way.
TEST(PortOpener, ARemoteDeviceIsOpenedByTheConnector) {
  auto port = std::make_shared<testsupport::FakePort>();
  std::ostringstream out, errs;
  Env env{.out = out, .err = errs, .capture = nullptr};
  env.now = [] { return LiveClock::time_point{}; };
  int local = 0, remote = 0;
  env.open = [&](const serialx::Options&) {
    ++local;
    return std::make_pair(testsupport::Borrow(port), errs::Error());
  };
  env.connect = [&](const serialx::Options& o) {
    ++remote;
    EXPECT_EQ(o.Device, "rfc2217://127.0.0.1:4001");
    EXPECT_EQ(o.BaudRate, 115200);
    return std::make_pair(testsupport::Borrow(port), errs::Error());
  };
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "rfc2217://127.0.0.1:4001", .baud = 115200}, PortOpener(env),
                                env.now, src.GetToken());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(s->Reopen(LiveClock::time_point{} + 1h, nullptr, 1ms));
  EXPECT_EQ(remote, 2);
  EXPECT_EQ(local, 0);
}

}  // namespace
}  // namespace orvtool
