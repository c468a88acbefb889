/*
 * Turns the bytes at the start of an NTRIP connection into a parsed request or reply, in two
 * stages. HeadReader first cuts the bytes into bounded lines and stops exactly where the body
 * begins, keeping an unfinished line between calls. ParseResponse or ParseRequest then reads the
 * finished lines: headers first, then the first line, whose form decides between revision 1 and
 * HTTP syntax. Errors carry a Fault for the caller to act on, and peer text quoted in them is
 * escaped and shortened.
 */
#include "internal/ntrip/head.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace ntrip {

namespace {

// The sizes must be compared first, since std::equal is given no end for `b`. The casts matter
// too: std::tolower is undefined for a negative char.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// substr clamps its length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A peer's text quoted for a message: printable ASCII kept, the rest as
// \xNN, and cut short, since it may be anything up to kMaxLine bytes.
std::string shown(std::string_view s) {
  // Counts input bytes, not output: each may grow to four characters, so a message shows at most
  // 240 plus the dots.
  constexpr std::size_t kShown = 60;
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      // High half first, so byte 0xD3 becomes \xd3.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (s.size() > kShown) out += "...";
  return out;
}

// The lines after the first, as headers.
errs::Error readHeaders(const std::vector<std::string>& lines, std::vector<Header>& out) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    // Trimming must leave the name unchanged, so "Name : x" is refused, and so is a line that
    // starts with a space or tab, as a folded header does.
    if (colon == std::string_view::npos || colon == 0 || trim(line.substr(0, colon)).size() != colon) {
      return errs::Error::New("malformed header line \"" + shown(line) + "\"", Fault::kBadHeader);
    }
    out.push_back(Header{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return {};
}

bool isChunked(const std::vector<Header>& headers) {
  return equalFold(HeaderValue(headers, "Transfer-Encoding"), "chunked");
}

bool isRevision2(const std::vector<Header>& headers) {
  return equalFold(HeaderValue(headers, "Ntrip-Version"), "Ntrip/2.0");
}

}  // namespace

// The result points into `headers` and must not outlive them. A missing header and one with an
// empty value look the same.
std::string_view HeaderValue(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (equalFold(h.name, name)) return h.value;
  }
  return {};
}

