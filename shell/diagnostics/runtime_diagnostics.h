// Engine diagnostics: the runtime diagnostic ring, the realtime code ring
// that the audio thread posts into, the code, severity and phase
// vocabularies, the kernel trace file and the panic sink.
//
// Real-time code lives here. RealtimeDiagnosticRing::post runs on the audio
// thread: a few plain stores, one acquire load of readIndex, one release
// store of writeIndex, or one atomic addition to `dropped`; it never
// allocates, locks or blocks. RealtimeDiagnosticRing::drainInto runs on the
// main thread only: acquire load of writeIndex, release store of readIndex,
// atomic exchange of `dropped`. Everything that touches a
// tarvo_runtime_diagnostic_ring runs on the main thread. kernelTraceFile()
// and kernelTrapped() are safe on the audio thread; kernelTraceOpen() opens
// a file and belongs to the main thread (the engine's setup).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr uint32_t TARVO_RUNTIME_DIAGNOSTIC_CAPACITY = 32;
inline constexpr size_t TARVO_RUNTIME_DIAGNOSTIC_MESSAGE_BYTES = 192;
inline constexpr size_t TARVO_RUNTIME_DIAGNOSTIC_DETAIL_BYTES = 128;

// One diagnostic. Texts are zero-terminated, cut to their size minus one.
struct tarvo_runtime_diagnostic {
  uint32_t sequence;  // from 1
  uint32_t code;      // tarvo::DiagnosticCode
  uint8_t severity;   // tarvo::DiagnosticSeverity
  uint8_t phase;      // tarvo::DiagnosticPhase
  uint16_t reserved;  // always 0
  char message[TARVO_RUNTIME_DIAGNOSTIC_MESSAGE_BYTES];
  char detail[TARVO_RUNTIME_DIAGNOSTIC_DETAIL_BYTES];  // empty when none
};
static_assert(sizeof(tarvo_runtime_diagnostic) == 332);
static_assert(offsetof(tarvo_runtime_diagnostic, message) == 12);
static_assert(offsetof(tarvo_runtime_diagnostic, detail) == 204);

// The engine's record of its first 32 diagnostics; later ones only raise
// overflowCount. Never emptied during the engine's life.
struct tarvo_runtime_diagnostic_ring {
  uint32_t version = 1;
  uint32_t nextSequence = 1;        // sequence of the next diagnostic
  uint32_t overflowCount = 0;       // diagnostics lost because the ring was full
  uint32_t firstErrorSequence = 0;  // first diagnostic with severity above 1, 0 none
  uint32_t count = 0;               // 0 to 32
  tarvo_runtime_diagnostic entries[TARVO_RUNTIME_DIAGNOSTIC_CAPACITY] = {};
};

