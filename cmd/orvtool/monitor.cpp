/*
 * Turns the monitor command line into a MonitorConfig and carries one run from opening the port to
 * the exit status. CmdMonitor parses first and stops there when parsing yields a status; otherwise
 * it hands the config and the chosen display to RunMonitor. That function acquires what the run
 * needs in a fixed order, joins it to a monitor::LiveRun, lets the run read until it ends, then
 * gives the port back before the run finishes its output. Usage mistakes are answered during
 * parsing, so none of them touches the port or a file given by -raw.
 */
#include "cmd/orvtool/monitor.h"

#include <memory>
#include <optional>
#include <utility>

#include "cmd/orvtool/pagefile.h"
#include "internal/fsys/file.h"
#include "internal/fsys/replace.h"
#include "internal/report/jsonout.h"
#include "internal/report/sky.h"
#include "internal/termview/view.h"

namespace orvtool {

int ParseMonitorArgs(const std::vector<std::string>& args, const Env& env, MonitorConfig* cfg) {
  CommandFlags flags("monitor", "-d DEV [options]",
                     "Shows what the receiver sends: per RTCM 3 type the count, the rate over the last\n"
                     "10 s and the seconds since the last frame; ALS packets per group/sub; NMEA\n"
                     "sentence types; the line's bytes per second, checksum failures and bytes outside\n"
                     "any frame; the station and its satellites. A terminal is redrawn once a second;\n"
                     "a pipe gets one line a second (none with -json). Ctrl+C or the end of -for\n"
                     "prints a final summary.\n");
  AddPortFlags(flags, &cfg->port);
  flags.Wait(&cfg->duration, "for", "DUR", "stop after DUR (e.g. 30s); default: until Ctrl+C");
  flags.Bool(&cfg->json, "json", "print the final summary as one JSON document");
  flags.String(&cfg->raw, "raw", "FILE",
               "record every received byte to FILE, for orvtool scan (kept as it was until a byte comes)");
  flags.Bool(&cfg->noReconnect, "no-reconnect",
             "end with status 1 when the device goes away, instead of waiting for it to come back");
  std::optional<std::string> expect;  // an empty value is an error, not "no rules"
  flags.String(&expect, "expect", "RULES",
               "judge the run by RULES, e.g. 1005@10s,1077@1s,sats>=6 (see the manual); status 1 if one fails");
  flags.String(&cfg->html, "html", "REPORT", "write an HTML page of pictures and tables of the run when it ends");
  std::string position;
  flags.String(&position, "position", "LAT,LON,H",
               "the antenna's position (degrees, metres on WGS-84) instead of the stream's 1005/1006");
  std::vector<std::string> pos;
  if (int st = flags.Parse(args, pos, env); st >= 0) return st;
  if (errs::Error err = CheckPortFlags(cfg->port)) return flags.UsageError(err.Message(), env);
  // Unlike -expect, an empty -position counts as not given: cfg->position is left alone and no
  // error is raised.
  if (!position.empty()) {
    auto [p, err] = report::ParsePosition(position);
    if (err) return flags.UsageError("-position: " + err.Message(), env);
    cfg->position = p;
  }
  if (expect) {
    // Before :: only namespaces, types and templates are looked up, so expect:: names the
    // namespace although the local optional has the same name.
    auto [rules, err] = expect::ParseExpectations(*expect);
    if (err) return flags.UsageError("-expect: " + err.Message(), env);
    cfg->expect = std::move(rules);
  }
  if (!pos.empty()) return flags.UsageError("unexpected argument \"" + pos[0] + "\"", env);
  // The page must not land on the device or on the recording, so both paths are compared with it;
  // -raw joins the list only when it was given.
  if (!cfg->html.empty()) {
    std::vector<std::string> others{cfg->port.device};
    if (!cfg->raw.empty()) others.push_back(cfg->raw);
    if (std::string why = PagePathConflict(cfg->html, others); !why.empty()) return flags.UsageError(why, env);
  }
  return -1;
}

int CmdMonitor(const std::vector<std::string>& args, const Env& env) {
  MonitorConfig cfg;
  if (int st = ParseMonitorArgs(args, env, &cfg); st >= 0) return st;
  return RunMonitor(cfg, env, env.display());
}

int RunMonitor(const MonitorConfig& given, const Env& env, Display display) {
  std::ostream& out = env.out;
  // A copy, because ResolveDevice may change the port settings and the caller's config is const.
  // The lambda below holds it by reference, so a later failure reports the device as resolved.
  MonitorConfig cfg = given;
  std::ostream& err = env.err;
  // Before the view starts; a failure here has only its message to show.
  auto failed = [&](const errs::Error& e) {
    if (cfg.json) {
      err << e.Message() + "\n" << std::flush;
      out << report::JSONText({{"device", cfg.port.device}, {"baud", cfg.port.baud}, {"error", e.Message()}})
          << std::flush;
    } else {
      out << e.Message() + "\n" << std::flush;
    }
    return kExitProblems;
  };

  // From here to the opening of the raw file, each step returns through failed(), so a -json run
  // still gets its one document.
  if (errs::Error e = ResolveDevice(&cfg.port, env)) return failed(e);
  auto [stops, sigErr] = StopCapture::Start(env.capture);
  if (sigErr) return failed(sigErr);
  // Before the run: it is not spent for a page that cannot be kept.
  if (!cfg.html.empty()) {
    if (errs::Error err = fsys::CheckWritable(cfg.html))
      return failed(errs::Error::Wrap("failed to write the HTML report", err));
  }
  // The port first: a recording is not touched for a run that cannot begin.
  auto [port, openErr] = Session::Open(cfg.port, PortOpener(env), env.now, stops.Token());
  if (openErr) return failed(openErr);
  // Stays null without -raw, and the run is then handed a null pointer.
  std::unique_ptr<fsys::OutputFile> raw;
  if (!cfg.raw.empty()) {
    auto [f, rawErr] = fsys::OutputFile::Open(cfg.raw);
    if (rawErr) return failed(errs::Error::Wrap("failed to open raw file", rawErr));
    raw = std::move(f);
  }

  // With -json the view is in line mode even on a terminal.
  termview::ViewWriter view(out, cfg.json ? Display::kLines : display, env.windowSize);
  // A pipe or a log gets plain characters whatever the terminal around it shows.
  const termview::Glyphs glyphs = display == Display::kScreen && !cfg.json && env.blocks() ? termview::Glyphs::kBlocks
                                                                                           : termview::Glyphs::kPlain;
  // The run borrows the port, the raw file and the view, so they are declared before it. The
  // window size source is passed for a screen only.
  monitor::LiveRun run(cfg, *port, raw.get(), display, view, display == Display::kScreen ? env.windowSize : nullptr,
                       glyphs, env.wallNow, WritePage);
  const errs::Error runErr = run.Read();
  port->Close();
  stops.Release();
  // The recording is released before the summary; the run was given a bare pointer to it, so
  // Finish must not record through it.
  raw.reset();
  run.Finish(runErr, err);
  // A read error or a run that did not hold is enough for the failing status; Held is asked only
  // after Finish, and only when reading ended without an error.
  return runErr || !run.Held() ? kExitProblems : kExitOK;
}

}  // namespace orvtool
