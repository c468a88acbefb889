#include "internal/sendrun/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <thread>

#include "internal/sendrun/fleet.h"
#include "internal/serialports/identity.h"
#include "internal/serialports/select.h"
#include "internal/termview/view.h"
#include "internal/text/format.h"

namespace sendrun {

using termview::Display;

std::pair<std::vector<serialports::Port>, errs::Error> SelectPorts(const std::vector<std::string>& values,
                                                                   const PortLister& list,
                                                                   std::vector<std::string>* dropped) {
  std::vector<serialports::Port> listed;
  if (std::any_of(values.begin(), values.end(), [](const std::string& v) { return serialports::IsSelector(v); })) {
    auto [ports, err] = list();
    if (err) return {{}, errs::Error::Wrap("list serial ports", err)};
    listed = std::move(ports);
  }
  std::vector<serialports::Port> chosen;
  std::vector<std::string> keys;  // of chosen, as the system identifies each port
  for (const std::string& v : values) {
    auto [ports, err] = serialports::Select(v, listed);
    if (err) return {{}, err};
    for (serialports::Port& p : ports) {
      std::string key = serialports::DeviceKey(p.device);
      const auto seen = std::find(keys.begin(), keys.end(), key);
      if (seen == keys.end()) {
        keys.push_back(std::move(key));
        chosen.push_back(std::move(p));
      } else if (dropped != nullptr) {
        const std::string& kept = chosen[static_cast<std::size_t>(seen - keys.begin())].device;
        dropped->push_back("-d " + v + ": " + (p.device == kept ? kept : p.device + " is " + kept) +
                           ", already selected: configured once");
      }
    }
  }
  return {std::move(chosen), errs::Error()};
}

std::string FormatRow(const BatchRow& r, int lastLine, std::size_t portWidth, std::size_t serialWidth) {
  std::string state;
  if (!r.verdict.empty()) {
    state = r.verdict == "ok" ? "done: ok" : "FAILED: " + r.verdict;
  } else if (r.line > 0) {
    state = text::Sprintf("line %d of %d  ", r.line, lastLine) + r.last;
  } else {
    state = r.last.empty() ? "waiting" : r.last;
  }
  std::string port = r.port;
  port.resize(std::max(portWidth, port.size()), ' ');
  std::string serial = r.serial.empty() ? "-" : r.serial;
  serial.resize(std::max(serialWidth, serial.size()), ' ');
  return port + "  " + serial + "  " + state;
}

std::string DeviceVerdict(const DeviceRecord& d) {
  if (d.ok) return "ok";
  if (const ReportCommand* f = FirstFailure(d))
    return text::Sprintf("line %d ", f->line) + std::string(AnswerText(f->answer));
  if (!d.error.empty()) return d.error;
  if (d.configured && !d.judged) return std::string(kNotJudged);
  std::string failed;
  for (const expect::Verdict& v : d.verdicts) {
    if (!v.ok) failed += (failed.empty() ? "" : "; ") + v.rule + " failed: " + v.measured;
  }
  return failed.empty() ? "not finished" : failed;
}

namespace {

// Hands each complete line written to it to `take`: a device's run writes
// to one of these, so that its lines reach the one writer whole.
class lineSink final : public std::streambuf {
 public:
  explicit lineSink(std::function<void(std::string)> take) : take_(std::move(take)) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    put(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) put(s[i]);
    return n;
  }

 private:
  void put(char c) {
    if (c != '\n') {
      buf_ += c;
      return;
    }
    take_(std::move(buf_));
    buf_.clear();
  }
  std::function<void(std::string)> take_;
  std::string buf_;
};

// The rows and the one writer: every change is published under one lock, as
// a prefixed line in a pipe, or on a terminal in the next screen. A screen is
// built at most once a frame (kFrame) by the board's own painter thread, from
// rows formatted once per change: a fleet's hundreds of devices each change
// their row a dozen times a second, and a screen built per change formats
// every row under the lock that every device waits on.
class board {
 public:
  static constexpr std::chrono::milliseconds kFrame{50};

  board(std::vector<BatchRow> rows, int lastLine, std::string title, Display display, termview::ViewWriter& view)
      : rows_(std::move(rows)), lastLine_(lastLine), title_(std::move(title)), display_(display), view_(view) {
    for (const BatchRow& r : rows_) {
      portWidth_ = std::max(portWidth_, r.port.size());
      serialWidth_ = std::max(serialWidth_, r.serial.size());
    }
    if (display_ != Display::kScreen) return;
    for (const BatchRow& r : rows_) text_.push_back(FormatRow(r, lastLine_, portWidth_, serialWidth_));
    painter_ = std::thread([this] { paint(); });
  }
  ~board() { stopPainter(); }
  board(const board&) = delete;
  board& operator=(const board&) = delete;

  void Line(std::size_t i, std::string line) {
    std::lock_guard<std::mutex> lk(mu_);
    rows_[i].last = line;
    if (display_ == Display::kLines) {
      view_.Line(rows_[i].port + ": " + line);
    } else {
      changed(i);
    }
  }
  void Writing(std::size_t i, int line) {
    std::lock_guard<std::mutex> lk(mu_);
    rows_[i].line = line;
    if (display_ == Display::kScreen) changed(i);
  }
  void Done(std::size_t i, std::string verdict) {
    std::lock_guard<std::mutex> lk(mu_);
    rows_[i].verdict = std::move(verdict);
    if (display_ == Display::kScreen) changed(i);
  }
  void Show() {
    std::lock_guard<std::mutex> lk(mu_);
    if (display_ == Display::kScreen) changed(std::nullopt);
  }
  // The last screen; the painter is stopped first, so that the final view is
  // the one written after every other.
  std::vector<std::string> Final() {
    stopPainter();
    std::lock_guard<std::mutex> lk(mu_);
    return display_ == Display::kScreen ? screen() : std::vector<std::string>{};
  }

