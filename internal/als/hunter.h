// The one rule by which ALS packets are found in a byte stream, shared by the
// run's Parser and the PacketReader of orvtool and the simulator.
//
// The primary candidate follows the classic rules exactly: hunt F1 D9, read
// the length, count the payload, compare the two sums; a failed checksum A may
// itself be the next F1, a failed checksum B never is, and the bytes a
// candidate consumed are not looked at again. Alone, those rules let one stray
// F1 D9 in other data (RTCM corrections carry one every few tens of kilobytes)
// claim up to 64 KiB with its random length and hide every packet in them,
// acknowledgements included. So every F1 D9 that the primary reads as data or
// as a checksum opens a secondary candidate beside it, with its own sums; up
// to kSlots run side by side, and when a new one finds them all taken the
// oldest is given up. Fixed storage, constant work per byte, no allocation.
//
// Which packets are told (at most one per byte, on its last byte):
//  - every packet the primary completes, exactly as the classic rules alone
//    would tell it, in the same order;
//  - a secondary's packet as soon as it completes, even while the primary is
//    still counting a length that may turn out false: holding it until the
//    primary fails would hold an acknowledgement for as long as a false length
//    says. So a packet carried whole inside another valid packet's payload is
//    told too, before the outer one.
//  - A valid packet's bytes are its own: candidates that opened inside it and
//    are still open are given up when it completes (the primary never is: it
//    keeps to the classic rules). When several complete on the same byte, the
//    primary's is told, else the oldest secondary's; the others lie inside it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/als/wire.h"

namespace als {

enum parserState : int {
  stateSync1 = 0,
  stateSync2 = 1,
  stateGroup = 2,
  stateSub = 3,
  stateLen1 = 4,
  stateLen2 = 5,
  statePayload = 6,
  stateCK1 = 7,
  stateCK2 = 8,
};

// One packet under way.
struct Candidate {
  enum class Step : std::uint8_t { kNone, kValid, kBadA, kBadB };

  parserState state = stateSync1;
  std::uint8_t group = 0;
  std::uint8_t sub = 0;
  std::uint16_t length = 0;
  std::uint16_t payloadRead = 0;
  Checksum sums;

  Step Feed(std::uint8_t b) {
    switch (state) {
      case stateSync1:
        if (b == kSync1) state = stateSync2;
        return Step::kNone;
      case stateSync2:
        if (b == kSync2) {
          group = sub = 0;
          length = payloadRead = 0;
          sums = {};
          state = stateGroup;
        } else {
          resync(b);
        }
        return Step::kNone;
      case stateGroup:
        group = b;
        sums.Add(b);
        state = stateSub;
        return Step::kNone;
      case stateSub:
        sub = b;
        sums.Add(b);
        state = stateLen1;
        return Step::kNone;
      case stateLen1:
        length = b;
        sums.Add(b);
        state = stateLen2;
        return Step::kNone;
      case stateLen2:
        length = static_cast<std::uint16_t>(length + b * 256);
        sums.Add(b);
        if (length == 0) {
          state = stateCK1;
        } else {
          payloadRead = 0;
          state = statePayload;
        }
        return Step::kNone;
      case statePayload:
        sums.Add(b);
        if (++payloadRead == length) state = stateCK1;
        return Step::kNone;
      case stateCK1:
        if (b == sums.a) {
          state = stateCK2;
          return Step::kNone;
        }
        resync(b);
        return Step::kBadA;
      case stateCK2:
        // Unlike checksum A, a bad checksum B byte never opens a packet here.
        state = stateSync1;
        return b == sums.b ? Step::kValid : Step::kBadB;
    }
    state = stateSync1;
    return Step::kNone;
  }

  // Bytes from its F1 through the last one fed, while under way.
  std::size_t Span() const {
    switch (state) {
      case stateSync1:
        return 0;
      case statePayload:
        return kHeaderSize + payloadRead;
      case stateCK1:
        return kHeaderSize + length;
      case stateCK2:
        return kHeaderSize + length + 1;
      default:
        return static_cast<std::size_t>(state);  // stateSync2 .. stateLen2: 1 .. 5
    }
  }
  // Bytes of the packet it completed or failed, by the step that ended it.
  std::size_t EndedSpan(Step s) const { return kHeaderSize + length + (s == Step::kBadA ? 1 : 2); }

