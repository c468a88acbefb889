#include "internal/flag/flag.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "internal/text/duration.h"

#include "internal/text/quote.h"

namespace flag {
namespace {

// Setting bit 0x20 maps 'A'..'Z' to 'a'..'z' and brings no other character into that range, so
// callers can compare the result with letters without first checking that c is one.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only stand between digits, or between a base prefix and a
// digit; the digit loop skips them, so their placement is checked here.
bool underscoresOK(std::string_view s) {
  // A base prefix counts as a digit, which lets "0x_1f" pass. "1__0" fails at the second
  // underscore, where saw is already '_', and "_1" fails at once, where saw is still '^'.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    // Without this the f in "0x1_f" would count as something other than a digit, and the
    // underscore before it would be refused.
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore has no digit after it to reset saw, so "1_" and "0x_" are refused here.
  return saw != '_';
}

struct uintResult {
  std::uint64_t value = 0;
  NumError err = NumError::kNone;
};

uintResult parseUint(std::string_view s) {
  if (s.empty()) return {0, NumError::kSyntax};
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t cutoff = kMax / base + 1;  // smallest n with n*base overflowing
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return {0, NumError::kSyntax};
    }
    if (d >= base) return {0, NumError::kSyntax};
    if (n >= cutoff) return {kMax, NumError::kRange};
    n *= base;
    std::uint64_t n1 = n + d;
    if (n1 < n) return {kMax, NumError::kRange};
    n = n1;
  }
  if (underscores && !underscoresOK(whole)) return {0, NumError::kSyntax};
  return {n, NumError::kNone};
}

}  // namespace

std::string_view NumErrorText(NumError e) {
  switch (e) {
    case NumError::kNone:
      return "";
    case NumError::kSyntax:
      return "parse error";
    case NumError::kRange:
      return "value out of range";
  }
  return "";
}

IntResult ParseInt(std::string_view s) {
  if (s.empty()) return {0, NumError::kSyntax};
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uintResult u = parseUint(s);
  if (u.err == NumError::kSyntax) return {0, NumError::kSyntax};
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
  if (!neg && u.value >= kCutoff) return {std::numeric_limits<std::int64_t>::max(), NumError::kRange};
  if (neg && u.value > kCutoff) return {std::numeric_limits<std::int64_t>::min(), NumError::kRange};
  // Two's complement negation in unsigned arithmetic keeps -2^63 representable.
  std::uint64_t bits = neg ? (~u.value + 1) : u.value;
  return {static_cast<std::int64_t>(bits), NumError::kNone};
}

BoolResult ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return {true, NumError::kNone};
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return {false, NumError::kNone};
  }
  return {false, NumError::kSyntax};
}

