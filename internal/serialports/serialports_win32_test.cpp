#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "internal/serialports/serialports.h"

namespace {

// The listing borrows SetupAPI and gives it back: a program that keeps it
// loaded stops receiving the log-off and shut-down events.
TEST(WindowsPorts, ListingLoadsSetupApiOnlyWhileItRuns) {
  ASSERT_EQ(GetModuleHandleW(L"setupapi.dll"), nullptr) << "the test program itself must not import SetupAPI";
  auto [ports, err] = serialports::List();
  ASSERT_FALSE(err) << err.Message();
  for (const serialports::Port& p : ports) EXPECT_EQ(p.device.rfind("COM", 0), 0u) << p.device;
  EXPECT_EQ(GetModuleHandleW(L"setupapi.dll"), nullptr);
}

}  // namespace