 private:
  // Under mu_.
  void changed(std::optional<std::size_t> i) {
    if (i) text_[*i] = FormatRow(rows_[*i], lastLine_, portWidth_, serialWidth_);
    dirty_ = true;
    cv_.notify_one();
  }
  std::vector<std::string> screen() const {
    std::vector<std::string> s;
    s.reserve(text_.size() + 1);
    s.push_back(title_);
    s.insert(s.end(), text_.begin(), text_.end());
    return s;
  }
  void paint() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return dirty_ || stopping_; });
      if (stopping_) return;
      dirty_ = false;
      std::vector<std::string> s = screen();
      lk.unlock();
      view_.Refresh(std::move(s));
      lk.lock();
      cv_.wait_for(lk, kFrame, [this] { return stopping_; });
    }
  }
  void stopPainter() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stopping_ = true;
    }
    cv_.notify_one();
    if (painter_.joinable()) painter_.join();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<BatchRow> rows_;
  std::vector<std::string> text_;  // each row formatted, on a terminal
  bool dirty_ = false, stopping_ = false;
  const int lastLine_;
  const std::string title_;
  const Display display_;
  termview::ViewWriter& view_;
  std::size_t portWidth_ = 0;
  std::size_t serialWidth_ = 1;
  std::thread painter_;  // started in the constructor's body, once the rest exists
};

std::string counted(std::size_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

}  // namespace

bool RunBatch(const BatchJob& job, const std::vector<serialports::Port>& ports, const SendPlan& plan,
              const BatchView& shown, std::vector<DeviceRecord>& devices) {
  const Display display = shown.display;
  std::vector<BatchRow> rows;
  for (const serialports::Port& p : ports)
    rows.push_back(BatchRow{DeviceLabel(p.device, job.device.names), p.serial, 0, "", ""});
  const int lastLine = plan.items.empty() ? 0 : plan.items.back().line;
  const std::string title = text::Sprintf("sending %s to %s at %lld baud: %s", job.file.c_str(),
                                          counted(ports.size(), "device").c_str(), static_cast<long long>(job.baud),
                                          counted(plan.items.size(), "command").c_str());
  // Every device may have a line waiting at once (at the start each says it
  // opened): the bound scales with the fleet, else a pipe a few milliseconds
  // slow loses lines of a few hundred devices.
  termview::ViewWriter view(shown.out, display, shown.windowSize,
                            std::max(termview::ViewWriter::kMaxWaitingLines, 4 * ports.size()));
  if (display == Display::kLines) view.Line(title);
  board rowsView(std::move(rows), lastLine, title, display, view);
  rowsView.Show();

  // One thread per device worked on, at most -jobs of them: each blocks in
  // its port's reads, which end at a deadline or at once on Ctrl+C, so the
  // threads cost no CPU while they wait. A worker takes the next device when
  // its own is done.
  devices.assign(ports.size(), DeviceRecord{});
  const std::size_t jobs = job.jobs > 0 ? std::min(ports.size(), static_cast<std::size_t>(job.jobs)) : ports.size();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < jobs; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < ports.size(); i = next++) {
        // Its lines reach the one writer whole, each as its row's latest.
        lineSink sink([&rowsView, i](std::string l) { rowsView.Line(i, std::move(l)); });
        std::ostream out(&sink);
        DeviceShow show;
        show.opened = text::Sprintf("opened at %lld baud%s", static_cast<long long>(job.baud),
                                    ports[i].serial.empty() ? "" : (", serial " + ports[i].serial).c_str());
        show.skipWhenStopped = true;
        show.onWrite = [&rowsView, &plan, i](std::size_t k) { rowsView.Writing(i, plan.items[k].line); };
        devices[i] = RunDevice(job.device, ports[i], plan, show, out);
        rowsView.Done(i, DeviceVerdict(devices[i]));
      }
    });
  }
  for (std::thread& t : workers) t.join();

  // A receiver that took every command but broke a rule is configured: the
  // two counts answer different questions (redo the configuration, or look
  // at the receiver).
  std::string after;
  std::size_t configured = 0, held = 0, judgedFailed = 0;
  bool allOk = true;
  for (const DeviceRecord& d : devices) {
    configured += d.configured ? 1 : 0;
    allOk = allOk && d.ok;
    if (d.judged) (expect::AllHold(d.verdicts) ? held : judgedFailed) += 1;
  }
  const bool stopped = job.device.stopped();
  if (stopped) after += "interrupted\n";
  after += text::Sprintf("%s: %zu configured, %zu failed", counted(devices.size(), "device").c_str(), configured,
                         devices.size() - configured);
  if (!job.device.expect.empty()) {
    const std::size_t unjudged = devices.size() - held - judgedFailed;
    after += text::Sprintf("; expectations: %zu held, %zu failed", held, judgedFailed);
    if (unjudged > 0) after += text::Sprintf(", %zu not judged", unjudged);
  }
  after += "\n";
  for (const DeviceRecord& d : devices) {
    if (!d.ok) after += "  " + DeviceLabel(d.port, job.device.names) + ": " + DeviceVerdict(d) + "\n";
  }
  view.Finish(rowsView.Final(), after);
  return allOk && !stopped;
}

}  // namespace sendrun
