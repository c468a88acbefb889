// The station and MSM decoders on any payload never read past it: each
// payload and each cut of it is copied to a heap block of exactly its size,
// so that AddressSanitizer stops a read beyond. A decoder names only its own
// message numbers, and a cut payload decodes to nothing or to what the whole
// one does: a field it cannot hold all of is never made up. The input is the
// payload, message number first, as a frame carries it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <tuple>

#include "internal/rtcm/messages.h"
#include "internal/testsupport/check.h"

namespace {

using testsupport::Check;

auto fields(const rtcm::StationPosition& p) {
  return std::tie(p.messageNumber, p.stationId, p.itrfYear, p.x, p.y, p.z, p.hasHeight, p.antennaHeight, p.gps,
                  p.glonass, p.galileo);
}

auto fields(const rtcm::Descriptors& d) {
  return std::tie(d.messageNumber, d.stationId, d.antenna, d.setupId, d.antennaSerial, d.receiverType, d.firmware,
                  d.receiverSerial);
}

auto fields(const rtcm::MSMHeader& h) {
  return std::tie(h.messageNumber, h.system, h.msm, h.stationId, h.epoch, h.multipleMessage, h.satellites, h.signals);
}

// What the decoders make of one payload.
struct Decoded {
  std::optional<rtcm::StationPosition> position;
  std::optional<rtcm::Descriptors> descriptors;
  std::optional<rtcm::MSMHeader> header;
};

Decoded decodeAll(const std::uint8_t* data, std::size_t size) {
  // An exact block: one byte past the payload is outside it.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
  if (size > 0) std::memcpy(block.get(), data, size);
  const std::span<const std::uint8_t> payload(block.get(), size);
  return {rtcm::DecodeStationPosition(payload), rtcm::DecodeDescriptors(payload), rtcm::DecodeMSMHeader(payload)};
}

// A cut's result is none or the whole payload's.
template <typename T>
void sameOrNone(const std::optional<T>& cut, const std::optional<T>& whole) {
  if (cut) Check(whole && fields(*cut) == fields(*whole));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Decoded whole = decodeAll(data, size);
  const int number = size >= 2 ? data[0] << 4 | data[1] >> 4 : -1;
  if (whole.position) Check(whole.position->messageNumber == number && (number == 1005 || number == 1006));
  if (whole.descriptors) {
    Check(whole.descriptors->messageNumber == number && (number == 1007 || number == 1008 || number == 1033));
  }
  if (whole.header) {
    const rtcm::MSMHeader& h = *whole.header;
    Check(h.messageNumber == number && rtcm::IsMSM(number) && h.msm >= 1 && h.msm <= 7);
    Check(h.satellites >= 0 && h.satellites <= 64 && h.signals >= 0 && h.signals <= 32);
  }
  Check(!(whole.position && whole.descriptors) && !(whole.position && whole.header) &&
        !(whole.descriptors && whole.header));

  // Every cut of a short payload; of a long one, cuts spread over it and the last few.
  auto tryCut = [&](std::size_t k) {
    const Decoded cut = decodeAll(data, k);
    sameOrNone(cut.position, whole.position);
    sameOrNone(cut.descriptors, whole.descriptors);
    sameOrNone(cut.header, whole.header);
  };
  if (size <= 300) {
    for (std::size_t k = 0; k < size; ++k) tryCut(k);
  } else {
    for (std::size_t i = 0; i < 64; ++i) tryCut(size * i / 64);
    for (std::size_t k = size - 3; k < size; ++k) tryCut(k);
  }
  return 0;
}