 private:
  // A byte that broke the sync or checksum A may itself open the next packet.
  void resync(std::uint8_t b) { state = b == kSync1 ? stateSync2 : stateSync1; }
};

static_assert(stateLen2 == 5 && stateSync2 == 1, "Span counts the header bytes by state");

// A Sink has:
//   void Valid(const Candidate& c);          // c completed on this byte; c.length is its payload
//   void Failed(std::size_t span, bool nested);
// `span` is how many bytes the failed candidate took, through this byte;
// `nested` says an older candidate still holds them, so they may be its data
// rather than a damaged packet.
class Hunter {
 public:
  // A stray F1 D9 turns up about once in 45 KB of corrections: four beside
  // the primary cover false starts nested several deep with room to spare.
  static constexpr std::size_t kSlots = 4;

  // Hunting the first sync byte with nothing else under way: the common case,
  // which HuntSync alone serves.
  bool Idle() const { return primary_.state == stateSync1 && (live_ | pending_) == 0; }
  void HuntSync(std::uint8_t b) {
    if (b == kSync1) primary_.state = stateSync2;
  }

  static bool midPayload(const Candidate& c) { return c.state == statePayload && c.payloadRead + 1 < c.length; }

  // The primary alone inside a payload, short of its last byte: the bulk of
  // a false start's bytes. False when b needs the full step.
  bool FeedPayload(std::uint8_t b) {
    if ((live_ | pending_) == 0 && midPayload(primary_)) [[likely]] {
      sumPrimary(b);
      return true;
    }
    return false;
  }

  // How many of the n bytes at p only add to the sums of the candidates
  // under way, as Feed would take them one by one: every candidate inside its
  // payload short of the last byte, no F1 among them, none pending. 0 when
  // nothing is under way. TakeQuiet then takes them at once: for a caller that
  // holds the bytes in a block (orvtool's scan); the run never calls either.
  std::size_t QuietSpan(const std::uint8_t* p, std::size_t n) const {
    if (pending_ != 0 || (primary_.state == stateSync1 && live_ == 0)) return 0;
    std::size_t room = n;
    auto fits = [&room](const Candidate& c) {
      if (!midPayload(c)) return false;
      room = std::min<std::size_t>(room, c.length - c.payloadRead - 1u);
      return true;
    };
    if (primary_.state != stateSync1 && !fits(primary_)) return 0;
    for (std::size_t i = 0; i < live_; ++i) {
      if (!fits(slots_[i])) return 0;
    }
    if (const void* f = std::memchr(p, kSync1, room))
      room = static_cast<std::size_t>(static_cast<const std::uint8_t*>(f) - p);
    return room;
  }
  void TakeQuiet(const std::uint8_t* p, std::size_t n) {
    // The sums of the run from zero carry onto each candidate's: after n
    // bytes a grows by the run's a, and b by n times the old a plus the run's b.
    const Checksum run = ChecksumOf({p, n});
    auto take = [&](Candidate& c) {
      c.sums.b = static_cast<std::uint8_t>(c.sums.b + n * c.sums.a + run.b);
      c.sums.a = static_cast<std::uint8_t>(c.sums.a + run.a);
      c.payloadRead = static_cast<std::uint16_t>(c.payloadRead + n);
    };
    if (primary_.state == statePayload) take(primary_);
    for (std::size_t i = 0; i < live_; ++i) take(slots_[i]);
  }

  template <class Sink>
  void Feed(std::uint8_t b, Sink& sink) {
    if ((live_ | pending_) == 0) [[likely]] {
      if (primary_.state == stateSync1) [[likely]] {
        HuntSync(b);
      } else if (midPayload(primary_)) [[likely]] {
        sumPrimary(b);
      } else {
        feedPrimary(b, sink);
      }
    } else if (!feedSecondary(b) && !feedQuiet(b)) {
      feedAll(b, sink);
    }
  }

  // Gives up every candidate that began within the last `span` bytes fed,
  // the primary too: for a caller that knows those bytes are another
  // protocol's (a frame whose CRC holds). Orvello's run never calls it.
  void DropNewerThan(std::size_t span) {
    const std::size_t p = primary_.Span();
    if (p > 0 && p <= span) primary_.state = stateSync1;
    while (live_ > 0 && slots_[live_ - 1].Span() <= span) --live_;
    if (span > 0) pending_ = 0;
  }

  const Candidate& Primary() const { return primary_; }
  // Bytes back to the start of the oldest candidate, counting this byte
  // (0: none). An F1 that may still open a secondary counts as one.
  std::size_t LiveSpan() const {
    std::size_t s = primary_.Span();
    if (live_ > 0 && slots_[0].Span() > s) s = slots_[0].Span();
    return s > 0 || pending_ == 0 ? s : 1;
  }

 private:
  using Step = Candidate::Step;

