#include "internal/rtcm/msm.h"

#include <algorithm>
#include <array>
#include <bit>

namespace rtcm {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kWeekMs = 7 * kDayMs;
// Moscow time runs 3 h ahead of UTC, GPS time 18 leap seconds ahead of it;
// BeiDou time is 14 s behind GPS time.
constexpr std::int64_t kGlonassToGpsMs = -3 * 3'600'000 + kGpsMinusUtcMs;
constexpr std::int64_t kBeiDouToGpsMs = 14'000;

// The header before the masks: number 12, station 12, epoch 30, multiple
// message 1, IODS 3, reserved 7, clock steering 2, external clock 2,
// smoothing 1, smoothing interval 3.
constexpr std::size_t kMasksAt = 73;
constexpr std::size_t kCellMaskAt = kMasksAt + kMaxSatellites + kMaxSignals;
constexpr int kMaxCells = 64;

// The bits of each satellite and each cell, and where the C/N0 field lies
// within the cells' columns (bits of the columns before it per cell; 0: none).
struct layout {
  int satelliteBits;
  int cellBits;
  // The cell data is sent column by column: one field for all cells, then the next field for all
  // cells. This width is therefore multiplied by the number of cells to find the C/N0 column.
  int cn0Before;
  int cn0Bits;
  double cn0Step;
};

constexpr std::array<layout, 8> kLayouts = {{
    {0, 0, 0, 0, 0},
    {10, 15, 0, 0, 0},                        // MSM1: rough range; fine pseudorange
    {10, 27, 0, 0, 0},                        // MSM2: fine phase range, lock time, half cycle
    {18, 42, 0, 0, 0},                        // MSM3: MSM1 and MSM2 together
    {18, 48, 15 + 22 + 4 + 1, 6, 1.0},        // MSM4: then C/N0
    {36, 63, 15 + 22 + 4 + 1, 6, 1.0},        // MSM5: then phase range rate
    {18, 65, 20 + 24 + 10 + 1, 10, 1 / 16.},  // MSM6: extended resolution
    {36, 80, 20 + 24 + 10 + 1, 10, 1 / 16.},  // MSM7
}};

// Up to 57 bits at bit `pos`, most significant first; the caller has checked
// that they lie inside `p`. Eight bytes are read at once where the payload
// has them: this runs for every cell of every MSM, so it is kept inline.
[[gnu::always_inline]] inline std::uint64_t bitsAt(std::span<const std::uint8_t> p, std::size_t pos, int n) {
  const std::size_t byte = pos >> 3;
  const int skip = static_cast<int>(pos & 7);
  std::uint64_t v = 0;
  auto word = [](const std::uint8_t* b) {
    return std::uint64_t{b[0]} << 56 | std::uint64_t{b[1]} << 48 | std::uint64_t{b[2]} << 40 |
           std::uint64_t{b[3]} << 32 | std::uint64_t{b[4]} << 24 | std::uint64_t{b[5]} << 16 |
           std::uint64_t{b[6]} << 8 | std::uint64_t{b[7]};
  };
  if (byte + 8 <= p.size()) {
    v = word(p.data() + byte);
  } else if (p.size() >= 8 && byte < p.size()) {
    // Near the end (MSM4's last column): the payload's last eight bytes,
    // moved up so that zeros follow its end, as byte by byte.
    v = word(p.data() + p.size() - 8) << (8 * (byte + 8 - p.size()));
  } else {
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | (byte + i < p.size() ? p[byte + i] : 0);
  }
  return v << skip >> (64 - n);
}

// std::popcount without the processor's instruction (the baseline x86-64
// we build for has none) is a library call; this runs thrice per MSM.
constexpr int bitCount(std::uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555u);
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((v * 0x0101010101010101u) >> 56);
}
static_assert(bitCount(0) == 0 && bitCount(~std::uint64_t{0}) == 64 && bitCount(0x8000000000000001u) == 2);

// Up to 64 bits, as the masks need.
std::uint64_t wideBitsAt(std::span<const std::uint8_t> p, std::size_t pos, int n) {
  if (n <= 32) return bitsAt(p, pos, n);
  // The upper n - 32 bits and the lower 32 are read apart, so neither read goes beyond the limit
  // of bitsAt.
  return bitsAt(p, pos, n - 32) << 32 | bitsAt(p, pos + static_cast<std::size_t>(n - 32), 32);
}

// The first 12 bits: 0x43 0x50 gives 67 * 16 + 5 = 1077.
int numberOf(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return -1;
  return payload[0] * 16 + (payload[1] >> 4);
}

using Codes = std::array<std::string_view, 32>;  // by signal ID - 1

