/*
 * Checks how device names are split and how a failed connection is reported. Parse runs over a
 * table of names, and Open gets a connector that returns an error, so no network is used.
 */
#include "internal/netport/netport.h"

#include <gtest/gtest.h>

namespace netport {
namespace {

TEST(Parse, ReadsHostAndPortAndNamesWhatIsWrong) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    // When this is set, the host and port columns are not compared.
    const char* error;  // a part of the message; null for none
  } cases[] = {
      {"tcp://10.0.3.7:4001", "10.0.3.7", "4001", nullptr},
      {"rfc2217://roof-north.example:2000/", "roof-north.example", "2000", nullptr},
      {"tcp://[::1]:4001", "::1", "4001", nullptr},
      {"tcp://10.0.3.7", "", "", "no port"},
      {"tcp://:4001", "", "", "no host"},
      {"tcp://::1:4001", "", "", "brackets"},
      {"rfc2217://host:70000", "", "", "between 1 and 65535"},
      {"rfc2217://host:http", "", "", "not a number"},
      {"tcp://user@host:1", "", "", "no host name has"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto [a, err] = Parse(c.in);
    if (c.error == nullptr) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(a.host, c.host);
      EXPECT_EQ(a.port, c.port);
    } else {
      // Only a part is matched, since the full message also repeats the device name and the wanted
      // form.
      EXPECT_NE(err.Message().find(c.error), std::string::npos) << err.Message();
    }
  }
  EXPECT_EQ(SchemeOf("/dev/ttyUSB0"), Scheme::kNone);
  EXPECT_EQ(SchemeOf("COM3"), Scheme::kNone);
}

// A server that cannot be reached is named, and no speed is blamed for it.
TEST(Open, AConnectionThatFailsNamesTheServerAsAMissingPort) {
  serialx::Options o;
  o.Device = "tcp://10.0.3.7:4001";
  // Stands in for Connect; it also checks that Open passes its fixed time limit on.
  auto [port, err] = Open(o, [](const std::string&, const std::string&, std::chrono::nanoseconds within) {
    EXPECT_EQ(within, kConnectWithin);
    return std::make_pair(std::unique_ptr<Socket>(), errs::Error::New("timed out"));
  });
  EXPECT_FALSE(port);
  EXPECT_EQ(err.Message(), "cannot connect to 10.0.3.7:4001: timed out");
  // Starts as a different kind, so the check below passes only if KindOf writes kNotFound.
  serialx::Kind k = serialx::Kind::kOther;
  EXPECT_TRUE(serialx::KindOf(err, &k) && k == serialx::Kind::kNotFound);
}

}  // namespace
}  // namespace netport
