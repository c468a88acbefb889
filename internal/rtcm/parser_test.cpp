/*
 * Feeds the parser built frames, damaged frames and recorded streams, and checks what it reports
 * and at which byte. A helper turns a byte string into the list of complete frames and errors, so
 * a surplus report fails a test as well as a lost one. The replaced operator new counts heap
 * allocations while a flag is on, which only the allocation test sets. The captures are handed
 * over in three ways and must give the same counts per message number each time.
 */
#include "internal/rtcm/parser.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/wire.h"

// Counts heap allocations while a test asks for it, to show that a running
// parser never allocates.
namespace {
// The operators below serve the whole test program, so counting is off by default and covers just
// the stretch between setting and clearing this flag.
std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  if (countAllocations.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  // malloc(0) may return null, which would look like a failure here, while operator new must give
  // a pointer for size 0 too.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from malloc has to go back through free, so the plain and the sized delete are replaced
// along with new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace rtcm {
namespace {

using testsupport::Bytes;

using testsupport::Cat;
using testsupport::RTCMFrame;

// A payload of n bytes whose first 12 bits are `number`.
Bytes payloadOf(int number, std::size_t n) {
  Bytes p(n);
  // 29 is odd, so the filler takes all 256 byte values before it repeats, the preamble among them:
  // at i = 16 it is 467, which is 0xD3 in a byte.
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 29 + 3);
  // The number fills the first byte and the high half of the second: 1077 is 0x435 and starts with
  // 43 5x. n must be at least 1, and a single byte holds no whole number.
  p[0] = static_cast<std::uint8_t>(number >> 4);
  if (n > 1) p[1] = static_cast<std::uint8_t>((number & 0x0F) << 4 | (p[1] & 0x0F));
  return p;
}

// The station frame: 1005 with 17 zero bytes after the number.
Bytes station() {
  // Written out with its CRC instead of built by RTCMFrame, so this frame does not rest on the
  // framing helper. Length 0x13 is 19, which makes 3 + 19 + 3 = 25 bytes with the CRC from byte
  // 22.
  const std::uint8_t head[] = {0xD3, 0x00, 0x13, 0x3E, 0xD0};
  const std::uint8_t crc[] = {0xF2, 0x4B, 0xF4};
  Bytes b(25, 0x00);
  std::copy(std::begin(head), std::end(head), b.begin());
  std::copy(std::begin(crc), std::end(crc), b.begin() + 22);
  return b;
}

// Something Feed reported: a complete frame or an error, and at which byte.
struct event {
  std::size_t at;
  int number;  // only for complete frames
  std::string err;
  bool operator==(const event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const event& e) {
  if (!e.err.empty()) return os << "{byte " << e.at << ": error \"" << e.err << "\"}";
  return os << "{byte " << e.at << ": frame " << e.number << "}";
}

std::vector<event> events(Parser& p, const Bytes& in) {
  std::vector<event> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    FeedResult r = p.Feed(in[i]);
    if (r.complete) {
      EXPECT_FALSE(r.err) << "byte " << i;
      out.push_back({i, r.messageNumber, ""});
    } else if (r.err) {
      out.push_back({i, 0, r.err.Message()});
    } else {
      // A byte that ends nothing must not carry a number, not even one left over from the last
      // frame.
      EXPECT_EQ(r.messageNumber, 0) << "byte " << i;
    }
  }
  return out;
}

std::vector<event> events(const Bytes& in) {
  Parser p = NewParser();
  return events(p, in);
}

struct parseCase {
  std::string name;
  Bytes in;
  std::vector<event> want;
  // Inputs that end between frames keep the default; the two cut short name the state they stop
  // in.
  parserState endState = statePreamble;
};

TEST(Parser, Frames) {
  const Bytes st = station();
  const Bytes p300 = payloadOf(1077, 300);
  Bytes badOuter = RTCMFrame(Cat({{0x43, 0x50}, st}));  // 1077 carrying a whole frame
  // Breaks the CRC of the outer frame only; the frame inside it stays valid.
  badOuter.back() ^= 0x01;

  // Positions count from 0, so n payload bytes end at n + 5: 300 gives 305. A zero length is
  // reported at its second length byte, and the search resumes with the next byte, so the station
  // frame after it ends at 3 + 24 = 27.
  const std::vector<parseCase> cases = {
      {"station frame completes on its last byte", st, {{24, 1005, ""}}},
      {"noise before the preamble", Cat({{0x00, 0xFF, 0x12, 0xAA, 0x3E}, st}), {{29, 1005, ""}}},
      {"length 01 2C", RTCMFrame(p300), {{305, 1077, ""}}},
      {"reserved bits ignored: FD 2C", RTCMFrame(p300, 0xFC), {{305, 1077, ""}}},
      {"largest payload", RTCMFrame(payloadOf(4095, maxPayload)), {{1028, 4095, ""}}},
      {"one-byte payload has no message number", RTCMFrame({0x3E}), {{6, -1, ""}}},
      {"two-byte payload is enough", RTCMFrame({0x00, 0x0F}), {{7, 0, ""}}},
      {"zero length", {0xD3, 0x00, 0x00}, {{2, 0, "invalid rtcm payload length 0"}}},
      {"zero length with reserved bits set, then a frame",
       Cat({{0xD3, 0xFC, 0x00}, st}),
       {{2, 0, "invalid rtcm payload length 0"}, {27, 1005, ""}}},
      {"back to back", Cat({st, RTCMFrame({0x3E}), st}), {{24, 1005, ""}, {31, -1, ""}, {56, 1005, ""}}},
      {"a frame inside a payload is not reported",
       RTCMFrame(Cat({{0x43, 0x50}, st})),
       {{size_t{2 + 25 + 5}, 1077, ""}}},
      // The inner frame would pass its CRC, but the bytes of a frame that
      // failed are not searched again.
      {"failed frame is skipped whole", Cat({badOuter, st}), {{57, 1005, ""}}},
      {"cut short inside the CRC", Bytes(st.begin(), st.end() - 1), {}, stateCRC3},
      {"cut short inside the payload", Bytes(st.begin(), st.end() - 4), {}, statePayload},
  };
  for (const parseCase& c : cases) {
    Parser p;
    EXPECT_EQ(events(p, c.in), c.want) << c.name;
    EXPECT_EQ(p.State(), c.endState) << c.name;
  }
}

TEST(Parser, AnyDamagedPayloadOrCRCByteDropsTheFrameQuietly) {
  const Bytes st = station();
  // Starts behind the header: a changed length would move the frame's end and could swallow part
  // of the next frame.
  for (std::size_t i = 3; i < st.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80}) {
      Bytes bad = st;
      bad[i] ^= flip;
      // The next frame right after the damaged one is still found.
      EXPECT_EQ(events(Cat({bad, st})), (std::vector<event>{{49, 1005, ""}})) << "byte " << i << " ^ " << int(flip);
    }
  }
}

