/*
 * Feeds hand-built byte streams to a Parser and compares the group and sub pairs told to the
 * handler, in order, and the state the primary candidate ends in. The two are checked apart
 * because a secondary candidate can tell a packet while the primary is still counting a payload.
 * Two case tables run through feedAll; the last two tests drive a Parser directly, for the moment
 * of the call and for a null handler.
 */
#include "internal/als/parser.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/wire.h"

namespace als {
namespace {

using testsupport::Bytes;
using Calls = std::vector<std::pair<int, int>>;

using testsupport::ALSPacket;
using testsupport::Cat;

struct outcome {
  Calls calls;
  parserState state;
};

// The handler is declared before the parser and so outlives it, as Parser requires.
outcome feedAll(const Bytes& in) {
  Calls calls;
  auto record = [&calls](std::uint8_t g, std::uint8_t s) { calls.emplace_back(g, s); };
  HandlerFunc<decltype(record)> handler(record);
  Parser p = NewParser(&handler);
  for (std::uint8_t b : in) p.Feed(b);
  return {calls, p.State()};
}

// The sums run from the group through the payload: a goes 05 06 08 08 0E 0F, and b, adding each
// new a, goes 05 0B 13 1B 29 38, which gives the final 0F 38.
const Bytes ack = {0xF1, 0xD9, 0x05, 0x01, 0x02, 0x00, 0x06, 0x01, 0x0F, 0x38};
const Bytes empty = {0xF1, 0xD9, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34};

Bytes withLast(Bytes b, std::uint8_t last) {
  b.back() = last;
  return b;
}

// As 37 is odd, 256 bytes in a row take every value, F1 included, but the byte after an F1 is 0x16
// and not D9, so the payload opens no secondary.
Bytes bigPayload(std::size_t n) {
  Bytes p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return p;
}

struct parseCase {
  std::string name;
  Bytes in;
  Calls want;
  parserState endState;
};

TEST(Parser, RecognisesPackets) {
  Bytes badA = ack;
  badA[8] = 0x10;  // checksum A off by one
  // Only the outer checksum B is spoilt, so the outer packet fails on its very last byte, after
  // the inner ack has been told.
  Bytes badOuter = ALSPacket(0x07, 0x07, ack);
  badOuter.back() ^= 0xFF;

  // Without its last two bytes ack stops where checksum A is due; an F1 there fails the sum but
  // counts as a first sync byte, hence stateSync2.
  const std::vector<parseCase> cases = {
      {"ack", ack, {{0x05, 0x01}}, stateSync1},
      {"zero-length payload goes straight to the checksum", empty, {{0x0A, 0x04}}, stateSync1},
      {"checksum B mismatch", withLast(ack, 0x39), {}, stateSync1},
      {"checksum B mismatch on a zero-length packet", withLast(empty, 0x00), {}, stateSync1},
      {"doubled first sync byte", Cat({{0xF1}, ack}), {{0x05, 0x01}}, stateSync1},
      {"noise first", Cat({{0x00, 0xD9, 0xF1, 0x00, 0x37, 0xFF}, ack}), {{0x05, 0x01}}, stateSync1},
      {"back to back", Cat({ack, empty, ack}), {{0x05, 0x01}, {0x0A, 0x04}, {0x05, 0x01}}, stateSync1},
      {"checksum A mismatch lets the next packet start after it", Cat({badA, ack}), {{0x05, 0x01}}, stateSync1},
      {"checksum A byte equal to F1 is a new first sync byte",
       Cat({Bytes(ack.begin(), ack.end() - 2), Bytes{0xF1}}),
       {},
       stateSync2},
      {"checksum A byte equal to F1 followed by the rest of a packet",
       Cat({Bytes(ack.begin(), ack.end() - 2), ack}),
       {{0x05, 0x01}},
       stateSync1},
      // The parser's own state still ignores it; a candidate beside it does not.
      {"checksum B byte equal to F1 leaves the parser hunting yet opens a packet",
       Cat({withLast(ack, 0xF1), Bytes(ack.begin() + 1, ack.end())}),
       {{0x05, 0x01}},
       stateSync1},
      // 0x0100 bytes: the high length byte counts 256 each.
      {"length over 255", ALSPacket(0x02, 0x03, bigPayload(0x0100)), {{0x02, 0x03}}, stateSync1},
      {"largest payload", ALSPacket(0xFF, 0xFE, bigPayload(65535)), {{0xFF, 0xFE}}, stateSync1},
      // Told when it completes, before the outer packet is known to be valid.
      {"a packet inside a valid packet's payload is told before it",
       ALSPacket(0x07, 0x07, ack),
       {{0x05, 0x01}, {0x07, 0x07}},
       stateSync1},
      {"a packet inside a failed packet is found", Cat({badOuter, empty}), {{0x05, 0x01}, {0x0A, 0x04}}, stateSync1},
      {"cut short mid-payload", Bytes(ack.begin(), ack.end() - 3), {}, statePayload},
  };
  for (const parseCase& c : cases) {
    outcome r = feedAll(c.in);
    // Comparing whole vectors also catches a packet told twice or in the wrong order.
    EXPECT_EQ(r.calls, c.want) << c.name;
    EXPECT_EQ(r.state, c.endState) << c.name;
  }
}

// A header whose length claims the bytes after it, as an F1 D9 in other data does.
Bytes falseStart(std::uint16_t length) {
  // The length goes low byte first: 60000 is 0xEA60, sent as 60 EA.
  return {0xF1, 0xD9, 0x07, 0x07, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
}

// Bytes with no F1 in them.
Bytes filler(std::size_t n) {
  Bytes f(n);
  // The mask keeps each byte below 0x80, so no D9 can occur either.
  for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0x7F);
  return f;
}

Bytes repeated(const Bytes& b, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(Parser, AFalseStartHidesNothingAfterIt) {
  const std::size_t slots = Hunter::kSlots;
  // With four slots, a packet holding three false starts fills them exactly and is still told. A
  // fourth false start pushes out the oldest slot, which is the packet around them, so nothing is
  // told. When the false starts come before ack instead, ack is the newest and only a false start
  // is lost.
  const std::vector<parseCase> cases = {
      {"packets while a huge length is still counted",
       Cat({falseStart(60000), filler(100), ack, filler(50), empty}),
       {{0x05, 0x01}, {0x0A, 0x04}},
       statePayload},
      {"a packet right after the false header", Cat({falseStart(60000), ack}), {{0x05, 0x01}}, statePayload},
      // The false start's sums fall on filler and fail; the parser then hunts on.
      {"a false start that fails, then a packet after it",
       Cat({falseStart(30), filler(5), ack, filler(40), empty}),
       {{0x05, 0x01}, {0x0A, 0x04}},
       stateSync1},
      {"false starts inside false starts",
       Cat({falseStart(60000), filler(10), falseStart(50000), filler(10), falseStart(40000), ack}),
       {{0x05, 0x01}},
       statePayload},
      {"as many false starts inside as there are slots",
       Cat({falseStart(60000), repeated(falseStart(50000), slots), ack}),
       {{0x05, 0x01}},
       statePayload},
      {"a packet holding one false start fewer than the slots",
       Cat({falseStart(60000), ALSPacket(0x06, 0x06, repeated(falseStart(50000), slots - 1))}),
       {{0x06, 0x06}},
       statePayload},
      // The limit that keeps the work per byte fixed: the oldest is given up.
      {"a packet holding as many false starts as the slots is given up",
       Cat({falseStart(60000), ALSPacket(0x06, 0x06, repeated(falseStart(50000), slots))}),
       {},
       statePayload},
      {"a damaged packet inside a false start, then a good one",
       Cat({falseStart(60000), {0xF1, 0xD9, 0x05, 0x01, 0x02, 0x00, 0x06, 0x01, 0x0F, 0x00}, ack}),
       {{0x05, 0x01}},
       statePayload},
  };
  for (const parseCase& c : cases) {
    outcome r = feedAll(c.in);
    EXPECT_EQ(r.calls, c.want) << c.name;
    EXPECT_EQ(r.state, c.endState) << c.name;
  }
}

TEST(Parser, ReportsOnTheLastByteOnly) {
  int calls = 0;
  auto count = [&calls](std::uint8_t, std::uint8_t) { ++calls; };
  HandlerFunc<decltype(count)> handler(count);
  Parser p(&handler);
  for (std::size_t i = 0; i < ack.size(); ++i) {
    p.Feed(ack[i]);
    // Checked after each Feed: the count stays 0 through byte 8 and is 1 after byte 9, the
    // checksum B.
    EXPECT_EQ(calls, i + 1 == ack.size() ? 1 : 0) << "after byte " << i;
  }
}

TEST(Parser, WithoutHandlerConsumesPacketsSilently) {
  Parser p = NewParser(nullptr);
  for (std::uint8_t b : Cat({ack, empty, Bytes(ack.begin(), ack.end() - 1)})) p.Feed(b);
  // Nine of ack's ten bytes leave checksum B due; with no handler, the state alone shows that
  // packets are still followed.
  EXPECT_EQ(p.State(), stateCK2);
  p.Feed(ack.back());
  EXPECT_EQ(p.State(), stateSync1);
}

}  // namespace
}  // namespace als
