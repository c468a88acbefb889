#include "internal/fsys/replace.h"

namespace fsys {

std::string ReplaceTempPrefix(const std::string& base) { return "." + base + ".orvfix-"; }

bool IsReplaceTemp(const std::string& base, std::string_view name) {
  const std::string prefix = ReplaceTempPrefix(base);
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

std::vector<std::pair<std::size_t, std::size_t>> ChangedRuns(std::string_view original, std::string_view content) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == original[i]) continue;
    std::size_t end = i;
    while (end < content.size() && content[end] != original[end]) ++end;
    runs.emplace_back(i, end - i);
    i = end;
  }
  return runs;
}

}  // namespace fsys
