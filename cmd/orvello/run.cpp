#include "cmd/orvello/run.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <set>

#include "cmd/orvello/tasks.h"
#include "internal/als/answer.h"
#include "internal/als/parser.h"
#include "internal/als/wire.h"
#include "internal/chans/chans.h"
#include "internal/cmdfile/cmdfile.h"
#include "internal/console/console.h"
#include "internal/rtcm/parser.h"
#include "internal/stop/stop.h"
#include "internal/text/duration.h"
#include "internal/text/format.h"

namespace orvello {
namespace {

using ByteQueue = chans::Queue<std::uint8_t>;
using ErrSlot = chans::Queue<errs::Error>;

// Counts acknowledgements; runs inside the loop, on the loop's thread.
//
// Any ACK counts, whichever command it answers: the run is done when there
// are as many as commands sent. That count, and the lines it prints, are
// orvello's fixed contract with the scripts that drive it, so a receiver
// that acknowledges one command twice and another not at all still ends in
// success here. `orvtool send` is the place that pairs each ACK with its
// command (by the group and sub in its payload) for an operator who needs
// to know which one went missing.
struct ackCounter final : als::Handler {
  std::ostream& out;
  int totalCommands;
  int ackCount = 0;
  bool ackSuccessReported = false;
  chans::Queue<chans::Unit>* ackDoneCh = nullptr;  // signalled once, at the match

  ackCounter(std::ostream& o, int total) : out(o), totalCommands(total) {}

  void OnALSPacket(std::uint8_t group, std::uint8_t sub) override {
    out << text::Sprintf("received 0x%02X%02X ALS packet\n", group, sub);
    // Every acknowledgement counts, named command or not (the fixed contract
    // above): the payload is not read, so none is passed.
    const std::optional<als::Answer> answer = als::AnswerOf(group, sub, {});
    if (!answer || !answer->ack) return;
    ++ackCount;
    if (ackCount == totalCommands && !ackSuccessReported) {
      out << text::Sprintf("ALS ACK matched: sent %d commands, received %d ACKs\n", totalCommands, ackCount);
      ackSuccessReported = true;
      ackDoneCh->TrySend(chans::Unit{});  // a full slot drops the signal
    }
    if (ackCount > totalCommands) {
      console::LogTo(out, text::Sprintf("ALS ACK count (%d) exceeded commands sent (%d)", ackCount, totalCommands));
    }
  }
};

// What the loader task hands back.
struct loadResult {
  cmdfile::Commands commands;
  errs::Error err;
};

bool coinFlip() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return (rng() & 1u) != 0;
}

// The run once its tasks are going: the state the loop owns and one handler
// per event. Every handler runs on the loop's thread; one that ends the run
// returns its outcome.
class runLoop {
 public:
  runLoop(std::ostream& out, std::chrono::nanoseconds ackTimeout, stop::Source& src,
          std::shared_ptr<serialx::Port> port, std::shared_ptr<chans::Hub> hub, int totalCommands)
      : out_(out),
        ackTimeout_(ackTimeout),
        src_(src),
        tok_(src.GetToken()),
        port_(std::move(port)),
        hub_(std::move(hub)),
        ackDoneCh_(std::make_shared<chans::Queue<chans::Unit>>(hub_, 1)),
        acks_(out, totalCommands),
        alsParser_(&acks_) {
    acks_.ackDoneCh = ackDoneCh_.get();
  }

  // The loop's own handles; a cleared one is a source no longer waited on.
  std::shared_ptr<ByteQueue> dataCh;
  std::shared_ptr<ErrSlot> readErrCh;
  std::shared_ptr<ErrSlot> sendErrCh;

