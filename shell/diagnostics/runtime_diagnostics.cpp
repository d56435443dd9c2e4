// Real-time code: RealtimeDiagnosticRing::post runs on the audio thread and
// may not allocate, lock or block (see the header for the memory orders).
// Everything else here runs on the main thread, except kernelTraceFile()
// and kernelTrapped(), which only load an atomic, and panicSink(), which
// runs on whatever thread raised the trap just before the process ends.
#include "shell/diagnostics/runtime_diagnostics.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarvo {
namespace {

// Indexed by code. Slot 0 only fills the gap before code 1, and code 26 has the same text as a
// real entry.
constexpr const char* kCodeNames[] = {
    "runtime.unknown",  // 0: not a code
    "runtime.kernel-create-failed",
    "runtime.rate-adapter-init-failed",
    "runtime.unsupported-processing-configuration",
    "runtime.process-failed",
    "runtime.suspicious-silence",
    "preset.bank-mismatch",
    "preset.processor-apply-failed",
    "state.decode-failed",
    "state.restore-failed",
    "editor.bundle-identity-mismatch",
    "editor.bridge-timeout",
    "install.artifact-stale",
    "install.duplicate-scan-candidate",
    "runtime.invalid-configuration",
    "runtime.engine-unavailable",
    "build.dependency-missing",
    "build.artifact-missing",
    "host.validator-missing",
    "runtime.realtime-violation",
    "runtime.nonfinite-audio",
    "runtime.callback-missing",
    "runtime.event-rejected",
    "runtime.host-connection-failed",
    "runtime.closed",
    "runtime.diagnostics-overflow",
    "runtime.unknown",
    "bank.missing",
    "bank.hash-mismatch",
};
static_assert(sizeof kCodeNames / sizeof kCodeNames[0] == 29);

constexpr const char* kSeverityNames[] = {"info", "warning", "error", "fatal"};

constexpr const char* kPhaseNames[] = {"build",     "package", "install", "scan",  "load",   "configure",
                                       "activate",  "process", "preset",  "state", "editor", "shutdown"};

// Copies at most size - 1 bytes of `text` (null counts as empty) and
// zero-fills the rest of the field.
void copyText(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  if (text == nullptr) return;
  std::strncpy(field, text, size - 1);
}

// The audio thread posts only numbers; the text is chosen here during the drain, so post() never
// handles strings.
const char* realtimeMessage(uint32_t code) {
  switch (code) {
    case DiagnosticProcessFailed: return "audio process callback failed; output was cleared";
    case DiagnosticRateAdapterInitFailed: return "sample-rate adapter failed; output was cleared";
    default: return "runtime diagnostic observed on the audio callback";
  }
}

std::once_flag g_traceOnce;
std::atomic<std::FILE*> g_traceFile{nullptr};
// Goes from 0 to 1 and is never set back.
std::atomic<uint8_t> g_trapped{0};

}  // namespace

const char* diagnosticCodeName(uint32_t code) {
  // The bounds match the 29-entry table: 28 is its last index.
  if (code < 1 || code > 28) return "runtime.unknown";
  return kCodeNames[code];
}

const char* diagnosticSeverityName(uint32_t severity) {
  return severity <= SeverityFatal ? kSeverityNames[severity] : "error";
}

const char* diagnosticPhaseName(uint32_t phase) {
  return phase <= PhaseShutdown ? kPhaseNames[phase] : "process";
}

