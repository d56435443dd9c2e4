// The kernel engine's queue of one host block's events: parameter changes,
// notes and controllers, each with its frame in the block.
//
// Real-time code lives here: every operation runs on the host's audio
// thread (the owning engine's setup and reset also clear it on the main
// thread while no block runs). The queue is a fixed array of 2048 records
// inside its owner; nothing here allocates, locks or blocks, and nothing
// is shared with another thread.
#pragma once

#include <cstdint>

namespace tarvo {

enum EngineEventKind : uint32_t {
  EngineEventParameter = 0,
  EngineEventNoteOn = 1,
  EngineEventNoteOff = 2,
  EngineEventController = 3,
};

// One queued event.
struct EngineEvent {
  uint32_t kind;         // EngineEventKind
  int32_t sampleOffset;  // frame within the host block
  uint32_t index;        // parameter index 0..10 or controller number; 0 for notes
  double value;          // plain parameter value, velocity, 0 for note off, controller value
  int32_t pitch;         // note pitch; 0 for parameters and controllers
  uint32_t route;        // kernel event route (always 0)
  uint32_t channel;      // MIDI channel, low 4 bits
  uint64_t absFrame;     // absolute host frame (rate adapter only)
  bool scheduled;        // absFrame has been assigned (rate adapter only)
};

class EventQueue {
public:
  static constexpr int32_t kCapacity = 2048;

  // Each returns false, queueing nothing, when the queue is full or an
  // argument is refused. Every queued record starts unscheduled.
  bool pushParameter(uint32_t index, double plainValue, int32_t sampleOffset) noexcept;
  bool pushNoteOn(int32_t pitch, double velocity, int32_t sampleOffset, uint32_t route,
                  uint32_t channel) noexcept;
  bool pushNoteOff(int32_t pitch, int32_t sampleOffset, uint32_t route, uint32_t channel) noexcept;
  // Refused unless controller < 128 and value < 128.
  bool pushController(uint32_t controller, uint32_t value, int32_t sampleOffset, uint32_t route,
                      uint32_t channel) noexcept;

  // Stable sort by sampleOffset (signed): equal offsets keep their order.
  void sortBySampleOffset() noexcept;

  // Gives every unscheduled event absFrame = blockStart + max(sampleOffset,
  // 0), then sorts stably by absFrame.
  void scheduleAndSortByAbsFrame(uint64_t blockStart) noexcept;

  // Removes the first n events, keeping the rest in order.
  void dropFront(int32_t n) noexcept;

  void clear() noexcept { count_ = 0; }
  int32_t count() const noexcept { return count_; }
  const EngineEvent& operator[](int32_t i) const noexcept { return events_[i]; }

private:
  bool push(const EngineEvent& event) noexcept;
  template <typename Key>
  void stableSort(Key key) noexcept;

  EngineEvent events_[kCapacity];
  EngineEvent scratch_[kCapacity];  // merge space for the sort
  int32_t count_ = 0;
};

}  // namespace tarvo
