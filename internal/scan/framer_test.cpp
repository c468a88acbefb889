/*
 * Checks that the analyser's framing tells the same events and totals as a reference analyser,
 * however the input is cut. read() feeds one stream through either of them, with a record turning
 * each event into a line of text and describe() doing the same for the final results, and differ()
 * names the first place where the two part. The streams are captures, a hand-built mixture, and
 * random or damaged bytes. The replaced allocation functions serve the last test, which compares
 * the count before and after a second pass over frames already seen.
 */
#include "internal/scan/framer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/scan/analyzer.h"
#include "internal/testsupport/scanref.h"
#include "internal/testsupport/wire.h"

// Every allocation of this test binary is counted, so that a test can show
// that a stretch of work took none.
namespace {
// Atomic because operator new may run on more than one thread; relaxed order is enough, as only
// the number matters and it guards no other data.
std::atomic<std::uint64_t> allocations{0};
}  // namespace

// Out of line, so that the compiler does not pair a free it inlined with
// the new it cannot see through.
[[gnu::noinline]] void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken here for a lack of memory, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Goes through the operator above, so an array allocation is counted once, and its memory also
// comes from malloc, as the deletes below require.
[[gnu::noinline]] void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace scan {
namespace {

using testsupport::Bytes;

// Every event the analyser tells, with the bytes framed so far, as text.
class record final : public Listener {
 public:
  std::vector<std::string> events;
  // Must point to the analyser before the first event arrives, because add() reads its running
  // results on each one.
  const Analyzer* analyzer = nullptr;

  void OnALSPacket(const als::Packet& p) override {
    add("als", p.offset,
        std::to_string(p.group) + "/" + std::to_string(p.sub) + " " + std::to_string(p.payload.size()));
  }
  void OnRTCMFrame(int number, std::span<const std::uint8_t> frame, std::uint64_t offset) override {
    // The last byte of the frame is a byte of its CRC, so a frame of the right length but cut from
    // the wrong place is likely to show.
    add("rtcm", offset,
        std::to_string(number) + " " + std::to_string(frame.size()) + " " + std::to_string(frame.back()));
  }
  void OnNMEASentence(std::string_view s, std::uint64_t offset) override { add("nmea", offset, std::string(s)); }
  void OnStationPosition(const rtcm::StationPosition& p) override {
    // This callback brings no stream offset, so 0 stands in its place; the order in the list still
    // shows when it came.
    add("station", 0, std::to_string(p.stationId) + " " + std::to_string(p.x));
  }
  void OnDescriptors(const rtcm::Descriptors& d) override { add("descriptors", 0, d.antenna + d.receiverType); }
  void OnMSMHeader(const rtcm::MSMHeader& h) override { add("msmheader", h.epoch, std::to_string(h.messageNumber)); }
  void OnEpoch(const Epoch& e) override { add("epoch", e.index, std::to_string(e.gpsMs)); }
  void OnMSM(const rtcm::MSM& m, const Epoch& e) override {
    add("msm", e.index, std::to_string(m.header.messageNumber) + " " + std::to_string(m.cells.size()));
  }
  void OnRTCMFailure(std::uint64_t offset) override { add("rtcmfail", offset, ""); }

 private:
  void add(const char* what, std::uint64_t at, const std::string& detail) {
    // The totals are taken at the moment of the event, not at the end. A failure counted one event
    // too late therefore makes the texts differ even when the final sums agree.
    const Summary& s = analyzer->Result();
    events.push_back(std::string(what) + " " + std::to_string(at) + " " + detail + " framed " +
                     std::to_string(s.framedBytes) + " failures " + std::to_string(s.rtcmCRCFailures));
  }
};

// Everything the reports print of a Summary and its Signals.
std::string describe(const Analyzer& a) {
  const Summary& s = a.Result();
  std::ostringstream o;
  o << s.bytes << ' ' << s.framedBytes << ' ' << s.alsPackets << ' ' << s.alsChecksumFailures << ' ' << s.acks << ' '
    << s.naks << ' ' << s.rtcmFrames << ' ' << s.rtcmCRCFailures << ' ' << s.nmeaSentences << ' '
    << s.nmeaChecksumFailures << ' ' << s.nmeaOtherTypes << ' ' << s.stationChanges << ' ' << s.otherStationFrames
    << ' ' << s.equipmentChanges << ' ' << s.otherEquipmentFrames << ' ' << s.msmMalformed << '\n';
  for (const auto& [k, v] : s.alsTypes) o << "als " << k << ' ' << v << '\n';
  for (const auto& [k, v] : s.acked) o << "acked " << k << ' ' << v << '\n';
  for (const auto& [k, v] : s.nacked) o << "nacked " << k << ' ' << v << '\n';
  for (std::size_t n = 0; n < s.rtcmTypes.size(); ++n) {
    const TypeStats& t = s.rtcmTypes[n];
    // Types never seen are left out to keep the text short. A type seen by only one of the two
    // analysers still gives a line on one side alone, so the difference is not lost.
    if (t.count > 0) o << "type " << n << ' ' << t.count << ' ' << t.first << ' ' << t.last << '\n';
  }
  for (const auto& [k, v] : s.nmeaTypes) o << "nmea " << k << ' ' << v << '\n';
  for (const StationSeen& st : s.stations) {
    o << "station " << st.position.stationId << ' ' << st.position.x << ' ' << st.position.y << ' ' << st.position.z
      << ' ' << st.position.antennaHeight << ' ' << st.frames << ' ' << st.first << ' ' << st.last << '\n';
  }
  for (const EquipmentSeen& e : s.equipment) {
    const rtcm::Descriptors& d = e.descriptors;
    o << "equipment " << d.stationId << ' ' << d.antenna << '|' << d.antennaSerial << '|' << d.receiverType << '|'
      << d.firmware << '|' << d.receiverSerial << ' ' << d.setupId << ' ' << e.frames << '\n';
  }
  for (const MSMStats& m : s.msm) {
    o << "msm " << m.frames << ' ' << m.minSatellites << ' ' << m.maxSatellites << ' ' << m.firstEpoch << ' '
      << m.lastEpoch << '\n';
  }
  const Signals& g = a.SignalResult();
  o << "epochs " << g.Epochs() << ' ' << g.FirstMs() << ' ' << g.LastMs() << ' ' << g.LastEpochComplete() << ' '
    << g.IncompleteEpochs() << '\n';
  for (int c = 0; c < rtcm::kConstellations; ++c) {
    const auto system = static_cast<rtcm::Constellation>(c);
    // Gives two lines for each constellation, first the figures over the whole stream, then those
    // of the last epoch.
    for (const SystemFigures& f : {g.Overall(system), g.LastEpoch(system)}) {
      // The cn0 figures are optional, and -1 marks one that is absent.
      o << "figures " << c << ' ' << f.satellites << ' ' << f.signals << ' ' << f.cn0.min.value_or(-1) << ' '
        << f.cn0.median.value_or(-1) << ' ' << f.cn0.max.value_or(-1) << '\n';
    }
    for (int sat = 1; sat <= kMaxSatellites; ++sat) {
      for (int sig = 1; sig <= kMaxSignals; ++sig) {
        const SignalStats& st = g.Of(system, sat, sig);
        if (st.epochs == 0) continue;
        o << "signal " << c << ' ' << sat << ' ' << sig << ' ' << st.epochs << ' ' << st.cn0Count << ' ' << st.cn0Sum
          << ' ' << st.cn0Min << ' ' << st.cn0Max << '\n';
      }
    }
  }
  return o.str();
}

struct outcome {
  std::string summary;
  std::vector<std::string> events;
};

// The stream cut at `cuts` (ascending offsets), read by the Framer or the
// reference.
outcome read(const Bytes& data, const std::vector<std::size_t>& cuts, bool reference) {
  // Declared before the analyser, which holds a pointer to it, so that it is destroyed after it.
  record r;
  Analyzer a = reference ? testsupport::ReferenceAnalyzer(&r) : Analyzer(&r);
  r.analyzer = &a;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    // The cuts must not descend, or cut - at would wrap round. A cut equal to the one before, or
    // at 0, feeds an empty chunk, which must change nothing.
    a.Feed(std::span(data).subspan(at, cut - at));
    at = cut;
  }
  // The rest after the last cut; with no cuts this is the whole stream in one call.
  a.Feed(std::span(data).subspan(at));
  return {describe(a), std::move(r.events)};
}

// Offsets strictly inside the stream: step 1000 and size 2500 give 1000 and 2000, and read() feeds
// the last 500 bytes itself. A step equal to the size gives no cuts. With a size above 0, a step
// of 0 would never end.
std::vector<std::size_t> every(std::size_t step, std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = step; at < size; at += step) cuts.push_back(at);
  return cuts;
}

