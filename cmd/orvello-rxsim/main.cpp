// orvello-rxsim: a GNSS receiver stand-in on a pseudo-terminal, for trying
// and testing orvello without hardware.
#include <string>
#include <vector>

#include "cmd/orvello-rxsim/options.h"
#include "cmd/orvello-rxsim/run.h"
#include "internal/console/console.h"

int main(int argc, char** argv) {
  // Before the signal pipe and the pseudo-terminal open: neither may take the
  // number of a missing standard stream.
  console::OpenStandardStreams();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto [opts, err] = rxsim::ParseOptions(args);
  if (err) {
    console::Err() << "orvello-rxsim: " << err.Message() << "\n(-h shows the options)\n";
    return 2;
  }
  if (opts.help) {
    rxsim::WriteUsage(console::Out(), "orvello-rxsim");
    return 0;
  }
  int stopFd = rxsim::InstallStopSignals();
  if (stopFd < 0) {
    console::Err() << "orvello-rxsim: cannot watch for signals\n";
    return 1;
  }
  return rxsim::Run(opts, console::Out(), console::Err(), stopFd);
}