// The count returned includes the LF that ended the head, or the byte that broke the line bound,
// so on success the body starts at data[used].
std::size_t HeadReader::Feed(std::span<const std::uint8_t> data) {
  std::size_t used = 0;
  while (used < data.size() && !done_ && !err_) {
    const auto c = static_cast<char>(data[used++]);
    if (c != '\n') {
      // Tested before the byte is stored, so line_ never exceeds kMaxLine. The CR of a CRLF counts
      // here, as it is dropped only once the LF arrives.
      if (line_.size() >= kMaxLine) {
        err_ = errs::Error::New("a line of the head is longer than " + std::to_string(kMaxLine) + " bytes",
                                Fault::kLineTooLong);
        break;
      }
      line_ += c;
      continue;
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    done_ = endLine();
  }
  return used;
}

// Takes the line just ended; true when it ended the head.
bool HeadReader::endLine() {
  std::string line = std::move(line_);
  // A moved-from string has an unspecified value, so it is cleared before the next line is
  // collected in it.
  line_.clear();
  if (lines_.empty()) {
    // Blank lines before the first are tolerated, as HTTP allows.
    if (line.empty()) return false;
    lines_.push_back(std::move(line));
    // Revision 1's data reply and its refusals are one line, with the data
    // (or nothing) right after it.
    if (kind_ == Kind::kResponse && (startsWith(lines_[0], "ICY ") || startsWith(lines_[0], "ERROR"))) return true;
    // Every other first line, SOURCETABLE included, is followed by headers up to a blank line.
    return false;
  }
  if (line.empty()) return true;
  // lines_ also holds the first line, so a size of 65 means 64 headers are already stored and this
  // one is too many.
  if (lines_.size() > kMaxHeaders) {
    err_ = errs::Error::New("more than " + std::to_string(kMaxHeaders) + " header lines", Fault::kTooManyHeaders);
    return false;
  }
  lines_.push_back(std::move(line));
  return false;
}

std::pair<Response, errs::Error> ParseResponse(const std::vector<std::string>& lines) {
  Response r;
  if (lines.empty()) return {r, errs::Error::New("no status line", Fault::kBadStatus)};
  const std::string& first = lines[0];
  // Headers are read before the status line is judged, so when both are malformed kBadHeader is
  // what the caller sees.
  if (errs::Error e = readHeaders(lines, r.headers)) return {r, e};
  r.chunked = isChunked(r.headers);
  if (startsWith(first, "ICY 200")) {
    r.revision = 1;
    r.status = 200;
    r.reason = trim(std::string_view(first).substr(7));
    r.reply = Reply::kData;
    return {r, {}};
  }
  if (startsWith(first, "SOURCETABLE 200")) {
    r.revision = 1;
    r.status = 200;
    r.reason = trim(std::string_view(first).substr(15));
    r.reply = Reply::kSourcetable;
    return {r, {}};
  }
  if (startsWith(first, "ERROR")) {
    r.revision = 1;
    r.reason = trim(std::string_view(first).substr(5));
    // "ERROR - Bad Password" leaves "- Bad Password" after the cut, and "Bad Password" here.
    if (startsWith(r.reason, "- ")) r.reason.erase(0, 2);
    const bool password = r.reason.find("Password") != std::string::npos;
    // These replies carry no number: 401 is supplied for a password refusal, and 0 stands for no
    // status.
    r.status = password ? 401 : 0;
    r.reply = password ? Reply::kBadPassword : Reply::kOther;
    return {r, {}};
  }
  // HTTP/1.x NNN reason
  const bool http = startsWith(first, "HTTP/1.0 ") || startsWith(first, "HTTP/1.1 ");
  // The prefix is 9 characters, so the digits sit at 9 to 11, and the length test must come before
  // they are indexed. The check of position 12 refuses a fourth digit, as in "HTTP/1.1 2000 OK".
  if (!http || first.size() < 12 || !std::isdigit(static_cast<unsigned char>(first[9])) ||
      !std::isdigit(static_cast<unsigned char>(first[10])) || !std::isdigit(static_cast<unsigned char>(first[11])) ||
      (first.size() > 12 && first[12] != ' ')) {
    return {r, errs::Error::New("not an NTRIP or HTTP status line: \"" + shown(first) + "\"", Fault::kBadStatus)};
  }
  r.status = (first[9] - '0') * 100 + (first[10] - '0') * 10 + (first[11] - '0');
  // The reason may be absent: "HTTP/1.1 503" has 12 characters, and substr(13) on it would throw.
  r.reason = first.size() > 13 ? trim(std::string_view(first).substr(13)) : std::string_view();
  r.revision = isRevision2(r.headers) ? 2 : 1;
  // A 200 counts as data unless its type says sourcetable. Statuses not named here keep the
  // default, kOther.
  if (r.status == 200) {
    r.reply = equalFold(HeaderValue(r.headers, "Content-Type"), "gnss/sourcetable") ? Reply::kSourcetable
                                                                                    : Reply::kData;
  } else if (r.status == 401) {
    r.reply = Reply::kBadPassword;
  } else if (r.status == 404) {
    r.reply = Reply::kNotFound;
  }
  return {r, {}};
}

std::pair<Request, errs::Error> ParseRequest(const std::vector<std::string>& lines) {
  Request r;
  if (lines.empty()) return {r, errs::Error::New("no request line", Fault::kBadRequest)};
  const std::string_view first = lines[0];
  if (errs::Error e = readHeaders(lines, r.headers)) return {r, e};
  r.chunked = isChunked(r.headers);
  const auto bad = [&] {
    return std::pair{r, errs::Error::New("not an NTRIP request: \"" + shown(first) + "\"", Fault::kBadRequest)};
  };
  // The words of the request line, split on single spaces.
  std::vector<std::string_view> words;
  // The <= makes a trailing space yield an empty last word. Double spaces yield an empty word too,
  // so "GET  /BASE HTTP/1.1" has four words and is refused below.
  for (std::size_t at = 0; at <= first.size();) {
    std::size_t sp = first.find(' ', at);
    if (sp == std::string_view::npos) sp = first.size();
    words.push_back(first.substr(at, sp - at));
    at = sp + 1;
  }
  if (words.size() == 3 && words[0] == "SOURCE") {
    // SOURCE PASSWORD /MOUNT: revision 1 upload.
    r.method = Method::kSource;
    r.revision = 1;
    r.secret = words[1];
    std::string_view mount = words[2];
    if (startsWith(mount, "/")) mount.remove_prefix(1);
    // An upload has to name a mount, unlike GET, where a bare "/" is accepted.
    if (mount.empty()) return bad();
    r.mount = mount;
    return {r, {}};
  }
  // The test for an empty word must come first, as indexing an empty view is undefined.
  if (words.size() != 3 || (words[1].empty() || words[1][0] != '/') ||
      (words[2] != "HTTP/1.0" && words[2] != "HTTP/1.1")) {
    return bad();
  }
  if (words[0] == "GET") {
    r.method = Method::kGet;
  } else if (words[0] == "POST") {
    r.method = Method::kPost;
  } else {
    return bad();
  }
  r.mount = words[1].substr(1);
  // The header decides the revision, not the HTTP version: HTTP/1.1 without Ntrip-Version counts
  // as revision 1.
  r.revision = isRevision2(r.headers) ? 2 : 1;
  return {r, {}};
}

}  // namespace ntrip
