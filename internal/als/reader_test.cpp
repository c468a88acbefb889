#include "internal/als/reader.h"

#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace als {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes packet(std::uint8_t group, std::uint8_t sub, const Bytes& payload) {
  Bytes out;
  out.reserve(payload.size() + 8);
  for (std::uint8_t b : {std::uint8_t{0xF1}, std::uint8_t{0xD9}, group, sub,
                         static_cast<std::uint8_t>(payload.size() & 0xFF),
                         static_cast<std::uint8_t>(payload.size() >> 8)}) {
    out.push_back(b);
  }
  for (std::uint8_t b : payload) out.push_back(b);
  std::uint8_t a = 0, b = 0;
  for (std::size_t i = 2; i < out.size(); ++i) {
    a = static_cast<std::uint8_t>(a + out[i]);
    b = static_cast<std::uint8_t>(b + a);
  }
  out.push_back(a);
  out.push_back(b);
  return out;
}

struct Seen {
  int group, sub;
  Bytes payload;
  std::uint64_t offset;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> read(const Bytes& in, PacketReader& r) {
  std::vector<Seen> out;
  for (std::uint8_t b : in) {
    if (const Packet* p = r.Feed(b)) {
      out.push_back({p->group, p->sub, Bytes(p->payload.begin(), p->payload.end()), p->offset});
    }
  }
  return out;
}

TEST(PacketReader, ReportsPayloadAndTheOffsetOfItsSyncByte) {
  Bytes in = {0x00, 0xF1, 0xF1};  // noise, then an F1 that a second F1 replaces
  Bytes ack = packet(0x05, 0x01, {0x06, 0x01});
  in.insert(in.end(), ack.begin() + 1, ack.end());  // F1 F1 D9 ...: the second F1 starts it
  Bytes empty = packet(0x0A, 0x04, {});
  in.insert(in.end(), empty.begin(), empty.end());
  PacketReader r;
  std::vector<Seen> want = {{0x05, 0x01, {0x06, 0x01}, 2}, {0x0A, 0x04, {}, 2 + ack.size()}};
  EXPECT_EQ(read(in, r), want);
  EXPECT_EQ(r.ChecksumFailures(), 0u);
  EXPECT_EQ(r.Offset(), in.size());
}

TEST(PacketReader, CarriesTheLargestPayload) {
  Bytes payload(0xFFFF);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  PacketReader r;
  auto got = read(packet(0x06, 0x01, payload), r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, payload);
}

TEST(PacketReader, CountsChecksumFailuresAndResyncsLikeTheParser) {
  Bytes badA = packet(0x05, 0x01, {0x06, 0x01});
  badA[8] = 0xF1;  // checksum A mismatch that is itself a sync byte
  Bytes good = packet(0x05, 0x00, {0x06, 0x01});
  Bytes badB = packet(0x05, 0x01, {0x06, 0x02});
  badB[9] ^= 1;
  Bytes in = badA;
  in.pop_back();  // drop checksum B: the F1 now opens the next packet
  in.insert(in.end(), good.begin() + 1, good.end());
  in.insert(in.end(), badB.begin(), badB.end());
  PacketReader r;
  auto got = read(in, r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sub, 0x00);
  EXPECT_EQ(got[0].offset, 8u);
  EXPECT_EQ(r.ChecksumFailures(), 2u);
}

// The reader and the run's parser must never disagree on which packets a
// stream holds, whatever the stream.
TEST(PacketReader, AgreesWithTheParserOnRandomStreams) {
  std::mt19937 rng(12);
  for (int round = 0; round < 200; ++round) {
    Bytes in;
    while (in.size() < 2000) {
      int kind = static_cast<int>(rng() % 4);
      if (kind == 0) {
        in.push_back(static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xF1 : rng()));
      } else {
        Bytes payload(rng() % 12);
        for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
        Bytes p = packet(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), payload);
        if (kind == 1) p[rng() % p.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        in.insert(in.end(), p.begin(), p.end());
      }
    }
    std::vector<std::pair<int, int>> fromParser;
    auto record = [&](std::uint8_t g, std::uint8_t s) { fromParser.emplace_back(g, s); };
    HandlerFunc<decltype(record)> h(record);
    Parser parser(&h);
    PacketReader reader;
    std::vector<std::pair<int, int>> fromReader;
    for (std::uint8_t b : in) {
      parser.Feed(b);
      if (const Packet* p = reader.Feed(b)) fromReader.emplace_back(p->group, p->sub);
      ASSERT_EQ(parser.State(), reader.State()) << "round " << round;
    }
    ASSERT_EQ(fromParser, fromReader) << "round " << round;
  }
}

}  // namespace
}  // namespace als