// The first difference between the two readings, or empty.
std::string differ(const Bytes& data, const std::vector<std::size_t>& cuts, const outcome& want) {
  // Only the Framer is run here; the caller reads the reference once and passes it in, so many
  // ways of cutting share one slow reading.
  const outcome got = read(data, cuts, false);
  if (got.summary != want.summary) return "summary:\n" + got.summary + "\nreference:\n" + want.summary;
  // The common part is compared before the lengths, so a missing event is reported where the lists
  // first part and not just as a different count.
  for (std::size_t i = 0; i < std::min(got.events.size(), want.events.size()); ++i) {
    if (got.events[i] != want.events[i])
      return "event " + std::to_string(i) + ": " + got.events[i] + " / " + want.events[i];
  }
  if (got.events.size() != want.events.size()) {
    return "events " + std::to_string(got.events.size()) + " / " + std::to_string(want.events.size());
  }
  return "";
}

std::vector<std::string> captures() {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::directory_iterator(std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm")) {
    if (e.path().extension() != ".md") paths.push_back(e.path().string());
  }
  // Directory order is unspecified. Sorting gives the random test below, which picks a capture by
  // index, the same file for the same round.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(Framer, EveryCaptureReadsAsByteByByteInAnyChunks) {
  const std::vector<std::string> paths = captures();
  // Without this an empty directory would let the loop run zero times and the test pass.
  ASSERT_FALSE(paths.empty());
  for (const std::string& path : paths) {
    const Bytes data = testsupport::ReadBytes(path);
    ASSERT_FALSE(data.empty()) << path;
    const outcome want = read(data, {}, true);
    // The first size is the whole file in one call. Size 1 cuts every frame at each of its bytes,
    // and 7 and 1000 do not divide a power of two, so the cuts drift through the frames.
    for (std::size_t chunk : {data.size(), std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{65536}}) {
      EXPECT_EQ(differ(data, every(chunk, data.size()), want), "") << path << " in chunks of " << chunk;
    }
  }
}