  runOutcome run() {
    struct event {
      chans::Case source;
      std::optional<runOutcome> (*handle)(runLoop&);
      bool data = false;  // the row whose bytes may already be taken
    };
    for (;;) {
      // Each source stands beside its handler, and Select answers with a
      // row of this table, so the two cannot fall out of step.
      const event events[] = {
          {tok_, [](runLoop& l) { return l.onStop(); }},
          // A full count is acted on only once the sender has reported every
          // command written: acknowledgements that come early (a receiver
          // that answers twice) must not end the run before its commands
          // are out.
          {sendErrCh ? chans::Case() : chans::Case(ackDoneCh_), [](runLoop& l) { return l.onAckMatched(); }},
          {ackTimer_, [](runLoop& l) { return l.onAckTimeout(); }},
          {readErrCh, [](runLoop& l) { return l.onReaderDone(); }},
          // Bytes already taken are a ready source of their own (below).
          {batchPos_ < batchLen_ ? chans::Case() : chans::Case(dataCh), [](runLoop& l) { return l.onData(); }, true},
          {sendErrCh, [](runLoop& l) { return l.onSenderDone(); }},
      };
      std::array<chans::Case, std::size(events)> cases;
      std::size_t dataRow = 0;
      for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i] = events[i].source;
        if (events[i].data) dataRow = i;
      }
      // Among ready sources the choice is random, with equal chance: a
      // stream of received bytes then cannot starve a stop request, the ACK
      // timer or a task's result, and no row's place in the table gives it
      // priority over another.
      std::size_t which;
      if (batchPos_ < batchLen_) {
        which = chans::TrySelect(cases);
        if (which == chans::kNone || coinFlip()) which = dataRow;
      } else {
        which = chans::Select(cases);
      }
      // Unreachable while the stop token is among the sources.
      if (which == chans::kNone) return finish({});
      if (std::optional<runOutcome> end = events[which].handle(*this)) return *end;
    }
  }

 private:
  // Interrupt or termination request: end quietly.
  std::optional<runOutcome> onStop() { return finish({}); }

  // Every command acknowledged and written.
  std::optional<runOutcome> onAckMatched() {
    chans::Unit u;
    ackDoneCh_->TryRecv(u);
    stopAckTimer();
    out_ << "command/ack cycle completed, configured successfully.\n";
    out_ << "exiting app.\n";
    return finish({});
  }

  std::optional<runOutcome> onAckTimeout() {
    stopAckTimer();
    if (acks_.ackSuccessReported) return std::nullopt;
    return runOutcome{1, text::Sprintf("ALS ACK timeout after %s: sent %d commands, received %d ACKs",
                                       text::FormatDuration(ackTimeout_).c_str(), acks_.totalCommands, acks_.ackCount)};
  }

  // The reader's one result, or its slot found closed.
  std::optional<runOutcome> onReaderDone() {
    errs::Error e;
    if (readErrCh->TryRecv(e) == chans::Recv::kValue && e && !e.Is(stop::Canceled()) && !e.Is(errs::EndOfStream())) {
      return runOutcome{1, "serial read error: " + e.Message()};
    }
    readErrCh.reset();
    return std::nullopt;
  }

  // Bytes are taken from dataCh in batches to keep the lock off the per-byte
  // path; a batch is cut short when the last acknowledgement arrives, so that
  // the success signal competes with the remaining bytes as if each byte
  // were its own event.
  std::optional<runOutcome> onData() {
    if (batchPos_ >= batchLen_) {
      std::size_t n = 0;
      if (dataCh->TryRecvSome(batch_, n) == chans::Recv::kClosed) {
        dataCh.reset();
        return std::nullopt;
      }
      batchPos_ = 0;
      batchLen_ = n;
    }
    while (batchPos_ < batchLen_) {
      if (feed(batch_[batchPos_++])) break;
    }
    return std::nullopt;
  }

  // The sender's one result, or its slot found closed.
  std::optional<runOutcome> onSenderDone() {
    errs::Error e;
    if (sendErrCh->TryRecv(e) == chans::Recv::kValue) {
      if (e && !e.Is(stop::Canceled())) return runOutcome{1, "command transmission failed: " + e.Message()};
      if (acks_.totalCommands > 0 && !acks_.ackSuccessReported) {
        stopAckTimer();
        ackTimer_ = std::make_unique<chans::Timer>(hub_, ackTimeout_);
      }
      rtcmEnabled_ = true;
    }
    sendErrCh.reset();
    return std::nullopt;
  }

  // One received byte to the parsers; true when it completed the count.
  bool feed(std::uint8_t b) {
    const bool before = acks_.ackSuccessReported;
    alsParser_.Feed(b);
    if (rtcmEnabled_) {
      auto r = rtcmParser_.Feed(b);
      if (r.err) {
        console::LogTo(out_, "rtcm parser warning: " + r.err.Message());
      } else if (r.complete) {
        if (r.messageNumber < 0) {
          console::LogTo(out_, "rtcm parser warning: invalid message type");
        } else if (seenTypes_.insert(r.messageNumber).second) {
          out_ << text::Sprintf("received %d\n", r.messageNumber);
        }
      }
    }
    return acks_.ackSuccessReported != before;
  }

  void stopAckTimer() {
    if (!ackTimer_) return;
    ackTimer_->Stop();  // also drops a tick that already came
    ackTimer_.reset();
  }

  // A normal end closes the port and releases the stop token; a fatal one
  // leaves both to the end of the process.
  runOutcome finish(runOutcome o) {
    if (o.status == 0) {
      port_->Close();
      src_.Release();
    }
    return o;
  }

  std::ostream& out_;
  const std::chrono::nanoseconds ackTimeout_;
  stop::Source& src_;
  const stop::Token tok_;
  const std::shared_ptr<serialx::Port> port_;
  const std::shared_ptr<chans::Hub> hub_;
  const std::shared_ptr<chans::Queue<chans::Unit>> ackDoneCh_;
  ackCounter acks_;
  std::unique_ptr<chans::Timer> ackTimer_;
  bool rtcmEnabled_ = false;
  als::Parser alsParser_;
  rtcm::Parser rtcmParser_;
  std::set<int> seenTypes_;
  std::array<std::uint8_t, dataChCapacity> batch_{};
  std::size_t batchPos_ = 0;
  std::size_t batchLen_ = 0;
};

}  // namespace

