#include "internal/als/reader.h"

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "internal/als/parser.h"
#include "internal/testsupport/alsref.h"
#include "internal/testsupport/wire.h"

namespace als {
namespace {

using testsupport::Bytes;

Bytes packet(std::uint8_t group, std::uint8_t sub, const Bytes& payload) {
  return testsupport::ALSPacket(group, sub, std::span<const std::uint8_t>(payload));
}

struct seen {
  int group, sub;
  Bytes payload;
  std::uint64_t offset;
  bool operator==(const seen&) const = default;
};

std::vector<seen> read(const Bytes& in, PacketReader& r) {
  std::vector<seen> out;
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
  std::vector<seen> want = {{0x05, 0x01, {0x06, 0x01}, 2}, {0x0A, 0x04, {}, 2 + ack.size()}};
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

// A header whose length claims the bytes after it, as an F1 D9 in other data does.
Bytes falseStart(std::uint16_t length) {
  return {0xF1, 0xD9, 0x07, 0x07, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
}

TEST(PacketReader, FindsPacketsInsideAFalseStartWithPayloadAndOffset) {
  const Bytes ack = packet(0x05, 0x01, {0x06, 0x01});
  Bytes damaged = ack;
  damaged.back() ^= 1;
  const Bytes in =
      testsupport::Cat({{0x00}, falseStart(60000), {0x10, 0x20}, ack, damaged, {0x30}, packet(0x0A, 0x04, {1, 2, 3})});
  PacketReader r;
  const std::vector<seen> want = {{0x05, 0x01, {0x06, 0x01}, 9}, {0x0A, 0x04, {1, 2, 3}, 30}};
  EXPECT_EQ(read(in, r), want);
  // The damaged one lies inside a candidate still under way: maybe its data.
  EXPECT_EQ(r.ChecksumFailures(), 0u);
  EXPECT_EQ(r.State(), statePayload);
  EXPECT_EQ(r.CandidateOffset(), 1u);
}

TEST(PacketReader, CountsAFailedFalseStartOnceAndNotWhatItHeld) {
  Bytes damaged = packet(0x05, 0x01, {0x06, 0x01});
  damaged.back() ^= 1;
  Bytes in = testsupport::Cat({{0x00, 0x00}, falseStart(12), damaged, {0x00, 0x00, 0x00, 0x00}});
  PacketReader r;
  EXPECT_TRUE(read(in, r).empty());
  EXPECT_EQ(r.ChecksumFailures(), 1u);
  EXPECT_EQ(r.LastFailureOffset(), 2u);
  EXPECT_EQ(r.State(), stateSync1);
}

// False starts overlapping one another for far longer than the reader's
// window: the payloads it hands out must still be the stream's bytes.
TEST(PacketReader, KeepsPayloadsRightWhileFalseStartsOverlapForLong) {
  Bytes in(400000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>((i * 131 + 7) & 0x7F);
  std::vector<seen> want;
  std::size_t k = 0;
  for (std::size_t at = 0; at + 20 < in.size(); at += 997) {
    Bytes put = at % 59820 == 0 ? falseStart(65535) : Bytes{};
    const Bytes ack = packet(0x05, 0x01, {0x06, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8)});
    const std::size_t ackAt = at + put.size();
    put.insert(put.end(), ack.begin(), ack.end());
    std::copy(put.begin(), put.end(), in.begin() + static_cast<std::ptrdiff_t>(at));
    want.push_back({0x05, 0x01, {0x06, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8)}, ackAt});
    ++k;
  }
  PacketReader r;
  EXPECT_EQ(read(in, r), want);
}

// Real base stations' corrections with an acknowledgement after every tenth
// frame: each one is found, by the reader and by the run's parser alike.
TEST(PacketReader, FindsEveryAcknowledgementInRealCorrections) {
  const char* captures[] = {"gnssconv_dropped-packets-STR24.rtcm3", "gnssconv_trimble.rtcm",
                            "rtklib_GMSD7_20121014.rtcm3", "gnssconv_sept.rtcm",
                            "gnssconv_switch-legacy-msm-legacy-msm.rtcm"};
  for (const char* name : captures) {
    SCOPED_TRACE(name);
    const Bytes capture = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/" + name);
    ASSERT_FALSE(capture.empty());
    std::size_t inserted = 0;
    const Bytes in = testsupport::InsertAfterRTCMFrames(
        capture, 10,
        [](std::size_t k) {
          return packet(0x05, 0x01, {0x06, static_cast<std::uint8_t>(k)});
        },
        &inserted);
    ASSERT_GT(inserted, 5u);

    PacketReader r;
    std::vector<std::uint8_t> named, want;
    for (std::size_t k = 0; k < inserted; ++k) want.push_back(static_cast<std::uint8_t>(k));
    for (std::uint8_t b : in) {
      const Packet* p = r.Feed(b);
      if (p == nullptr) continue;
      ASSERT_EQ(p->group << 8 | p->sub, 0x0501);
      ASSERT_EQ(p->payload.size(), 2u);
      ASSERT_EQ(in[p->offset], 0xF1);
      named.push_back(p->payload[1]);
    }
    EXPECT_EQ(named, want);

    std::size_t acks = 0;
    auto count = [&acks](std::uint8_t g, std::uint8_t s) { acks += g == 0x05 && s == 0x01; };
    HandlerFunc<decltype(count)> h(count);
    Parser parser(&h);
    for (std::uint8_t b : in) parser.Feed(b);
    EXPECT_EQ(acks, inserted);
  }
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

// Streams shaped like corrections with answers among them: noise, false
// starts of every length, whole and damaged packets, some inside others. What
// is told is judged against references that rescan from every start.
TEST(PacketReader, TellsWhatTheSlowReferencePromises) {
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    Bytes in;
    while (in.size() < 3000) {
      switch (rng() % 5) {
        case 0:
          for (int k = static_cast<int>(rng() % 40); k > 0; --k) in.push_back(static_cast<std::uint8_t>(rng()));
          break;
        case 1: {
          const std::uint16_t len = static_cast<std::uint16_t>(rng() % 3 == 0 ? rng() : rng() % 400);
          const Bytes f = falseStart(len);
          in.insert(in.end(), f.begin(), f.end());
          break;
        }
        default: {
          Bytes payload(rng() % 6);
          for (auto& b : payload) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xF1 : rng());
          Bytes p = packet(0x05, static_cast<std::uint8_t>(rng() % 2), payload);
          if (rng() % 5 == 0) p[rng() % p.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
          in.insert(in.end(), p.begin(), p.end());
          break;
        }
      }
    }
    PacketReader r;
    std::vector<testsupport::ALSFound> told;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (const Packet* p = r.Feed(in[i])) told.push_back({p->offset, i + 1, p->group, p->sub});
    }
    ASSERT_EQ(testsupport::JudgeALSFindings(in, told, Hunter::kSlots), "") << "round " << round;
  }
}

}  // namespace
}  // namespace als