TEST(Parser, LengthFieldSetsThePayloadSize) {
  // Only the low two bits of h1 count: FD 2C gives 1 * 256 + 44 = 300, the same as 01 2C.
  const struct {
    std::uint8_t h1, h2;
    int size;
  } cases[] = {{0x01, 0x2C, 300}, {0xFD, 0x2C, 300}, {0x00, 0x01, 1}, {0x03, 0xFF, 1023}, {0xFE, 0x00, 512}};
  for (const auto& c : cases) {
    Parser p;
    for (std::uint8_t b : {std::uint8_t{0xD3}, c.h1, c.h2}) p.Feed(b);
    for (int i = 0; i < c.size; ++i) {
      // Feed has a shortcut for payload bytes other than the last, so the state is checked before
      // each byte and again after the last, where it must change. The bytes fed are preamble
      // values, which must count as data here.
      ASSERT_EQ(p.State(), statePayload) << int(c.h1) << " " << int(c.h2) << " at " << i;
      p.Feed(0xD3);
    }
    EXPECT_EQ(p.State(), stateCRC1) << int(c.h1) << " " << int(c.h2);
  }
}

TEST(ParseMessageType, FirstTwelveBits) {
  // The low half of the second byte is not part of the number, so 3E D0 and 3E DF both give 1005.
  // The number 0 is distinct from -1, too few bytes.
  const struct {
    Bytes payload;
    int want;
  } cases[] = {{{}, -1},         {{0x3E}, -1}, {{0x3E, 0xD0}, 1005}, {{0x3E, 0xDF, 0xFF}, 1005}, {{0xFF, 0xF0}, 4095},
               {{0x00, 0x0F}, 0}};
  for (const auto& c : cases) EXPECT_EQ(parseMessageType(c.payload), c.want) << c.want;
}

TEST(Parser, LastFrameHoldsTheValidatedFrameUntilTheNextOne) {
  Bytes first = RTCMFrame(payloadOf(1005, 19));
  Bytes second = RTCMFrame(payloadOf(4094, maxPayload));
  Bytes broken = RTCMFrame(payloadOf(1077, 40));
  broken[10] ^= 1;
  Parser p;
  for (std::uint8_t b : first) p.Feed(b);
  // Copied and compared at once, since the span is valid only until the next frame completes.
  EXPECT_EQ(Bytes(p.LastFrame().begin(), p.LastFrame().end()), first);
  // A dropped frame and a zero length leave the last good frame in place.
  for (std::uint8_t b : Cat({broken, {0xD3, 0x00, 0x00}})) p.Feed(b);
  EXPECT_EQ(Bytes(p.LastFrame().begin(), p.LastFrame().end()), first);
  for (std::uint8_t b : second) p.Feed(b);
  EXPECT_EQ(Bytes(p.LastFrame().begin(), p.LastFrame().end()), second);
}