  void sumPrimary(std::uint8_t b) {
    primary_.sums.Add(b);
    ++primary_.payloadRead;
    if (b == kSync1) [[unlikely]]
      pending_ = 1;
  }
  // One secondary inside a false start, or outliving it while the primary
  // hunts again: b is no sync byte, so it only adds to the sums.
  bool feedSecondary(std::uint8_t b) {
    if (live_ != 1 || pending_ != 0 || b == kSync1 || !midPayload(slots_[0]) ||
        (primary_.state != stateSync1 && !midPayload(primary_))) {
      return false;
    }
    slots_[0].sums.Add(b);
    ++slots_[0].payloadRead;
    if (primary_.state == statePayload) {
      primary_.sums.Add(b);
      ++primary_.payloadRead;
    }
    return true;
  }

  // Secondaries under way, every candidate inside a payload short of its end
  // (or the primary hunting) and b no sync byte: nothing can open, end or be
  // told, so each candidate only sums b.
  bool feedQuiet(std::uint8_t b) {
    if (b == kSync1 || pending_ != 0) return false;
    if (primary_.state != stateSync1 && !midPayload(primary_)) return false;
    for (std::size_t i = 0; i < live_; ++i) {
      if (!midPayload(slots_[i])) return false;
    }
    for (std::size_t i = 0; i < live_; ++i) {
      slots_[i].sums.Add(b);
      ++slots_[i].payloadRead;
    }
    if (primary_.state == statePayload) {
      primary_.sums.Add(b);
      ++primary_.payloadRead;
    }
    return true;
  }

  // Kept out of line so that the per-byte paths above stay small.
  template <class Sink>
  [[gnu::noinline]] void feedPrimary(std::uint8_t b, Sink& sink);
  template <class Sink>
  [[gnu::noinline]] void feedAll(std::uint8_t b, Sink& sink);

  Candidate primary_;
  std::array<Candidate, kSlots> slots_{};  // oldest first
  std::uint8_t live_ = 0;
  // The last byte was an F1 that the primary took as data or a checksum.
  std::uint8_t pending_ = 0;
};

template <class Sink>
void Hunter::feedPrimary(std::uint8_t b, Sink& sink) {
  const Step p = primary_.Feed(b);
  if (p == Step::kNone) {
    pending_ = b == kSync1 && primary_.state != stateSync2;
  } else if (p == Step::kValid) {
    sink.Valid(primary_);
  } else {
    sink.Failed(primary_.EndedSpan(p), false);
    pending_ = p == Step::kBadB && b == kSync1;
  }
}

template <class Sink>
void Hunter::feedAll(std::uint8_t b, Sink& sink) {
  const bool opens = pending_ != 0 && b == kSync2;
  // Ages are spans through b: the older a candidate, the longer its span.
  std::array<Step, kSlots> steps{};
  std::array<std::size_t, kSlots> ages{};
  for (std::size_t i = 0; i < live_; ++i) {
    steps[i] = slots_[i].Feed(b);
    ages[i] = steps[i] == Step::kNone ? slots_[i].Span() : slots_[i].EndedSpan(steps[i]);
  }
  const Step p = primary_.Feed(b);
  const std::size_t primaryAge = p != Step::kNone               ? primary_.EndedSpan(p)
                                 : primary_.state >= stateGroup ? primary_.Span()
                                                                : 0;

  auto holds = [](Step s) { return s == Step::kNone || s == Step::kValid; };
  // A failure inside an older candidate that is still open or has just
  // completed may be that one's data rather than a damaged packet.
  auto nested = [&](std::size_t age) {
    if (primaryAge > age && holds(p)) return true;
    for (std::size_t i = 0; i < live_; ++i) {
      if (ages[i] > age && holds(steps[i])) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < live_; ++i) {
    if (!holds(steps[i])) sink.Failed(ages[i], nested(ages[i]));
  }
  if (!holds(p)) sink.Failed(primaryAge, nested(primaryAge));

  std::size_t cutoff = 0;  // a told packet gives up the slots that opened inside it
  bool told = false;
  if (p == Step::kValid) {
    sink.Valid(primary_);
    cutoff = primaryAge;
    told = true;
  } else {
    for (std::size_t i = 0; i < live_; ++i) {
      if (steps[i] != Step::kValid) continue;
      sink.Valid(slots_[i]);
      cutoff = ages[i];
      told = true;
      break;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < live_; ++i) {
    if (steps[i] != Step::kNone || ages[i] <= cutoff) continue;
    if (kept != i) slots_[kept] = slots_[i];
    ++kept;
  }
  live_ = static_cast<std::uint8_t>(kept);

  if (opens && !told) {
    if (live_ == kSlots) {
      for (std::size_t i = 1; i < kSlots; ++i) slots_[i - 1] = slots_[i];
      --live_;
    }
    Candidate& c = slots_[live_++];
    c = Candidate{};
    c.state = stateGroup;
  }
  pending_ = b == kSync1 && !told && primary_.state != stateSync2;
}

}  // namespace als
