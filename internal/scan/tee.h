// A listener that tells two others, for a stream read once and taken in by
// two (a live view and the report of the same run).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "internal/scan/analyzer.h"

namespace scan {

// Tells two listeners of everything, the first first.
class ListenerTee final : public Listener {
 public:
  ListenerTee(Listener* a, Listener* b) : a_(a), b_(b) {}
  void OnALSPacket(const als::Packet& p) override {
    a_->OnALSPacket(p);
    b_->OnALSPacket(p);
  }
  void OnRTCMFrame(int n, std::span<const std::uint8_t> f, std::uint64_t o) override {
    a_->OnRTCMFrame(n, f, o);
    b_->OnRTCMFrame(n, f, o);
  }
  void OnNMEASentence(std::string_view s, std::uint64_t o) override {
    a_->OnNMEASentence(s, o);
    b_->OnNMEASentence(s, o);
  }
  void OnStationPosition(const rtcm::StationPosition& p) override {
    a_->OnStationPosition(p);
    b_->OnStationPosition(p);
  }
  void OnDescriptors(const rtcm::Descriptors& d) override {
    a_->OnDescriptors(d);
    b_->OnDescriptors(d);
  }
  void OnMSMHeader(const rtcm::MSMHeader& h) override {
    a_->OnMSMHeader(h);
    b_->OnMSMHeader(h);
  }
  void OnEpoch(const Epoch& e) override {
    a_->OnEpoch(e);
    b_->OnEpoch(e);
  }
  void OnMSM(const rtcm::MSM& m, const Epoch& e) override {
    a_->OnMSM(m, e);
    b_->OnMSM(m, e);
  }
  void OnRTCMFailure(std::uint64_t o) override {
    a_->OnRTCMFailure(o);
    b_->OnRTCMFailure(o);
  }

 private:
  Listener* a_;
  Listener* b_;
};

}  // namespace scan
