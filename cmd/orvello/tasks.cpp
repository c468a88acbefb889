/*
 * Writes the configuration commands to the port, feeds what the port returns into a byte queue,
 * and starts the threads that do this. senderTask and readSerial both finish through report, so a
 * receiver finds one value and then a closed slot. Cancellation travels the other way, through the
 * stop token that both loops and their waits consult. Thread starts pass through startThread,
 * which turns a refused thread into an error value.
 */
#include "cmd/orvello/tasks.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <system_error>

namespace orvello {
namespace {

void report(chans::Queue<errs::Error>& slot, const errs::Error& err) {
  // The slot has room for the one result its task puts.
  slot.TrySend(err);
  slot.Close();
}

// The system's own text for a refused thread ("resource temporarily unavailable").
errs::Error threadError(const std::system_error& e) {
  const std::error_category& cat = e.code().category();
  if (cat == std::generic_category() || cat == std::system_category()) return errs::FromErrno(e.code().value());
  return errs::Error::New(e.what(), e.code().value());
}

}  // namespace

errs::Error sendCommands(const stop::Token& stop, writer& w, const cmdfile::Commands& commands,
                         std::chrono::nanoseconds interval) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (stop.Cancelled()) return stop.Cause();
    const cmdfile::Command& cmd = commands[i];
    if (cmd.empty()) continue;
    std::size_t n = 0;
    if (errs::Error err = w.Write(std::span<const std::uint8_t>(cmd), n)) {
      // The number counts skipped empty commands too: with {01}, {}, {03}, a failure of the second
      // write names command 3.
      return errs::Error::Wrap("write command " + std::to_string(i + 1), err);
    }
    if (interval > std::chrono::nanoseconds::zero() && i + 1 < commands.size()) {
      if (!chans::SleepFor(stop, interval)) return stop.Cause();
    }
  }
  return errs::Error();
}

void senderTask(const stop::Token& stop, writer& w, const cmdfile::Commands& commands,
                std::chrono::nanoseconds interval, chans::Queue<errs::Error>& sendErrCh) {
  const errs::Error err = sendCommands(stop, w, commands, interval);
  noteTaskEnding();
  report(sendErrCh, err);
}

void readSerial(const stop::Token& stop, serialx::Reader& r, chans::Queue<std::uint8_t>& dataCh,
                chans::Queue<errs::Error>& readErrCh) {
  std::array<std::uint8_t, readBufferSize> buf;
  errs::Error result;
  while (!stop.Cancelled()) {
    std::size_t n = 0;
    errs::Error err = r.Read(buf, n);
    // Keeps the span below inside buf, whatever count Read reports.
    n = std::min(n, buf.size());
    // Queued before err is looked at, so bytes that arrive along with an error are kept. A short
    // count means the token was cancelled while waiting for room; result is still empty then and
    // takes the stop cause below.
    if (n > 0 && dataCh.SendSome(std::span<const std::uint8_t>(buf.data(), n), stop) < n) break;
    if (err) {
      if (!err.Is(errs::EndOfStream())) {
        result = err;
        break;
      }
      if (n == 0) chans::SleepFor(stop, endOfStreamBackoff);
    }
  }
  // Only the stop token ends the loop without an error of its own.
  if (!result) result = stop.Cause();
  noteTaskEnding();
  report(readErrCh, result);
  // Closed last, so a consumer that sees the end of the data finds the result already in its slot.
  dataCh.Close();
}

std::pair<std::thread, errs::Error> startThread(std::function<void()> body) {
  try {
    return {std::thread(std::move(body)), errs::Error()};
  } catch (const std::system_error& e) {
    return {std::thread(), threadError(e)};
  }
}

errs::Error startDetached(std::function<void()> body) {
  auto [t, err] = startThread(std::move(body));
  // Detaching an empty thread would throw, so a refused start returns just its error.
  if (!err) t.detach();
  return err;
}

std::pair<std::thread, errs::Error> startReader(stop::Token stop, serialx::Reader& r,
                                                std::shared_ptr<chans::Queue<std::uint8_t>> dataCh,
                                                std::shared_ptr<chans::Queue<errs::Error>> readErrCh) {
  // Only r is held by reference, so the port must outlive the thread.
  return startThread([stop = std::move(stop), &r, dataCh = std::move(dataCh), readErrCh = std::move(readErrCh)] {
    readSerial(stop, r, *dataCh, *readErrCh);
  });
}

std::pair<std::thread, errs::Error> startSender(stop::Token stop, writer& w, cmdfile::Commands commands,
                                                std::chrono::nanoseconds interval,
                                                std::shared_ptr<chans::Queue<errs::Error>> sendErrCh) {
  return startThread([stop = std::move(stop), &w, commands = std::move(commands), interval,
                      sendErrCh = std::move(sendErrCh)] { senderTask(stop, w, commands, interval, *sendErrCh); });
}

}  // namespace orvello
