// The five texts of the command-file menu, replaceable per language by the
// [UI] section of conf/app*.ini files.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/proc/proc.h"

namespace orvello {

struct uiStrings {
  std::string SelectPrompt = "Please select working mode";  // key res1
  std::string BaseLabel = "Base station mode";              // key res2
  std::string RoverLabel = "Rover mode";                    // key res3
  std::string InputPrompt = "Please enter your choice";     // key res4
  std::string CustomLabel = "Custom command file";          // key res5

  bool operator==(const uiStrings&) const = default;
};

// Looks up an environment variable; "" when unset.
using envLookup = std::function<std::string(const char*)>;

// The texts for the operator's language: the built-in ones updated from the
// conf/app*.ini file that detectLanguage picks. Any failure gives the
// built-in texts together with the error, so the result is always usable.
std::pair<uiStrings, errs::Error> loadUIStrings(const envLookup& getenv = proc::processEnv);

// The file to read from a non-empty list: the first whose base name, without
// extension, is "<anything>_<lang>" with lang from APP_LANG (lower-cased),
// else "cn" when LANG contains "zh", else "en"; otherwise the first file.
std::string detectLanguage(const std::vector<std::string>& files, const envLookup& getenv = proc::processEnv);

// Reads the menu-text file at path over `defaults`. On an open or read
// failure, a line too long included, returns `defaults` unchanged with the
// error.
std::pair<uiStrings, errs::Error> parseUIStrings(const std::string& path, const uiStrings& defaults);

// The line loop of parseUIStrings over any stream: lines of up to 65535
// bytes before the line feed; a longer one fails with
// "bufio.Scanner: token too long" and gives `defaults` unchanged.
std::pair<uiStrings, errs::Error> parseUIStream(std::istream& in, const uiStrings& defaults);

}  // namespace orvello