// A stream of everything that makes the rules meet: frames of a capture,
// acknowledgements, sentences, false starts of each protocol and damage.
Bytes mixed() {
  const Bytes str24 = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) +
                                             "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3");
  // A short slice, because the test below reads the whole mixture again for each possible cut, so
  // its work grows with the square of the length.
  const Bytes frames(str24.begin() + 2620, str24.begin() + 2620 + 1800);
  Bytes damaged = testsupport::RTCMMessage(1005, 19);
  // Byte 10 lies in the payload, after the three header bytes, so the length stays right and the
  // candidate runs to its full size before its CRC fails.
  damaged[10] ^= 0x40;
  const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  const std::string bad = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\n";
  const Bytes ack = testsupport::ALSPacket(0x05, 0x01, {0x06, 0x01});
  const Bytes falseStart = {0xF1, 0xD9, 0x06, 0x01, 0x40, 0x00};
  Bytes withAck = testsupport::RTCMMessage(1230, 40);
  // An acknowledgement inside the payload of a valid frame.
  Bytes inner = testsupport::Cat({Bytes(4, 0), ack, Bytes(30, 0x11)});
  // The message number fills the first 12 bits of the payload: 1230 is 0x4CE, so the bytes are
  // 0x4C and 0xE0.
  inner[0] = 1230 >> 4;
  inner[1] = (1230 & 0xF) << 4;
  // The pieces work through their neighbours. The header in falseStart has no payload of its own,
  // so it takes bytes of the frames after it. D3 00 is followed by the F1 of an acknowledgement,
  // which becomes the low length byte: 0xF1 is 241, so that candidate spans 247 bytes and runs
  // over the acknowledgement and the sentence into the frames. The single D3 at the end leaves a
  // candidate open when the stream stops.
  return testsupport::Cat({Bytes{0xD3, 0x00, 0x00, 0x24, '$', 'G'}, frames, ack, damaged, Bytes(gga.begin(), gga.end()),
                           falseStart, frames, Bytes(bad.begin(), bad.end()), testsupport::RTCMFrame(inner),
                           Bytes{0xF1, 0xF1, 0xD9, 0x05, 0x00, 0x02, 0x00}, ack, damaged, Bytes{0xD3, 0x00}, ack,
                           Bytes(gga.begin(), gga.end()), frames, Bytes{0xD3}});
}

