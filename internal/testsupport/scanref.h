// The analyser's framing as it was first written, every byte through the
// three protocols' readers at once: the reference the Framer
// (internal/scan/framer.h) must agree with, event for event, however the
// stream is cut into chunks. Slow on purpose: it reads each rule literally.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "internal/als/reader.h"
#include "internal/nmea/reader.h"
#include "internal/rtcm/parser.h"
#include "internal/scan/analyzer.h"
#include "internal/scan/framer.h"

namespace testsupport {

class ByteFraming final : public scan::Framing {
 public:
  void Feed(std::span<const std::uint8_t> chunk, scan::FrameEvents& to) override;

 private:
  void onALS(const als::Packet& p, scan::FrameEvents& to);
  void onALSFailure(scan::FrameEvents& to);
  void onRTCM(std::uint64_t at, scan::FrameEvents& to);
  void onRTCMFailure(std::uint64_t start, scan::FrameEvents& to);
  void onNMEA(nmea::Reader::Result r, scan::FrameEvents& to);

  als::PacketReader als_;
  rtcm::Parser rtcm_{rtcm::crc24qByTable};
  nmea::Reader nmea_;
  std::uint64_t at_ = 0;
  std::uint64_t rtcmStart_ = 0;
  std::uint64_t alsFailuresSeen_ = 0;
  std::uint64_t pendingRTCMFailures_ = 0;
  std::uint64_t pendingSince_ = 0;
  scan::RecentSpans alsSpans_, rtcmSpans_, nmeaSpans_;
};

// An analyser that reads by ByteFraming.
inline scan::Analyzer ReferenceAnalyzer(scan::Listener* listener = nullptr) {
  return scan::Analyzer(listener, std::make_unique<ByteFraming>());
}

}  // namespace testsupport