namespace tarvo {

enum DiagnosticCode : uint32_t {
  DiagnosticKernelCreateFailed = 1,
  DiagnosticRateAdapterInitFailed = 2,
  DiagnosticUnsupportedProcessingConfiguration = 3,
  DiagnosticProcessFailed = 4,
  DiagnosticSuspiciousSilence = 5,
  DiagnosticPresetBankMismatch = 6,
  DiagnosticPresetProcessorApplyFailed = 7,
  DiagnosticStateDecodeFailed = 8,
  DiagnosticStateRestoreFailed = 9,
  DiagnosticEditorBundleIdentityMismatch = 10,
  DiagnosticEditorBridgeTimeout = 11,
  DiagnosticInstallArtifactStale = 12,
  DiagnosticInstallDuplicateScanCandidate = 13,
  DiagnosticInvalidConfiguration = 14,
  DiagnosticEngineUnavailable = 15,
  DiagnosticBuildDependencyMissing = 16,
  DiagnosticBuildArtifactMissing = 17,
  DiagnosticHostValidatorMissing = 18,
  DiagnosticRealtimeViolation = 19,
  DiagnosticNonfiniteAudio = 20,
  DiagnosticCallbackMissing = 21,
  DiagnosticEventRejected = 22,
  DiagnosticHostConnectionFailed = 23,
  DiagnosticClosed = 24,
  DiagnosticDiagnosticsOverflow = 25,
  DiagnosticUnknown = 26,
  DiagnosticBankMissing = 27,
  DiagnosticBankHashMismatch = 28,
};

enum DiagnosticSeverity : uint8_t {
  SeverityInfo = 0,
  SeverityWarning = 1,
  SeverityError = 2,
  SeverityFatal = 3,
};

enum DiagnosticPhase : uint8_t {
  PhaseBuild = 0,
  PhasePackage = 1,
  PhaseInstall = 2,
  PhaseScan = 3,
  PhaseLoad = 4,
  PhaseConfigure = 5,
  PhaseActivate = 6,
  PhaseProcess = 7,
  PhasePreset = 8,
  PhaseState = 9,
  PhaseEditor = 10,
  PhaseShutdown = 11,
};

// Dotted name of a code ("runtime.kernel-create-failed"); "runtime.unknown"
// for any code outside 1 to 28.
const char* diagnosticCodeName(uint32_t code);

// "info", "warning", "error", "fatal"; any value above 3 is named "error".
const char* diagnosticSeverityName(uint32_t severity);

// "build" to "shutdown"; any value above 11 is named "process".
const char* diagnosticPhaseName(uint32_t phase);

// Appends one diagnostic (main thread). The sequence number is used up even
// when the ring is full and the diagnostic is only counted as overflow. A
// null message or detail counts as empty; texts are cut to their fields.
void appendRuntimeDiagnostic(tarvo_runtime_diagnostic_ring& ring, uint32_t code, uint8_t severity,
                             uint8_t phase, const char* message, const char* detail);

// State recall named a bank this build cannot give. Outcome 2 (bank not
// contained) records "bank.missing", outcome 3 (manifest hash differs)
// "bank.hash-mismatch"; any other outcome records nothing.
void recordBankRecallFailure(tarvo_runtime_diagnostic_ring& ring, int outcome, const char* bankId);

// A runtime bank load was refused. `outcomeName` is the loader's outcome
// name ("bank-too-large", ...); null or "ok" records nothing,
// "bank-hash-mismatch" records "bank.hash-mismatch", every other outcome
// "bank.missing".
void recordRuntimeBankFailure(tarvo_runtime_diagnostic_ring& ring, const char* outcomeName,
                              const char* message, const char* source);

// One posted code of the realtime ring.
struct RealtimeDiagnosticSlot {
  uint32_t code = DiagnosticUnknown;
  uint8_t severity = SeverityError;
  uint8_t phase = PhaseProcess;
  uint16_t reserved = 0;
};
static_assert(sizeof(RealtimeDiagnosticSlot) == 8);

// Single-producer (audio thread), single-consumer (main thread) ring of 32
// diagnostic codes. Indexes run freely and select slot index mod 32; the
// ring is full when writeIndex - readIndex is 32.
class RealtimeDiagnosticRing {
public:
  static constexpr uint32_t kSlots = 32;

  // Audio thread. Publishes one code and returns true, or counts it as
  // dropped and returns false when the ring is full.
  bool post(uint32_t code, uint8_t severity, uint8_t phase) noexcept;

  // Main thread. Moves every posted code into `ring` with the message its
  // code calls for and the detail "audio callback", then reports dropped
  // codes as one "runtime.diagnostics-overflow" warning.
  void drainInto(tarvo_runtime_diagnostic_ring& ring) noexcept;

  // Main thread. True when codes were posted since the last drain or some
  // were dropped (indexes and counter read with acquire ordering).
  bool pending() const noexcept;

private:
  RealtimeDiagnosticSlot slots_[kSlots];
  std::atomic<uint32_t> writeIndex_{0};  // advanced only by the audio thread
  std::atomic<uint32_t> readIndex_{0};   // advanced only by the main thread
  std::atomic<uint32_t> dropped_{0};     // codes that did not fit
};

// The kernel trace file named by TARVO_KERNEL_TRACE. The first call in the
// process reads the variable (thread-safe, once) and, when it is set and
// not empty, opens the file for appending; the file stays open until the
// process ends. Returns the file, or null when there is no trace. Main
// thread: the engine calls it from setup so that the audio thread never
// opens a file.
std::FILE* kernelTraceOpen();

// The trace file if kernelTraceOpen() has opened one, else null. Never
// opens anything; safe on the audio thread.
std::FILE* kernelTraceFile() noexcept;

// The kernel library's panic sink (the shape of its sink type). Marks the
// process as trapped and writes "tarvo-plugin-shell: vandric trap: " + the
// record's bytes as they are + a line feed to standard error, then
// returns; the library ends the process. `record` holds `length` bytes
// (0x01, message, 0x1F, code, 0x1F, entry symbol ...), valid during the
// call only.
void panicSink(void* context, const uint8_t* record, uint64_t length, uint64_t site);

// True once the panic sink has run in this process.
bool kernelTrapped() noexcept;

}  // namespace tarvo
