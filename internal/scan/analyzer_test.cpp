/*
 * Runs recorded RTCM captures and streams built in memory through an Analyzer and checks the
 * Summary it leaves behind. Most tests go through analyse, which cuts the bytes into chunks for a
 * fresh Analyzer; one attaches a Listener to see the decoded messages themselves. Several tests
 * mix protocols or damage packets, to check that a false start inside another protocol's valid
 * frame is not counted as a failure while real damage is. The wanted counts are exact for the
 * capture files, so replacing a capture means recounting them.
 */
#include "internal/scan/analyzer.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/wire.h"

namespace scan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty result fails the test without stopping it: the caller goes on with no bytes, so count
// mismatches that follow may only be the consequence.
Bytes capture(const std::string& name) {
  Bytes b = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/" + name);
  EXPECT_FALSE(b.empty()) << name;
  return b;
}

// chunk must not be zero, or the loop would never advance. The Summary is returned by value
// because Result refers into the Analyzer, which ends with this function.
Summary analyse(const Bytes& data, std::size_t chunk = 4096) {
  Analyzer a;
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    a.Feed(std::span(data).subspan(at, std::min(chunk, data.size() - at)));
  }
  return a.Result();
}

std::map<int, std::uint64_t> perType(const Summary& s) {
  std::map<int, std::uint64_t> out;
  for (std::size_t n = 0; n < s.rtcmTypes.size(); ++n) {
    // Types that never came are left out, so the map equals a list of just the wanted types, and a
    // single frame of an unexpected type breaks the comparison.
    if (s.rtcmTypes[n].count) out[static_cast<int>(n)] = s.rtcmTypes[n].count;
  }
  return out;
}

TEST(Analyzer, CapturesGiveTheIndependentlyCountedFrames) {
  const struct {
    const char* file;
    std::uint64_t frames, crcFailures;
    std::map<int, std::uint64_t> want;
  } cases[] = {
      {"gnssconv_trimble.rtcm",
       688,
       0,
       {{1006, 15},
        {1008, 15},
        {1013, 15},
        {1033, 16},
        {1074, 153},
        {1084, 153},
        {1094, 153},
        {1124, 153},
        {1230, 15}}},
      {"gnssconv_sept.rtcm",
       296,
       0,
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
      {"gnssconv_switch-legacy-msm-legacy-msm.rtcm", 1559, 2, {{1004, 252}, {1005, 27},  {1006, 24},  {1007, 27},
                                                               {1008, 25},  {1012, 252}, {1013, 24},  {1033, 50},
                                                               {1074, 118}, {1077, 48},  {1084, 119}, {1087, 48},
                                                               {1094, 119}, {1097, 48},  {1107, 48},  {1114, 113},
                                                               {1124, 119}, {1127, 48},  {1230, 23},  {4094, 27}}},
      {"gnssconv_dropped-packets-STR24.rtcm3",
       7919,
       5,
       {{1006, 131},
        {1008, 131},
        {1013, 131},
        {1019, 363},
        {1020, 242},
        {1033, 131},
        {1042, 42},
        {1044, 4},
        {1045, 34},
        {1046, 34},
        {1074, 1309},
        {1084, 1309},
        {1094, 1309},
        {1114, 1309},
        {1124, 1309},
        {1230, 131}}},
      {"rtklib_GMSD7_20121014.rtcm3",
       1143,
       0,
       {{1007, 28},
        {1008, 28},
        {1019, 15},
        {1020, 16},
        {1033, 28},
        {1077, 257},
        {1087, 257},
        {1117, 257},
        {1127, 257}}},
  };
  for (const auto& c : cases) {
    Bytes data = capture(c.file);
    // One byte at a time makes every frame cross chunk borders, 977 cuts frames at shifting
    // places, and size + 1 hands over the whole capture in one Feed. The counts must not depend on
    // the cut.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{977}, data.size() + 1}) {
      Summary s = analyse(data, chunk);
      EXPECT_EQ(s.bytes, data.size()) << c.file;
      EXPECT_EQ(s.rtcmFrames, c.frames) << c.file << " chunk " << chunk;
      EXPECT_EQ(s.rtcmCRCFailures, c.crcFailures) << c.file;
      // In each row the counts per type add up to the frames: for the first, 4 * 153 + 4 * 15 + 16
      // = 688.
      EXPECT_EQ(perType(s), c.want) << c.file;
      EXPECT_EQ(s.alsPackets, 0u) << c.file;
    }
  }
}

