/*
 * Finds checksummed F1 D9 packets in a buffer in two ways and judges a told list against both. One
 * way tests each offset on its own, so overlapping packets all appear; the other follows a single
 * candidate at a time and jumps past what it held. Both accept a packet through the same check, so
 * the classic findings are a subset of the full list. The judge returns at the first broken
 * promise.
 */
#include "internal/testsupport/alsref.h"

#include <algorithm>

namespace testsupport {

namespace {

bool validAt(std::span<const std::uint8_t> d, std::size_t s, ALSFound* f) {
  if (s + 8 > d.size() || d[s] != 0xF1 || d[s + 1] != 0xD9) return false;
  // Little-endian, so 04 00 means 4 payload bytes and a packet of 12. The bounds are checked again
  // with it before the payload and sums are read.
  const std::size_t len = d[s + 4] | d[s + 5] << 8;
  if (s + 8 + len > d.size()) return false;
  std::uint8_t a = 0, b = 0;
  // The sums run from the group byte through the payload: 06 01 00 00 gives A = 07 and B =
  // 06+07+07+07 = 1B.
  for (std::size_t i = s + 2; i < s + 6 + len; ++i) {
    a = static_cast<std::uint8_t>(a + d[i]);
    b = static_cast<std::uint8_t>(b + a);
  }
  if (d[s + 6 + len] != a || d[s + 7 + len] != b) return false;
  *f = {s, s + 8 + len, d[s + 2], d[s + 3]};
  return true;
}

std::string describe(const ALSFound& f) {
  return "packet " + std::to_string(f.group) + "/" + std::to_string(f.sub) + " at " + std::to_string(f.start) + ".." +
         std::to_string(f.end);
}

}  // namespace

std::vector<ALSFound> AllALSPackets(std::span<const std::uint8_t> data) {
  std::vector<ALSFound> out;
  ALSFound f;
  for (std::size_t s = 0; s < data.size(); ++s) {
    if (validAt(data, s, &f)) out.push_back(f);
  }
  return out;
}

std::vector<ALSFound> ClassicALSPackets(std::span<const std::uint8_t> data) {
  std::vector<ALSFound> out;
  std::size_t s = 0;
  while (s + 1 < data.size()) {
    if (data[s] != 0xF1 || data[s + 1] != 0xD9) {
      ++s;
      continue;
    }
    if (s + 6 > data.size()) break;
    const std::size_t len = data[s + 4] | data[s + 5] << 8;
    const std::size_t ck = s + 6 + len;
    // A candidate whose checksum A lies past the data ends the search, even if a whole packet lies
    // inside it.
    if (ck >= data.size()) break;
    ALSFound f;
    if (validAt(data, s, &f)) {
      out.push_back(f);
      s = f.end;
      continue;
    }
    std::uint8_t a = 0;
    for (std::size_t i = s + 2; i < ck; ++i) a = static_cast<std::uint8_t>(a + data[i]);
    // Checksum A wrong: that byte may open the next packet. Checksum B wrong:
    // hunting resumes after it.
    s = data[ck] != a ? ck : ck + 2;
  }
  return out;
}

std::string JudgeALSFindings(std::span<const std::uint8_t> data, const std::vector<ALSFound>& told, std::size_t slots) {
  const std::vector<ALSFound> all = AllALSPackets(data);
  for (std::size_t i = 0; i < told.size(); ++i) {
    if (std::find(all.begin(), all.end(), told[i]) == all.end()) return "told a false " + describe(told[i]);
    if (i > 0 && told[i].end <= told[i - 1].end) return "told out of order: " + describe(told[i]);
  }
  std::size_t next = 0;
  for (const ALSFound& c : ClassicALSPackets(data)) {
    while (next < told.size() && !(told[next] == c)) ++next;
    if (next == told.size()) return "classic " + describe(c) + " not told in order";
    // A told packet can match one classic packet at most, which makes this a test for an ordered
    // subsequence.
    ++next;
  }
  for (const ALSFound& r : all) {
    if (std::find(told.begin(), told.end(), r) != told.end()) continue;
    // Ranges are half-open, so 0..8 and 8..16 do not overlap.
    const bool overlaps = std::any_of(told.begin(), told.end(),
                                      [&](const ALSFound& t) { return t.start < r.end && r.start < t.end; });
    if (overlaps) continue;
    std::size_t starts = 0;
    for (std::size_t q = r.start + 1; q + 1 < r.end; ++q) starts += data[q] == 0xF1 && data[q + 1] == 0xD9;
    if (starts >= slots) continue;
    return "missed " + describe(r);
  }
  return "";
}

}  // namespace testsupport