TEST(Framer, AMixedStreamReadsAsByteByByteCutAnywhere) {
  const Bytes data = mixed();
  const outcome want = read(data, {}, true);
  EXPECT_EQ(differ(data, every(1, data.size()), want), "") << "byte by byte";
  for (std::size_t cut = 1; cut < data.size(); ++cut) {
    const std::string d = differ(data, {cut}, want);
    ASSERT_EQ(d, "") << "cut at " << cut;
  }
}

TEST(Framer, RandomAndDamagedStreamsReadAsByteByByte) {
  // The seed is fixed, and the standard fixes the generator's sequence, so a failing round can be
  // repeated.
  std::mt19937 rng(7);
  const std::vector<std::string> paths = captures();
  for (int round = 0; round < 12; ++round) {
    Bytes data;
    // Rounds 0, 3, 6 and 9 are pure noise. In 200000 random bytes a D3 comes up about 780 times
    // but the pair F1 D9 only about three times, so false RTCM starts dominate.
    if (round % 3 == 0) {
      data.resize(200000);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    } else {
      // A capture with bytes changed, dropped and doubled here and there.
      const Bytes c = testsupport::ReadBytes(paths[static_cast<std::size_t>(round) % paths.size()]);
      for (std::size_t i = 0; i < c.size(); ++i) {
        // One throw per byte decides its fate: 0 drops it, 1 replaces it, 2 doubles it and 3 puts
        // an ALS sync after it. Each has a chance of 1 in 2000, so 100000 bytes suffer about 50 of
        // each and long stretches stay whole.
        const std::uint32_t dice = rng() % 2000;
        if (dice == 0) continue;
        data.push_back(dice == 1 ? static_cast<std::uint8_t>(rng()) : c[i]);
        if (dice == 2) data.push_back(c[i]);
        if (dice == 3) data.insert(data.end(), {0xF1, 0xD9});
      }
    }
    const outcome want = read(data, {}, true);
    std::vector<std::size_t> cuts;
    // Chunks are 1 to 5000 bytes long, except that the first cut may fall at 0 and give an empty
    // chunk.
    for (std::size_t at = rng() % 5000; at < data.size(); at += 1 + rng() % 5000) cuts.push_back(at);
    EXPECT_EQ(differ(data, {}, want), "") << "round " << round << " whole";
    EXPECT_EQ(differ(data, cuts, want), "") << "round " << round << " in random chunks";
  }
}

// What a station sends, once seen, is read without allocating: frames are
// checked and decoded where they lie, in whole files and in a live
// command's small reads alike.
TEST(Framer, AStationsFramesAreReadWithoutAllocating) {
  const Bytes str24 = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) +
                                             "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3");
  // Its frames whose CRC holds, back to back.
  struct Frames final : Listener {
    Bytes bytes;
    void OnRTCMFrame(int, std::span<const std::uint8_t> frame, std::uint64_t) override {
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
  } frames;
  Analyzer(&frames).Feed(str24);
  // Makes sure that the capture gave enough frames for a count of zero allocations to mean
  // something.
  ASSERT_GT(frames.bytes.size(), 1000000u);
  for (std::size_t chunk : {frames.bytes.size(), std::size_t{4096}, std::size_t{100}}) {
    Analyzer a;
    // The first pass lets the analyser allocate what it keeps for this station. It has no
    // listener, so nothing but its own work is counted in the second pass.
    a.Feed(frames.bytes);
    const std::uint64_t before = allocations.load();
    for (std::size_t at = 0; at < frames.bytes.size(); at += chunk) {
      a.Feed(std::span(frames.bytes).subspan(at, std::min(chunk, frames.bytes.size() - at)));
    }
    EXPECT_EQ(allocations.load() - before, 0u) << "chunks of " << chunk;
    // Each pass holds 7919 frames, so two make 15838. This shows that the second pass really read
    // them all, and did not save its allocations by missing some.
    EXPECT_EQ(a.Result().rtcmFrames, 2 * 7919u);
  }
}

}  // namespace
}  // namespace scan