TEST(Decoders, DescriptorsAndMSMHeadersOfTheCaptures) {
  // Keeps copies, since the Analyzer reuses one Descriptors object from message to message.
  struct Seen : Listener {
    std::vector<rtcm::Descriptors> descriptors;
    std::vector<rtcm::MSMHeader> msm;
    void OnDescriptors(const rtcm::Descriptors& d) override { descriptors.push_back(d); }
    void OnMSMHeader(const rtcm::MSMHeader& h) override { msm.push_back(h); }
  } seen;
  // The Analyzer holds a plain pointer to its listener, so seen is declared first and outlives it.
  Analyzer a(&seen);
  Bytes data = capture("pyrtcm_NTRIP-USCL00CHL0.log");
  a.Feed(data);
  ASSERT_EQ(seen.descriptors.size(), 3u);  // 1007, 1008, 1033
  for (const rtcm::Descriptors& d : seen.descriptors) EXPECT_FALSE(d.antenna.empty()) << d.messageNumber;
  EXPECT_EQ(seen.msm.size(), 14u);
  int withSatellites = 0;
  for (const rtcm::MSMHeader& h : seen.msm) {
    withSatellites += h.satellites > 0;
    EXPECT_LE(h.satellites, 64) << h.messageNumber;
    // The last digit of an MSM message number is its MSM type: 1077 gives 7, 1084 gives 4.
    EXPECT_EQ(h.messageNumber % 10, h.msm);
  }
  EXPECT_GE(withSatellites, 10);
}

Bytes alsPacket(std::uint8_t group, std::uint8_t sub, const Bytes& payload) {
  return testsupport::ALSPacket(group, sub, std::span<const std::uint8_t>(payload));
}

// The two arguments must be different objects: a vector may not insert a range of its own
// elements.
void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
void append(Bytes& to, const std::string& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST(Analyzer, MixedStreamCountsEachProtocolAndTheUnframedBytes) {
  Bytes in;
  append(in, alsPacket(0x05, 0x01, {0x06, 0x01}));
  append(in, std::string("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"));
  append(in, alsPacket(0x05, 0x00, {0x06, 0x03}));
  append(in, std::string("junk"));
  // The same sentence with its checksum one too high, 48 for 47.
  append(in, std::string("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r\n"));
  Bytes rtcmData = capture("pyrtcm_NTRIP-USCL00CHL0.log");
  append(in, rtcmData);
  append(in, alsPacket(0x05, 0x01, {0x06, 0x01}));
  // A damaged packet.
  Bytes bad = alsPacket(0x06, 0x01, {1, 2, 3});
  // Flips one bit in the checksum at the end; the length field stays whole, so the packet still
  // ends where it should and fails only there.
  bad.back() ^= 0x40;
  append(in, bad);

  Summary s = analyse(in, 13);
  EXPECT_EQ(s.alsPackets, 3u);
  EXPECT_EQ(s.alsChecksumFailures, 1u);
  EXPECT_EQ(s.acks, 2u);
  EXPECT_EQ(s.naks, 1u);
  // The key is the acknowledged command from the payload, group << 8 | sub: 06 01 gives 0x0601. A
  // missing key makes at() throw, which fails the test.
  EXPECT_EQ(s.acked.at(0x0601), 2u);
  EXPECT_EQ(s.nacked.at(0x0603), 1u);
  EXPECT_EQ(s.nmeaSentences, 1u);
  EXPECT_EQ(s.nmeaChecksumFailures, 1u);
  EXPECT_EQ(s.nmeaTypes.at("GPGGA"), 1u);
  EXPECT_EQ(s.rtcmFrames, 35u);
  EXPECT_EQ(s.rtcmCRCFailures, 0u);
  // The junk, the damaged sentence and the damaged packet lie in no valid frame, so the share
  // cannot be zero.
  EXPECT_GT(s.UnframedShare(), 0.0);
  EXPECT_LT(s.UnframedShare(), 0.1);
}

// RTCM candidates inside ALS payloads and ALS candidates inside RTCM frames
// are the other protocol's data, not damage.
TEST(Analyzer, CandidatesInsideAnotherProtocolsFramesAreNoFailures) {
  std::mt19937 rng(5);
  Bytes in;
  for (int i = 0; i < 300; ++i) {
    Bytes payload(200 + rng() % 200);
    // About one byte in four is an RTCM preamble, so false candidates abound. One can claim up to
    // 1023 bytes, more than the 200 to 399 of a payload, and so end packets later than it began;
    // what excuses it is where it began.
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xD3 : rng());
    append(in, alsPacket(0x08, 0x02, payload));
  }
  Summary s = analyse(in);
  EXPECT_EQ(s.alsPackets, 300u);
  EXPECT_EQ(s.rtcmCRCFailures, 0u);
  EXPECT_EQ(s.alsChecksumFailures, 0u);
  // Exact equality holds only if no byte at all is left outside the packets.
  EXPECT_EQ(s.UnframedShare(), 0.0);

  Bytes str = capture("gnssconv_trimble.rtcm");
  s = analyse(str);
  EXPECT_EQ(s.alsChecksumFailures, 0u);
  EXPECT_EQ(s.nmeaChecksumFailures, 0u);
}

