// The device as a program finds it: there, gone (as an unplugged adapter)
// and back under the same link.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvello-rxsim/device.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wait.h"

namespace rxsim {
namespace {

// The program's side: a descriptor on the device's path.
class programEnd {
 public:
  // The path may be the link or the pseudo-terminal itself. O_NOCTTY keeps it from becoming the
  // test's controlling terminal, and O_NONBLOCK keeps a later read from hanging.
  explicit programEnd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~programEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Opened() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // What a read returns once something happens: bytes, 0 at end of data, or -errno.
  long ReadOnce(std::string* got) const {
    pollfd p{fd_, POLLIN, 0};
    // A hang-up wakes poll although only POLLIN is asked for, so a vanished device answers at
    // once. A timeout becomes -ETIMEDOUT, which no caller mistakes for end of data.
    if (::poll(&p, 1, static_cast<int>(testsupport::kPatience.count() * 1000)) <= 0) return -ETIMEDOUT;
    char buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) return -errno;
    // End of data leaves `got` empty; the error returns above leave its old content.
    got->assign(buf, static_cast<std::size_t>(n));
    return n;
  }

 private:
  int fd_;
};

bool exists(const std::string& path) {
  // lstat looks at the link itself: stat would report a link left dangling after Vanish as missing
  // and hide the very failure the tests look for.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Replaces whatever was pending. A result below the text's length means the device was full or
// refused the write, with the rest still in Pending().
std::size_t flushAll(Device& dev, const std::string& text) {
  dev.Pending().assign(text.begin(), text.end());
  return dev.Flush();
}

TEST(Device, VanishesLikeAnUnpluggedAdapterAndReturnsUnderTheSameLink) {
  testsupport::TempDir dir;
  const std::string link = dir.Join("gnss");
  auto [dev, err] = Device::Open(link);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(dev->Present());
  const std::string first = dev->Path();

  // Held open past Vanish and Return, so the system cannot hand the same terminal name out again
  // and the comparison of paths below means something.
  programEnd old(link);
  ASSERT_TRUE(old.Opened()) << link;
  EXPECT_EQ(flushAll(*dev, "before"), 6u);
  std::string got;
  ASSERT_EQ(old.ReadOnce(&got), 6);
  EXPECT_EQ(got, "before");

  // Never flushed, so these three bytes are what Vanish counts and drops.
  dev->Pending().assign(3, 0x55);
  EXPECT_EQ(dev->Vanish(), 3u) << "what waited for the device is dropped";
  EXPECT_FALSE(dev->Present());
  EXPECT_EQ(dev->Fd(), -1);
  EXPECT_TRUE(dev->Path().empty());
  EXPECT_FALSE(exists(link)) << "the link outlived the device";
  // Either ending counts as gone. A -ETIMEDOUT here would mean that closing the master never
  // reached the reader.
  const long end = old.ReadOnce(&got);
  EXPECT_TRUE(end == 0 || end == -EIO) << "a reader of the old device got " << end;
  EXPECT_EQ(dev->Flush(), 0u) << "nothing is written while away";
  EXPECT_TRUE(dev->Take([](std::span<const std::uint8_t>) {}).hungUp) << "nobody has it open while away";

  ASSERT_FALSE(dev->Return()) << "back";
  ASSERT_TRUE(dev->Present());
  EXPECT_NE(dev->Path(), first) << "a new pseudo-terminal, while the old one is still held";
  programEnd again(link);
  ASSERT_TRUE(again.Opened()) << "the same link opens the new device";
  EXPECT_EQ(flushAll(*dev, "after"), 5u);
  ASSERT_EQ(again.ReadOnce(&got), 5);
  EXPECT_EQ(got, "after");
  // "after" went to the new terminal only; any positive count here would be data crossing over to
  // the old one.
  EXPECT_EQ(old.ReadOnce(&got) <= 0, true) << "the old device stays dead";

  // The destructor goes through Vanish, which removes the link only while it still points to this
  // device's path.
  dev.reset();
  EXPECT_FALSE(exists(link)) << "closing removes the link";
}

TEST(Device, TellsWhenTheProgramHasItOpen) {
  auto [opened, err] = Device::Open("");
  ASSERT_FALSE(err) << err.Message();
  Device& dev = *opened;  // a name the lambdas can capture: clang before 16 cannot capture a binding
  // Take calls its sink only for bytes it has read, so any call here fails the test.
  auto nothing = [](std::span<const std::uint8_t>) { ADD_FAILURE() << "no bytes were written"; };
  EXPECT_TRUE(dev.Take(nothing).hungUp) << "nobody has opened it yet";
  std::string heard;
  {
    programEnd program(dev.Path());
    ASSERT_TRUE(program.Opened());
    EXPECT_FALSE(dev.Take(nothing).hungUp);
    ASSERT_EQ(::write(program.fd(), "cmd", 3), 3);
    // The bytes may arrive late or in pieces, so Take is repeated and `heard` gathers them across
    // calls.
    ASSERT_TRUE(testsupport::Eventually([&] {
      dev.Take([&](std::span<const std::uint8_t> b) { heard.append(b.begin(), b.end()); });
      return heard.size() >= 3;
    }));
  }
  EXPECT_EQ(heard, "cmd");
  // Where only the master's hang-up tells, it can lag behind the close, hence the repeated looks.
  EXPECT_TRUE(testsupport::Eventually([&] { return dev.Take(nothing).hungUp; })) << "closed again";
}

TEST(Device, SeesAnOpenAndCloseBetweenTwoLooks) {
  auto [opened, err] = Device::Open("");
  ASSERT_FALSE(err) << err.Message();
  Device& dev = *opened;
  if (dev.WatchFd() < 0) GTEST_SKIP() << "no watch on this system: the hang-up alone tells";
  auto nothing = [](std::span<const std::uint8_t>) {};
  EXPECT_FALSE(dev.Take(nothing).opened) << "nobody has opened it yet";
  for (int i = 0; i < 1000; ++i) {
    // Once, or twice over, between two looks.
    for (int k = 0; k <= i % 2; ++k) {
      programEnd program(dev.Path());
      ASSERT_TRUE(program.Opened());
    }
    // An odd round moves held_ through 1, 0, 1, 0 within a single Take. The flags stay set once
    // raised, and hungUp comes from the final count of 0.
    const Device::Taken got = dev.Take(nothing);
    ASSERT_TRUE(got.opened && got.closed && got.hungUp) << "round " << i;
  }
  // Held across looks: opened once, closed once, and a second holder
  // closing changes nothing.
  auto first = std::make_unique<programEnd>(dev.Path());
  Device::Taken got = dev.Take(nothing);
  EXPECT_TRUE(got.opened && !got.closed && !got.hungUp);
  { programEnd second(dev.Path()); }
  // The second holder took held_ from 1 to 2 and back to 1. Only leaving or reaching 0 raises a
  // flag, so this look reports nothing.
  got = dev.Take(nothing);
  EXPECT_TRUE(!got.opened && !got.closed && !got.hungUp);
  first.reset();
  got = dev.Take(nothing);
  EXPECT_TRUE(!got.opened && got.closed && got.hungUp);
}

TEST(Device, LeavesAFileInPlaceOfTheLinkAlone) {
  testsupport::TempDir dir;
  const std::string path = dir.Write("gnss", "not a link");
  // makeLink replaces an older symlink but refuses any other kind of file, and Open then returns
  // no device.
  auto [dev, err] = Device::Open(path);
  EXPECT_EQ(dev, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "-link: " + path + " exists and is not a symlink");
  EXPECT_TRUE(exists(path));
}

}  // namespace
}  // namespace rxsim