TEST(Parser, RunningDoesNotAllocate) {
  // Built in full before counting starts, since these vectors allocate too. Each good frame is
  // followed by a broken copy and a noise byte, so dropping a frame is covered as well.
  Bytes stream;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{300}, static_cast<std::size_t>(maxPayload)}) {
      Bytes f = RTCMFrame(payloadOf(1000 + static_cast<int>(n), n));
      stream.insert(stream.end(), f.begin(), f.end());
      f.back() ^= 0xFF;
      stream.insert(stream.end(), f.begin(), f.end());
      stream.push_back(0x55);
    }
  }
  // Created before counting starts, so its own setup is not counted; from the first byte on,
  // nothing may allocate.
  Parser p;
  int frames = 0;
  allocations = 0;
  countAllocations = true;
  for (std::uint8_t b : stream) frames += p.Feed(b).complete;
  // Cleared before the checks, which may allocate themselves.
  countAllocations = false;
  EXPECT_EQ(frames, 12);
  EXPECT_EQ(allocations.load(), 0);
}

// --- Real captures -----------------------------------------------------------

Bytes readCapture(const std::string& name) {
  Bytes data = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/" + name);
  // Only records the failure; the caller has to stop on empty data itself.
  EXPECT_FALSE(data.empty()) << name;
  return data;
}

using Counts = std::map<int, int>;

struct tally {
  Counts counts;
  void take(const FeedResult& r) {
    if (r.complete) ++counts[r.messageNumber];
  }
};

// Three ways of handing the same bytes over: the parser must carry its state
// across every boundary.
void feedEach(Parser& p, const Bytes& data, tally& t) {
  for (std::size_t i = 0; i < data.size(); ++i) t.take(p.Feed(data[i]));
}

void feedSpan(Parser& p, std::span<const std::uint8_t> chunk, tally& t) {
  for (std::uint8_t b : chunk) t.take(p.Feed(b));
}

void feedRandomChunks(Parser& p, const Bytes& data, tally& t) {
  // The fixed seed gives the same chunks on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> size(1, 700);
  for (std::size_t at = 0; at < data.size();) {
    // At least 1 byte, so the loop advances, and no more than is left.
    std::size_t n = std::min(size(rng), data.size() - at);
    feedSpan(p, std::span(data).subspan(at, n), t);
    at += n;
  }
}

void feedWhole(Parser& p, const Bytes& data, tally& t) { feedSpan(p, data, t); }

Counts oneEach(std::initializer_list<int> numbers) {
  Counts c;
  for (int n : numbers) c[n] = 1;
  return c;
}

TEST(Parser, RealCapturesGiveTheKnownFrameCounts) {
  const struct {
    const char* file;
    int frames;
    Counts want;
  } captures[] = {
      {"gnssconv_trimble.rtcm",
       688,
       {{1006, 15},
        {1008, 15},
        {1013, 15},
        {1033, 16},
        {1074, 153},
        {1084, 153},
        {1094, 153},
        {1124, 153},
        {1230, 15}}},
      // Ends in a truncated frame.
      {"gnssconv_sept.rtcm",
       296,
       {{1006, 4},
        {1008, 4},
        {1013, 1},
        {1019, 1},
        {1020, 1},
        {1033, 4},
        {1044, 1},
        {1045, 1},
        {1077, 56},
        {1087, 55},
        {1097, 55},
        {1117, 55},
        {1127, 55},
        {1230, 3}}},
      // Two frames fail their CRC; rescanning their bytes would find six more.
      {"gnssconv_switch-legacy-msm-legacy-msm.rtcm",
       1559,
       {{1004, 252}, {1005, 27},  {1006, 24},  {1007, 27},  {1008, 25}, {1012, 252}, {1013, 24},
        {1033, 50},  {1074, 118}, {1077, 48},  {1084, 119}, {1087, 48}, {1094, 119}, {1097, 48},
        {1107, 48},  {1114, 113}, {1124, 119}, {1127, 48},  {1230, 23}, {4094, 27}}},
      {"pyrtcm_NTRIP-USCL00CHL0.log", 35,
       oneEach({1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012,
                1013, 1019, 1020, 1029, 1033, 1042, 1045, 1046, 1076, 1077, 1086, 1087,
                1096, 1097, 1106, 1107, 1116, 1117, 1126, 1127, 1136, 1137, 1230})},
  };
  const struct {
    const char* name;
    void (*feed)(Parser&, const Bytes&, tally&);
  } feeders[] = {{"byte by byte", feedEach}, {"random chunks", feedRandomChunks}, {"whole", feedWhole}};

  for (const auto& c : captures) {
    Bytes data = readCapture(c.file);
    ASSERT_FALSE(data.empty()) << c.file;
    for (const auto& f : feeders) {
      // A new parser for each run: a capture can end inside a frame, and that state would spoil
      // the next run.
      Parser p;
      tally t;
      f.feed(p, data, t);
      int frames = 0;
      for (const auto& [number, n] : t.counts) frames += n;
      EXPECT_EQ(frames, c.frames) << c.file << ", " << f.name;
      // Comparing whole maps also fails on a message number that is not in the list.
      EXPECT_EQ(t.counts, c.want) << c.file << ", " << f.name;
    }
  }
}

}  // namespace
}  // namespace rtcm
