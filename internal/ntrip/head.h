// The heads of NTRIP requests and replies, revision 1 and 2. Revision 2 is
// HTTP/1.1; revision 1 looks like it but is not HTTP (`ICY 200 OK`,
// `SOURCE PASSWORD /MOUNT`, `ERROR - Bad Password`, `SOURCETABLE 200 OK`),
// so the reader is ours. Everything a peer sends before its data is bounded:
// one line at most kMaxLine bytes, at most kMaxHeaders header lines, so a
// hostile peer costs at most about half a megabyte before it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errs.h"

namespace ntrip {

inline constexpr std::size_t kMaxLine = 8192;
inline constexpr std::size_t kMaxHeaders = 64;

// What went wrong with a peer's head or body, for callers that act on it.
enum class Fault { kLineTooLong, kTooManyHeaders, kBadStatus, kBadRequest, kBadHeader, kBadChunk };

struct Header {
  std::string name, value;
};

// The value of the first header called `name` (compared without case), or
// empty.
std::string_view HeaderValue(const std::vector<Header>& headers, std::string_view name);

// Collects a head line by line. Lines end in LF; a CR before it is dropped.
class HeadReader {
 public:
  enum class Kind { kRequest, kResponse };
  explicit HeadReader(Kind kind) : kind_(kind) {}

  // Reads from `data` up to the end of the head and returns how many bytes
  // it took; what follows is the body. Once Done() or Err(), it takes nothing.
  std::size_t Feed(std::span<const std::uint8_t> data);
  bool Done() const { return done_; }
  const errs::Error& Err() const { return err_; }
  // The first line, then the header lines, without line ends.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  bool endLine();

  Kind kind_;
  std::string line_;
  std::vector<std::string> lines_;
  bool done_ = false;
  errs::Error err_;
};

enum class Reply {
  kData,         // ICY 200 OK, or HTTP 200 with a stream
  kSourcetable,  // SOURCETABLE 200 OK, or HTTP 200 with gnss/sourcetable
  kBadPassword,  // ERROR - Bad Password, or HTTP 401
  kNotFound,     // HTTP 404
  kOther,        // any other status
};

struct Response {
  int revision = 2;  // 1 for the ICY / SOURCETABLE / ERROR forms and HTTP/1.0
  int status = 0;    // the HTTP status; 200 for ICY and SOURCETABLE, 401 for ERROR - Bad Password
  std::string reason;
  Reply reply = Reply::kOther;
  std::vector<Header> headers;
  bool chunked = false;  // Transfer-Encoding: chunked
};

// Reads a reply's head from the lines a HeadReader collected.
std::pair<Response, errs::Error> ParseResponse(const std::vector<std::string>& lines);

enum class Method { kGet, kSource, kPost };

struct Request {
  Method method = Method::kGet;
  int revision = 1;    // 2 with Ntrip-Version: Ntrip/2.0
  std::string mount;   // without the leading slash; empty for the sourcetable
  std::string secret;  // SOURCE's password; never shown
  std::vector<Header> headers;
  bool chunked = false;
};

// Reads a request's head: GET /MOUNT HTTP/1.x, POST /MOUNT HTTP/1.1, or
// SOURCE PASSWORD [/]MOUNT (a leading slash is optional there, as servers
// send it both ways).
std::pair<Request, errs::Error> ParseRequest(const std::vector<std::string>& lines);

}  // namespace ntrip
