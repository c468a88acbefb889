/*
 * Checks DeviceKey on a live pseudo-terminal, reached through symlinks and a padded path, and on
 * names that do not exist.
 */
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/serialports/identity.h"
#include "internal/testsupport/tempdir.h"

namespace serialports {
namespace {

namespace fs = std::filesystem;

TEST(IdentityPosixTest, OnePortUnderEveryNameHasOneKeyAndTwoPortsTwo) {
  testsupport::TempDir dir("orvello_identity");
  int master = -1, slave = -1;
  char name[256] = {};
  // openpty writes the slave's path into `name`. Both ends stay open until the loop is done, so
  // that the device is there for stat.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string tty = name;
  const std::string other = dir.Write("other", "");
  fs::create_symlink(tty, dir.Path() / "by-id-link");
  fs::create_symlink(dir.Path() / "by-id-link", dir.Path() / "link-to-link");
  // "/dev/pts/3" becomes "//dev/pts//./3", a different string for the same node.
  const std::string doubled = "/" + tty.substr(0, tty.rfind('/')) + "//." + tty.substr(tty.rfind('/'));
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {tty, dir.Join("by-id-link"), true},
      {tty, dir.Join("link-to-link"), true},
      {tty, doubled, true},
      {dir.Join("missing"), dir.Str() + "//./missing", true},
      {tty, other, false},
      {dir.Join("missing"), dir.Join("missing2"), false},
      {"tcp://127.0.0.1:4001", "tcp://127.0.0.1:4002", false},
  };
  // Both sides of a "missing" pair fail stat, so they are compared by their normalised paths.
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceKey(c.a) == DeviceKey(c.b), c.same) << c.a << " / " << c.b;
  }
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace serialports
