// What the relay and the caster send: requests of an NTRIP client (rover
// side) and server (upload), the caster's replies, and the URLs that name
// them. The password goes into a request and nowhere else: nothing here
// that is meant to be shown carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/ntrip/head.h"

namespace ntrip {

inline constexpr int kDefaultPort = 2101;

// ntrip://[USER@]HOST[:PORT]/MOUNT (client), ntrips://... (server),
// ntripc://[HOST]:PORT/MOUNT (caster; HOST empty means every address).
struct URL {
  std::string scheme;  // "ntrip", "ntrips" or "ntripc"
  std::string user;
  std::string host;
  int port = kDefaultPort;
  std::string mount;
  // The URL as shown: the user name, never a password.
  std::string Shown() const;
};

// Reads one of the three forms. A password in the URL is refused with a
// message that says where it goes instead; so are characters that could
// end a header line or a request word (controls, spaces), in any part.
std::pair<URL, errs::Error> ParseURL(std::string_view text);

// True for the names a mountpoint may have: letters, digits and "._-".
bool ValidMount(std::string_view mount);

// True for a password that can go into a request: no control characters,
// and for revision 1, whose SOURCE line is split on spaces, no space.
bool ValidPassword(std::string_view password, int revision);

std::string Base64(std::string_view data);
// The bytes of standard Base64 text; nothing when it is not that.
std::optional<std::string> FromBase64(std::string_view text);

// The user name and password of a request's "Authorization: Basic" header;
// both empty when there is none or it cannot be read.
std::pair<std::string, std::string> BasicCredentials(const std::vector<Header>& headers);

struct Client {
  int revision = 2;
  std::string host;
  int port = kDefaultPort;
  std::string mount;  // empty asks for the sourcetable
  std::string user;   // no Authorization header when empty
  std::string password;
  std::string agent;  // the product after "NTRIP ", e.g. "orvtool/0.3.0"
};

// A rover's GET: revision 2 as HTTP/1.1 with Ntrip-Version, revision 1 as
// HTTP/1.0; the User-Agent begins with "NTRIP", which casters require.
std::string ClientRequest(const Client& c);

// A server's upload head: revision 1 "SOURCE PASSWORD /MOUNT" (the password
// alone; revision 1 has no user), revision 2 a chunked POST with Basic
// authorisation. Revision 2's data then goes as Chunk()s.
std::string ServerRequest(const Client& c);

// The caster's replies.
std::string DataReply(int revision);                                 // ICY 200 OK, or HTTP 200 chunked gnss/data
std::string SourcetableReply(int revision, std::string_view table);  // table: STR lines, each ending CRLF
std::string BadPasswordReply(int revision);                          // ERROR - Bad Password, or 401
std::string UploadReply(int revision);                               // ICY 200 OK, or HTTP 200 for a POST

// Why the caster turns an upload away.
enum class Refusal {
  kBadMount,    // not a mountpoint's name
  kMountTaken,  // another source feeds it
  kTooMany,     // the caster holds as many mountpoints as it takes
};
std::string RefusalReply(int revision, Refusal why);

}  // namespace ntrip
