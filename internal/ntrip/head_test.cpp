/*
 * Checks head reading and parsing together: a text goes through HeadReader, and its lines go on to
 * ParseResponse or ParseRequest. The tables cover both protocol revisions and compare the parsed
 * fields, or the Fault for malformed heads. The number of bytes taken is checked as well, because
 * the body starts right after them. Further tests try the line and header bounds at their edges
 * and the lookup of a header by name.
 */
#include "internal/ntrip/head.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ntrip {
namespace {

// A view without a copy: the string must live as long as the span is used.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Feeds the whole text one byte at a time, as a slow peer sends it; returns
// how much of it the head took.
std::size_t feedSlowly(HeadReader& r, const std::string& s) {
  std::size_t used = 0;
  // Stopping at Done() or Err() keeps body bytes from being offered, so the sum is the length of
  // the head alone.
  for (std::size_t i = 0; i < s.size() && !r.Done() && !r.Err(); ++i) used += r.Feed(bytes(s).subspan(i, 1));
  return used;
}

// The one-line forms end at their first LF: "ICY 200 OK" is 10 characters, so its head is 12 bytes
// with CRLF and 11 with a lone LF. The SOURCETABLE row has to run on to its blank line.
TEST(Head, Responses) {
  const struct {
    std::string text;
    Reply reply;
    int revision, status;
    bool chunked;
    std::size_t head;  // bytes of the head; the rest is body
  } cases[] = {
      {"ICY 200 OK\r\n\xD3\x00", Reply::kData, 1, 200, false, 12},
      {"ICY 200 OK\n", Reply::kData, 1, 200, false, 11},
      {"ERROR - Bad Password\r\n", Reply::kBadPassword, 1, 401, false, 22},
      {"ERROR - Mount Point Taken or Invalid\r\n", Reply::kOther, 1, 0, false, 38},
      {"SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;A;", Reply::kSourcetable, 1, 200, false, 48},
      {"HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n", Reply::kData, 2, 200,
       true, 73},
      {"HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/sourcetable\r\n\r\n", Reply::kSourcetable, 2,
       200, false, 77},
      {"HTTP/1.1 401 Unauthorized\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", Reply::kBadPassword, 2, 401, false, 55},
      {"HTTP/1.0 404 Not Found\r\n\r\n", Reply::kNotFound, 1, 404, false, 26},
      {"HTTP/1.1 503\r\n\r\n", Reply::kOther, 1, 503, false, 16},
  };
  for (const auto& c : cases) {
    // One call and byte-by-byte calls must agree, which shows that the reader keeps its state
    // between calls.
    for (const bool slow : {false, true}) {
      HeadReader r(HeadReader::Kind::kResponse);
      const std::size_t used = slow ? feedSlowly(r, c.text) : r.Feed(bytes(c.text));
      // Fatal, since the lines of an unfinished head would make the checks below meaningless.
      ASSERT_TRUE(r.Done()) << c.text;
      EXPECT_EQ(used, c.head) << c.text;
      auto [resp, err] = ParseResponse(r.Lines());
      ASSERT_FALSE(err) << c.text << ": " << err.Message();
      EXPECT_EQ(resp.reply, c.reply) << c.text;
      EXPECT_EQ(resp.revision, c.revision) << c.text;
      EXPECT_EQ(resp.status, c.status) << c.text;
      EXPECT_EQ(resp.chunked, c.chunked) << c.text;
    }
  }
}

// These heads are well formed as lines, so the reader finishes them without complaint; the fault
// has to come from the parser.
TEST(Head, BadResponses) {
  const struct {
    std::string text;
    Fault fault;
  } cases[] = {
      {"GARBAGE\r\n\r\n", Fault::kBadStatus},
      {"HTTP/1.1 2x0 OK\r\n\r\n", Fault::kBadStatus},
      {"HTTP/2 200\r\n\r\n", Fault::kBadStatus},
      {"HTTP/1.1 2000 OK\r\n\r\n", Fault::kBadStatus},
      {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", Fault::kBadHeader},
      {"HTTP/1.1 200 OK\r\n: empty name\r\n\r\n", Fault::kBadHeader},
      {"HTTP/1.1 200 OK\r\nName : space before colon\r\n\r\n", Fault::kBadHeader},
  };
  for (const auto& c : cases) {
    HeadReader r(HeadReader::Kind::kResponse);
    r.Feed(bytes(c.text));
    ASSERT_TRUE(r.Done()) << c.text;
    auto [resp, err] = ParseResponse(r.Lines());
    ASSERT_TRUE(err) << c.text;
    // The rows with a bad header have a good status line, so the two kinds of fault are told
    // apart.
    EXPECT_EQ(err.As<Fault>(), c.fault) << c.text;
  }
}

TEST(Head, Requests) {
  const struct {
    std::string text;
    Method method;
    int revision;
    std::string mount, secret;
    bool chunked;
  } cases[] = {
      {"GET /BASE HTTP/1.1\r\nHost: h\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP x\r\n\r\n", Method::kGet, 2,
       "BASE", "", false},
      {"GET /BASE HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n", Method::kGet, 1, "BASE", "", false},
      {"GET / HTTP/1.0\r\n\r\n", Method::kGet, 1, "", "", false},
      {"SOURCE secret /BASE\r\nSource-Agent: NTRIP x\r\n\r\n", Method::kSource, 1, "BASE", "secret", false},
      {"SOURCE secret BASE\r\nSource-Agent: NTRIP x\r\n\r\n", Method::kSource, 1, "BASE", "secret", false},
      {"POST /BASE HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n", Method::kPost, 2,
       "BASE", "", true},
  };
  for (const auto& c : cases) {
    HeadReader r(HeadReader::Kind::kRequest);
    // The extra byte stands for the start of the body: the reader must leave it, so the count
    // equals the text's length without it.
    EXPECT_EQ(r.Feed(bytes(c.text + "\xD3")), c.text.size()) << c.text;
    ASSERT_TRUE(r.Done()) << c.text;
    auto [req, err] = ParseRequest(r.Lines());
    ASSERT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(req.method, c.method) << c.text;
    EXPECT_EQ(req.revision, c.revision) << c.text;
    EXPECT_EQ(req.mount, c.mount) << c.text;
    EXPECT_EQ(req.secret, c.secret) << c.text;
    EXPECT_EQ(req.chunked, c.chunked) << c.text;
  }
  // Each of these breaks the request line in its own way: no leading slash, an unknown method or
  // version, a doubled space, an empty mount, a missing word, or unprintable bytes.
  for (const std::string bad : {"GET BASE HTTP/1.1", "PUT /BASE HTTP/1.1", "GET /BASE HTTP/2", "GET  /BASE HTTP/1.1",
                                "SOURCE secret /", "SOURCE /BASE", "\x16\x03\x01"}) {
    HeadReader r(HeadReader::Kind::kRequest);
    // The blank line completes the head, so the refusal comes from ParseRequest and not from
    // waiting for more input.
    r.Feed(bytes(bad + "\r\n\r\n"));
    ASSERT_TRUE(r.Done()) << bad;
    auto [req, err] = ParseRequest(r.Lines());
    EXPECT_EQ(err.As<Fault>(), Fault::kBadRequest) << bad;
    // The peer's bytes are shown printable, never raw.
    for (const char ch : err.Message()) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << bad;
  }
}

// A peer cannot make the reader hold more than the bounds, however it sends.
TEST(Head, Bounds) {
  {
    HeadReader r(HeadReader::Kind::kResponse);
    // A mebibyte with no line end, offered in one call, must be given up at the bound and not read
    // through.
    const std::string line(1 << 20, 'A');
    const std::size_t used = r.Feed(bytes(line));
    ASSERT_TRUE(r.Err());
    EXPECT_EQ(r.Err().As<Fault>(), Fault::kLineTooLong);
    // kMaxLine bytes are stored, and the next one, which triggers the error, is counted as taken.
    EXPECT_EQ(used, kMaxLine + 1);
    // The error is final: a second call takes nothing.
    EXPECT_EQ(r.Feed(bytes(line)), 0u);
  }
  {
    // A line of exactly the bound is taken.
    HeadReader r(HeadReader::Kind::kRequest);
    // "X: " and kMaxLine - 4 letters make 8191 characters; the CR, counted until the LF drops it,
    // brings the line to exactly 8192.
    r.Feed(bytes("GET / HTTP/1.1\r\nX: " + std::string(kMaxLine - 4, 'a') + "\r\n\r\n"));
    EXPECT_TRUE(r.Done());
    EXPECT_FALSE(r.Err());
  }
  {
    HeadReader r(HeadReader::Kind::kRequest);
    std::string head = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < kMaxHeaders; ++i) head += "X: y\r\n";
    // `head` holds the request line and exactly kMaxHeaders headers; the 2 is the CRLF of the
    // blank line.
    EXPECT_EQ(r.Feed(bytes(head + "\r\n")), head.size() + 2);
    EXPECT_TRUE(r.Done());
    HeadReader more(HeadReader::Kind::kRequest);
    // One header more than the bound, the 65th, must be refused.
    more.Feed(bytes(head + "X: y\r\n\r\n"));
    EXPECT_EQ(more.Err().As<Fault>(), Fault::kTooManyHeaders);
  }
}

TEST(Head, HeaderValueIgnoresCase) {
  // Two names that differ only in case: the lookup must match the first although its case differs
  // from the name asked for, and return its value, not the later one.
  const std::vector<Header> h = {{"content-type", "gnss/data"}, {"Content-Type", "other"}};
  EXPECT_EQ(HeaderValue(h, "Content-Type"), "gnss/data");
  // A missing header gives an empty view, not an error.
  EXPECT_EQ(HeaderValue(h, "Missing"), "");
}

}  // namespace
}  // namespace ntrip
