/*
 * Turns a diagnostic ring into one JSON text by appending to a single string from front to back,
 * so the order of the statements is the order of the keys. The report writer emits lifecycle,
 * status and counters first, then passes each held entry to the entry writer, which also writes
 * the repeated first error. Text from the ring and the two identity strings go through the quoting
 * helper, while fixed keys are appended as they are.
 */
#include "shell/diagnostics/runtime_health.h"

#include <cstring>
#include <string_view>

#include "shell/codec/json_write.h"

namespace tarvo {
namespace {

// A text field of a record read as far as its zero, never past its size.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its last byte with no zero yields all N characters.
  return std::string_view(field, strnlen(field, N));
}

// Both loops over the entries take their bound from here, so a count above the capacity never
// indexes past the array.
uint32_t heldCount(const tarvo_runtime_diagnostic_ring& ring) {
  return ring.count < TARVO_RUNTIME_DIAGNOSTIC_CAPACITY ? ring.count : TARVO_RUNTIME_DIAGNOSTIC_CAPACITY;
}

// An error outranks a warning whatever their order in the ring. Lost entries alone are enough for
// "degraded", since what they said is unknown.
const char* healthStatus(const tarvo_runtime_diagnostic_ring& ring, bool failed) {
  bool error = failed;
  bool warning = ring.overflowCount != 0;
  for (uint32_t i = 0; i < heldCount(ring); ++i) {
    const uint8_t severity = ring.entries[i].severity;
    // Tested with greater-than, so a severity value above the known ones counts as an error too.
    if (severity > SeverityWarning) error = true;
    if (severity == SeverityWarning) warning = true;
  }
  if (error) return "failed";
  return warning ? "degraded" : "healthy";
}

}  // namespace

void appendRuntimeDiagnosticJson(std::string& out, const tarvo_runtime_diagnostic& diagnostic, const char* moduleId,
                                 const char* version, double sampleRate, int32_t maxBlockFrames) {
  out += "{\"format\":\"tarvo-plugin-runtime-diagnostic/v1\",\"schemaVersion\":1,\"sequence\":";
  out += std::to_string(diagnostic.sequence);
  out += ",\"code\":";
  jsonAppendQuoted(out, diagnosticCodeName(diagnostic.code));
  out += ",\"severity\":";
  jsonAppendQuoted(out, diagnosticSeverityName(diagnostic.severity));
  out += ",\"phase\":";
  jsonAppendQuoted(out, diagnosticPhaseName(diagnostic.phase));
  out += ",\"component\":\"shell\",\"message\":";
  jsonAppendQuoted(out, fieldText(diagnostic.message));
  // Warnings and anything milder are recoverable; SeverityError and above are not.
  out += diagnostic.severity < SeverityError ? ",\"recoverable\":true" : ",\"recoverable\":false";
  out += ",\"identity\":{\"moduleId\":";
  jsonAppendQuoted(out, moduleId ? moduleId : "unknown");
  out += ",\"version\":";
  jsonAppendQuoted(out, version ? version : "unknown");
  out += ",\"target\":\"vst3\"},\"configuration\":{\"sampleRate\":";
  jsonAppendNumber(out, sampleRate);
  out += ",\"maxBlockFrames\":";
  out += std::to_string(maxBlockFrames);
  out += "},\"occurrence\":{\"count\":1}";
  const std::string_view detail = fieldText(diagnostic.detail);
  // An empty detail leaves out the whole "context" object rather than writing an empty one.
  if (!detail.empty()) {
    out += ",\"context\":{\"detail\":";
    jsonAppendQuoted(out, detail);
    out += '}';
  }
  out += '}';
}

std::string writeRuntimeHealthJson(const tarvo_runtime_diagnostic_ring& ring, const char* moduleId,
                                   const char* version, double sampleRate, int32_t maxBlockFrames, bool failed) {
  std::string out;
  out += "{\"format\":\"tarvo-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\",\"lifecycle\":";
  out += failed ? "\"failed\"" : "\"configured\"";
  out += ",\"status\":";
  jsonAppendQuoted(out, healthStatus(ring, failed));
  out += ",\"counters\":{\"diagnostics\":";
  // The ring's own count, not the clamped one that bounds the list below.
  out += std::to_string(ring.count);
  out += ",\"diagnostics.dropped\":";
  out += std::to_string(ring.overflowCount);
  out += "},\"diagnostics\":[";
  const uint32_t held = heldCount(ring);
  const tarvo_runtime_diagnostic* firstError = nullptr;
  for (uint32_t i = 0; i < held; ++i) {
    const tarvo_runtime_diagnostic& entry = ring.entries[i];
    if (i != 0) out += ',';
    appendRuntimeDiagnosticJson(out, entry, moduleId, version, sampleRate, maxBlockFrames);
    // Sequence 0 stands for no first error. The null test keeps the earliest match, and when the
    // entry is no longer held the pointer stays null and the "firstError" key is left out.
    if (ring.firstErrorSequence != 0 && firstError == nullptr && entry.sequence == ring.firstErrorSequence) {
      firstError = &entry;
    }
  }
  out += ']';
  if (firstError != nullptr) {
    out += ",\"firstError\":";
    appendRuntimeDiagnosticJson(out, *firstError, moduleId, version, sampleRate, maxBlockFrames);
  }
  out += '}';
  return out;
}

}  // namespace tarvo
