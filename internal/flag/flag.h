// Command-line options: registration of typed options bound to the caller's
// variables and a parser that reads "-name", "--name", "-name=value" and
// "-name value" up to the first argument that is not an option.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace flag {

// Why a text was not accepted as a number or a boolean.
enum class NumError {
  kNone,
  kSyntax,  // printed as "parse error"
  kRange,   // printed as "value out of range"
};

// The detail printed after a rejected value.
std::string_view NumErrorText(NumError e);

struct IntResult {
  std::int64_t value = 0;
  NumError err = NumError::kNone;
};

// Reads a signed 64-bit integer: optional sign, then decimal, "0x"/"0o"/"0b"
// (either case) or a leading "0" for octal; "_" may separate digits and
// follow a base prefix. An overflowing value is kRange even when more bad
// characters follow it, since reading stops at the overflow.
IntResult ParseInt(std::string_view s);

struct BoolResult {
  bool value = false;
  NumError err = NumError::kNone;
};

// Accepts 1 t T TRUE true True and 0 f F FALSE false False.
BoolResult ParseBool(std::string_view s);

struct DurationResult {
  std::chrono::nanoseconds value{0};
  NumError err = NumError::kNone;
};

// Reads a duration as a signed sequence of decimal numbers, each with an
// optional fraction and a unit: "300ms", "-1.5h", "2h45m". Units are "ns",
// "us" (or "\u00b5s", "\u03bcs"), "ms", "s", "m", "h". A bare number is an
// error, except "0", so that a forgotten unit never reads as nanoseconds.
DurationResult ParseDuration(std::string_view s);

enum class Outcome {
  kParsed,  // every option was read; Result::rest holds what followed them
  kHelp,    // -h or -help was given while neither is registered
  kFailed,  // Result::message holds the one-line reason
};

struct Result {
  Outcome outcome = Outcome::kParsed;
  std::string message;            // without a line break
  std::vector<std::string> rest;  // arguments after the options
};

// A set of options. Each registration stores the default into the bound
// variable at once; parsing overwrites it, the last occurrence winning. The
// bound variables must outlive the set.
class FlagSet {
 public:
  void String(std::string* p, std::string name, std::string def, std::string usage);
  void Int(std::int64_t* p, std::string name, std::int64_t def, std::string usage);
  void Bool(bool* p, std::string name, bool def, std::string usage);
  void Duration(std::chrono::nanoseconds* p, std::string name, std::chrono::nanoseconds def, std::string usage);

  // An option whose text the caller reads: fn returns an empty string when it
  // took the value, else the reason, printed after "invalid value ... for flag".
  void Func(std::string name, std::string usage, std::function<std::string(std::string_view)> fn);

  // The one-line description an option was registered with; null when the
  // option is unknown.
  const std::string* Usage(const std::string& name) const;

  // One entry per option in the order of registration: "  -name ARG" and the
  // usage, aligned in two columns, with "(default X)" when the default is not
  // the type's zero value. ARG is the first `quoted` word of the usage (the
  // quotes dropped), else N for integers, DUR for durations, VALUE otherwise.
  void WriteDefaults(std::ostream& out) const;

  // Reads args (without the program name). Stops at the first failure, whose
  // message reads as the command line's error line.
  Result Parse(const std::vector<std::string>& args);

 private:
  using Fn = std::function<std::string(std::string_view)>;
  struct Option {
    std::variant<std::string*, std::int64_t*, bool*, std::chrono::nanoseconds*, Fn> target;
    std::string usage;
    std::string def;  // shown in the usage; empty for the zero value
  };
  void add(std::string name, Option opt);
  // Sets the option's variable from value (a boolean without one is set);
  // the message of a refused value, else empty.
  static std::string store(Option& opt, std::string_view name, std::optional<std::string_view> value);
  std::map<std::string, Option, std::less<>> options_;
  std::vector<std::string> order_;
};

}  // namespace flag
