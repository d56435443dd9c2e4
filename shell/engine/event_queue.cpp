// The engine's event queue; audio thread, no allocation (see event_queue.h).
#include "shell/engine/event_queue.h"

#include <algorithm>
#include <cstring>

namespace tarvo {

bool EventQueue::push(const EngineEvent& event) noexcept {
  // A full queue keeps what it has and refuses the new event.
  if (count_ >= kCapacity) return false;
  events_[count_++] = event;
  return true;
}

bool EventQueue::pushParameter(uint32_t index, double plainValue, int32_t sampleOffset) noexcept {
  return push({EngineEventParameter, sampleOffset, index, plainValue, 0, 0, 0, 0, false});
}

bool EventQueue::pushNoteOn(int32_t pitch, double velocity, int32_t sampleOffset, uint32_t route,
                            uint32_t channel) noexcept {
  // Velocity travels in the value field. The channel is masked to 0..15, so 17 is stored as 1.
  return push({EngineEventNoteOn, sampleOffset, 0, velocity, pitch, route, channel & 0xFu, 0, false});
}

bool EventQueue::pushNoteOff(int32_t pitch, int32_t sampleOffset, uint32_t route, uint32_t channel) noexcept {
  return push({EngineEventNoteOff, sampleOffset, 0, 0.0, pitch, route, channel & 0xFu, 0, false});
}

bool EventQueue::pushController(uint32_t controller, uint32_t value, int32_t sampleOffset, uint32_t route,
                                uint32_t channel) noexcept {
  // MIDI controller numbers and values have 7 bits; larger ones are refused, not clipped.
  if (controller >= 128 || value >= 128) return false;
  return push({EngineEventController, sampleOffset, controller, static_cast<double>(value), 0, route,
               channel & 0xFu, 0, false});
}

// Stable: the order that an insertion sort would give. Host events mostly
// arrive in order, which the first pass finds; otherwise a bottom-up merge
// through the scratch array keeps a full queue at n log n.
template <typename Key>
void EventQueue::stableSort(Key key) noexcept {
  const int32_t n = count_;
  bool sorted = true;
  // Equal neighbours count as sorted, so a block whose events share one offset is not moved at
  // all.
  for (int32_t i = 1; i < n && sorted; ++i) sorted = !(key(events_[i]) < key(events_[i - 1]));
  if (sorted) return;
  EngineEvent* from = events_;
  EngineEvent* to = scratch_;
  // Merges runs of 1, 2, 4 and so on, swapping the two arrays after each pass. With 5 events the
  // passes use widths 1, 2 and 4; std::min cuts the last run short. On equal keys the left run
  // goes first, which keeps the sort stable.
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      const int32_t mid = std::min(lo + width, n);
      const int32_t hi = std::min(lo + 2 * width, n);
      int32_t a = lo;
      int32_t b = mid;
      int32_t out = lo;
      while (a < mid && b < hi) to[out++] = key(from[b]) < key(from[a]) ? from[b++] : from[a++];
      while (a < mid) to[out++] = from[a++];
      while (b < hi) to[out++] = from[b++];
    }
    std::swap(from, to);
  }
  // After an odd number of passes the result lies in scratch_: 2 events take one pass and are
  // copied back, 3 take two and are already in place.
  if (from != events_) std::memcpy(events_, from, sizeof(EngineEvent) * static_cast<size_t>(n));
}

void EventQueue::sortBySampleOffset() noexcept {
  stableSort([](const EngineEvent& e) { return e.sampleOffset; });
}

void EventQueue::scheduleAndSortByAbsFrame(uint64_t blockStart) noexcept {
  for (int32_t i = 0; i < count_; ++i) {
    EngineEvent& e = events_[i];
    // An event kept from an earlier block already has its absolute frame; computing it again from
    // the new blockStart would move it later.
    if (e.scheduled) continue;
    // With blockStart 1000, offset 5 gives 1005 and offset -3 gives 1000.
    e.absFrame = blockStart + static_cast<uint64_t>(std::max(e.sampleOffset, 0));
    e.scheduled = true;
  }
  stableSort([](const EngineEvent& e) { return e.absFrame; });
}

void EventQueue::dropFront(int32_t n) noexcept {
  if (n <= 0) return;
  if (n >= count_) {
    count_ = 0;
    return;
  }
  // memmove, because the kept events can overlap their new place.
  std::memmove(events_, events_ + n, sizeof(EngineEvent) * static_cast<size_t>(count_ - n));
  count_ -= n;
}

}  // namespace tarvo
