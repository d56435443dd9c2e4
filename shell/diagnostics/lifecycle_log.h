// Lifecycle log: what happened to the plug-in (created, activated, state
// saved, editor opened, presets loaded, host changes, ...), kept by the
// controller as a ring of the last 256 events, each with a sequence number,
// a time, an optional host frame and up to six named details; and the
// "tarvo.lifecycle" page message that carries one event or the whole ring.
//
// Main thread only: the controller records, reads and writes the log
// without locks or atomics.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo {

using DiagnosticLifecycleKind = uint8_t;

enum : DiagnosticLifecycleKind {
  LifecycleCreated = 0,
  LifecycleConfigured = 1,
  LifecycleActivated = 2,
  LifecycleDeactivated = 3,
  LifecycleReset = 4,
  LifecycleDestroyed = 5,
  LifecycleEditorOpened = 6,
  LifecycleEditorClosed = 7,
  LifecycleEditorError = 8,
  LifecycleStateSaved = 9,
  LifecycleStateRestored = 10,
  LifecyclePresetLoaded = 11,
  LifecyclePresetSaved = 12,
  LifecycleLatencyChanged = 13,
  LifecycleTailChanged = 14,
  LifecycleTempoChanged = 15,
  LifecycleTimeSignatureChanged = 16,
  LifecycleSampleRateChanged = 17,
  LifecycleBlockSizeChanged = 18,
  LifecycleBusLayoutChanged = 19,
  LifecycleProcessModeChanged = 20,
  LifecycleBypassChanged = 21,
  LifecycleCcMapChanged = 22,
  // 23 is not a kind.
  LifecycleStimulus = 24,
  LifecycleRuntimeDiagnostic = 25,
};

// The kind's name, or null for 23 and for every kind above 25.
const char* diagnosticLifecycleKindName(DiagnosticLifecycleKind kind);

// True, with the kind, for a name of the table (exact, case-sensitive);
// false for any other text and for null.
bool diagnosticLifecycleKindFromName(const char* name, DiagnosticLifecycleKind& kind);

enum DiagnosticDetailType : uint8_t {
  DetailNull = 0,
  DetailNumber = 1,
  DetailString = 2,
  DetailBool = 3,
};

struct DiagnosticLifecycleDetail {
  char name[24] = {};  // at most 23 bytes
  uint8_t type = DetailNull;
  double number = 0.0;
  uint8_t boolean = 0;
  char string[64] = {};  // at most 63 bytes
};

struct DiagnosticLifecycleEvent {
  static constexpr uint32_t kMaxDetails = 6;

  // Each adds one detail, or nothing when six are held. Names are cut to
  // 23 bytes and texts to 63; null gives the empty text.
  void addNumber(const char* name, double value);
  void addString(const char* name, const char* text);
  void addBool(const char* name, bool flag);
  void addNull(const char* name);

  uint32_t seq = 0;
  double time = 0.0;     // milliseconds since the log was constructed
  int64_t atFrame = -1;  // -1: no host frame
  DiagnosticLifecycleKind kind = LifecycleCreated;
  DiagnosticLifecycleDetail details[kMaxDetails] = {};
  uint32_t detailCount = 0;

private:
  DiagnosticLifecycleDetail* nextDetail(const char* name, DiagnosticDetailType type);
};

class DiagnosticLifecycleLog {
public:
  static constexpr uint32_t kCapacity = 256;

  // Every slot cleared; the start time read from the monotonic clock.
  DiagnosticLifecycleLog();

  // Milliseconds since construction; 0 when the clock cannot be read or
  // has not moved on.
  double nowMs() const;

  // Records a new event (dropping the oldest when 256 are held) and
  // returns it for the caller's details. Valid until the next record.
  DiagnosticLifecycleEvent& record(DiagnosticLifecycleKind kind, int64_t atFrame);

  // The event at `index` counted from the oldest; an index not below the
  // count gives the oldest.
  const DiagnosticLifecycleEvent& at(uint32_t index) const;

  uint32_t count() const { return count_; }
  uint32_t dropped() const { return dropped_; }
  uint32_t sequence() const { return sequence_; }

private:
  DiagnosticLifecycleEvent events_[kCapacity];
  uint8_t head_ = 0;  // slot of the oldest event
  uint32_t count_ = 0;
  uint32_t dropped_ = 0;
  uint32_t sequence_ = 0;
  uint64_t startNs_ = 0;  // 0 when the clock read failed
};

// Appends one event object.
void writeDiagnosticLifecycleEventJson(std::string& out, const DiagnosticLifecycleEvent& event);

// Appends a "tarvo.lifecycle" message with the first min(count, 256) of
// `events` and, when not 0, the dropped count. False and nothing appended
// when there is no event.
bool writeDiagnosticLifecycleJson(std::string& out, const DiagnosticLifecycleEvent* events, uint32_t count,
                                  uint32_t dropped);

// Appends the whole log, oldest first, as one "tarvo.lifecycle" message.
// False and nothing appended for an empty log.
bool writeDiagnosticLifecycleReplayJson(std::string& out, const DiagnosticLifecycleLog& log);

}  // namespace tarvo