void appendRuntimeDiagnostic(tarvo_runtime_diagnostic_ring& ring, uint32_t code, uint8_t severity,
                             uint8_t phase, const char* message, const char* detail) {
  // Taken before the capacity check, so lost diagnostics leave their mark in the numbering: after
  // 32 stored and 3 lost, the next sequence is 36.
  const uint32_t sequence = ring.nextSequence;
  ring.nextSequence += 1;
  // A full ring keeps its oldest entries and returns here, so a diagnostic that was not stored
  // cannot become firstErrorSequence either.
  if (ring.count >= TARVO_RUNTIME_DIAGNOSTIC_CAPACITY) {
    ring.overflowCount += 1;
    return;
  }
  tarvo_runtime_diagnostic& entry = ring.entries[ring.count];
  entry.sequence = sequence;
  entry.code = code;
  entry.severity = severity;
  entry.phase = phase;
  entry.reserved = 0;
  copyText(entry.message, sizeof entry.message, message);
  copyText(entry.detail, sizeof entry.detail, detail);
  ring.count += 1;
  // 0 can stand for "none" because sequences start at 1. Only the first stored error or fatal
  // entry sets it; later ones leave it alone.
  if (severity > SeverityWarning && ring.firstErrorSequence == 0) ring.firstErrorSequence = sequence;
}

void recordBankRecallFailure(tarvo_runtime_diagnostic_ring& ring, int outcome, const char* bankId) {
  const char* message = nullptr;
  uint32_t code = 0;
  if (outcome == 2) {
    code = DiagnosticBankMissing;
    message =
        "state recall named a bank this build does not contain; parameters kept, output silent, no bank "
        "substituted";
  } else if (outcome == 3) {
    code = DiagnosticBankHashMismatch;
    message =
        "state recall named a bank whose manifest hash differs from the one compiled in; parameters kept, "
        "output silent";
  } else {
    return;
  }
  // The id is written as it is, like the other detail texts: the detail is
  // a diagnostic text (written quoted by the report), never parsed back.
  char detail[TARVO_RUNTIME_DIAGNOSTIC_DETAIL_BYTES];
  // snprintf cuts a long id to the field and still ends it with a zero.
  std::snprintf(detail, sizeof detail, "{\"bank\":\"%s\",\"banks\":%u}", bankId ? bankId : "", 0u);
  appendRuntimeDiagnostic(ring, code, SeverityError, PhaseState, message, detail);
}

void recordRuntimeBankFailure(tarvo_runtime_diagnostic_ring& ring, const char* outcomeName,
                              const char* message, const char* source) {
  // This check must come first, because the name is compared and printed below without another
  // null test.
  if (outcomeName == nullptr || std::strcmp(outcomeName, "ok") == 0) return;
  const uint32_t code =
      std::strcmp(outcomeName, "bank-hash-mismatch") == 0 ? DiagnosticBankHashMismatch : DiagnosticBankMissing;
  char text[TARVO_RUNTIME_DIAGNOSTIC_MESSAGE_BYTES];
  // The outcome name goes into the text as well as the detail, since several outcomes share the
  // code for a missing bank.
  std::snprintf(text, sizeof text, "runtime bank load refused (%s): %s", outcomeName, message ? message : "");
  char detail[TARVO_RUNTIME_DIAGNOSTIC_DETAIL_BYTES];
  std::snprintf(detail, sizeof detail, "{\"reason\":\"%s\",\"source\":\"%s\"}", outcomeName, source ? source : "");
  appendRuntimeDiagnostic(ring, code, SeverityError, PhaseLoad, text, detail);
}

bool RealtimeDiagnosticRing::post(uint32_t code, uint8_t severity, uint8_t phase) noexcept {
  const uint32_t w = writeIndex_.load(std::memory_order_relaxed);  // only this thread writes it
  const uint32_t r = readIndex_.load(std::memory_order_acquire);
  // Unsigned subtraction stays right when the indexes wrap: w = 5 and r = 4294967290 give 11 codes
  // waiting. The slot choice also stays continuous, as 32 divides 2^32.
  if (w - r >= kSlots) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  RealtimeDiagnosticSlot& slot = slots_[w % kSlots];
  slot.code = code;
  slot.severity = severity;
  slot.phase = phase;
  slot.reserved = 0;
  // Published last: the release store makes the slot's fields visible to a drain that loads this
  // index with acquire. Storing it earlier would expose a half-written slot.
  writeIndex_.store(w + 1, std::memory_order_release);
  return true;
}

