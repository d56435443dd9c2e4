/*
 * Holds a plug-in's event history in a fixed ring and turns it into JSON for the page. record()
 * takes the next slot, wipes it, stamps sequence and time, and hands it back so that the caller
 * can attach details, which all pass through nextDetail(). On the way out, at() turns an age into
 * a slot, the event writer prints one object, and a shared helper wraps the objects in a message.
 * Details have to be added before the event is written out.
 */
#include "shell/diagnostics/lifecycle_log.h"

#include <cstring>
#include <ctime>

#include "shell/codec/json_write.h"

namespace tarvo {
namespace {

// Indexed by kind; null where a kind has no name.
constexpr const char* kKindNames[] = {
    "created",          "configured",         "activated",         "deactivated",
    "reset",            "destroyed",          "editorOpened",      "editorClosed",
    "editorError",      "stateSaved",         "stateRestored",     "presetLoaded",
    "presetSaved",      "latencyChanged",     "tailChanged",       "tempoChanged",
    "timeSignatureChanged", "sampleRateChanged", "blockSizeChanged", "busLayoutChanged",
    "processModeChanged", "bypassChanged",    "ccMapChanged",      nullptr,
    "stimulus",         "runtimeDiagnostic",
};
constexpr uint32_t kKindCount = sizeof kKindNames / sizeof kKindNames[0];
// Kinds index the table directly, so the placeholder for 23 must stay for 24 and 25 to find their
// names.
static_assert(kKindCount == 26);

// Clearing the whole field first leaves a zero in the last byte, which strncpy never reaches: a
// 24-byte name keeps 23 bytes of text.
void copyCut(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  if (text != nullptr) std::strncpy(field, text, size - 1);
}

// Nanoseconds of the monotonic clock, 0 when it cannot be read.
uint64_t monotonicNs() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  // The seconds are widened before multiplying, so the product is 64-bit: 2 s and 5 ns give
  // 2000000005.
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

const char* diagnosticLifecycleKindName(DiagnosticLifecycleKind kind) {
  return kind < kKindCount ? kKindNames[kind] : nullptr;
}

bool diagnosticLifecycleKindFromName(const char* name, DiagnosticLifecycleKind& kind) {
  if (name == nullptr) return false;
  for (uint32_t i = 0; i < kKindCount; ++i) {
    // The null entry has to be skipped before strcmp, which cannot take a null pointer. `kind` is
    // written only on a match.
    if (kKindNames[i] != nullptr && std::strcmp(kKindNames[i], name) == 0) {
      kind = static_cast<DiagnosticLifecycleKind>(i);
      return true;
    }
  }
  return false;
}

// Claims and resets the next detail slot. The null returned when six are held makes each add
// function skip its value.
DiagnosticLifecycleDetail* DiagnosticLifecycleEvent::nextDetail(const char* name, DiagnosticDetailType type) {
  if (detailCount >= kMaxDetails) return nullptr;
  DiagnosticLifecycleDetail& detail = details[detailCount++];
  detail = DiagnosticLifecycleDetail{};
  copyCut(detail.name, sizeof detail.name, name);
  detail.type = type;
  return &detail;
}

void DiagnosticLifecycleEvent::addNumber(const char* name, double value) {
  if (DiagnosticLifecycleDetail* d = nextDetail(name, DetailNumber)) d->number = value;
}

void DiagnosticLifecycleEvent::addString(const char* name, const char* text) {
  if (DiagnosticLifecycleDetail* d = nextDetail(name, DetailString)) copyCut(d->string, sizeof d->string, text);
}

void DiagnosticLifecycleEvent::addBool(const char* name, bool flag) {
  if (DiagnosticLifecycleDetail* d = nextDetail(name, DetailBool)) d->boolean = flag ? 1 : 0;
}

void DiagnosticLifecycleEvent::addNull(const char* name) { nextDetail(name, DetailNull); }

DiagnosticLifecycleLog::DiagnosticLifecycleLog() : startNs_(monotonicNs()) {}

double DiagnosticLifecycleLog::nowMs() const {
  const uint64_t now = monotonicNs();
  // The subtraction is unsigned, so a clock reading of 0 would otherwise wrap to a huge time.
  if (now <= startNs_) return 0.0;
  return static_cast<double>(now - startNs_) / 1000000.0;
}

DiagnosticLifecycleEvent& DiagnosticLifecycleLog::record(DiagnosticLifecycleKind kind, int64_t atFrame) {
  if (count_ >= kCapacity) {
    // An 8-bit head wraps exactly at the capacity of 256; another capacity would need another wrap
    // here.
    head_ = static_cast<uint8_t>(head_ + 1);  // wraps at 256
    // With head 0 and 256 held, head becomes 1 and count 255, so the new event lands in slot (1 +
    // 255) % 256 = 0, where the oldest was.
    count_ = kCapacity - 1;
    dropped_ += 1;
  }
  DiagnosticLifecycleEvent& event = events_[(head_ + count_) % kCapacity];
  event = DiagnosticLifecycleEvent{};
  // Counts on through drops, so the first event gets 1, and after one drop the oldest held has 2.
  sequence_ += 1;
  event.seq = sequence_;
  event.time = nowMs();
  event.atFrame = atFrame;
  event.kind = kind;
  count_ += 1;
  return event;
}

const DiagnosticLifecycleEvent& DiagnosticLifecycleLog::at(uint32_t index) const {
  // In an empty log this gives slot 0, which still holds a default event, since head moves only
  // once the ring is full.
  if (index >= count_) index = 0;
  return events_[(head_ + index) % kCapacity];
}

void writeDiagnosticLifecycleEventJson(std::string& out, const DiagnosticLifecycleEvent& event) {
  out += "{\"seq\":";
  out += std::to_string(event.seq);
  out += ",\"timeMs\":";
  jsonAppendNumber(out, event.time);
  if (event.atFrame >= 0) {
    out += ",\"atFrame\":";
    out += std::to_string(event.atFrame);
  }
  out += ",\"kind\":";
  const char* name = diagnosticLifecycleKindName(event.kind);
  jsonAppendQuoted(out, name != nullptr ? name : "runtimeDiagnostic");
  // detailCount is a public field, so it is bounded here before it indexes the array.
  const uint32_t details = event.detailCount < DiagnosticLifecycleEvent::kMaxDetails
                               ? event.detailCount
                               : DiagnosticLifecycleEvent::kMaxDetails;
  if (details > 0) {
    out += ",\"detail\":{";
    for (uint32_t i = 0; i < details; ++i) {
      const DiagnosticLifecycleDetail& d = event.details[i];
      if (i > 0) out += ',';
      jsonAppendQuoted(out, std::string_view(d.name, strnlen(d.name, sizeof d.name)));
      out += ':';
      switch (d.type) {
        case DetailNumber: jsonAppendNumber(out, d.number); break;
        case DetailString: jsonAppendQuoted(out, std::string_view(d.string, strnlen(d.string, sizeof d.string))); break;
        case DetailBool: out += d.boolean != 0 ? "true" : "false"; break;
        // Covers DetailNull and any type value outside the enum, so the object stays valid JSON.
        default: out += "null"; break;
      }
    }
    out += '}';
  }
  out += '}';
}

namespace {

// Shared envelope for both writers. `eventAt` maps 0 to count - 1 to an event by reference, which
// avoids copying the large records.
template <class EventAt>
void appendLifecycleMessage(std::string& out, uint32_t count, uint32_t dropped, EventAt eventAt) {
  out += "{\"type\":\"tarvo.lifecycle\",\"events\":[";
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    writeDiagnosticLifecycleEventJson(out, eventAt(i));
  }
  out += ']';
  if (dropped != 0) {
    out += ",\"dropped\":";
    out += std::to_string(dropped);
  }
  out += '}';
}

}  // namespace

bool writeDiagnosticLifecycleJson(std::string& out, const DiagnosticLifecycleEvent* events, uint32_t count,
                                  uint32_t dropped) {
  if (events == nullptr || count == 0) return false;
  if (count > DiagnosticLifecycleLog::kCapacity) count = DiagnosticLifecycleLog::kCapacity;
  appendLifecycleMessage(out, count, dropped, [events](uint32_t i) -> const DiagnosticLifecycleEvent& {
    return events[i];
  });
  return true;
}

bool writeDiagnosticLifecycleReplayJson(std::string& out, const DiagnosticLifecycleLog& log) {
  if (log.count() == 0) return false;
  appendLifecycleMessage(out, log.count(), log.dropped(),
                         [&log](uint32_t i) -> const DiagnosticLifecycleEvent& { return log.at(i); });
  return true;
}

}  // namespace tarvo
