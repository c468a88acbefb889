#include "internal/fsys/path.h"

#include <algorithm>
#include <filesystem>

namespace fsys {

const char kPathSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

namespace {

bool isSep(char c, char sep) { return c == sep || (sep == '\\' && c == '/'); }

char upperASCII(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether path starts with prefix, letters compared without case and either
// slash matching a slash, and the prefix ends at a separator or the end.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isSep(prefix[i], '\\')) {
      if (!isSep(path[i], '\\')) return false;
    } else if (upperASCII(prefix[i]) != upperASCII(path[i])) {
      return false;
    }
  }
  return path.size() == prefix.size() || isSep(path[prefix.size()], '\\');
}

// Length of a UNC volume: through the second separator after `from`.
std::size_t uncLength(std::string_view path, std::size_t from) {
  int count = 0;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (isSep(path[i], '\\') && ++count == 2) return i;
  }
  return path.size();
}

// Length of the leading volume name of a Windows path: a drive ("C:"), a UNC
// share ("\\host\share") or a device path ("\\.\COM3", "\\?\C:").
std::size_t volumeLength(std::string_view path, char sep) {
  if (sep != '\\') return 0;
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !isSep(path[0], sep)) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC")) return uncLength(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    if (path.size() == 3) return 3;
    std::string_view rest = path.substr(4);
    auto cut = std::find_if(rest.begin(), rest.end(), [](char c) { return isSep(c, '\\'); });
    if (cut == rest.end()) return path.size();
    return 4 + static_cast<std::size_t>(cut - rest.begin());
  }
  if (path.size() >= 2 && isSep(path[1], sep)) return uncLength(path, 2);
  return 0;
}

std::string fromSlash(std::string s, char sep) {
  if (sep != '/') std::replace(s.begin(), s.end(), '/', sep);
  return s;
}

// A relative Windows result must not turn into a drive or a device path:
// "a/../c:" is ".\c:", "\a\..\??\x" is "\.\??\x". Only results that differ
// from the input's beginning can have been turned into one.
void guardWindowsResult(std::string& out, std::string_view path, char sep) {
  if (sep != '\\' || path.substr(0, out.size()) == out) return;
  for (char c : out) {
    if (isSep(c, sep)) break;
    if (c == ':') {
      out.insert(0, std::string{'.', sep});
      return;
    }
  }
  if (out.size() >= 3 && isSep(out[0], sep) && out[1] == '?' && out[2] == '?') {
    out.insert(0, std::string{sep, '.'});
  }
}

}  // namespace

std::string CleanPath(std::string_view original, char sep) {
  const std::size_t volLen = volumeLength(original, sep);
  std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && isSep(original[0], sep) && isSep(original[1], sep)) {
      return fromSlash(std::string(original), sep);
    }
    return std::string(original) + ".";
  }
  const bool rooted = isSep(path[0], sep);
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  // out[..dotdot] holds leading ".." elements that cannot be removed.
  std::size_t dotdot = 0;
  if (rooted) {
    out.push_back(sep);
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSep(path[r], sep)) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1], sep))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2], sep))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && !isSep(out.back(), sep)) out.pop_back();
        // Drop the separator before the removed element; a root is never
        // dropped because dotdot covers it.
        if (out.size() > dotdot) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !isSep(path[r], sep); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out.push_back('.');
  if (volLen == 0) guardWindowsResult(out, path, sep);
  return fromSlash(std::string(original.substr(0, volLen)) + out, sep);
}

std::string JoinPath(std::string_view dir, std::string_view name, char sep) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return CleanPath(name, sep);
  if (name.empty()) return CleanPath(dir, sep);
  std::string joined(dir);
  const char last = dir.back();
  if (sep == '\\' && isSep(last, sep)) {
    // Leading separators of the next element would make a UNC path of
    // elements that are none.
    while (!name.empty() && isSep(name[0], sep)) name.remove_prefix(1);
    if (joined.size() == 1 && name.substr(0, 2) == "??" && (name.size() == 2 || isSep(name[2], sep))) {
      joined += ".\\";
    }
  } else if (sep == '\\' && last == ':') {
    // "C:" joined with "f" stays relative to that drive's directory: "C:f".
  } else {
    joined.push_back(sep);
  }
  joined += name;
  return CleanPath(joined, sep);
}

std::string BaseName(std::string_view path, char sep) {
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back(), sep)) path.remove_suffix(1);
  path.remove_prefix(volumeLength(path, sep));
  std::size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1], sep)) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, sep);
  return std::string(path);
}

std::string Extension(std::string_view path, char sep) {
  for (std::size_t i = path.size(); i > 0 && !isSep(path[i - 1], sep); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

}  // namespace fsys