// An empty entry marks an ID without a code. Tables that list fewer than 32 entries are filled up
// with empty views.
constexpr Codes kGPSCodes = {"",   "1C", "1P", "1W", "", "",   "",   "2C", "2P", "2W", "", "", "", "",   "2S", "2L",
                             "2X", "",   "",   "",   "", "5I", "5Q", "5X", "",   "",   "", "", "", "1S", "1L", "1X"};
constexpr Codes kGLONASSCodes = {"", "1C", "1P", "", "", "", "", "2C", "2P"};
constexpr Codes kGalileoCodes = {"", "1C", "1A", "1B", "1X", "1Z", "",   "6C", "6A", "6B", "6X", "6Z",
                                 "", "7I", "7Q", "7X", "",   "8I", "8Q", "8X", "",   "5I", "5Q", "5X"};
constexpr Codes kSBASCodes = {"", "1C", "", "", "", "", "", "", "", "",   "",   "",
                              "", "",   "", "", "", "", "", "", "", "5I", "5Q", "5X"};
constexpr Codes kQZSSCodes = {"",   "1C", "", "", "", "",   "",   "",   "6S", "6L", "6X", "", "", "",   "2S", "2L",
                              "2X", "",   "", "", "", "5I", "5Q", "5X", "",   "",   "",   "", "", "1S", "1L", "1X"};
constexpr Codes kBeiDouCodes = {"", "2I", "2Q", "2X", "", "",   "",   "6I", "6Q", "6X", "", "", "", "7I", "7Q", "7X",
                                "", "",   "",   "",   "", "5D", "5P", "5X", "7D", "",   "", "", "", "1D", "1P", "1X"};
constexpr Codes kNavICCodes = {"", "", "", "", "", "", "", "9A", "", "", "",
                               "", "", "", "", "", "", "", "",   "", "", "5A"};

const Codes& codesOf(Constellation c) {
  switch (c) {
    case Constellation::kGPS:
      return kGPSCodes;
    case Constellation::kGLONASS:
      return kGLONASSCodes;
    case Constellation::kGalileo:
      return kGalileoCodes;
    case Constellation::kSBAS:
      return kSBASCodes;
    case Constellation::kQZSS:
      return kQZSSCodes;
    case Constellation::kBeiDou:
      return kBeiDouCodes;
    case Constellation::kNavIC:
      break;
  }
  return kNavICCodes;
}

// Where the fields a count needs lie in each satellite's block of a legacy
// observation message, in bits from its start; -1: not in this message.
struct legacyLayout {
  int headerBits;  // before the first satellite
  int satelliteBits;
  int cn0L1;
  int codeL2;
  int rangeL2;  // the L2-L1 pseudorange difference, whose 0x2000 says "no L2"
  int cn0L2;
};

// 1001-1004: ID 6, L1 code 1, pseudorange 24, phase 20, lock 7, [ambiguity 8,
// CNR 8], [L2 code 2, difference 14, phase 20, lock 7, [CNR 8]].
// 1009-1012: ID 6, L1 code 1, channel 5, pseudorange 25, phase 20, lock 7,
// [ambiguity 7, CNR 8], [L2 code 2, difference 14, phase 20, lock 7, [CNR 8]].
constexpr std::array<legacyLayout, 8> kLegacyLayouts = {{
    {64, 58, -1, -1, -1, -1},
    {64, 74, 66, -1, -1, -1},
    {64, 101, -1, 58, 60, -1},
    {64, 125, 66, 74, 76, 117},
    {61, 64, -1, -1, -1, -1},
    {61, 79, 71, -1, -1, -1},
    {61, 107, -1, 64, 66, -1},
    {61, 130, 71, 79, 81, 122},
}};
constexpr double kLegacyCN0Step = 0.25;
constexpr std::uint64_t kNoL2 = 0x2000;

// The % operator keeps the sign of a negative operand, so the period is added before the second
// reduction: -1000 in a day becomes 86399000.
std::int64_t wrap(std::int64_t ms, std::int64_t period) { return (ms % period + period) % period; }

}  // namespace

std::string_view SignalCode(Constellation c, int signalId) {
  if (signalId < 1 || signalId > kMaxSignals) return {};
  return codesOf(c)[static_cast<std::size_t>(signalId - 1)];
}

