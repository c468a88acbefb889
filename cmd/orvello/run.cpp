#include "cmd/orvello/run.h"

#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <thread>

#include "cmd/orvello/tasks.h"
#include "internal/als/parser.h"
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
struct ackCounter final : als::Handler {
  std::ostream& out;
  int totalCommands;
  int ackCount = 0;
  bool ackSuccessReported = false;
  chans::Queue<chans::Unit>* ackDoneCh = nullptr;  // signalled once, at the match

  ackCounter(std::ostream& o, int total) : out(o), totalCommands(total) {}

  void OnALSPacket(std::uint8_t group, std::uint8_t sub) override {
    out << text::Sprintf("received 0x%02X%02X ALS packet\n", group, sub);
    if (group != 0x05 || sub != 0x01) return;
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
                                    cfg.device.c_str(), static_cast<long long>(cfg.baud),
                                    cfg.commandFile.c_str(), text::FormatDuration(cfg.interval).c_str()));
  console::LogTo(out, text::Sprintf("loading command file %s", cfg.commandFile.c_str()));

  auto hub = std::make_shared<chans::Hub>();
  // Opening or reading the file may wait for ever (a FIFO nobody writes, a
  // terminal): it runs as a task of its own so that a stop request ends the
  // run meanwhile, as it does everywhere else in the run.
  auto loadCh = std::make_shared<chans::Queue<loadResult>>(hub, 1);
  if (errs::Error err = env.startTask([loadCh, path = cfg.commandFile, &out] {
        auto [commands, loadErr] = cmdfile::Load(path, out);
        loadCh->TrySend(loadResult{std::move(commands), std::move(loadErr)});
        loadCh->Close();
      })) {
    return fatal("failed to start command file loader: " + err.Message());
  }
  loadResult loaded;
  if (chans::Select({tok, loadCh}) == 0) {
    src.Release();
    return {};
  }
  if (loadCh->TryRecv(loaded) != chans::Recv::Value) return fatal("failed to load command file: no result");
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
  if (errs::Error err =
          env.startTask([tok, port, dataCh, readErrCh] { readSerial(tok, *port, *dataCh, *readErrCh); })) {
    return fatal("failed to start serial reader: " + err.Message());
  }
  auto sendErrCh = std::make_shared<ErrSlot>(hub, 1);
  auto cmds = std::make_shared<const cmdfile::Commands>(std::move(loaded.commands));
  if (errs::Error err = env.startTask([tok, port, cmds, interval = cfg.interval, sendErrCh] {
        senderTask(tok, *port, *cmds, interval, *sendErrCh);
      })) {
    return fatal("failed to start command sender: " + err.Message());
  }

  auto ackDoneCh = std::make_shared<chans::Queue<chans::Unit>>(hub, 1);
  ackCounter acks(out, static_cast<int>(cmds->size()));
  acks.ackDoneCh = ackDoneCh.get();
  std::unique_ptr<chans::Timer> ackTimer;
  bool rtcmEnabled = false;
  als::Parser alsParser(&acks);
  rtcm::Parser rtcmParser;
  std::set<int> seenTypes;

  auto stopAckTimer = [&] {
    if (!ackTimer) return;
    ackTimer->Stop();  // also drops a tick that already came
    ackTimer.reset();
  };
  auto end = [&](runOutcome o) {
    if (o.status == 0) {
      port->Close();
      src.Release();
    }
    return o;
  };

  // Bytes are taken from dataCh in small batches to keep the lock off the
  // per-byte path; a batch is cut short when the last acknowledgement
  // arrives so that the success signal competes with the remaining bytes as
  // if each byte were its own event.
  std::array<std::uint8_t, dataChCapacity> batch{};
  std::size_t batchPos = 0, batchLen = 0;

  auto feed = [&](std::uint8_t b) -> bool {
    const bool before = acks.ackSuccessReported;
    alsParser.Feed(b);
    if (rtcmEnabled) {
      auto r = rtcmParser.Feed(b);
      if (r.err) {
        console::LogTo(out, "rtcm parser warning: " + r.err.Message());
      } else if (r.complete) {
        if (r.messageNumber < 0) {
          console::LogTo(out, "rtcm parser warning: invalid message type");
        } else if (seenTypes.insert(r.messageNumber).second) {
          out << text::Sprintf("received %d\n", r.messageNumber);
        }
      }
    }
    return acks.ackSuccessReported != before;
  };

  enum { kStop, kAckDone, kAckTimer, kReadErr, kData, kSendErr };
  for (;;) {
    // A full count is acted on only once the sender has reported every
    // command written: acknowledgements that come early (a receiver that
    // answers twice) must not end the run before its commands are out.
    const chans::Case ackDone = sendErrCh ? chans::Case() : chans::Case(ackDoneCh);
    std::size_t which;
    if (batchPos < batchLen) {
      // Bytes already taken are a ready source of their own.
      which = chans::TrySelect({tok, ackDone, ackTimer, readErrCh, nullptr, sendErrCh});
      if (which == chans::kNone || coinFlip()) which = kData;
    } else {
      which = chans::Select({tok, ackDone, ackTimer, readErrCh, dataCh, sendErrCh});
    }

    switch (which) {
      case kStop:
        return end({});

      case kAckDone: {
        chans::Unit u;
        ackDoneCh->TryRecv(u);
        stopAckTimer();
        out << "command/ack cycle completed, configured successfully.\n";
        out << "exiting app.\n";
        return end({});
      }

      case kAckTimer:
        stopAckTimer();
        if (!acks.ackSuccessReported) {
          return fatal(text::Sprintf("ALS ACK timeout after %s: sent %d commands, received %d ACKs",
                                     text::FormatDuration(env.ackTimeout).c_str(), acks.totalCommands,
                                     acks.ackCount));
        }
        break;

      case kReadErr: {
        errs::Error e;
        if (readErrCh->TryRecv(e) == chans::Recv::Value && e && !e.Is(stop::Canceled()) &&
            !e.Is(errs::EndOfStream())) {
          return fatal("serial read error: " + e.Message());
        }
        readErrCh.reset();
        break;
      }

      case kData: {
        if (batchPos >= batchLen) {
          std::size_t n = 0;
          if (dataCh->TryRecvSome(batch, n) == chans::Recv::Closed) {
            dataCh.reset();
            break;
          }
          batchPos = 0;
          batchLen = n;
        }
        while (batchPos < batchLen) {
          if (feed(batch[batchPos++])) break;
        }
        break;
      }

      case kSendErr: {
        errs::Error e;
        if (sendErrCh->TryRecv(e) == chans::Recv::Value) {
          if (e && !e.Is(stop::Canceled())) return fatal("command transmission failed: " + e.Message());
          if (acks.totalCommands > 0 && !acks.ackSuccessReported) {
            stopAckTimer();
            ackTimer = std::make_unique<chans::Timer>(hub, env.ackTimeout);
          }
          rtcmEnabled = true;
        }
        sendErrCh.reset();
        break;
      }

      default:
        // Unreachable while the stop token is among the cases.
        return end({});
    }
  }
}

void runConfiguration(const config& cfg) {
  runOutcome o = runConfigurationWith(cfg, runEnv{});
  if (o.status != 0) console::Fatal(o.fatal);
  console::Exit(0);
}

}  // namespace orvello
