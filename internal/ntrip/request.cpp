/*
 * Makes and reads the text that opens an NTRIP connection. ParseURL splits a URL into its parts
 * and checks each one with plainText or ValidMount. ClientRequest and ServerRequest turn a Client
 * into a request head, with the credentials packed by Base64, and on the caster's side
 * BasicCredentials unpacks them through FromBase64. The reply functions give the caster's answers,
 * and a revision number picks between the short revision 1 form and the HTTP form of revision 2.
 * No state is shared and nothing is sent here: the results are returned as values.
 */
#include "internal/ntrip/request.h"

#include <cctype>

namespace ntrip {

namespace {

// What may stand in a host or user name: nothing that ends a line or a word,
// and none of the characters that delimit the URL itself.
bool plainText(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // The cast makes bytes from 0x80 up compare as large numbers, so only printable ASCII passes.
    // A colon passes, so ParseURL looks for that itself, and so does an empty string, since the
    // loop never runs.
    if (c <= 0x20 || c >= 0x7F || c == '/' || c == '@' || c == '?' || c == '#') return false;
  }
  return true;
}

std::string agentOf(const Client& c) { return "NTRIP " + (c.agent.empty() ? std::string("orvtool") : c.agent); }

std::string hostHeader(const Client& c) { return c.host + ":" + std::to_string(c.port); }

}  // namespace

bool ValidMount(std::string_view mount) {
  // The length must be 1 to 100, so the empty mount that asks for the sourcetable fails here too.
  if (mount.empty() || mount.size() > 100) return false;
  for (const char ch : mount) {
    const auto c = static_cast<unsigned char>(ch);
    // isalnum is undefined for a negative char, hence the cast above.
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool ValidPassword(std::string_view password, int revision) {
  for (const char ch : password) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass, so a UTF-8 password is accepted, and so is an empty one.
    if (c < 0x20 || c == 0x7F || (revision == 1 && c == ' ')) return false;
  }
  return true;
}

std::string URL::Shown() const {
  std::string s = scheme + "://";
  if (!user.empty()) s += user + "@";
  s += host + ":" + std::to_string(port) + "/" + mount;
  return s;
}

// On an error the URL holds whatever was read up to that point, so look at the error before using
// it.
std::pair<URL, errs::Error> ParseURL(std::string_view text) {
  URL u;
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return {u, errs::Error::New("not a URL: no \"://\"")};
  u.scheme = text.substr(0, sep);
  // The comparison is exact, so a scheme in capitals is refused.
  if (u.scheme != "ntrip" && u.scheme != "ntrips" && u.scheme != "ntripc") {
    return {u, errs::Error::New("unknown scheme \"" + u.scheme + "\" (ntrip, ntrips or ntripc)")};
  }
  std::string_view rest = text.substr(sep + 3);
  // The first slash ends the authority. Further slashes fall into the mount, where ValidMount
  // refuses them.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {u, errs::Error::New("no mountpoint: give /MOUNT after the host")};
  std::string_view authority = rest.substr(0, slash);
  const std::string_view mount = rest.substr(slash + 1);
  // The last '@' parts the user from the host, so in "a@b@h" the user is "a@b", which plainText
  // then refuses.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    // This test comes before the one for an empty user, so that ":PASSWORD@h" also gets the
    // message about where a password goes.
    if (user.find(':') != std::string_view::npos) {
      return {u, errs::Error::New(
                     "a password does not go in the URL, where every user of the machine can read it: give only "
                     "USER@ there and the password in ORVTOOL_NTRIP_PASSWORD or in a file named by -password-file")};
    }
    if (user.empty() || !plainText(user)) return {u, errs::Error::New("malformed user name in the URL")};
    u.user = user;
    authority = authority.substr(at + 1);
  }
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    int n = 0;
    // Five digits at most keep n at 99999 or below, so the sum cannot overflow an int before the
    // range is checked.
    if (port.empty() || port.size() > 5) return {u, errs::Error::New("malformed port in the URL")};
    for (const char c : port) {
      if (c < '0' || c > '9') return {u, errs::Error::New("malformed port in the URL")};
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return {u, errs::Error::New("port out of range (1 to 65535)")};
    u.port = n;
    // Without its port the authority is the host alone. The other schemes may leave the port out
    // and keep kDefaultPort, but ntripc must name one.
    authority = authority.substr(0, colon);
  } else if (u.scheme == "ntripc") {
    return {u, errs::Error::New("the caster needs a port: ntripc://[HOST]:PORT/MOUNT")};
  }
  // A colon still left means more than one was given: "a:b:80" leaves "a:b". An IPv6 address is
  // refused for the same reason, with or without brackets.
  if (!plainText(authority) || authority.find(':') != std::string_view::npos) {
    return {u, errs::Error::New("malformed host in the URL")};
  }
  // plainText lets an empty host through, which only the caster may have.
  if (authority.empty() && u.scheme != "ntripc") return {u, errs::Error::New("no host in the URL")};
  if (!u.user.empty() && u.scheme == "ntripc") return {u, errs::Error::New("the caster's URL takes no user")};
  u.host = authority;
  if (!ValidMount(mount)) {
    // At most 40 characters of the mount are quoted, to keep the message short.
    return {u, errs::Error::New("malformed mountpoint \"" + std::string(mount.substr(0, 40)) +
                                "\" (letters, digits and ._- only)")};
  }
  u.mount = mount;
  return {u, {}};
}

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes make 24 bits, cut into four groups of six. "foo" is 0x666F6F, which gives 25,
    // 38, 61 and 47, or "Zm9v". The casts keep a byte from 0x80 up from being sign-extended over
    // its neighbours.
    const unsigned v = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left fills two characters and two left fill three, with zero bits below; '=' makes up
  // the fourth. "f" becomes "Zg==".
  if (data.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (data.size() - i == 2) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (const char ch : text) {
    int d = -1;
    if (ch >= 'A' && ch <= 'Z') d = ch - 'A';
    if (ch >= 'a' && ch <= 'z') d = ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') d = ch - '0' + 52;
    if (ch == '+') d = 62;
    if (ch == '/') d = 63;
    if (ch == '=') {
      ++pad;
      continue;
    }
    // Once padding has begun only more '=' may follow, and a character outside the alphabet ends
    // the reading.
    if (d < 0 || pad > 0) return std::nullopt;
    // v gathers six bits a character, and bits counts those not yet written out. For "Zg==", 25
    // and 32 make the 12 bits 0x660: the upper eight are 'f', and the four left over are dropped.
    v = (v << 6 | static_cast<unsigned>(d)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(v >> bits & 0xFF);
    }
  }
  // The length counts the padding, so unpadded text is refused. Empty text gives an empty string,
  // not nullopt.
  if (pad > 2 || (text.size() % 4) != 0) return std::nullopt;
  return out;
}