bool DecodeMSM(std::span<const std::uint8_t> payload, MSM& into) {
  // The header read here rather than by DecodeMSMHeader: this runs for every
  // MSM of a stream, and reading whole fields is several times faster.
  const int number = numberOf(payload);
  if (!IsMSM(number) || payload.size() * 8 < kCellMaskAt) return false;
  MSMHeader h;
  h.messageNumber = number;
  h.system = static_cast<Constellation>((number - 1070) / 10);
  h.msm = number % 10;
  h.stationId = static_cast<int>(bitsAt(payload, 12, 12));
  h.epoch = static_cast<std::uint32_t>(bitsAt(payload, 24, 30));
  h.multipleMessage = bitsAt(payload, 54, 1) != 0;
  const std::uint64_t satMask = wideBitsAt(payload, kMasksAt, 64);
  const auto sigMask = static_cast<std::uint32_t>(bitsAt(payload, kMasksAt + 64, 32));
  h.satellites = bitCount(satMask);
  h.signals = bitCount(sigMask);
  const std::size_t bits = payload.size() * 8;
  const int nsat = h.satellites, nsig = h.signals;
  if (nsat * nsig > kMaxCells || kCellMaskAt + static_cast<std::size_t>(nsat * nsig) > bits) return false;
  const std::uint64_t cellMask = nsat * nsig == 0 ? 0 : wideBitsAt(payload, kCellMaskAt, nsat * nsig);
  const int ncell = bitCount(cellMask);
  const layout& l = kLayouts[static_cast<std::size_t>(h.msm)];
  const std::size_t satAt = kCellMaskAt + static_cast<std::size_t>(nsat * nsig);
  const std::size_t cellAt = satAt + static_cast<std::size_t>(nsat * l.satelliteBits);
  if (cellAt + static_cast<std::size_t>(ncell * l.cellBits) > bits) return false;

  into.header = h;
  into.satellites.clear();
  into.signals.clear();
  // The set bits only, highest (the first number) first.
  for (std::uint64_t m = satMask; m != 0;) {
    const int z = std::countl_zero(m);
    into.satellites.push_back(z + 1);
    m &= ~(std::uint64_t{1} << (63 - z));
  }
  for (std::uint32_t m = sigMask; m != 0;) {
    const int z = std::countl_zero(m);
    into.signals.push_back(z + 1);
    m &= ~(std::uint32_t{1} << (31 - z));
  }
  const Codes& codes = codesOf(h.system);
  std::size_t cn0At = cellAt + static_cast<std::size_t>(ncell * l.cn0Before);
  // The cells are filled where they are kept, every field written: a cell
  // copied in through the stack stalls on its partly written optional, and
  // the last message's cells mostly fit the next one's count.
  into.cells.resize(static_cast<std::size_t>(ncell));
  MSMCell* next = into.cells.data();
  const int* sats = into.satellites.data();
  const int* sigs = into.signals.data();
  int bit = nsat * nsig;
  for (int s = 0; s < nsat; ++s) {
    for (int g = 0; g < nsig; ++g) {
      if (!(cellMask >> --bit & 1)) continue;
      MSMCell& c = *next++;
      c.satellite = sats[s];
      c.signal = sigs[g];
      c.code = codes[static_cast<std::size_t>(c.signal - 1)];
      if (l.cn0Bits > 0) {
        const std::uint64_t v = bitsAt(payload, cn0At, l.cn0Bits);
        cn0At += static_cast<std::size_t>(l.cn0Bits);
        // Written whole: the value, then whether there is one, without a
        // branch on the field.
        c.cn0 = v != 0 ? std::optional<double>(static_cast<double>(v) * l.cn0Step) : std::nullopt;
      } else {
        c.cn0.reset();
      }
    }
  }
  return true;
}

std::optional<MSM> DecodeMSM(std::span<const std::uint8_t> payload) {
  MSM m;
  if (!DecodeMSM(payload, m)) return std::nullopt;
  return m;
}

