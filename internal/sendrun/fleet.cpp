/*
 * Turns a text list of devices into FleetDevice records, and labels and sizes a batch of them.
 * LoadFleet gathers the file in chunks up to a fixed size and hands the whole text to ParseFleet,
 * which takes it line by line and stops at the first line it refuses. An error comes with an empty
 * list, so a caller gets no partial fleet.
 */
#include "internal/sendrun/fleet.h"

#include "internal/fsys/file.h"
#include "internal/serialports/select.h"
#include "internal/text/format.h"

namespace sendrun {

namespace {

// A fleet file is a list of addresses, not a recording: anything larger is
// not one.
constexpr std::size_t kMaxFleetBytes = 4 << 20;

bool space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::pair<std::vector<FleetDevice>, errs::Error> ParseFleet(std::string_view text, const std::string& path) {
  std::vector<FleetDevice> out;
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline leaves end at npos, where end + 1 would wrap to 0 and the loop
    // would never finish; the rest is dropped instead.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    std::size_t gap = 0;
    while (gap < line.size() && !space(line[gap])) ++gap;
    // Only the first gap splits the line, so a name keeps its inner blanks; a device alone leaves
    // gap at line.size() and the name empty.
    FleetDevice d{std::string(line.substr(0, gap)), std::string(trim(line.substr(gap)))};
    if (!d.name.empty() && serialports::IsSelector(d.device)) {
      return {{},
              errs::Error::New(text::Sprintf("%s:%d: a name needs one device, and %s may select several", path.c_str(),
                                             lineNo, d.device.c_str()))};
    }
    out.push_back(std::move(d));
  }
  if (out.empty()) return {{}, errs::Error::New(path + ": no device in it")};
  return {std::move(out), errs::Error()};
}

std::pair<std::vector<FleetDevice>, errs::Error> LoadFleet(const std::string& path) {
  auto [file, err] = fsys::InputFile::Open(path);
  if (err) return {{}, err};
  std::string text;
  char buf[8192];
  for (;;) {
    auto [n, readErr] = file->Read(buf, sizeof buf);
    if (readErr) return {{}, readErr};
    if (n == 0) break;
    text.append(buf, n);
    if (text.size() > kMaxFleetBytes) return {{}, errs::Error::New(path + ": larger than a device list can be")};
  }
  return ParseFleet(text, path);
}

std::string DeviceLabel(const std::string& device, const std::map<std::string, std::string>& names) {
  const auto it = names.find(device);
  return it == names.end() || it->second.empty() ? device : device + " " + it->second;
}

// For 256 devices: 4 * 256 + 64 = 1088.
std::size_t FilesNeeded(std::size_t devices) { return 4 * devices + 64; }

}  // namespace sendrun
