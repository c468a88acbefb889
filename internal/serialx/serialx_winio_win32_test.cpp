// The Win32 port over a driver played in memory: transfers that pend and
// complete short, complete empty, time out, abort or fail, and a Close that
// must end a transfer that only a cancel ends.
#include "internal/serialx/serialx_winio.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/serialx/serialx.h"

namespace serialx {
namespace {

// One transfer as the driver answers it: the error Start leaves (0: done at
// once, ERROR_IO_PENDING: started), then the bytes and error of Finish.
// blockUntilCancel: Finish waits for a cancel and then fails with
// ERROR_OPERATION_ABORTED.
struct ioStep {
  DWORD startError = ERROR_IO_PENDING;
  DWORD done = 0;
  DWORD finishError = 0;
  bool blockUntilCancel = false;
};

class scriptedIo final : public detail::WinIo {
 public:
  // Owned jointly by the test and the scriptedIo, so the test can still see what was offered after
  // the port has taken the WinIo. mu guards the fields once the port is in use.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<ioStep> steps;
    std::vector<std::vector<std::uint8_t>> offered;  // what each write was handed
    int cancels = 0;
    bool waiting = false;  // a Finish is waiting for its cancel
    // The step Start took last. Finish answers from it, so one transfer must end before the next
    // starts.
    ioStep current;
  };
  explicit scriptedIo(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  BOOL Start(HANDLE, bool write, std::uint8_t* data, DWORD len, OVERLAPPED*) override {
    std::lock_guard<std::mutex> lk(s_->mu);
    if (write) s_->offered.emplace_back(data, data + len);
    // With the script used up, a transfer completes at once and in full. A scripted step is used
    // once.
    s_->current = s_->steps.empty() ? ioStep{0, len, 0, false} : s_->steps.front();
    if (!s_->steps.empty()) s_->steps.pop_front();
    if (!write && s_->current.done > 0) {
      // The bytes are put down at Start even if the step pends, and count up from 1 so that a test
      // can check them. The bound on len keeps a long step inside the buffer.
      for (DWORD i = 0; i < s_->current.done && i < len; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    }
    // TRUE carries no count, so even a transfer done at once tells its bytes through Finish.
    if (s_->current.startError == 0) return TRUE;
    SetLastError(s_->current.startError);
    return FALSE;
  }
  BOOL Finish(HANDLE, OVERLAPPED*, DWORD* done) override {
    std::unique_lock<std::mutex> lk(s_->mu);
    const ioStep st = s_->current;
    if (st.blockUntilCancel) {
      // Only a cancel counted from here on ends the wait: with before at 0, the next Cancel makes
      // it 1. The wait lets go of mu, so Cancel can take it.
      const int before = s_->cancels;
      s_->waiting = true;
      // The test and a blocked Finish wait on the same cv for different things, hence notify_all
      // here and in Cancel.
      s_->cv.notify_all();
      s_->cv.wait(lk, [&] { return s_->cancels > before; });
      *done = 0;
      SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    *done = st.done;
    if (st.finishError == 0) return TRUE;
    SetLastError(st.finishError);
    return FALSE;
  }
  void Cancel(HANDLE, OVERLAPPED*) override {
    std::lock_guard<std::mutex> lk(s_->mu);
    ++s_->cancels;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<Shared> s_;
};

// A port over a handle that closes like a device's: an event's.
std::unique_ptr<Port> scriptedPort(std::shared_ptr<scriptedIo::Shared> s) {
  // The port takes over h and closes it in Close, so the tests leave it alone.
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(h, nullptr);
  return detail::NewWinPort(h, std::make_unique<scriptedIo>(std::move(s)));
}

TEST(WinIoFaults, WritesHandEachByteToTheDriverOnceInOrderOrFail) {
  struct Case {
    const char* name;
    std::vector<ioStep> steps;
    std::vector<std::size_t> offsets;  // where each Start began in the buffer
    std::size_t n;
    DWORD code;  // of the error, 0 for none
  };
  const Case cases[] = {
      {"pending, then short, then the rest",
       {{ERROR_IO_PENDING, 3, 0}, {ERROR_IO_PENDING, 2, 0}, {0, 3, 0}},
       {0, 3, 5},
       8,
       0},
      {"one byte at a time",
       {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
       {0, 1, 2, 3, 4, 5, 6, 7},
       8,
       0},
      {"short, then nothing taken", {{ERROR_IO_PENDING, 5, 0}, {ERROR_IO_PENDING, 0, 0}}, {0, 5}, 5, ERROR_WRITE_FAULT},
      {"aborted by the driver", {{ERROR_IO_PENDING, 0, ERROR_OPERATION_ABORTED}}, {0}, 0, ERROR_OPERATION_ABORTED},
      {"refused at the start", {{ERROR_ACCESS_DENIED, 0, 0}}, {0}, 0, ERROR_ACCESS_DENIED},
      {"failed after 4 bytes", {{0, 4, 0}, {ERROR_IO_PENDING, 0, ERROR_GEN_FAILURE}}, {0, 4}, 4, ERROR_GEN_FAILURE},
  };
  // In the first case the driver takes 3, 2 and 3 of the 8 bytes, so the writes are offered 8, 5
  // and 3 bytes, starting at 0, 3 and 5. In the third case a completion of 0 bytes must end the
  // write with ERROR_WRITE_FAULT and n at 5.
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<scriptedIo::Shared>();
    s->steps.assign(c.steps.begin(), c.steps.end());
    auto port = scriptedPort(s);
    // No case can give a count of 99, so an n that Write fails to set shows up.
    std::size_t n = 99;
    errs::Error err = port->Write(data, n);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(static_cast<DWORD>(err.Code()), c.code) << err.Message();
    ASSERT_EQ(s->offered.size(), c.offsets.size());
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      // Each Start must be handed the whole unsent tail, not only the part the driver will take.
      EXPECT_EQ(s->offered[i], std::vector<std::uint8_t>(data.begin() + c.offsets[i], data.end())) << i;
    }
    EXPECT_FALSE(port->Close());
  }
}

TEST(WinIoFaults, ReadsReturnWhatCompletedAndTellATimeOutFromAFailure) {
  struct Case {
    const char* name;
    ioStep step;
    std::size_t n;
    DWORD code;
  };
  const Case cases[] = {
      {"pending, then 3 bytes", {ERROR_IO_PENDING, 3, 0}, 3, 0},
      {"done at once", {0, 5, 0}, 5, 0},
      {"completed empty: the time-out passed", {ERROR_IO_PENDING, 0, 0}, 0, 0},
      {"failed as timed out", {ERROR_IO_PENDING, 0, ERROR_TIMEOUT}, 0, 0},
      {"aborted while open", {ERROR_IO_PENDING, 0, ERROR_OPERATION_ABORTED}, 0, ERROR_OPERATION_ABORTED},
      {"device gone at the start", {ERROR_ACCESS_DENIED, 0, 0}, 0, ERROR_ACCESS_DENIED},
      {"device gone while pending", {ERROR_IO_PENDING, 0, ERROR_BAD_COMMAND}, 0, ERROR_BAD_COMMAND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<scriptedIo::Shared>();
    s->steps.push_back(c.step);
    auto port = scriptedPort(s);
    std::uint8_t buf[16] = {};
    std::size_t n = 99;
    errs::Error err = port->Read(buf, n);
    EXPECT_EQ(n, c.n);
    // An empty completion and ERROR_TIMEOUT are both an ordinary time-out: n is 0 and there is no
    // error.
    EXPECT_EQ(static_cast<DWORD>(err.Code()), c.code) << err.Message();
    Kind k;
    EXPECT_FALSE(KindOf(err, &k)) << "only a closed port's abort is Closed";
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(buf[i], i + 1);
    EXPECT_FALSE(port->Close());
  }
}

TEST(WinIoFaults, CloseEndsAPendingReadAsClosed) {
  auto s = std::make_shared<scriptedIo::Shared>();
  s->steps.push_back({ERROR_IO_PENDING, 0, 0, true});
  auto port = scriptedPort(s);
  errs::Error readErr;
  std::size_t n = 99;
  // The reader thread writes readErr and n; the test looks at them only after join, so they need
  // no lock.
  std::thread reader([&] {
    std::uint8_t buf[16];
    readErr = port->Read(buf, n);
  });
  {
    // Close must not come before Finish has noted its cancel count, or the wait would miss that
    // cancel.
    std::unique_lock<std::mutex> lk(s->mu);
    s->cv.wait(lk, [&] { return s->waiting; });
  }
  EXPECT_FALSE(port->Close());
  reader.join();
  EXPECT_EQ(n, 0u);
  Kind k;
  ASSERT_TRUE(KindOf(readErr, &k)) << readErr.Message();
  EXPECT_EQ(k, Kind::kClosed);
  std::uint8_t buf[4];
  EXPECT_TRUE(port->Read(buf, n)) << "a closed port reads nothing";
}

}  // namespace
}  // namespace serialx