DurationResult ParseDuration(std::string_view s) {
  using std::chrono::nanoseconds;
  const DurationResult bad{nanoseconds(0), NumError::kSyntax};
  const DurationResult overflow{nanoseconds(0), NumError::kRange};
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return {nanoseconds(0), NumError::kNone};
  if (s.empty()) return bad;

  struct durationUnit {
    std::string_view name;
    std::int64_t ns;
  };
  static constexpr durationUnit kUnits[] = {
      {"ns", 1},       {"us", 1000},      {"\xC2\xB5s", 1000},      {"\xCE\xBCs", 1000},
      {"ms", 1000000}, {"s", 1000000000}, {"m", 60LL * 1000000000}, {"h", 3600LL * 1000000000},
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

  std::int64_t total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    std::int64_t whole = 0;
    bool digits = false;
    while (i < s.size() && isDigit(s[i])) {
      if (whole > (kMax - 9) / 10) return overflow;
      whole = whole * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    // Fraction digits past what fits are dropped: they are below a
    // nanosecond for every unit.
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
    if (!digits) return bad;
    std::size_t u = i;
    while (u < s.size() && !isDigit(s[u]) && s[u] != '.') ++u;
    const std::string_view unitName = s.substr(i, u - i);
    const durationUnit* unit = nullptr;
    for (const durationUnit& c : kUnits) {
      if (c.name == unitName) unit = &c;
    }
    if (unit == nullptr) return bad;
    if (whole > kMax / unit->ns) return overflow;
    const std::int64_t part = whole * unit->ns + static_cast<std::int64_t>(static_cast<double>(frac) *
                                                                           (static_cast<double>(unit->ns) / scale));
    if (part < 0 || total > kMax - part) return overflow;
    total += part;
    s.remove_prefix(u);
  }
  return {nanoseconds(neg ? -total : total), NumError::kNone};
}

// The name goes into both containers, and WriteDefaults depends on that when it uses a map lookup
// without checking it.
void FlagSet::add(std::string name, Option opt) {
  order_.push_back(name);
  if (!options_.emplace(name, std::move(opt)).second) {
    // Two options under one name is a programming error, never an input error.
    std::fprintf(stderr, "flag redefined: %s\n", name.c_str());
    std::abort();
  }
}

void FlagSet::String(std::string* p, std::string name, std::string def, std::string usage) {
  // Must come before def is moved into the variable below. The quotes make a default with spaces
  // readable in the usage.
  std::string shown = def.empty() ? std::string() : text::Quote(def);
  *p = std::move(def);
  add(std::move(name), Option{p, std::move(usage), std::move(shown)});
}

void FlagSet::Int(std::int64_t* p, std::string name, std::int64_t def, std::string usage) {
  *p = def;
  add(std::move(name), Option{p, std::move(usage), def == 0 ? std::string() : std::to_string(def)});
}

void FlagSet::Bool(bool* p, std::string name, bool def, std::string usage) {
  *p = def;
  add(std::move(name), Option{p, std::move(usage), def ? "true" : ""});
}

void FlagSet::Duration(std::chrono::nanoseconds* p, std::string name, std::chrono::nanoseconds def, std::string usage) {
  *p = def;
  add(std::move(name), Option{p, std::move(usage), def.count() == 0 ? std::string() : text::FormatDuration(def)});
}

// There is no variable to fill and no default to show. The set keeps fn, and store calls it for
// each occurrence of the option.
void FlagSet::Func(std::string name, std::string usage, std::function<std::string(std::string_view)> fn) {
  add(std::move(name), Option{std::move(fn), std::move(usage), std::string()});
}

namespace {

// The word shown after an option whose usage names no argument.
template <typename Target>
const char* placeholder(const Target& target) {
  if (std::holds_alternative<std::int64_t*>(target)) return "N";
  if (std::holds_alternative<std::chrono::nanoseconds*>(target)) return "DUR";
  if (std::holds_alternative<bool*>(target)) return "";
  return "VALUE";
}

}  // namespace

void FlagSet::WriteDefaults(std::ostream& out) const {
  constexpr std::size_t kColumn = 22;
  for (const std::string& name : order_) {
    const Option& opt = options_.find(name)->second;
    std::string usage = opt.usage;
    std::string arg;
    // Both quotes must be present; a single one stays in the usage as ordinary text.
    if (auto open = usage.find('`'); open != std::string::npos) {
      if (auto close = usage.find('`', open + 1); close != std::string::npos) {
        arg = usage.substr(open + 1, close - open - 1);
        // The later quote is erased first, so that the index of the earlier one still holds.
        usage.erase(close, 1);
        usage.erase(open, 1);
      }
    }
    // Built as a new string and moved in: assigning a literal in place trips a
    // false -Wrestrict in GCC 12's optimised builds.
    if (arg.empty()) arg = std::string(placeholder(opt.target));
    if (!opt.def.empty()) usage += " (default " + opt.def + ")";
    std::string head = "  -" + name + (arg.empty() ? "" : " " + arg);
    // Two spaces must remain before the usage column, so a head of up to 20 characters shares the
    // line. A longer one is printed alone and the usage starts below it.
    if (head.size() + 2 > kColumn) {
      out << head << "\n";
      head.clear();
    }
    head.resize(kColumn, ' ');
    std::size_t start = 0;
    // The first pass prints the option beside the first usage line; later passes print blanks of
    // the same width, which keeps a multi-line usage aligned.
    while (true) {
      std::size_t nl = usage.find('\n', start);
      out << head << usage.substr(start, nl == std::string::npos ? nl : nl - start) << "\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
      head.assign(kColumn, ' ');
    }
  }
}

// The pointer leads into the map, whose entries do not move when more options are added.
const std::string* FlagSet::Usage(const std::string& name) const {
  auto it = options_.find(name);
  return it == options_.end() ? nullptr : &it->second.usage;
}

namespace {

// One argument as the parser sees it.
struct optionWord {
  enum class wordKind { kNotOption, kEndOfOptions, kBadSyntax, kOption };
  wordKind kind = wordKind::kNotOption;
  std::string_view name;
  bool hasValue = false;  // joined with "="
  std::string_view value;
};

optionWord readOptionWord(const std::string& arg) {
  optionWord w;
  // "-" alone and anything without a dash is the first non-option.
  if (arg.size() < 2 || arg[0] != '-') return w;
  std::size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the options and is consumed
      w.kind = optionWord::wordKind::kEndOfOptions;
      return w;
    }
  }
  w.name = std::string_view(arg).substr(dashes);
  if (w.name.empty() || w.name[0] == '-' || w.name[0] == '=') {
    w.kind = optionWord::wordKind::kBadSyntax;
    return w;
  }
  w.kind = optionWord::wordKind::kOption;
  if (auto eq = w.name.find('=', 1); eq != std::string_view::npos) {
    w.hasValue = true;
    w.value = w.name.substr(eq + 1);
    w.name = w.name.substr(0, eq);
  }
  return w;
}

