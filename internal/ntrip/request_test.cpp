/*
 * Checks the requests, replies and URLs of request.h, mostly by reading back what was written.
 * Heads made by ClientRequest, ServerRequest and the reply functions go through HeadReader and
 * then ParseRequest or ParseResponse, so the writing and the reading side are held to each other.
 * Where the exact bytes matter, as in the request lines and Base64, the text is compared in full.
 * Most tests walk a table of cases and name the failing one in their message.
 */
#include "internal/ntrip/request.h"

#include <cstdint>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "internal/ntrip/head.h"

namespace ntrip {
namespace {

// The forms accepted, each with its parts and the text Shown gives. The second case has no port
// and must come back with 2101; the first ntripc case has an empty host, which only that scheme
// allows.
TEST(URL, Forms) {
  const struct {
    std::string text, scheme, user, host;
    int port;
    std::string mount, shown;
  } cases[] = {
      {"ntrip://caster.example:2102/BASE", "ntrip", "", "caster.example", 2102, "BASE",
       "ntrip://caster.example:2102/BASE"},
      {"ntrip://alice@10.0.0.1/RTCM3_A", "ntrip", "alice", "10.0.0.1", 2101, "RTCM3_A",
       "ntrip://alice@10.0.0.1:2101/RTCM3_A"},
      {"ntrips://bob@h:80/M.1-x", "ntrips", "bob", "h", 80, "M.1-x", "ntrips://bob@h:80/M.1-x"},
      {"ntripc://:2101/BASE", "ntripc", "", "", 2101, "BASE", "ntripc://:2101/BASE"},
      {"ntripc://127.0.0.1:9/BASE", "ntripc", "", "127.0.0.1", 9, "BASE", "ntripc://127.0.0.1:9/BASE"},
  };
  for (const auto& c : cases) {
    auto [u, err] = ParseURL(c.text);
    // Stops at the first URL refused, since the parts compared below would then be incomplete.
    ASSERT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.user, c.user);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.mount, c.mount);
    EXPECT_EQ(u.Shown(), c.shown);
  }
}

// One case for each kind of refusal, matched by a piece of its message, so that a URL refused for
// the wrong reason fails too. The second case has an empty user and must still get the advice on
// passwords.
TEST(URL, Refused) {
  const struct {
    std::string text, says;
  } cases[] = {
      {"ntrip://alice:s3cret@h/BASE", "ORVTOOL_NTRIP_PASSWORD"},
      {"ntrip://:s3cret@h/BASE", "-password-file"},
      {"http://h/BASE", "unknown scheme"},
      {"ntrip://h", "no mountpoint"},
      {"ntrip://h/", "malformed mountpoint"},
      {"ntrip://h/BA SE", "malformed mountpoint"},
      {"ntrip://h/BASE\r\nX: y", "malformed mountpoint"},
      {"ntrip://h:0/BASE", "port out of range"},
      {"ntrip://h:70000/BASE", "port out of range"},
      {"ntrip://h:2x/BASE", "malformed port"},
      {"ntrip:///BASE", "no host"},
      {"ntripc://host/BASE", "needs a port"},
      {"ntrip://a\tb@h/BASE", "malformed user"},
  };
  for (const auto& c : cases) {
    auto [u, err] = ParseURL(c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_NE(err.Message().find(c.says), std::string::npos) << c.text << ": " << err.Message();
    // The message may be printed or logged, so the password given in the first two cases must not
    // be repeated in it.
    EXPECT_EQ(err.Message().find("s3cret"), std::string::npos) << err.Message();
  }
}

// A space is refused only for revision 1, a line end in revision 2 as well, and an empty password
// is accepted.
TEST(Password, ValidForTheRequest) {
  EXPECT_TRUE(ValidPassword("a b", 2));
  EXPECT_FALSE(ValidPassword("a b", 1));
  EXPECT_FALSE(ValidPassword("pw\r\nX: y", 2));
  EXPECT_TRUE(ValidPassword("", 1));
}

TEST(Base64, Vectors) {
  // RFC 4648's test vectors.
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  // The lengths run from 0 to 6, so that each padding, none, one and two '=', comes up twice after
  // the empty string.
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64(in), out);
}

