#include "internal/flag/flag.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "internal/text/quote.h"

namespace flag {
namespace {

char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only stand between digits, or between a base prefix and a
// digit; the digit loop skips them, so their placement is checked here.
bool underscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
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
  return saw != '_';
}

struct UintResult {
  std::uint64_t value = 0;
  NumError err = NumError::kNone;
};

UintResult parseUint(std::string_view s) {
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
  UintResult u = parseUint(s);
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

void FlagSet::add(std::string name, Option opt) {
  if (!options_.emplace(name, std::move(opt)).second) {
    // Two options under one name is a programming error, never an input error.
    std::fprintf(stderr, "flag redefined: %s\n", name.c_str());
    std::abort();
  }
}

void FlagSet::String(std::string* p, std::string name, std::string def, std::string usage) {
  *p = std::move(def);
  add(std::move(name), Option{p, std::move(usage)});
}

void FlagSet::Int(std::int64_t* p, std::string name, std::int64_t def, std::string usage) {
  *p = def;
  add(std::move(name), Option{p, std::move(usage)});
}

void FlagSet::Bool(bool* p, std::string name, bool def, std::string usage) {
  *p = def;
  add(std::move(name), Option{p, std::move(usage)});
}

const std::string* FlagSet::Usage(const std::string& name) const {
  auto it = options_.find(name);
  return it == options_.end() ? nullptr : &it->second.usage;
}

Result FlagSet::Parse(const std::vector<std::string>& args) {
  auto fail = [](std::string msg) {
    Result r;
    r.outcome = Outcome::kFailed;
    r.message = std::move(msg);
    return r;
  };

  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // "-" alone and anything without a dash is the first non-option.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;

    bool hasValue = false;
    std::string_view value;
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    auto it = options_.find(name);
    if (it == options_.end()) {
      // Help is asked for by name even with a value attached, as long as no
      // option of that name exists.
      if (name == "help" || name == "h") {
        Result r;
        r.outcome = Outcome::kHelp;
        return r;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }

    Option& opt = it->second;
    if (auto* b = std::get_if<bool*>(&opt.target)) {
      // A boolean takes a value only when joined with "=".
      if (!hasValue) {
        **b = true;
        continue;
      }
      BoolResult r = ParseBool(value);
      if (r.err != NumError::kNone) {
        return fail("invalid boolean value " + text::Quote(value) + " for -" + std::string(name) + ": " +
                    std::string(NumErrorText(r.err)));
      }
      **b = r.value;
      continue;
    }

    // Any next argument is the value, even one that starts with a dash.
    if (!hasValue && i < args.size()) {
      hasValue = true;
      value = args[i++];
    }
    if (!hasValue) return fail("flag needs an argument: -" + std::string(name));

    if (auto* s = std::get_if<std::string*>(&opt.target)) {
      **s = std::string(value);
    } else if (auto* n = std::get_if<std::int64_t*>(&opt.target)) {
      IntResult r = ParseInt(value);
      if (r.err != NumError::kNone) {
        return fail("invalid value " + text::Quote(value) + " for flag -" + std::string(name) + ": " +
                    std::string(NumErrorText(r.err)));
      }
      **n = r.value;
    }
  }

  Result r;
  r.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

}  // namespace flag
