/*
 * Checks how runtime failures are recorded and carried off the audio thread. Failures go into a
 * bounded ring of full records, either directly, through the bank helpers, or as bare codes posted
 * to a RealtimeDiagnosticRing and later drained into it with their texts. The record ring keeps
 * its first 32 entries and counts the rest, while the realtime ring is emptied by each drain and
 * can be used again. The last tests cover the trace file and the panic sink, which change state of
 * the whole process and so run in child processes.
 */
#include "shell/diagnostics/runtime_diagnostics.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using tarvo::appendRuntimeDiagnostic;

// Gives each case its own ring on the heap, so sequence numbers and counts start over.
std::unique_ptr<tarvo_runtime_diagnostic_ring> freshRing() {
  return std::make_unique<tarvo_runtime_diagnostic_ring>();
}

TEST(RuntimeDiagnosticRing, StartsEmptyAtVersionOneAndSequenceOne) {
  auto ring = freshRing();
  EXPECT_EQ(ring->version, 1u);
  EXPECT_EQ(ring->nextSequence, 1u);
  EXPECT_EQ(ring->overflowCount, 0u);
  EXPECT_EQ(ring->firstErrorSequence, 0u);
  EXPECT_EQ(ring->count, 0u);
}

// A full ring refuses new entries instead of replacing old ones, so the first failures stay
// readable. A refused entry still uses up a sequence number: 33 appends leave nextSequence at 34,
// with sequences 1 to 32 stored.
TEST(RuntimeDiagnosticRing, KeepsTheFirst32AndCountsTheRestAsOverflow) {
  auto ring = freshRing();
  for (int i = 0; i < 33; ++i) {
    appendRuntimeDiagnostic(*ring, tarvo::DiagnosticInvalidConfiguration, tarvo::SeverityError,
                            tarvo::PhaseConfigure, "host processing configuration is invalid", nullptr);
  }
  EXPECT_EQ(ring->count, 32u);
  EXPECT_EQ(ring->overflowCount, 1u);
  EXPECT_EQ(ring->nextSequence, 34u);
  EXPECT_EQ(ring->firstErrorSequence, 1u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(ring->entries[i].sequence, i + 1);
  const tarvo_runtime_diagnostic& e = ring->entries[31];
  EXPECT_EQ(e.code, 14u);
  EXPECT_EQ(e.severity, 2);
  EXPECT_EQ(e.phase, 5);
  EXPECT_EQ(e.reserved, 0);
  EXPECT_STREQ(e.message, "host processing configuration is invalid");
  EXPECT_STREQ(e.detail, "");
}

// Warnings and infos do not count as errors. Sequences 1 and 2 leave the field at 0, which means
// none yet; the fatal entry at 3 sets it, and the error at 4 must not move it.
TEST(RuntimeDiagnosticRing, FirstErrorIsTheFirstEntryAboveWarning) {
  auto ring = freshRing();
  appendRuntimeDiagnostic(*ring, 25, tarvo::SeverityWarning, tarvo::PhaseProcess, "w", "");
  appendRuntimeDiagnostic(*ring, 26, tarvo::SeverityInfo, tarvo::PhaseProcess, "i", "");
  EXPECT_EQ(ring->firstErrorSequence, 0u);
  appendRuntimeDiagnostic(*ring, 1, tarvo::SeverityFatal, tarvo::PhaseConfigure, "f", "");
  appendRuntimeDiagnostic(*ring, 4, tarvo::SeverityError, tarvo::PhaseProcess, "e", "");
  EXPECT_EQ(ring->firstErrorSequence, 3u);
}

// The message keeps 191 characters and the detail 127, each followed by a terminator.
TEST(RuntimeDiagnosticRing, TextsAreCutToTheirFieldsAndNullCountsAsEmpty) {
  auto ring = freshRing();
  const std::string longMessage(300, 'm');
  const std::string longDetail(200, 'd');
  appendRuntimeDiagnostic(*ring, 4, 2, 7, longMessage.c_str(), longDetail.c_str());
  appendRuntimeDiagnostic(*ring, 4, 2, 7, nullptr, nullptr);
  EXPECT_EQ(std::string(ring->entries[0].message), std::string(191, 'm'));
  EXPECT_EQ(std::string(ring->entries[0].detail), std::string(127, 'd'));
  EXPECT_STREQ(ring->entries[1].message, "");
  EXPECT_STREQ(ring->entries[1].detail, "");
}

// Values without a name have a fallback that differs by table: runtime.unknown for codes, error
// for severities and process for phases. The rows one past the last constant catch a value added
// without a name, or a table read beyond its end.
TEST(DiagnosticNames, EachCodeSeverityAndPhaseHasItsName) {
  struct Row {
    uint32_t value;
    const char* name;
  };
  const Row codes[] = {
      {0, "runtime.unknown"},
      {tarvo::DiagnosticKernelCreateFailed, "runtime.kernel-create-failed"},
      {tarvo::DiagnosticRateAdapterInitFailed, "runtime.rate-adapter-init-failed"},
      {tarvo::DiagnosticUnsupportedProcessingConfiguration, "runtime.unsupported-processing-configuration"},
      {tarvo::DiagnosticProcessFailed, "runtime.process-failed"},
      {tarvo::DiagnosticSuspiciousSilence, "runtime.suspicious-silence"},
      {tarvo::DiagnosticPresetBankMismatch, "preset.bank-mismatch"},
      {tarvo::DiagnosticPresetProcessorApplyFailed, "preset.processor-apply-failed"},
      {tarvo::DiagnosticStateDecodeFailed, "state.decode-failed"},
      {tarvo::DiagnosticStateRestoreFailed, "state.restore-failed"},
      {tarvo::DiagnosticEditorBundleIdentityMismatch, "editor.bundle-identity-mismatch"},
      {tarvo::DiagnosticEditorBridgeTimeout, "editor.bridge-timeout"},
      {tarvo::DiagnosticInstallArtifactStale, "install.artifact-stale"},
      {tarvo::DiagnosticInstallDuplicateScanCandidate, "install.duplicate-scan-candidate"},
      {tarvo::DiagnosticInvalidConfiguration, "runtime.invalid-configuration"},
      {tarvo::DiagnosticEngineUnavailable, "runtime.engine-unavailable"},
      {tarvo::DiagnosticBuildDependencyMissing, "build.dependency-missing"},
      {tarvo::DiagnosticBuildArtifactMissing, "build.artifact-missing"},
      {tarvo::DiagnosticHostValidatorMissing, "host.validator-missing"},
      {tarvo::DiagnosticRealtimeViolation, "runtime.realtime-violation"},
      {tarvo::DiagnosticNonfiniteAudio, "runtime.nonfinite-audio"},
      {tarvo::DiagnosticCallbackMissing, "runtime.callback-missing"},
      {tarvo::DiagnosticEventRejected, "runtime.event-rejected"},
      {tarvo::DiagnosticHostConnectionFailed, "runtime.host-connection-failed"},
      {tarvo::DiagnosticClosed, "runtime.closed"},
      {tarvo::DiagnosticDiagnosticsOverflow, "runtime.diagnostics-overflow"},
      {tarvo::DiagnosticUnknown, "runtime.unknown"},
      {tarvo::DiagnosticBankMissing, "bank.missing"},
      {tarvo::DiagnosticBankHashMismatch, "bank.hash-mismatch"},
      {tarvo::DiagnosticBankHashMismatch + 1, "runtime.unknown"},
      {0xFFFFFFFFu, "runtime.unknown"},
  };
  for (const Row& row : codes) EXPECT_STREQ(tarvo::diagnosticCodeName(row.value), row.name) << row.value;

  const Row severities[] = {
      {tarvo::SeverityInfo, "info"},   {tarvo::SeverityWarning, "warning"}, {tarvo::SeverityError, "error"},
      {tarvo::SeverityFatal, "fatal"}, {tarvo::SeverityFatal + 1, "error"}, {255, "error"},
  };
  for (const Row& row : severities) EXPECT_STREQ(tarvo::diagnosticSeverityName(row.value), row.name) << row.value;

  const Row phases[] = {
      {tarvo::PhaseBuild, "build"},         {tarvo::PhasePackage, "package"},   {tarvo::PhaseInstall, "install"},
      {tarvo::PhaseScan, "scan"},           {tarvo::PhaseLoad, "load"},         {tarvo::PhaseConfigure, "configure"},
      {tarvo::PhaseActivate, "activate"},   {tarvo::PhaseProcess, "process"},   {tarvo::PhasePreset, "preset"},
      {tarvo::PhaseState, "state"},         {tarvo::PhaseEditor, "editor"},     {tarvo::PhaseShutdown, "shutdown"},
      {tarvo::PhaseShutdown + 1, "process"}, {255, "process"},
  };
  for (const Row& row : phases) EXPECT_STREQ(tarvo::diagnosticPhaseName(row.value), row.name) << row.value;
}

// Only outcomes 2 and 3 are failures, recorded as codes 27 and 28. The others add no entry and use
// no sequence number, so the first real failure still gets sequence 1.
TEST(BankDiagnostics, RecallFailuresForMissingAndMismatchedBanksOnly) {
  auto ring = freshRing();
  tarvo::recordBankRecallFailure(*ring, 0, "x");
  tarvo::recordBankRecallFailure(*ring, 1, "x");
  tarvo::recordBankRecallFailure(*ring, 4, "x");
  EXPECT_EQ(ring->count, 0u);
  EXPECT_EQ(ring->nextSequence, 1u);

  tarvo::recordBankRecallFailure(*ring, 2, "factory-keys");
  // A null bank id is written as an empty string, which keeps the detail valid JSON.
  tarvo::recordBankRecallFailure(*ring, 3, nullptr);
  ASSERT_EQ(ring->count, 2u);
  const tarvo_runtime_diagnostic& missing = ring->entries[0];
  EXPECT_EQ(missing.code, 27u);
  EXPECT_EQ(missing.severity, 2);
  EXPECT_EQ(missing.phase, 9);
  EXPECT_STREQ(missing.message,
               "state recall named a bank this build does not contain; parameters kept, output silent, no bank "
               "substituted");
  EXPECT_STREQ(missing.detail, "{\"bank\":\"factory-keys\",\"banks\":0}");
  const tarvo_runtime_diagnostic& mismatch = ring->entries[1];
  EXPECT_EQ(mismatch.code, 28u);
  EXPECT_STREQ(mismatch.message,
               "state recall named a bank whose manifest hash differs from the one compiled in; parameters kept, "
               "output silent");
  EXPECT_STREQ(mismatch.detail, "{\"bank\":\"\",\"banks\":0}");
}

// The reason text picks the code: bank-hash-mismatch gives 28, while bank-too-large and
// bank-malformed give 27. Both "ok" and a null reason mean that there is nothing to record.
TEST(BankDiagnostics, RuntimeBankRefusals) {
  auto ring = freshRing();
  tarvo::recordRuntimeBankFailure(*ring, "ok", "m", "s");
  tarvo::recordRuntimeBankFailure(*ring, nullptr, "m", "s");
  EXPECT_EQ(ring->count, 0u);

  tarvo::recordRuntimeBankFailure(*ring, "bank-too-large", "the engine refused the staged bank (arena capacity)",
                                  "user-folder");
  tarvo::recordRuntimeBankFailure(*ring, "bank-hash-mismatch", nullptr, nullptr);
  // The field limits apply to the assembled text, so the fixed wording and the reason take up part
  // of the 191 and 127 characters.
  tarvo::recordRuntimeBankFailure(*ring, "bank-malformed", std::string(400, 'x').c_str(), std::string(400, 's').c_str());
  ASSERT_EQ(ring->count, 3u);
  const tarvo_runtime_diagnostic& tooLarge = ring->entries[0];
  EXPECT_EQ(tooLarge.code, 27u);
  EXPECT_EQ(tooLarge.severity, 2);
  EXPECT_EQ(tooLarge.phase, 4);
  EXPECT_STREQ(tooLarge.message,
               "runtime bank load refused (bank-too-large): the engine refused the staged bank (arena capacity)");
  EXPECT_STREQ(tooLarge.detail, "{\"reason\":\"bank-too-large\",\"source\":\"user-folder\"}");
  EXPECT_EQ(ring->entries[1].code, 28u);
  EXPECT_STREQ(ring->entries[1].message, "runtime bank load refused (bank-hash-mismatch): ");
  EXPECT_STREQ(ring->entries[1].detail, "{\"reason\":\"bank-hash-mismatch\",\"source\":\"\"}");
  EXPECT_EQ(ring->entries[2].code, 27u);
  EXPECT_EQ(std::strlen(ring->entries[2].message), 191u);
  EXPECT_EQ(std::strlen(ring->entries[2].detail), 127u);
}

// Posting passes just three numbers; the texts are chosen during the drain. Codes 4 and 2 have
// messages of their own, while 22 and 20 share a general one, and the detail names the audio
// callback.
TEST(RealtimeRing, DrainMovesPostedCodesWithTheirMessages) {
  auto ring = freshRing();
  auto rt = std::make_unique<tarvo::RealtimeDiagnosticRing>();
  rt->drainInto(*ring);
  EXPECT_EQ(ring->count, 0u);

  rt->post(tarvo::DiagnosticProcessFailed, tarvo::SeverityFatal, tarvo::PhaseProcess);
  rt->post(tarvo::DiagnosticRateAdapterInitFailed, tarvo::SeverityError, tarvo::PhaseProcess);
  rt->post(tarvo::DiagnosticEventRejected, tarvo::SeverityError, tarvo::PhaseProcess);
  rt->post(tarvo::DiagnosticNonfiniteAudio, tarvo::SeverityWarning, tarvo::PhaseProcess);
  rt->drainInto(*ring);
  ASSERT_EQ(ring->count, 4u);
  const struct {
    uint32_t code;
    uint8_t severity;
    const char* message;
  } expected[] = {
      {4, 3, "audio process callback failed; output was cleared"},
      {2, 2, "sample-rate adapter failed; output was cleared"},
      {22, 2, "runtime diagnostic observed on the audio callback"},
      {20, 1, "runtime diagnostic observed on the audio callback"},
  };
  for (uint32_t i = 0; i < 4; ++i) {
    // Sequence numbers come from the receiving ring, in the order the codes were posted.
    EXPECT_EQ(ring->entries[i].sequence, i + 1);
    EXPECT_EQ(ring->entries[i].code, expected[i].code);
    EXPECT_EQ(ring->entries[i].severity, expected[i].severity);
    EXPECT_EQ(ring->entries[i].phase, 7);
    EXPECT_STREQ(ring->entries[i].message, expected[i].message);
    EXPECT_STREQ(ring->entries[i].detail, "audio callback");
  }
  EXPECT_EQ(ring->firstErrorSequence, 1u);

  // A second drain finds nothing, since the first one took the codes out.
  rt->drainInto(*ring);
  EXPECT_EQ(ring->count, 4u);
}

TEST(RealtimeRing, DroppedCodesAreReportedAsOneOverflowWarning) {
  auto rt = std::make_unique<tarvo::RealtimeDiagnosticRing>();
  // Start away from index 0 so that the indexes wrap around the slots.
  for (int i = 0; i < 20; ++i) rt->post(4, 2, 7);
  auto scratch = freshRing();
  rt->drainInto(*scratch);

  // 40 codes between two drains: 32 are moved; the warning for the other 8
  // comes 33rd, so a fresh runtime ring only counts it as overflow.
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(rt->post(100 + i, 2, 7), i < 32);
  auto ring = freshRing();
  rt->drainInto(*ring);
  ASSERT_EQ(ring->count, 32u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(ring->entries[i].code, 100 + i);
  EXPECT_EQ(ring->overflowCount, 1u);
  // The 32 codes and the one warning make 33 appends, hence 34, even though the warning itself
  // found no room.
  EXPECT_EQ(ring->nextSequence, 34u);

  // The drop count was taken by each drain; nothing is reported twice.
  auto after = freshRing();
  // A single code after the overflow must arrive alone. A drop count that was read but not reset
  // would add a second warning here.
  rt->post(22, 2, 7);
  rt->drainInto(*after);
  ASSERT_EQ(after->count, 1u);
  EXPECT_EQ(after->entries[0].code, 22u);
}

// One thread posts 100000 codes while this one drains them. Severity and phase are both derived
// from the index, so the consumer can tell whether the three values of an entry belong to the same
// post, and a missing, repeated or reordered code breaks the expected count.
TEST(RealtimeRing, ConcurrentProducerAndConsumerSeeEveryCodeInOrder) {
  auto ring = std::make_unique<tarvo::RealtimeDiagnosticRing>();
  constexpr uint32_t kCodes = 100000;
  // Starting at 1000 keeps the test codes clear of the real ones, so the overflow warnings can be
  // told apart and skipped.
  constexpr uint32_t kFirst = 1000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // Retries a full ring so that every code gets through; each refused
    // attempt counts as dropped and comes back as an overflow warning.
    for (uint32_t i = 0; i < kCodes; ++i) {
      while (!ring->post(kFirst + i, static_cast<uint8_t>(i & 3), static_cast<uint8_t>(i % 12))) {
        std::this_thread::yield();
      }
    }
    // Stored after the last successful post. The release order pairs with the acquire load in the
    // loop, so a consumer that sees true can also see the codes posted before it.
    done.store(true, std::memory_order_release);
  });

  uint32_t next = 0;
  bool intact = true;
  for (;;) {
    // The flag must be read before the drain. If it were read afterwards, codes posted between an
    // empty drain and the load would be left behind when the loop ends.
    const bool finished = done.load(std::memory_order_acquire);
    // A new batch is needed for each round, because a ring of this type never frees its 32
    // entries. Up to 32 codes fit, and an overflow warning that comes after them is merely
    // counted.
    auto batch = std::make_unique<tarvo_runtime_diagnostic_ring>();
    ring->drainInto(*batch);
    for (uint32_t i = 0; i < batch->count; ++i) {
      const tarvo_runtime_diagnostic& e = batch->entries[i];
      if (e.code == tarvo::DiagnosticDiagnosticsOverflow) continue;
      // For index 5 the expected entry is code 1005, severity 1 and phase 5. A mismatch is noted
      // and the loop goes on, so the producer is not left waiting on a full ring.
      if (e.code != kFirst + next || e.severity != (next & 3) || e.phase != next % 12) intact = false;
      ++next;
    }
    if (finished && batch->count == 0) break;
  }
  producer.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(next, kCodes);
}