bool DecodeLegacyObservations(std::span<const std::uint8_t> payload, MSM& into) {
  const int number = numberOf(payload);
  const bool gps = number >= 1001 && number <= 1004;
  if (!gps && !(number >= 1009 && number <= 1012)) return false;
  const legacyLayout& l = kLegacyLayouts[static_cast<std::size_t>(gps ? number - 1001 : number - 1009 + 4)];
  const std::size_t bits = payload.size() * 8;
  if (bits < static_cast<std::size_t>(l.headerBits)) return false;
  const std::size_t timeBits = gps ? 30 : 27;
  const int count = static_cast<int>(bitsAt(payload, 24 + timeBits + 1, 5));
  if (static_cast<std::size_t>(l.headerBits + count * l.satelliteBits) > bits) return false;

  MSMHeader h;
  h.messageNumber = number;
  h.system = gps ? Constellation::kGPS : Constellation::kGLONASS;
  h.stationId = static_cast<int>(bitsAt(payload, 12, 12));
  h.epoch = static_cast<std::uint32_t>(bitsAt(payload, 24, static_cast<int>(timeBits)));
  h.multipleMessage = bitsAt(payload, 24 + timeBits, 1) != 0;
  into.satellites.clear();
  into.signals.clear();
  into.cells.clear();
  std::uint32_t signalMask = 0;
  const int maxSatellite = gps ? 32 : 24;
  for (int i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(l.headerBits + i * l.satelliteBits);
    const int id = static_cast<int>(bitsAt(payload, at, 6));
    if (id < 1 || id > maxSatellite) continue;
    auto cn0 = [&](int field) -> std::optional<double> {
      if (field < 0) return std::nullopt;
      if (const std::uint64_t v = bitsAt(payload, at + static_cast<std::size_t>(field), 8)) {
        return static_cast<double>(v) * kLegacyCN0Step;
      }
      return std::nullopt;
    };
    // L1: C/A or P; L2 of GPS: C/A or L2C, then P(Y) direct, cross-correlated
    // or semi-codeless (written as W); of GLONASS: C/A or P, the rest reserved.
    const int l1 = bitsAt(payload, at + 6, 1) != 0 ? 3 : 2;
    into.cells.push_back({id, l1, SignalCode(h.system, l1), cn0(l.cn0L1)});
    signalMask |= 1u << (l1 - 1);
    if (l.codeL2 >= 0 && bitsAt(payload, at + static_cast<std::size_t>(l.rangeL2), 14) != kNoL2) {
      static constexpr std::array<int, 4> kGPSL2 = {17, 9, 10, 10}, kGLONASSL2 = {8, 9, 0, 0};
      const auto code = bitsAt(payload, at + static_cast<std::size_t>(l.codeL2), 2);
      if (const int l2 = (gps ? kGPSL2 : kGLONASSL2)[code]; l2 > 0) {
        into.cells.push_back({id, l2, SignalCode(h.system, l2), cn0(l.cn0L2)});
        signalMask |= 1u << (l2 - 1);
      }
    }
    into.satellites.push_back(id);
  }
  std::sort(into.satellites.begin(), into.satellites.end());
  into.satellites.erase(std::unique(into.satellites.begin(), into.satellites.end()), into.satellites.end());
  for (int g = 1; g <= 32; ++g) {
    if (signalMask >> (g - 1) & 1) into.signals.push_back(g);
  }
  h.satellites = static_cast<int>(into.satellites.size());
  h.signals = static_cast<int>(into.signals.size());
  into.header = h;
  return true;
}

std::optional<MSM> DecodeLegacyObservations(std::span<const std::uint8_t> payload) {
  MSM m;
  if (!DecodeLegacyObservations(payload, m)) return std::nullopt;
  return m;
}

std::optional<ObservationTime> DecodeObservationTime(int messageNumber, std::span<const std::uint8_t> payload) {
  if (numberOf(payload) != messageNumber) return std::nullopt;
  const bool legacyGPS = messageNumber >= 1001 && messageNumber <= 1004;
  const bool legacyGLONASS = messageNumber >= 1009 && messageNumber <= 1012;
  if (!legacyGPS && !legacyGLONASS && !IsMSM(messageNumber)) return std::nullopt;
  const std::size_t need = legacyGLONASS ? 24 + 27 + 1 : 24 + 30;
  if (payload.size() * 8 < need) return std::nullopt;
  // A field past the end of its week or day holds no time.
  if (legacyGLONASS) {
    const auto tod = static_cast<std::int64_t>(bitsAt(payload, 24, 27));
    if (tod >= kDayMs) return std::nullopt;
    return ObservationTime{wrap(tod + kGlonassToGpsMs, kDayMs), false, bitsAt(payload, 24 + 27, 1) != 0};
  }
  const auto epoch = static_cast<std::uint32_t>(bitsAt(payload, 24, 30));
  const auto system = static_cast<Constellation>((messageNumber - 1070) / 10);
  if ((legacyGPS || system != Constellation::kGLONASS) && epoch >= kWeekMs) return std::nullopt;
  // The same bit right after the time in both kinds.
  const bool more = payload.size() * 8 > 24 + 30 && bitsAt(payload, 24 + 30, 1) != 0;
  if (legacyGPS) return ObservationTime{epoch, true, more};
  switch (system) {
    case Constellation::kGLONASS: {
      const GlonassEpoch e = SplitGlonassEpoch(epoch);
      if (e.msOfDay >= kDayMs) return std::nullopt;
      if (e.day == 7) return ObservationTime{wrap(e.msOfDay + kGlonassToGpsMs, kDayMs), false, more};
      return ObservationTime{wrap(e.day * kDayMs + e.msOfDay + kGlonassToGpsMs, kWeekMs), true, more};
    }
    case Constellation::kBeiDou:
      return ObservationTime{wrap(epoch + kBeiDouToGpsMs, kWeekMs), true, more};
    default:
      return ObservationTime{epoch, true, more};
  }
}

// Drops dayKnown, so a caller that must tell time of week from time of day needs
// DecodeObservationTime.
std::optional<std::int64_t> ObservationTimeOfWeek(int messageNumber, std::span<const std::uint8_t> payload) {
  const std::optional<ObservationTime> t = DecodeObservationTime(messageNumber, payload);
  if (!t) return std::nullopt;
  return t->ms;
}

}  // namespace rtcm