// An F1 D9 inside corrections claims a random length; the acknowledgements
// after it are counted all the same, as are the frames and their failures.
TEST(Analyzer, EveryAcknowledgementAmongRealCorrectionsIsCounted) {
  const struct {
    const char* file;
    std::uint64_t frames, crcFailures;
  } cases[] = {
      {"gnssconv_dropped-packets-STR24.rtcm3", 7919, 5},
      {"gnssconv_trimble.rtcm", 688, 0},
      {"rtklib_GMSD7_20121014.rtcm3", 1143, 0},
  };
  for (const auto& c : cases) {
    std::size_t inserted = 0;
    const Bytes in = testsupport::InsertAfterRTCMFrames(
        capture(c.file), 10,
        [](std::size_t k) {
          // Every seventh packet, from k = 0 on, is a refusal and the rest are acknowledgements.
          return alsPacket(0x05, k % 7 == 0 ? 0x00 : 0x01, {0x06, 0x01});
        },
        &inserted);
    const Summary s = analyse(in, 977);
    // Rounds up, as k = 0 is already a refusal: 15 packets have them at 0, 7 and 14, and (15 + 6)
    // / 7 = 3.
    const std::uint64_t naks = (inserted + 6) / 7;
    EXPECT_EQ(s.acks, inserted - naks) << c.file;
    EXPECT_EQ(s.naks, naks) << c.file;
    EXPECT_EQ(s.alsPackets, inserted) << c.file;
    EXPECT_EQ(s.rtcmFrames, c.frames) << c.file;
    EXPECT_EQ(s.rtcmCRCFailures, c.crcFailures) << c.file;
    EXPECT_EQ(s.alsChecksumFailures, 0u) << c.file;
  }
}

// A false start inside a frame whose CRC holds is given up with the frame, so
// a damaged acknowledgement after it counts as a failure, not as its data.
TEST(Analyzer, DamagedAcknowledgementsAmongRealCorrectionsAreFailures) {
  std::size_t inserted = 0;
  const Bytes in = testsupport::InsertAfterRTCMFrames(
      capture("gnssconv_dropped-packets-STR24.rtcm3"), 10,
      [](std::size_t) {
        Bytes p = alsPacket(0x05, 0x01, {0x06, 0x01});
        p.back() ^= 0x5A;
        return p;
      },
      &inserted);
  const Summary s = analyse(in, 977);
  EXPECT_EQ(s.alsPackets, 0u);
  // Exact in both directions: an acknowledgement swallowed by a false start would lower the count,
  // and a false start reported as a failure would raise it.
  EXPECT_EQ(s.alsChecksumFailures, inserted);
  EXPECT_EQ(s.rtcmFrames, 7919u);
}

