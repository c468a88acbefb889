/*
 * Checks the rules of the serial layer that need no device. The kind tests build errors with
 * MakeError, wrap them in context and ask KindOf whether a serial kind can be told from system
 * errors and look-alike texts. The argument and time-out tests feed values on both sides of a
 * limit and compare the refusals. The last test runs an operation on a second thread against the
 * in-use guard; atomic flags fix the order, so that the operation is under way before closing
 * begins and ends only after the waiting side has poked it.
 */
#include "internal/serialx/serialx.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "internal/serialx/backend.h"

namespace serialx {
namespace {

TEST(KindTest, MessagesWithAndWithoutCause) {
  struct Case {
    Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {Kind::kBusy, "Serial port busy"},
      {Kind::kNotFound, "Serial port not found"},
      {Kind::kInvalidPort, "Invalid serial port"},
      {Kind::kPermissionDenied, "Permission denied"},
      {Kind::kInvalidSpeed, "Port speed invalid or not supported"},
      {Kind::kInvalidDataBits, "Port data bits invalid or not supported"},
      {Kind::kInvalidParity, "Port parity invalid or not supported"},
      {Kind::kInvalidStopBits, "Port stop bits invalid or not supported"},
      {Kind::kInvalidTimeout, "Timeout value invalid or not supported"},
      {Kind::kEnumerationFailed, "Could not enumerate serial ports"},
      {Kind::kClosed, "Port has been closed"},
      {Kind::kNotImplemented, "Function not implemented"},
      {Kind::kOther, "Other error"},
  };
  // One cause serves all kinds, so that Is can be asked below whether this very error is still
  // found beneath the kind.
  const errs::Error cause = errs::Error::New("input/output error");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(MakeError(c.kind).Message(), c.message);
    const errs::Error withCause = MakeError(c.kind, cause);
    // The cause follows the kind's text after a colon, as in "Serial port busy: input/output
    // error".
    EXPECT_EQ(withCause.Message(), std::string(c.message) + ": input/output error");
    EXPECT_TRUE(withCause.Is(cause));

    // The kind stays visible through the context Open adds around it.
    Kind got = Kind::kOther;
    ASSERT_TRUE(KindOf(errs::Error::Wrap("open serial port", withCause), &got));
    EXPECT_EQ(got, c.kind);
  }
}

TEST(KindTest, SystemErrorsAreNotSerialKinds) {
  // EPERM's number equals the busy kind's, and the kinds' texts can be made
  // without a kind: neither is taken for one.
  const errs::Error notOurs[] = {
      errs::FromErrno(EPERM),
      errs::FromErrno(ENOENT),
      errs::Error::Wrap("set DTR", errs::FromErrno(EIO)),
      errs::Error::New("Serial port busy"),
      errs::Error::New("Serial port busyness", static_cast<int>(Kind::kBusy)),
      errs::Error::New("Serial port busy: held by another program", EPERM),
      errs::Error::Wrap("Port has been closed", errs::FromErrno(static_cast<int>(Kind::kClosed))),
      errs::Error(),
  };
  for (const errs::Error& e : notOurs) {
    SCOPED_TRACE(e.Message());
    // Only the returned answer is checked; the last entry, an error object without an error, must
    // give false as well.
    Kind got = Kind::kOther;
    EXPECT_FALSE(KindOf(e, &got));
  }
}

// The chain holds two kinds below its context text, the time-out kind and, as its cause,
// not-found. KindOf has to stop at the first one it meets from the outside.
TEST(KindTest, OutermostKindWins) {
  const errs::Error inner = MakeError(Kind::kNotFound);
  const errs::Error outer = errs::Error::Wrap("set read timeout", MakeError(Kind::kInvalidTimeout, inner));
  Kind got = Kind::kOther;
  ASSERT_TRUE(KindOf(outer, &got));
  EXPECT_EQ(got, Kind::kInvalidTimeout);
}

// The order of the checks matters too: the second case has both an empty device and a zero rate,
// and the device is the one reported.
TEST(OpenTest, ArgumentErrorsComeFirst) {
  struct Case {
    const char* device;
    std::int64_t baud;
    const char* want;
  };
  // A device that does not exist would fail differently once opened, so these
  // messages show that nothing was tried.
  const Case cases[] = {
      {"", 9600, "device is required"},
      {"", 0, "device is required"},
      {"no-such-serial-device-xyz", 0, "invalid baud rate: 0"},
      {"no-such-serial-device-xyz", -115200, "invalid baud rate: -115200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Options opts;
    opts.Device = c.device;
    opts.BaudRate = c.baud;
    auto [port, err] = Open(opts);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(err.Message(), c.want);
    // Argument errors are plain errors without a kind. Only the yes or no is of interest, hence no
    // place to store one.
    EXPECT_FALSE(KindOf(err, nullptr));
  }
}

// The limit is 4294967294 ms, or 2^32 - 2. One nanosecond more must already fail, so a check that
// first cut the value down to whole milliseconds would wrongly accept it. Zero and negative values
// pass, and the largest nanosecond count must be refused without overflowing.
TEST(ReadTimeoutTest, LimitIsTheLongestFiniteWait) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds t;
    bool ok;
  };
  const Case cases[] = {
      {nanoseconds(-1), true},
      {nanoseconds(0), true},
      {milliseconds(200), true},
      {milliseconds(4294967294LL), true},
      {milliseconds(4294967294LL) + nanoseconds(1), false},
      {milliseconds(4294967295LL), false},
      {nanoseconds::max(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.count());
    const errs::Error err = detail::CheckReadTimeout(c.t);
    if (c.ok) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), "Timeout value invalid or not supported");
      Kind got = Kind::kOther;
      EXPECT_TRUE(KindOf(err, &got));
      EXPECT_EQ(got, Kind::kInvalidTimeout);
    }
  }
}

// Close waits for the operation under way and pokes it meanwhile; once
// closing began no operation starts, and a second close has nothing to do.
TEST(InUseTest, CloseWaitsForTheOperationUnderWay) {
  detail::InUse guard;
  // Set only by the callback given to AwaitIdle, so the operation cannot end before the closing
  // side has poked at least once.
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::thread op([&] {
    detail::InUse::Scope use(guard);
    ASSERT_TRUE(use);
    started = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  while (!started) std::this_thread::yield();
  // Only the first caller is told to go ahead with closing; the repeated call gets false.
  ASSERT_TRUE(guard.StartClose());
  EXPECT_FALSE(guard.StartClose());
  // A scope taken after closing began converts to false, which is how winPort's methods know to
  // return an error without touching the handle.
  EXPECT_FALSE(detail::InUse::Scope(guard));
  int pokes = 0;
  guard.AwaitIdle(std::chrono::milliseconds(1), [&] {
    ++pokes;
    release = true;
  });
  // Checked before the join, since after it the flag would be set even if AwaitIdle had returned
  // too early.
  EXPECT_TRUE(finished);
  // Not an exact count: the operation may need longer than one 1 ms interval to notice the
  // release.
  EXPECT_GE(pokes, 1);
  op.join();
  guard.AwaitIdle();  // nothing under way: returns at once
}

}  // namespace
}  // namespace serialx