// The requests, read back by our own head parser as the caster reads them.
TEST(Requests, ReadBack) {
  const Client c{.revision = 2,
                 .host = "h",
                 .port = 2101,
                 .mount = "BASE",
                 .user = "alice",
                 .password = "pw",
                 .agent = "orvtool/1"};
  // "YWxpY2U6cHc=" is "alice:pw": eight bytes make twelve characters, the last of them padding.
  EXPECT_EQ(ClientRequest(c),
            "GET /BASE HTTP/1.1\r\nHost: h:2101\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP orvtool/1\r\n"
            "Authorization: Basic YWxpY2U6cHc=\r\nConnection: close\r\n\r\n");
  Client v1 = c;
  v1.revision = 1;
  // Without a user the GET has no Authorization header, yet the SOURCE line below still carries
  // the password.
  v1.user.clear();
  EXPECT_EQ(ClientRequest(v1), "GET /BASE HTTP/1.0\r\nHost: h:2101\r\nUser-Agent: NTRIP orvtool/1\r\n\r\n");
  EXPECT_EQ(ServerRequest(v1), "SOURCE pw /BASE\r\nSource-Agent: NTRIP orvtool/1\r\n\r\n");
  for (const std::string& head : {ClientRequest(c), ClientRequest(v1), ServerRequest(c), ServerRequest(v1)}) {
    HeadReader r(HeadReader::Kind::kRequest);
    // Feed returns how many bytes it took. Taking them all and being done shows that the head ends
    // exactly at its blank line, with nothing missing or left over.
    EXPECT_EQ(r.Feed({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}), head.size());
    ASSERT_TRUE(r.Done());
    auto [req, err] = ParseRequest(r.Lines());
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(req.mount, "BASE");
    // Revision 1's SOURCE names its agent in Source-Agent and the other requests in User-Agent, so
    // either will do.
    EXPECT_TRUE(HeaderValue(req.headers, "User-Agent").starts_with("NTRIP") ||
                HeaderValue(req.headers, "Source-Agent").starts_with("NTRIP"));
  }
  // A second look at the revision 2 upload, for what the loop does not compare: the method, the
  // revision and the chunked flag a caster needs to read the data that follows.
  HeadReader r(HeadReader::Kind::kRequest);
  const std::string post = ServerRequest(c);
  r.Feed({reinterpret_cast<const std::uint8_t*>(post.data()), post.size()});
  auto [req, err] = ParseRequest(r.Lines());
  EXPECT_EQ(req.method, Method::kPost);
  EXPECT_EQ(req.revision, 2);
  EXPECT_TRUE(req.chunked);
}

// Each reply in both revisions must be recognised for what it is, and the revision told from the
// head alone.
TEST(Replies, ReadBack) {
  const struct {
    std::string head;
    Reply reply;
    int revision;
  } cases[] = {
      {DataReply(1), Reply::kData, 1},
      {DataReply(2), Reply::kData, 2},
      {SourcetableReply(1, "STR;A;\r\n"), Reply::kSourcetable, 1},
      {SourcetableReply(2, "STR;A;\r\n"), Reply::kSourcetable, 2},
      {BadPasswordReply(1), Reply::kBadPassword, 1},
      {BadPasswordReply(2), Reply::kBadPassword, 2},
  };
  for (const auto& c : cases) {
    HeadReader r(HeadReader::Kind::kResponse);
    // For a sourcetable, Feed stops at the end of the head, so used is where the body starts.
    const std::size_t used = r.Feed({reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size()});
    ASSERT_TRUE(r.Done()) << c.head;
    auto [resp, err] = ParseResponse(r.Lines());
    ASSERT_FALSE(err) << c.head;
    EXPECT_EQ(resp.reply, c.reply) << c.head;
    EXPECT_EQ(resp.revision, c.revision) << c.head;
    if (c.reply == Reply::kSourcetable) {
      const std::string body = c.head.substr(used);
      EXPECT_EQ(body, "STR;A;\r\nENDSOURCETABLE\r\n");
      // The length must cover the table and its end marker, or a reader going by it would cut the
      // table short.
      EXPECT_EQ(HeaderValue(resp.headers, "Content-Length"), std::to_string(body.size()));
    }
  }
}

// What a caster reads from a rover's or a server's Basic authorisation;
// anything else is no credentials at all.
TEST(BasicCredentials, ReadsTheUserAndPassword) {
  // The first three cases are readable: a colon inside the password, a scheme in lower case with
  // extra spaces, and an empty user. The others must give two empty strings, whether the fault
  // lies in the missing colon, the Base64, the scheme or the header's name.
  const struct {
    std::string header;
    std::string user, password;
  } cases[] = {
      {"Authorization: Basic " + Base64("rover:s3:cret"), "rover", "s3:cret"},
      {"authorization: basic  " + Base64("a:") + " ", "a", ""},
      {"Authorization: Basic " + Base64(":pw"), "", "pw"},
      {"Authorization: Basic " + Base64("nocolon"), "", ""},
      {"Authorization: Basic cm92ZXI6cHc", "", ""},   // length not a multiple of 4
      {"Authorization: Basic cm92ZXI6c*==", "", ""},  // not Base64
      {"Authorization: Basic cm9=ZXI6cHc=", "", ""},  // padding inside
      {"Authorization: Bearer " + Base64("a:b"), "", ""},
      {"X-Other: 1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    HeadReader r(HeadReader::Kind::kRequest);
    // The header passes through the real head parser, so its name and value reach BasicCredentials
    // as they would in a caster.
    const std::string head = "GET /M HTTP/1.1\r\n" + c.header + "\r\n\r\n";
    r.Feed({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
    auto [req, err] = ParseRequest(r.Lines());
    ASSERT_FALSE(err) << err.Message();
    const auto [user, password] = BasicCredentials(req.headers);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
  for (const std::string plain : {"", "a", "ab", "abc", "abcd", "\xff\x00\x10"}) {
    EXPECT_EQ(FromBase64(Base64(plain)), plain);
  }
}

}  // namespace
}  // namespace ntrip
