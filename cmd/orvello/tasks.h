// The command sender and the serial reader, two of the three tasks of a
// configuration run; the third, which loads the command file before the
// others start, lives in run.cpp. Each reports exactly one result into its
// slot and closes it; both end early once the run's stop token is cancelled.
//
// The run starts the loader through runEnv::startLoader and joins it once
// the commands are in; then, with the port open, the reader and the sender,
// in that order, through runEnv::startTask (startDetached unless a test swaps
// it), each keeping its own handles to the queues and the port
// (runConfigurationWith shows how). Nobody joins those two, since the
// process ends under them.
//
// Tests that join their tasks use startReader and startSender instead. The
// tasks use the port only through its views and never close it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "internal/chans/chans.h"
#include "internal/cmdfile/cmdfile.h"
#include "internal/errs/errs.h"
#include "internal/serialx/serialx.h"
#include "internal/stop/stop.h"

namespace orvello {

using writer = serialx::Writer;

inline constexpr std::size_t dataChCapacity = 4096;
inline constexpr std::size_t readBufferSize = 2048;

// The pause after a read that reported end-of-stream without data, in the
// reader task and the dump: a device that keeps reporting its end at once (a
// vanished USB adapter, a hung-up line) would otherwise be re-read in a tight
// loop.
inline constexpr std::chrono::milliseconds endOfStreamBackoff{20};

// Writes the commands in order, one write each, pausing `interval` between
// two writes (from the end of one to the start of the next). Returns no error
// when all were written, stop's cause when cancelled first, or
// "write command N: <write error>" (N counting from 1).
errs::Error sendCommands(const stop::Token& stop, writer& w, const cmdfile::Commands& commands,
                         std::chrono::nanoseconds interval);

// The sender's task body: sendCommands, its result into sendErrCh, close.
void senderTask(const stop::Token& stop, writer& w, const cmdfile::Commands& commands,
                std::chrono::nanoseconds interval, chans::Queue<errs::Error>& sendErrCh);

// The reader's task body: reads until cancelled or a read fails, queueing
// every byte into dataCh in order and waiting for room when it is full. Its
// one result (stop's cause or the read error; end-of-stream is not an end)
// goes into readErrCh; then readErrCh and dataCh are closed, in that order.
void readSerial(const stop::Token& stop, serialx::Reader& r, chans::Queue<std::uint8_t>& dataCh,
                chans::Queue<errs::Error>& readErrCh);

// Starts body on a thread of its own. A thread the system refuses is an
// error with the system's text instead of an exception; the thread is then
// empty and body never runs.
std::pair<std::thread, errs::Error> startThread(std::function<void()> body);

// startThread for a task that nobody joins: the process ends under it.
errs::Error startDetached(std::function<void()> body);

// A process that ends while a thread of its own is ending may be killed
// instead of ending with its own status (Wine does that). So a detached task
// notes its thread just before its last report (what the run may end on),
// and the process, before it ends, awaits the end of the threads so noted,
// for a bounded time; one still blocked in its work is not waited for.
// Outside Windows both do nothing.
void noteTaskEnding();
void awaitEndingTasks();

// Start the task bodies on threads of their own. Each thread keeps its own
// handles to the queues. On failure the thread is empty and nothing ran.
std::pair<std::thread, errs::Error> startReader(stop::Token stop, serialx::Reader& r,
                                                std::shared_ptr<chans::Queue<std::uint8_t>> dataCh,
                                                std::shared_ptr<chans::Queue<errs::Error>> readErrCh);
std::pair<std::thread, errs::Error> startSender(stop::Token stop, writer& w, cmdfile::Commands commands,
                                                std::chrono::nanoseconds interval,
                                                std::shared_ptr<chans::Queue<errs::Error>> sendErrCh);

}  // namespace orvello