std::string invalidValue(std::string_view value, std::string_view name, std::string_view why) {
  return "invalid value " + text::Quote(value) + " for flag -" + std::string(name) + ": " + std::string(why);
}

Result failed(std::string msg) {
  Result r;
  r.outcome = Outcome::kFailed;
  r.message = std::move(msg);
  return r;
}

}  // namespace

// Parse leaves value empty for booleans alone, so the other branches read it unchecked. A text
// refused by one of the converters leaves the bound variable as it was.
std::string FlagSet::store(Option& opt, std::string_view name, std::optional<std::string_view> value) {
  if (auto* b = std::get_if<bool*>(&opt.target)) {
    if (!value) {
      **b = true;
      return std::string();
    }
    BoolResult r = ParseBool(*value);
    if (r.err != NumError::kNone) {
      return "invalid boolean value " + text::Quote(*value) + " for -" + std::string(name) + ": " +
             std::string(NumErrorText(r.err));
    }
    **b = r.value;
  } else if (auto* s = std::get_if<std::string*>(&opt.target)) {
    **s = std::string(*value);
  } else if (auto* n = std::get_if<std::int64_t*>(&opt.target)) {
    IntResult r = ParseInt(*value);
    if (r.err != NumError::kNone) return invalidValue(*value, name, NumErrorText(r.err));
    **n = r.value;
  } else if (auto* d = std::get_if<std::chrono::nanoseconds*>(&opt.target)) {
    DurationResult r = ParseDuration(*value);
    if (r.err != NumError::kNone) return invalidValue(*value, name, NumErrorText(r.err));
    **d = r.value;
  } else if (auto* fn = std::get_if<Fn>(&opt.target)) {
    if (std::string why = (*fn)(*value); !why.empty()) return invalidValue(*value, name, why);
  }
  return std::string();
}

Result FlagSet::Parse(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    const optionWord w = readOptionWord(arg);
    if (w.kind == optionWord::wordKind::kNotOption) break;
    ++i;
    if (w.kind == optionWord::wordKind::kEndOfOptions) break;
    if (w.kind == optionWord::wordKind::kBadSyntax) return failed("bad flag syntax: " + arg);

    auto it = options_.find(w.name);
    if (it == options_.end()) {
      // Help is asked for by name even with a value attached, as long as no
      // option of that name exists.
      if (w.name == "help" || w.name == "h") {
        Result r;
        r.outcome = Outcome::kHelp;
        return r;
      }
      return failed("flag provided but not defined: -" + std::string(w.name));
    }

    // A boolean takes a value only when joined with "="; any other option
    // takes the next argument when none is joined, even one that starts
    // with a dash.
    std::optional<std::string_view> value;
    if (w.hasValue) {
      value = w.value;
    } else if (!std::holds_alternative<bool*>(it->second.target)) {
      if (i == args.size()) return failed("flag needs an argument: -" + std::string(w.name));
      value = args[i++];
    }
    if (std::string why = store(it->second, w.name, value); !why.empty()) return failed(std::move(why));
  }

  Result r;
  r.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

}  // namespace flag
