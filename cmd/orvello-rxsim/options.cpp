#include "cmd/orvello-rxsim/options.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "cmd/orvello-rxsim/packets.h"
#include "internal/text/format.h"

namespace rxsim {
namespace {

using std::chrono::nanoseconds;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::pair<std::int64_t, errs::Error> parseInt(std::string_view name, std::string_view v) {
  std::int64_t n = 0;
  const char* end = v.data() + v.size();
  auto [p, ec] = std::from_chars(v.data(), end, n);
  if (v.empty() || ec != std::errc() || p != end) {
    return {0, errs::Error::New(text::Sprintf("invalid number \"%.*s\" for -%.*s", static_cast<int>(v.size()),
                                              v.data(), static_cast<int>(name.size()), name.data()))};
  }
  return {n, errs::Error()};
}

errs::Error intIn(std::string_view name, std::string_view v, std::int64_t lo, std::int64_t hi, std::int64_t* out) {
  auto [n, err] = parseInt(name, v);
  if (err) return err;
  if (n < lo || n > hi) {
    return errs::Error::New(text::Sprintf("-%.*s must be between %lld and %lld, got %lld",
                                          static_cast<int>(name.size()), name.data(), static_cast<long long>(lo),
                                          static_cast<long long>(hi), static_cast<long long>(n)));
  }
  *out = n;
  return errs::Error();
}

errs::Error intList(std::string_view name, std::string_view v, std::int64_t lo, std::int64_t hi,
                    std::vector<int>* out) {
  out->clear();
  while (true) {
    std::size_t comma = v.find(',');
    std::int64_t n = 0;
    if (errs::Error err = intIn(name, v.substr(0, comma), lo, hi, &n)) return err;
    out->push_back(static_cast<int>(n));
    if (comma == std::string_view::npos) return errs::Error();
    v.remove_prefix(comma + 1);
  }
}

errs::Error selection(std::string_view name, std::string_view v, Selection* out) {
  *out = Selection{};
  if (v == "all") {
    out->all = true;
    return errs::Error();
  }
  std::vector<int> list;
  if (errs::Error err = intList(name, v, 1, std::numeric_limits<int>::max(), &list)) return err;
  out->numbers.insert(list.begin(), list.end());
  return errs::Error();
}

errs::Error duration(std::string_view name, std::string_view v, bool positive, nanoseconds* out) {
  auto [d, err] = ParseDuration(v);
  if (err) return errs::Error::Wrap(text::Sprintf("-%.*s", static_cast<int>(name.size()), name.data()), err);
  if (d < nanoseconds(0) || (positive && d == nanoseconds(0))) {
    return errs::Error::New(text::Sprintf("-%.*s must be %s, got %.*s", static_cast<int>(name.size()), name.data(),
                                          positive ? "positive" : "non-negative", static_cast<int>(v.size()),
                                          v.data()));
  }
  *out = d;
  return errs::Error();
}

}  // namespace

std::pair<nanoseconds, errs::Error> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  auto bad = [&](const char* why) {
    return std::make_pair(nanoseconds(0), errs::Error::New(text::Sprintf("%s in duration \"%.*s\"", why,
                                                                         static_cast<int>(orig.size()), orig.data())));
  };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return bad("no value");
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

  bool allDigits = true;
  for (char c : s) allDigits = allDigits && isDigit(c);
  if (allDigits) {
    std::int64_t ms = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
    if (ec != std::errc() || p != s.data() + s.size() || ms > kMax / 1000000) return bad("overflow");
    return {nanoseconds(neg ? -ms * 1000000 : ms * 1000000), errs::Error()};
  }

  struct Unit {
    std::string_view name;
    std::int64_t ns;
  };
  static constexpr Unit kUnits[] = {
      {"ns", 1},          {"us", 1000},          {"\xC2\xB5s", 1000},      {"\xCE\xBCs", 1000},
      {"ms", 1000000},    {"s", 1000000000},     {"m", 60LL * 1000000000}, {"h", 3600LL * 1000000000},
  };

  std::int64_t total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    std::int64_t whole = 0;
    bool digits = false;
    while (i < s.size() && isDigit(s[i])) {
      if (whole > (kMax - 9) / 10) return bad("overflow");
      whole = whole * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    // Fraction digits past what fits are dropped; they are below a nanosecond
    // for every unit.
    std::int64_t frac = 0;
    double scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) {
        if (frac <= (kMax - 9) / 10) {
          frac = frac * 10 + (s[i] - '0');
          scale *= 10;
        }
        ++i;
        digits = true;
      }
    }
    if (!digits) return bad("invalid number");
    std::size_t u = i;
    while (u < s.size() && !isDigit(s[u]) && s[u] != '.') ++u;
    std::string_view unitName = s.substr(i, u - i);
    if (unitName.empty()) return bad("missing unit");
    const Unit* unit = nullptr;
    for (const Unit& c : kUnits) {
      if (c.name == unitName) unit = &c;
    }
    if (unit == nullptr) return bad("unknown unit");
    if (whole > kMax / unit->ns) return bad("overflow");
    std::int64_t part = whole * unit->ns + static_cast<std::int64_t>(static_cast<double>(frac) * (static_cast<double>(unit->ns) / scale));
    if (part < 0 || total > kMax - part) return bad("overflow");
    total += part;
    s.remove_prefix(u);
  }
  return {nanoseconds(neg ? -total : total), errs::Error()};
}