// The trace file is opened once per process, so each case runs in a child.
class TraceFile : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/velmoranth-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/trace.txt";
  }
  void TearDown() override {
    // The file goes first, since rmdir removes only an empty directory. When a case created no
    // file, this call simply fails and its result is ignored.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Asks for existence alone, whatever the permissions or contents.
  bool exists() const { return access(path_.c_str(), F_OK) == 0; }

  std::string dir_;
  std::string path_;
};

// An empty variable is treated like an unset one. In both cases the open call and the later lookup
// must return null.
TEST_F(TraceFile, UnsetOrEmptyVariableMeansNoTraceAndNoFile) {
  // The variable is changed inside the child, so the parent's environment stays as it was for the
  // other cases.
  EXPECT_EXIT(
      {
        unsetenv("TARVO_KERNEL_TRACE");
        const bool none = tarvo::kernelTraceOpen() == nullptr && tarvo::kernelTraceFile() == nullptr;
        std::exit(none ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("TARVO_KERNEL_TRACE", "", 1);
        const bool none = tarvo::kernelTraceOpen() == nullptr && tarvo::kernelTraceFile() == nullptr;
        std::exit(none ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(exists());
}

// The child's exit code tells which step failed: 2 if a lookup opened the file, 3 if the open
// failed or the lookup disagrees with it, 4 if a second open followed the changed variable, and 5
// if another thread sees a different handle.
TEST_F(TraceFile, OpensOnceForAppendingAfterWhatTheFileHolds) {
  {
    // The inner block ends the stream's life, so the seed line is on disk before the child opens
    // the same file.
    std::ofstream seed(path_);
    seed << "earlier line\n";
  }
  EXPECT_EXIT(
      {
        setenv("TARVO_KERNEL_TRACE", path_.c_str(), 1);
        if (tarvo::kernelTraceFile() != nullptr) std::exit(2);  // nothing opens lazily
        std::FILE* f = tarvo::kernelTraceOpen();
        if (f == nullptr || tarvo::kernelTraceFile() != f) std::exit(3);
        setenv("TARVO_KERNEL_TRACE", "/nonexistent/elsewhere", 1);
        if (tarvo::kernelTraceOpen() != f) std::exit(4);  // read once per process
        std::thread reader([f] {
          if (tarvo::kernelTraceFile() != f) std::exit(5);
        });
        reader.join();
        std::fputs("S line\n", f);
        std::fflush(f);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The child has exited by now, so its line is complete and must stand behind the seed line,
  // which shows that the file was not truncated.
  EXPECT_EQ(contents(), "earlier line\nS line\n");
}

// The record goes to stderr behind a fixed prefix and is followed by a newline, with its control
// bytes neither escaped nor removed. The anchors make the pattern cover the whole output, so the
// last argument, 0x1234, must not show up in it.
TEST(PanicSink, PrintsTheRecordBytesAsTheyAreAndMarksTheProcessTrapped) {
  // The kernel library aborts after the sink returns; the stand-in does too.
  static const char record[] = "\x01vandric: out of memory\n\x1fVD4017\x1fvdpr_tarvo_velmoranth_8d631edec9d2_create";
  // The flag belongs to the process. The sink runs in the children, so the parent must read false
  // here and again at the end.
  EXPECT_FALSE(tarvo::kernelTrapped());
  EXPECT_EXIT(
      {
        tarvo::panicSink(nullptr, reinterpret_cast<const uint8_t*>(record), sizeof record - 1, 0x1234);
        std::_Exit(tarvo::kernelTrapped() ? 42 : 1);
      },
      ::testing::ExitedWithCode(42),
      "^tarvo-plugin-shell: vandric trap: \x01vandric: out of memory\n\x1fVD4017\x1f"
      "vdpr_tarvo_velmoranth_8d631edec9d2_create\n$");
  // Even when the process aborts right after the sink returns, the text must already have reached
  // stderr, so it may not wait in a buffer.
  EXPECT_EXIT(
      {
        tarvo::panicSink(nullptr, reinterpret_cast<const uint8_t*>(record), sizeof record - 1, 0);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "vandric trap: \x01vandric: out of memory");
  // A null record of length 0 still prints the prefix and newline and still marks the process as
  // trapped, so a trap without a message is not lost.
  EXPECT_EXIT(
      {
        tarvo::panicSink(nullptr, nullptr, 0, 0);
        std::_Exit(tarvo::kernelTrapped() ? 42 : 1);
      },
      ::testing::ExitedWithCode(42), "^tarvo-plugin-shell: vandric trap: \n$");
  EXPECT_FALSE(tarvo::kernelTrapped());
}

}  // namespace