std::pair<std::string, std::string> BasicCredentials(const std::vector<Header>& headers) {
  std::string_view value = HeaderValue(headers, "Authorization");
  constexpr std::string_view kBasic = "Basic ";
  if (value.size() < kBasic.size()) return {};
  for (std::size_t i = 0; i < kBasic.size(); ++i) {
    // The scheme's name is matched without regard to case, as HTTP has it.
    if (std::tolower(static_cast<unsigned char>(value[i])) != std::tolower(static_cast<unsigned char>(kBasic[i]))) {
      return {};
    }
  }
  value.remove_prefix(kBasic.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  const std::optional<std::string> plain = FromBase64(value);
  if (!plain) return {};
  // The first colon parts the two, so a password may hold colons but a user name may not.
  const std::size_t colon = plain->find(':');
  if (colon == std::string::npos) return {};
  return {plain->substr(0, colon), plain->substr(colon + 1)};
}

std::string ClientRequest(const Client& c) {
  // An empty mount gives "GET / ", the request for the sourcetable.
  std::string r = "GET /" + c.mount + (c.revision == 2 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
  r += "Host: " + hostHeader(c) + "\r\n";
  if (c.revision == 2) r += "Ntrip-Version: Ntrip/2.0\r\n";
  r += "User-Agent: " + agentOf(c) + "\r\n";
  // A password without a user is not sent here, whereas ServerRequest sends the header when either
  // is set.
  if (!c.user.empty()) r += "Authorization: Basic " + Base64(c.user + ":" + c.password) + "\r\n";
  if (c.revision == 2) r += "Connection: close\r\n";
  return r + "\r\n";
}

std::string ServerRequest(const Client& c) {
  // The password stands bare between spaces, so it must have passed ValidPassword for revision 1.
  // Any revision but 1 gets the POST, while ClientRequest gives any but 2 the HTTP/1.0 form, so
  // callers should pass 1 or 2.
  if (c.revision == 1) return "SOURCE " + c.password + " /" + c.mount + "\r\nSource-Agent: " + agentOf(c) + "\r\n\r\n";
  std::string r = "POST /" + c.mount + " HTTP/1.1\r\n";
  r += "Host: " + hostHeader(c) + "\r\n";
  r += "Ntrip-Version: Ntrip/2.0\r\n";
  r += "User-Agent: " + agentOf(c) + "\r\n";
  if (!c.user.empty() || !c.password.empty()) {
    r += "Authorization: Basic " + Base64(c.user + ":" + c.password) + "\r\n";
  }
  r += "Content-Type: gnss/data\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  return r;
}

std::string DataReply(int revision) {
  // No blank line follows in revision 1: the stream begins right after this one line. In revision
  // 2 it begins after the blank line, in chunks.
  if (revision == 1) return "ICY 200 OK\r\n";
  return "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nServer: NTRIP orvtool\r\nContent-Type: gnss/data\r\n"
         "Cache-Control: no-store, no-cache, max-age=0\r\nPragma: no-cache\r\nConnection: close\r\n"
         "Transfer-Encoding: chunked\r\n\r\n";
}

std::string SourcetableReply(int revision, std::string_view table) {
  // The end marker is part of the body and counts in the length: the 8 bytes of "STR;A;\r\n" give
  // 24, and an empty table 16.
  const std::string body = std::string(table) + "ENDSOURCETABLE\r\n";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (revision == 1) {
    return "SOURCETABLE 200 OK\r\nServer: NTRIP orvtool\r\nContent-Type: text/plain\r\n" + length + "\r\n" + body;
  }
  return "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nServer: NTRIP orvtool\r\nContent-Type: gnss/sourcetable\r\n" +
         length + "Connection: close\r\n\r\n" + body;
}

std::string BadPasswordReply(int revision) {
  if (revision == 1) return "ERROR - Bad Password\r\n";
  // HTTP requires a 401 to carry WWW-Authenticate, which names the scheme BasicCredentials reads.
  return "HTTP/1.1 401 Unauthorized\r\nNtrip-Version: Ntrip/2.0\r\nServer: NTRIP orvtool\r\n"
         "WWW-Authenticate: Basic realm=\"NTRIP\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string UploadReply(int revision) {
  if (revision == 1) return "ICY 200 OK\r\n";
  // Unlike DataReply this announces no chunked body, as the data flows from the source to the
  // caster.
  return "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nServer: NTRIP orvtool\r\nConnection: close\r\n\r\n";
}

std::string RefusalReply(int revision, Refusal why) {
  switch (why) {
    case Refusal::kBadMount:
      return revision == 1 ? "ERROR - Bad Mountpoint\r\n"
                           : "HTTP/1.1 400 Bad Request\r\nNtrip-Version: Ntrip/2.0\r\nConnection: close\r\n\r\n";
    case Refusal::kMountTaken:
      return revision == 1 ? "ERROR - Mount Point Taken or Invalid\r\n"
                           : "HTTP/1.1 409 Conflict\r\nNtrip-Version: Ntrip/2.0\r\nConnection: close\r\n\r\n";
    // Leaves the switch for the return below it, so that the function has a value to return on
    // every path. With no default, a compiler can warn when a new Refusal is not handled.
    case Refusal::kTooMany:
      break;
  }
  return revision == 1 ? "ERROR - Too Many Mountpoints\r\n"
                       : "HTTP/1.1 503 Service Unavailable\r\nNtrip-Version: Ntrip/2.0\r\nConnection: close\r\n\r\n";
}

}  // namespace ntrip