std::pair<Options, errs::Error> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      return {o, errs::Error::New(text::Sprintf("unexpected argument \"%s\"", args[i].c_str()))};
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::string_view value;
    bool joined = false;
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      joined = true;
    }
    const std::string nameStr(name);

    if (name == "h" || name == "help") {
      o.help = true;
      return {o, errs::Error()};
    }
    bool* flag = name == "flood"           ? &o.flood
                 : name == "zero-length"   ? &o.zeroLength
                 : name == "exit-on-close" ? &o.exitOnClose
                                           : nullptr;
    if (flag != nullptr) {
      if (joined) return {o, errs::Error::New("-" + nameStr + " takes no value")};
      *flag = true;
      continue;
    }

    static const char* const kValued[] = {"link",  "nak",   "silent",  "delay",        "rtcm",
                                          "rate",  "rtcm-size", "rtcm-after", "replay", "replay-rate",
                                          "corrupt-every", "duration", "hangup-after"};
    bool known = false;
    for (const char* k : kValued) known = known || name == k;
    if (!known) return {o, errs::Error::New("unknown option -" + nameStr)};
    if (!joined) {
      if (i + 1 >= args.size()) return {o, errs::Error::New("option -" + nameStr + " needs a value")};
      value = args[++i];
    }

    std::int64_t n = 0;
    errs::Error err;
    if (name == "link") {
      o.link = std::string(value);
      if (o.link.empty()) err = errs::Error::New("-link needs a path");
    } else if (name == "nak") {
      err = selection(name, value, &o.nak);
    } else if (name == "silent") {
      err = selection(name, value, &o.silent);
    } else if (name == "delay") {
      err = duration(name, value, false, &o.delay);
    } else if (name == "rtcm") {
      err = intList(name, value, 0, 4095, &o.rtcm);
    } else if (name == "rate") {
      err = duration(name, value, true, &o.rate);
    } else if (name == "rtcm-size") {
      if (!(err = intIn(name, value, 2, kRtcmMaxPayload, &n))) o.rtcmSize = static_cast<int>(n);
    } else if (name == "rtcm-after") {
      if (!(err = intIn(name, value, 0, std::numeric_limits<int>::max(), &n))) o.rtcmAfter = static_cast<int>(n);
    } else if (name == "replay") {
      o.replay = std::string(value);
      if (o.replay.empty()) err = errs::Error::New("-replay needs a file");
    } else if (name == "replay-rate") {
      if (!(err = intIn(name, value, 1, 1000000000, &n))) o.replayRate = n;
    } else if (name == "corrupt-every") {
      if (!(err = intIn(name, value, 0, std::numeric_limits<int>::max(), &n))) o.corruptEvery = static_cast<int>(n);
    } else if (name == "duration") {
      err = duration(name, value, false, &o.duration);
    } else if (name == "hangup-after") {
      if (!(err = intIn(name, value, 0, std::numeric_limits<int>::max(), &n))) o.hangupAfter = static_cast<int>(n);
    }
    if (err) return {o, err};
  }
  if (!o.rtcm.empty() && !o.replay.empty()) return {o, errs::Error::New("-rtcm and -replay exclude each other")};
  if (o.flood && o.replay.empty()) return {o, errs::Error::New("-flood needs -replay")};
  return {o, errs::Error()};
}

void WriteUsage(std::ostream& out, std::string_view program) {
  out << "Usage: " << program << " [options]\n"
      << "Plays a GNSS receiver on a pseudo-terminal: prints \"device: PATH\" first,\n"
         "answers every valid ALS command with an ACK and can stream RTCM 3 frames.\n\n"
         "Options:\n"
         "  -link PATH          also reach the device through this symlink (removed at exit)\n"
         "  -nak LIST|all       answer these commands (1-based arrival order, e.g. 2,3) with NAK\n"
         "  -silent LIST|all    leave these commands unanswered (wins over -nak)\n"
         "  -delay DUR          wait this long before each answer (50ms, 1s; bare number: ms)\n"
         "  -rtcm LIST          generate RTCM 3 frames of these message numbers, e.g. 1005,1077\n"
         "  -rate DUR           one frame of each -rtcm message per period (default 1s)\n"
         "  -rtcm-size N        payload bytes of a generated frame, 2..1023 (default 19)\n"
         "  -rtcm-after N       start streaming once N commands have arrived (default 0:\n"
         "                      as soon as a program has the device open)\n"
         "  -replay FILE        stream this capture file once instead of generated frames\n"
         "  -replay-rate N      replay speed in bytes per second (default 23040)\n"
         "  -flood              replay as fast as the reader takes the bytes\n"
         "  -corrupt-every K    damage the CRC of every Kth generated frame\n"
         "  -zero-length        send one D3 00 00 header when streaming starts\n"
         "  -duration DUR       stop after this long (default: until SIGINT or SIGTERM)\n"
         "  -exit-on-close      stop when the program that opened the device closes it\n"
         "  -hangup-after N     close the device after answering N commands\n"
         "  -h                  show this help\n";
}

}  // namespace rxsim