TEST(Analyzer, StationChangesAreCounted) {
  Summary s = analyse(capture("gnssconv_switch-legacy-msm-legacy-msm.rtcm"));
  EXPECT_GE(s.stations.size(), 2u);
  EXPECT_GE(s.stationChanges, 1u);
  s = analyse(capture("gnssconv_trimble.rtcm"));
  ASSERT_EQ(s.stations.size(), 1u);
  EXPECT_EQ(s.stationChanges, 0u);
  // Equals the number of 1006 frames wanted for this capture in the first test.
  EXPECT_EQ(s.stations[0].frames, 15u);
  EXPECT_TRUE(s.stations[0].position.hasHeight);
}

// A station that sends both 1005 and 1006 has not moved: only 1006 carries
// the antenna height.
TEST(Analyzer, PositionsWithAndWithoutAntennaHeightAreOneStation) {
  // The 1005 example above; its 1006 twin has the same fields and a height.
  const Bytes p1005 = {0x3E, 0xD7, 0xD3, 0x02, 0x02, 0x98, 0x0E, 0xDE, 0xEF, 0x34,
                       0xB4, 0xBD, 0x62, 0xAC, 0x09, 0x41, 0x98, 0x6F, 0x33};
  // The message number fills the first 12 bits, so 3E D7 reads 0x3ED = 1005 and 3E E7 reads 0x3EE
  // = 1006. The 19 bytes of a 1005 end on a byte border, so the 16-bit height follows as two
  // bytes, high one first; the frame's CRC is made after the edit.
  auto with1006 = [&](std::uint16_t height) {
    Bytes p = p1005;
    p[1] = 0xE7;  // message number 1006
    p.push_back(static_cast<std::uint8_t>(height >> 8));
    p.push_back(static_cast<std::uint8_t>(height));
    return testsupport::RTCMFrame(p);
  };
  const Bytes a = testsupport::RTCMFrame(p1005), h1 = with1006(100), h2 = with1006(200);
  const struct {
    const char* name;
    Bytes stream;
    std::size_t stations;
    std::uint64_t changes;
  } cases[] = {
      {"1005 and 1006 alternate", testsupport::Cat({a, h1, a, h1, a}), 1, 0},
      {"the height changes", testsupport::Cat({h1, h2}), 2, 1},
      {"the height changes across a 1005", testsupport::Cat({h1, a, h2}), 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Summary s = analyse(c.stream);
    EXPECT_EQ(s.stations.size(), c.stations);
    EXPECT_EQ(s.stationChanges, c.changes);
    ASSERT_FALSE(s.stations.empty());
    EXPECT_TRUE(s.stations[0].position.hasHeight);
    // Holds in the first row too, where a 1005 comes first: the station's entry must take its
    // height from the 1006 after it. In the third row the 100 must be remembered across the 1005
    // for the 200 to count as a change.
    EXPECT_EQ(s.stations[0].position.antennaHeight, 100u);
  }
}

TEST(Analyzer, GarbageGivesCountsAndBoundedLists) {
  std::mt19937 rng(9);
  Bytes in(1 << 20);
  for (auto& b : in) b = static_cast<std::uint8_t>(rng());
  Summary s = analyse(in);
  EXPECT_EQ(s.bytes, in.size());
  EXPECT_LE(s.stations.size(), kMaxStations);
  EXPECT_LE(s.nmeaTypes.size(), kMaxNMEATypes);
  // Not required to be 1, as random bytes can form a short valid frame by chance.
  EXPECT_GT(s.UnframedShare(), 0.99);
}

}  // namespace
}  // namespace scan
