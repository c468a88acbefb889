// Station messages of a simulated base station, bit by bit as RTCM 3 lays
// them out: 1005/1006 (position), 1033 (descriptors) and MSM4 and MSM7
// observations of GPS, GLONASS, Galileo, QZSS and BeiDou. Written apart from the product's
// decoders on purpose: end-to-end tests compare the two.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cmd/orvello-rxsim/ephemerides.h"
#include "cmd/orvello-rxsim/line.h"
#include "cmd/orvello-rxsim/options.h"
#include "cmd/orvello-rxsim/packets.h"

namespace rxsim {

// Packs fields most significant bit first.
class BitWriter {
 public:
  // The low `bits` bits of v (two's complement for negative values).
  void Put(std::uint64_t v, int bits);
  void PutSigned(std::int64_t v, int bits) { Put(static_cast<std::uint64_t>(v), bits); }
  // The payload, zero-padded to whole bytes.
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int used_ = 0;  // bits written
};

// The satellites a station tracks and the observations it makes of them.
class Sky {
 public:
  // With eph, each epoch observes the satellites its ephemerides put above
  // the horizon and outside the obstructions, their ranges and C/N0 from
  // their directions; without, a seeded set that never changes.
  Sky(const Station& st, std::uint64_t seed, std::shared_ptr<const Ephemerides> eph = nullptr,
      std::vector<Obstruction> obstructions = {});

  // The payload of message `number` for the epoch at `gpsMs` (milliseconds
  // since the GPS time origin), or none for a number without modelled
  // content. `more` sets the multiple message bit of an MSM.
  std::optional<Bytes> Payload(int number, std::int64_t gpsMs, bool more) const;

  // Whether number is an MSM this model fills.
  static bool IsMSM(int number);

  // The C/N0 (dB-Hz) of every cell of the MSMs of a constellation (1070,
  // 1080, 1090, 1110, 1120): the same in every epoch, MSM4 and MSM7 alike
  // (without ephemerides: with them it changes with the sky).
  struct SentCN0 {
    int satellite, signal, cn0;
  };
  std::vector<SentCN0> CN0Cells(int msmBase) const;
  // Satellite IDs (1-based) tracked in a constellation: 'G', 'R', 'E', 'J',
  // 'C'.
  const std::vector<int>& Satellites(char system) const;

 private:
  struct Constellation {
    char system;
    int msmBase;  // 1070, 1080, ...
    std::vector<int> sats;
    std::vector<int> signals;     // signal IDs (1-based bit positions of the mask)
    std::vector<double> rangeMs;  // per satellite at the GPS time origin of the run
    std::vector<double> rateMsPerS;
    std::vector<int> cnr;  // per cell
  };
  const Constellation* find(int msmNumber) const;
  Bytes msm(const Constellation& c, bool msm7, std::int64_t gpsMs, bool more) const;
  int glonassChannel(int slot) const;

  Station st_;
  std::vector<Constellation> systems_;
  std::shared_ptr<const Ephemerides> eph_;
  std::vector<Obstruction> obstructions_;
};

// GNSS epoch time field of an MSM of the given constellation: GPS, Galileo
// and QZSS milliseconds of the week, BeiDou the same 14 s behind, GLONASS day of week
// and milliseconds of the day in Moscow time.
std::uint32_t MSMEpochTime(char system, std::int64_t gpsMs);

// ECEF coordinates in metres of a WGS 84 latitude and longitude in degrees
// and an ellipsoidal height in metres, and back.
std::array<double, 3> ECEFFromLLH(double latDeg, double lonDeg, double height);
std::array<double, 3> LLHFromECEF(const std::array<double, 3>& ecef);

// Milliseconds since the GPS time origin of a Unix time in milliseconds (UTC,
// with today's 18 leap seconds).
std::int64_t GPSMsFromUnixMs(std::int64_t unixMs);

}  // namespace rxsim