std::string signalCaptureFailure(const errs::Error& err) {
  const errs::Error cause = err.Cause() ? err.Cause() : err;
  return "failed to start signal capture: " + cause.Message();
}

serialx::Options portOptions(const config& cfg) {
  serialx::Options opts;
  opts.Device = cfg.device;
  opts.BaudRate = cfg.baud;
  opts.EnableDTR = cfg.dtr;
  opts.EnableRTS = cfg.rts;
  opts.ReadTimeout = cfg.readTimeout;
  return opts;
}

runOutcome runConfigurationWith(const config& cfg, const runEnv& env) {
  std::ostream& out = env.out != nullptr ? *env.out : console::Out();
  auto fatal = [](std::string msg) { return runOutcome{1, std::move(msg)}; };

  stop::Source src;
  if (env.captureSignals) {
    auto [captured, err] = stop::Source::WithSignals();
    if (err) return fatal(signalCaptureFailure(err));
    src = std::move(captured);
  }
  const stop::Token tok = src.GetToken();

  console::LogTo(out, text::Sprintf("starting orvello: device=%s baud=%lld command_file=%s interval=%s",
                                    cfg.device.c_str(), static_cast<long long>(cfg.baud), cfg.commandFile.c_str(),
                                    text::FormatDuration(cfg.interval).c_str()));
  console::LogTo(out, text::Sprintf("loading command file %s", cfg.commandFile.c_str()));

  auto hub = std::make_shared<chans::Hub>();
  // Opening or reading the file may wait for ever (a FIFO nobody writes, a
  // terminal): it runs as a task of its own so that a stop request ends the
  // run meanwhile, as it does everywhere else in the run.
  auto loadCh = std::make_shared<chans::Queue<loadResult>>(hub, 1);
  auto [loader, loaderErr] = env.startLoader([loadCh, path = cfg.commandFile, &out] {
    auto [commands, loadErr] = cmdfile::Load(path, out);
    loadCh->TrySend(loadResult{std::move(commands), std::move(loadErr)});
    loadCh->Close();
  });
  if (loaderErr) return fatal("failed to start command file loader: " + loaderErr.Message());
  loadResult loaded;
  if (chans::Select({tok, loadCh}) == 0) {
    // Still loading, perhaps for ever: the process ends under it.
    loader.detach();
    src.Release();
    return {};
  }
  // Its result is in: it has only to end, and may not be ending while a
  // fatal error below ends the process.
  loader.join();
  if (loadCh->TryRecv(loaded) != chans::Recv::kValue) return fatal("failed to load command file: no result");
  if (loaded.err) return fatal("failed to load command file: " + loaded.err.Message());

  auto [opened, openErr] = env.openPort(portOptions(cfg));
  if (openErr) return fatal("failed to open serial port: " + openErr.Message());
  // Shared with the tasks, which may outlive the run's return.
  std::shared_ptr<serialx::Port> port(std::move(opened));
  // Answers left in the device from before (an earlier run, a receiver that
  // answered twice) would be counted as acknowledgements of this run.
  if (errs::Error err = port->DiscardInput()) {
    return fatal("failed to open serial port: discard pending input: " + err.Message());
  }

  auto dataCh = std::make_shared<ByteQueue>(hub, dataChCapacity);
  auto readErrCh = std::make_shared<ErrSlot>(hub, 1);
  if (errs::Error err = env.startTask([tok, port, dataCh, readErrCh] {
        readSerial(tok, *port, *dataCh, *readErrCh);
      })) {
    return fatal("failed to start serial reader: " + err.Message());
  }
  auto sendErrCh = std::make_shared<ErrSlot>(hub, 1);
  auto cmds = std::make_shared<const cmdfile::Commands>(std::move(loaded.commands));
  if (errs::Error err = env.startTask([tok, port, cmds, interval = cfg.interval, sendErrCh] {
        senderTask(tok, *port, *cmds, interval, *sendErrCh);
      })) {
    return fatal("failed to start command sender: " + err.Message());
  }

  runLoop loop(out, env.ackTimeout, src, port, hub, static_cast<int>(cmds->size()));
  loop.dataCh = std::move(dataCh);
  loop.readErrCh = std::move(readErrCh);
  loop.sendErrCh = std::move(sendErrCh);
  return loop.run();
}

void runConfiguration(const config& cfg) {
  runOutcome o = runConfigurationWith(cfg, runEnv{});
  awaitEndingTasks();
  if (o.status != 0) console::Fatal(o.fatal);
  console::Exit(0);
}

}  // namespace orvello
