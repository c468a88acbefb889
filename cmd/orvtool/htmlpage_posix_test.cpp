// The page on a full disk, shown with a file size limit in a child process,
// and the identity of files that -html compares.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "cmd/orvtool/io_testhelp.h"
#include "cmd/orvtool/live_testhelp.h"
#include "cmd/orvtool/monitor.h"
#include "internal/fsys/read.h"
#include "internal/fsys/replace.h"
#include "internal/report/htmlpage.h"
#include "internal/testsupport/ports.h"

namespace orvtool {
namespace {

using namespace std::chrono_literals;

struct limited {
  int status = -1;
  std::string err;
};

// Runs `work` in a child whose files cannot grow past `bytes`; a write past
// it fails with EFBIG instead of ending the process. Returns the child's
// status and what it said on standard error.
limited runWithFileLimit(rlim_t bytes, const std::function<int(std::ostream& err)>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::ostringstream err;
    const int st = work(err);
    const std::string e = err.str();
    if (::write(fds[1], e.data(), e.size()) < 0) _exit(99);
    _exit(st);
  }
  ::close(fds[1]);
  limited r;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

std::size_t filesIn(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// A full disk fails the command and leaves the previous page whole, with no
// temporary file behind: scan and monitor alike.
TEST(HtmlPage, AFailedWriteFailsTheCommandAndKeepsThePreviousPage) {
  const std::string trimble = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_trimble.rtcm";
  const std::string previous = "<!DOCTYPE html><p>the previous page</p>";
  const struct {
    const char* name;
    std::function<int(const std::string& page, std::ostream& err)> run;
  } commands[] = {
      {"scan",
       [&](const std::string& page, std::ostream& err) {
         const testing::Ran r = testing::Run(CmdScan, {"-html", page, trimble});
         err << r.err;
         return r.status;
       }},
      {"monitor",
       [](const std::string& page, std::ostream& err) {
         auto port = std::make_shared<testsupport::FakePort>();
         port->Inject(livetest::cat({livetest::rtcmFrame(1005, 19), livetest::rtcmFrame(1077, 60)}));
         std::ostringstream out;
         Env env{.out = out, .err = err, .capture = nullptr};
         env.open = [port](const serialx::Options&) {
           return std::make_pair(testsupport::Borrow(port), errs::Error());
         };
         MonitorConfig cfg;
         cfg.port.device = "/dev/ttyTEST";
         cfg.json = true;
         cfg.duration = 50ms;
         cfg.html = page;
         return RunMonitor(cfg, env, Display::kLines);
       }},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("orvtool_html");
    const std::string page = dir.Write("page.html", previous);
    const limited r = runWithFileLimit(1024, [&](std::ostream& err) { return c.run(page, err); });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("failed to write the HTML report: write "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("file too large"), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::ReadText(page), previous);
    EXPECT_EQ(filesIn(dir.Path().string()), 1u);
  }
}

}  // namespace
}  // namespace orvtool