// The drop counter is checked too, because a post that saw a full ring may add its drop just after
// a drain has emptied both, leaving equal indexes and a count to report.
bool RealtimeDiagnosticRing::pending() const noexcept {
  return writeIndex_.load(std::memory_order_acquire) != readIndex_.load(std::memory_order_acquire) ||
         dropped_.load(std::memory_order_acquire) != 0;
}

void RealtimeDiagnosticRing::drainInto(tarvo_runtime_diagnostic_ring& ring) noexcept {
  const uint32_t r = readIndex_.load(std::memory_order_relaxed);  // only this thread writes it
  const uint32_t w = writeIndex_.load(std::memory_order_acquire);
  // Compared with != rather than <, so the loop also works when w has wrapped past zero. Codes
  // posted after w was loaded wait for the next drain.
  for (uint32_t i = r; i != w; ++i) {
    const RealtimeDiagnosticSlot slot = slots_[i % kSlots];
    appendRuntimeDiagnostic(ring, slot.code, slot.severity, slot.phase, realtimeMessage(slot.code),
                            "audio callback");
  }
  // Frees the slots only after all of them have been copied out; an earlier store would let post()
  // overwrite codes still being read.
  readIndex_.store(w, std::memory_order_release);

  // Read and reset in one atomic step, so a drop counted meanwhile is kept for the next drain
  // instead of being lost.
  const uint32_t dropped = dropped_.exchange(0, std::memory_order_relaxed);
  if (dropped != 0) {
    char detail[TARVO_RUNTIME_DIAGNOSTIC_DETAIL_BYTES];
    std::snprintf(detail, sizeof detail, "dropped=%u; source=audio callback", dropped);
    // Comes after the drained codes and takes a place in the same ring; if that is full, it only
    // raises overflowCount.
    appendRuntimeDiagnostic(ring, DiagnosticDiagnosticsOverflow, SeverityWarning, PhaseProcess,
                            "audio diagnostic queue overflowed", detail);
  }
}

std::FILE* kernelTraceOpen() {
  std::call_once(g_traceOnce, [] {
    const char* path = std::getenv("TARVO_KERNEL_TRACE");
    if (path == nullptr || path[0] == '\0') return;
    // A failed fopen stores null, and since call_once does not run again, there is no second try
    // in this process. The release store pairs with the acquire loads of the readers.
    g_traceFile.store(std::fopen(path, "a"), std::memory_order_release);
  });
  return g_traceFile.load(std::memory_order_acquire);
}

// Gives null until kernelTraceOpen() has stored a file, so callers need to test the result.
std::FILE* kernelTraceFile() noexcept { return g_traceFile.load(std::memory_order_acquire); }

void panicSink(void* /*context*/, const uint8_t* record, uint64_t length, uint64_t /*site*/) {
  // Set before any output, so other threads can see the trap while the text is still being
  // written.
  g_trapped.store(1, std::memory_order_release);
  static constexpr char kPrefix[] = "tarvo-plugin-shell: vandric trap: ";
  // Written with fwrite rather than "%.*s" so that the record's bytes reach
  // standard error exactly, whatever its length.
  flockfile(stderr);
  // The stream lock is held from before this write until after the flush, which keeps output from
  // other threads out of the middle of the line. The prefix goes out without its terminating zero.
  std::fwrite(kPrefix, 1, sizeof kPrefix - 1, stderr);
  if (record != nullptr && length != 0) std::fwrite(record, 1, static_cast<size_t>(length), stderr);
  std::fputc('\n', stderr);
  // Flushed before returning, because the process ends soon afterwards and buffered text could be
  // lost.
  std::fflush(stderr);
  funlockfile(stderr);
}

bool kernelTrapped() noexcept { return g_trapped.load(std::memory_order_acquire) != 0; }

}  // namespace tarvo
