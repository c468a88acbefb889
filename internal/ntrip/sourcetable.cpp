/*
 * Gathers what a sourcetable line says about a stream from the stream's own frames. OnFrame
 * updates the counts, times, constellations and position, and Types, Systems and STR only read
 * them, so a line can be asked for at any time and shows what was seen so far. Nothing is ever
 * reset or aged out.
 */
#include "internal/ntrip/sourcetable.h"

#include <algorithm>
#include <cmath>

#include "internal/rtcm/parser.h"
#include "internal/text/format.h"

namespace ntrip {

namespace {

// The sourcetable's short names, in the order of rtcm::Constellation.
constexpr const char* kSystemNames[rtcm::kConstellations] = {"GPS", "GLO", "GAL", "SBAS", "QZS", "BDS", "IRN"};

}  // namespace

void StreamInfo::OnFrame(std::span<const std::uint8_t> frame, Clock::time_point t) {
  const std::span<const std::uint8_t> payload = rtcm::FramePayload(frame);
  const int type = rtcm::parseMessageType(payload);
  // Size and time are counted before the type is looked at, so a frame without a readable type
  // still adds to the bit rate.
  bytes_ += frame.size();
  if (!first_) first_ = t;
  last_ = t;
  if (type < 0) return;
  Seen& s = types_[type];
  if (s.count++ == 0) s.first = t;
  s.last = t;
  if (rtcm::IsMSM(type)) {
    if (auto h = rtcm::DecodeMSMHeader(payload)) {
      systems_[static_cast<int>(h->system)] = true;
      // The largest number of signals in any one MSM header, not a sum over the constellations.
      signals_ = std::max(signals_, h->signals);
    }
  } else if (type == 1005 || type == 1006) {
    if (auto p = rtcm::DecodeStationPosition(payload)) {
      position_ = rtcm::ToWGS84(rtcm::StationMetres(p->x), rtcm::StationMetres(p->y), rtcm::StationMetres(p->z));
    }
  }
}

std::string StreamInfo::Types() const {
  std::string out;
  for (const auto& [type, s] : types_) {
    if (!out.empty()) out += ',';
    out += std::to_string(type);
    if (s.count < 2) continue;
    // n messages span n - 1 periods: three at 0, 10 and 20 s give 20 / 2 = 10.
    const double seconds = std::chrono::duration<double>(s.last - s.first).count() / static_cast<double>(s.count - 1);
    // Several messages of one type in an epoch (multiple-message MSM) give
    // a period under a second: shown as 1, the epoch rate.
    out += text::Sprintf("(%lld)", std::max<long long>(1, std::llround(seconds)));
  }
  return out;
}

std::string StreamInfo::Systems() const {
  std::string out;
  // The order is that of the enumeration, not of arrival.
  for (int i = 0; i < rtcm::kConstellations; ++i) {
    if (!systems_[i]) continue;
    if (!out.empty()) out += '+';
    out += kSystemNames[i];
  }
  return out;
}

std::string StreamInfo::STR(std::string_view mount, bool authenticated) const {
  const bool msm = std::any_of(std::begin(systems_), std::end(systems_), [](bool b) { return b; });
  // The field goes no higher than 2, for two or more signals; without MSM it is 0.
  const int carrier = signals_ >= 2 ? 2 : signals_;
  const double lat = position_ ? position_->latitude : 0, lon = position_ ? position_->longitude : 0;
  long long bitrate = 0;
  // A single frame, or several at one instant, gives no time to divide by, and the rate stays 0.
  if (first_ && last_ && *last_ > *first_) {
    bitrate = std::llround(static_cast<double>(bytes_) * 8 / std::chrono::duration<double>(*last_ - *first_).count());
  }
  // STR;mountpoint;identifier;format;format-details;carrier;nav-system;network;country;
  // latitude;longitude;nmea;solution;generator;compr-encryp;authentication;fee;bitrate;misc
  return text::Sprintf("STR;%.*s;%.*s;%s;%s;%d;%s;;;%.2f;%.2f;0;0;orvtool;none;%s;N;%lld;",
                       static_cast<int>(mount.size()), mount.data(), static_cast<int>(mount.size()), mount.data(),
                       msm ? "RTCM 3.2" : "RTCM 3", Types().c_str(), carrier, Systems().c_str(), lat, lon,
                       authenticated ? "B" : "N", bitrate);
}

}  // namespace ntrip
