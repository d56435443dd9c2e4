// The CC map router: one incoming MIDI CC event turned into normalised
// parameter values by the map's ranges, curves, value modes and takeover
// rules; the lock-free holder through which one thread publishes map
// snapshots to one reading thread; the activity latch that tells the page
// which controllers moved; and the page message "tarvo.midiCc".
//
// Threads:
// - ccResolve and CcRouterState are not shared: one caller at a time per
//   state. They allocate nothing and take no lock, so a reading thread (the
//   audio thread included) may call them.
// - CcMapStore: one writer thread (publish, collect, destruction) and one
//   reader thread (load, finishRead, takeChanged). The reader never sees a
//   freed map: a retired map is freed only after the reader has finished
//   two reads since it was retired, and a read finished after the snapshot
//   was swapped out can no longer have loaded it (see cc_map_router.cpp).
// - CcActivityFeed: record from one producer thread, drain and hasPending
//   from one consumer thread (the main thread). Neither blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/codec/cc_map.h"
#include "shell/codec/params.h"

namespace tarvo {

// The router's memory for one map, one entry per binding slot.
struct CcRouterState {
  const CcMap* map = nullptr;  // the map that the memory belongs to
  uint8_t lastRaw[CcMap::kMaxBindings] = {};   // last CC value seen, 0..127
  uint8_t hasLast[CcMap::kMaxBindings] = {};   // lastRaw holds a value
  uint8_t pickedUp[CcMap::kMaxBindings] = {};  // taken over (pickup rule)
  double lastOutput[CcMap::kMaxBindings] = {};  // last normalised output
  uint8_t hasOutput[CcMap::kMaxBindings] = {};  // lastOutput holds a value

  // Binds the memory to `map` and forgets everything else.
  void reset(const CcMap* newMap);
};

// One parameter value produced by one binding.
struct CcResolution {
  uint32_t param = 0;  // parameter id 0..10
  double value = 0.0;  // normalised, 0..1
};

// The parameter's current normalised value, asked for by ccResolve.
using CcCurrentValueFn = double (*)(void* context, uint32_t param);

// The normalised value that `ccValue` (clamped to 0..127) gives through the
// binding's curve and range (the binding's min and max where it has them,
// else the row's), normalised by the row's kind. Always within 0..1: a range
// that yields no number (a NaN or infinite end) gives 0.
double ccApplyNormalized(const CcBinding& binding, const tarvo_param_desc& row, int32_t ccValue);

// Resolves one CC event (controller `cc`, 1-based MIDI `channel`, `value`)
// by every enabled binding of `map` that listens to it, in binding order,
// into at most `maxOut` entries of `out`; returns the number written.
// `state` (may be null: no memory) keeps the last values, pickup flags and
// outputs of each binding, and is reset when it belongs to another map.
// `currentValue` (may be null) reports a parameter's current normalised
// value; without it the binding's own last output stands in for it.
uint32_t ccResolve(const CcMap& map, int32_t cc, int32_t channel, int32_t value, CcRouterState* state,
                   CcCurrentValueFn currentValue, void* context, CcResolution* out, uint32_t maxOut);

// Publishes CC maps from one writer thread to one reader thread without
// locks. The reader brackets every use of a snapshot:
//
//   const CcMap* map = store.load();
//   ... read *map ...
//   store.finishRead();
//
// and must not touch the snapshot after finishRead. A reader that holds a
// snapshot and never finishes keeps every map retired since alive: memory
// grows, nothing is freed under it.
class CcMapStore {
 public:
  struct Retired {
    CcMap* map;
    uint64_t epoch;  // readerEpoch when the map was swapped out
  };

  CcMapStore() = default;
  explicit CcMapStore(const CcMap& initial) : initial_(initial) {}
  CcMapStore(const CcMapStore&) = delete;
  CcMapStore& operator=(const CcMapStore&) = delete;
  // Writer thread, with no reader left.
  ~CcMapStore();

  // Writer: makes a copy of `map` the map in force. False, with nothing
  // changed, when memory for the copy or its retirement cannot be had.
  bool publish(const CcMap& map);
  // Writer: frees the retired maps that the reader can no longer hold.
  void collect();
  // Writer: retired maps not yet freed (for tests and diagnostics).
  size_t retiredCount() const { return retired_.size(); }

  // Reader: the map in force; valid until the next finishRead.
  const CcMap* load() const { return current_.load(std::memory_order_seq_cst); }
  // Reader: ends the use of the snapshot that load returned.
  void finishRead() { readerEpoch_.fetch_add(1, std::memory_order_seq_cst); }
  // Reader: whether a map was published since the last call.
  bool takeChanged() { return changed_.exchange(false, std::memory_order_acquire); }

 private:
  CcMap initial_;
  std::atomic<CcMap*> current_{&initial_};
  std::atomic<uint64_t> readerEpoch_{0};
  std::atomic<bool> changed_{false};
  std::vector<Retired> retired_;  // writer only
};

// One CC event reported to the page.
struct CcActivityRecord {
  uint8_t cc = 0;
  uint8_t channel = 0;
  uint8_t value = 0;
};

// A latch of recent CC activity: per controller the latest event, reported
// at most once per 33 ms.
class CcActivityFeed {
 public:
  static constexpr uint32_t kControllers = 128;
  static constexpr uint32_t kPending = 0x10000;
  static constexpr int64_t kMinIntervalMs = 32;  // reported again only after more than this

  CcActivityFeed();

  // Milliseconds of the monotonic clock.
  static int64_t nowMs();

  // Producer: latches the event; cc outside 0..127 is ignored.
  void record(int32_t cc, int32_t channel, int32_t value);
  // Consumer: writes the latched events (at most maxOut, lowest cc first) of
  // controllers not reported within the last 32 ms; returns the count.
  // Those left pending keep hasPending set.
  uint32_t drain(int64_t nowMs, CcActivityRecord* out, uint32_t maxOut);
  // Consumer: whether some controller may be waiting to be reported.
  bool hasPending() const { return anyPending_.load(std::memory_order_acquire); }

 private:
  static constexpr int64_t kNeverSent = INT64_MIN;

  // More than kMinIntervalMs since lastSent, or never sent.
  static bool dueAgain(int64_t now, int64_t lastSent);

  std::atomic<uint32_t> slots_[kControllers] = {};
  std::atomic<bool> anyPending_{false};
  int64_t lastSentMs_[kControllers];  // consumer only; kNeverSent until first reported
};

// Appends {"type":"tarvo.midiCc","cc":c,"channel":h,"value":v}.
void writeMidiCcJson(std::string& out, const CcActivityRecord& record);

}  // namespace tarvo
