// Decoders for the broadcast ephemeris messages: 1019 GPS, 1020 GLONASS,
// 1042 BeiDou, 1044 QZSS, 1045 Galileo F/NAV and 1046 Galileo I/NAV. Each
// takes a frame's payload (after the 3-byte header, without the CRC) and
// returns nothing when the payload is not that message or is too short.
//
// Fields are scaled to SI units from the standard's scale factors: angles in
// radians (the messages send semicircles), distances in metres, times in
// seconds, rates per second.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "internal/rtcm/messages.h"

namespace rtcm {

// The Keplerian elements with their harmonic corrections, as GPS, QZSS,
// Galileo and BeiDou broadcast them.
struct KeplerEphemeris {
  int messageNumber = 0;
  Constellation system = Constellation::kGPS;
  int prn = 0;  // QZSS: 193-202
  // As sent: GPS and QZSS 10 bits (modulo 1024), Galileo 12 bits (GST
  // weeks), BeiDou 13 bits (BDT weeks).
  int week = 0;
  int iode = 0;  // IODE, IODnav or AODE
  int iodc = 0;
  int health = 0;
  // Reference times in seconds of the system's week (BeiDou: BDT).
  double toe = 0, toc = 0;
  double af0 = 0, af1 = 0, af2 = 0;  // s, s/s, s/s²
  double sqrtA = 0;                  // √m
  double e = 0;
  double m0 = 0, deltaN = 0;                  // rad, rad/s
  double omega0 = 0, omegaDot = 0;            // rad, rad/s
  double i0 = 0, idot = 0;                    // rad, rad/s
  double omega = 0;                           // argument of perigee, rad
  double cuc = 0, cus = 0, cic = 0, cis = 0;  // rad
  double crc = 0, crs = 0;                    // m
  double tgd = 0;                             // s (Galileo: BGD E5a/E1; BeiDou: TGD1)
};

// 1019, 1042, 1044, 1045 and 1046.
std::optional<KeplerEphemeris> DecodeKeplerEphemeris(std::span<const std::uint8_t> payload);

// GLONASS's state vector at tb in PZ-90, with the luni-solar acceleration
// that holds over its interval.
struct GlonassEphemeris {
  int slot = 0;                 // 1-24
  int frequency = 0;            // channel number, -7..+6
  bool unhealthy = false;       // Bn's most significant bit
  int tk = 0;                   // start of the frame, seconds of the day (Moscow time)
  int tb = 0;                   // reference time, seconds of the day (Moscow time, UTC+3 h)
  double position[3] = {};      // m
  double velocity[3] = {};      // m/s
  double acceleration[3] = {};  // m/s²
  double gammaN = 0;            // relative frequency offset
  double tauN = 0;              // s
  int age = 0;                  // En, days
  // The day, when the message carries the additional data: NT the day
  // within the four-year interval N4 (1 = 1996-1999).
  bool hasDate = false;
  int nt = 0, n4 = 0;
};

// 1020.
std::optional<GlonassEphemeris> DecodeGlonassEphemeris(std::span<const std::uint8_t> payload);

}  // namespace rtcm
