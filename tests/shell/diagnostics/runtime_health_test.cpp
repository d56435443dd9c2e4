/*
 * Checks the JSON text that writeRuntimeHealthJson builds from a runtime diagnostic ring. The
 * tests fill a ring through appendRuntimeDiagnostic, or overwrite its fields directly to reach
 * states that a few appends would not give, and pass it to the writer, mostly through report(),
 * which fixes the identity and block size. Two tests compare the whole document, so key order and
 * number format count there; the others search for fragments with has(). Every test builds its own
 * ring, so sequence numbers start at 1 each time.
 */
#include "shell/diagnostics/runtime_health.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

std::string report(const tarvo_runtime_diagnostic_ring& ring, bool failed, double rate = 48000) {
  return tarvo::writeRuntimeHealthJson(ring, "tarvo.velmoranth", "0.0.0", rate, 512, failed);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RuntimeHealthReport, EmptyRingIsHealthyOrFailed) {
  const tarvo_runtime_diagnostic_ring ring;
  EXPECT_EQ(report(ring, false),
            "{\"format\":\"tarvo-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\","
            "\"lifecycle\":\"configured\",\"status\":\"healthy\",\"counters\":{\"diagnostics\":0,"
            "\"diagnostics.dropped\":0},\"diagnostics\":[]}");
  // The failed flag alone turns both lifecycle and status to "failed"; the ring is still empty and
  // both counters stay 0.
  EXPECT_EQ(report(ring, true),
            "{\"format\":\"tarvo-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\","
            "\"lifecycle\":\"failed\",\"status\":\"failed\",\"counters\":{\"diagnostics\":0,"
            "\"diagnostics.dropped\":0},\"diagnostics\":[]}");
}

TEST(RuntimeHealthReport, OneEntryInFull) {
  tarvo_runtime_diagnostic_ring ring;
  // The null detail leaves the "context" member out, and the quotes inside the message must come
  // back escaped. An info entry keeps the status healthy and is marked recoverable.
  tarvo::appendRuntimeDiagnostic(ring, tarvo::DiagnosticSuspiciousSilence, tarvo::SeverityInfo, tarvo::PhaseProcess,
                                 "quiet \"block\"", nullptr);
  EXPECT_EQ(report(ring, false, 44100.5),
            "{\"format\":\"tarvo-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\","
            "\"lifecycle\":\"configured\",\"status\":\"healthy\",\"counters\":{\"diagnostics\":1,"
            "\"diagnostics.dropped\":0},\"diagnostics\":[{\"format\":\"tarvo-plugin-runtime-diagnostic/v1\","
            "\"schemaVersion\":1,\"sequence\":1,\"code\":\"" +
                std::string(tarvo::diagnosticCodeName(tarvo::DiagnosticSuspiciousSilence)) +
                "\",\"severity\":\"info\",\"phase\":\"process\",\"component\":\"shell\","
                "\"message\":\"quiet \\\"block\\\"\",\"recoverable\":true,\"identity\":{\"moduleId\":"
                "\"tarvo.velmoranth\",\"version\":\"0.0.0\",\"target\":\"vst3\"},\"configuration\":{"
                "\"sampleRate\":44100.5,\"maxBlockFrames\":512},\"occurrence\":{\"count\":1}}]}");
}

TEST(RuntimeHealthReport, StatusFromSeveritiesAndOverflow) {
  // A severity of -1 means no entry. The worst entry decides: 0 is healthy, 1 degrades, and 2, 3
  // or the out-of-table 7 fail. Overflow without a warning still degrades, as {0, 0} with 3
  // dropped shows.
  const struct {
    int severities[2];
    uint32_t overflow;
    const char* status;
  } cases[] = {
      {{0, 0}, 0, "healthy"},  {{0, 0}, 3, "degraded"}, {{0, 1}, 0, "degraded"},
      {{1, 2}, 0, "failed"},   {{3, -1}, 0, "failed"},  {{7, -1}, 0, "failed"},
  };
  for (const auto& c : cases) {
    tarvo_runtime_diagnostic_ring ring;
    for (int s : c.severities) {
      // Without the check, -1 would be cast to 255 and appended as a real entry.
      if (s >= 0) tarvo::appendRuntimeDiagnostic(ring, 4, static_cast<uint8_t>(s), 7, "m", nullptr);
    }
    // Set by hand, because two appends do not overflow the ring; the report must take the dropped
    // count from this field.
    ring.overflowCount = c.overflow;
    const std::string text = report(ring, false);
    EXPECT_TRUE(has(text, std::string("\"status\":\"") + c.status + "\"")) << text;
    EXPECT_TRUE(has(text, "\"diagnostics.dropped\":" + std::to_string(c.overflow))) << text;
  }
}

TEST(RuntimeHealthReport, FirstErrorRepeatsTheHeldEntry) {
  tarvo_runtime_diagnostic_ring ring;
  tarvo::appendRuntimeDiagnostic(ring, 5, tarvo::SeverityWarning, tarvo::PhaseProcess, "warn", nullptr);
  tarvo::appendRuntimeDiagnostic(ring, 1, tarvo::SeverityError, tarvo::PhaseConfigure, "broke", nullptr);
  // The warning took sequence 1 and did not count as an error, so the first error is entry 2.
  ASSERT_EQ(ring.firstErrorSequence, 2u);
  const std::string text = report(ring, false);
  const size_t list = text.find("\"diagnostics\":[");
  const size_t first = text.find(",\"firstError\":{");
  ASSERT_NE(first, std::string::npos) << text;
  // The search key is 15 characters long and ends in the entry's opening brace, so adding 14
  // starts at that brace. The length stops one short of the end and drops the document's closing
  // brace, leaving exactly the entry object.
  const std::string repeated = text.substr(first + 14, text.size() - first - 15);
  EXPECT_TRUE(has(repeated, "\"sequence\":2,")) << repeated;
  // The slice ends where "firstError" begins, so a match proves the same text stands in the
  // diagnostics list too.
  EXPECT_TRUE(has(text.substr(list, first - list), repeated)) << text;
  EXPECT_TRUE(has(text, "\"status\":\"failed\""));

  // A first-error sequence that is no longer held leaves the member out.
  ring.firstErrorSequence = 40;
  EXPECT_FALSE(has(report(ring, false), "firstError"));
}

TEST(RuntimeHealthReport, EntryNamesForValuesOutsideTheTables) {
  tarvo_runtime_diagnostic_ring ring;
  // Code 0, severity 7 and phase 12 have no names of their own and fall back to "runtime.unknown",
  // "error" and "process".
  tarvo::appendRuntimeDiagnostic(ring, 0, 7, 12, "odd", nullptr);
  const std::string text = report(ring, false, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(has(text, "\"code\":\"runtime.unknown\",\"severity\":\"error\",\"phase\":\"process\"")) << text;
  EXPECT_TRUE(has(text, "\"recoverable\":false")) << text;
  // JSON has no NaN, so the rate becomes null, while a rate of 0 is written as a plain number.
  EXPECT_TRUE(has(text, "\"sampleRate\":null,\"maxBlockFrames\":512")) << text;
  EXPECT_TRUE(has(report(ring, false, 0), "\"sampleRate\":0,")) << text;
  const std::string unknown = tarvo::writeRuntimeHealthJson(ring, nullptr, nullptr, 0, -1, false);
  EXPECT_TRUE(has(unknown, "\"identity\":{\"moduleId\":\"unknown\",\"version\":\"unknown\",\"target\":\"vst3\"}"));
  EXPECT_TRUE(has(unknown, "\"maxBlockFrames\":-1}"));
}

TEST(RuntimeHealthReport, DetailIsOneQuotedString) {
  tarvo_runtime_diagnostic_ring ring;
  tarvo::appendRuntimeDiagnostic(ring, tarvo::DiagnosticBankMissing, tarvo::SeverityWarning, tarvo::PhaseState,
                                 "bank", "{\"bankId\":\"a\\b\"}");
  const std::string text = report(ring, false);
  // The detail holds JSON text but is not nested as an object: each quote gains a backslash and
  // the single backslash in a\b is doubled.
  EXPECT_TRUE(has(text, ",\"occurrence\":{\"count\":1},\"context\":{\"detail\":\"{\\\"bankId\\\":\\\"a\\\\b\\\"}\"}}"))
      << text;
}

TEST(RuntimeHealthReport, FullRingWithUnterminatedTextsStaysInItsFields) {
  tarvo_runtime_diagnostic_ring ring;
  // The ring holds 32 entries and keeps the oldest: of 40 appends, sequences 1 to 32 stay and the
  // last 8 only raise the dropped count.
  for (int i = 0; i < 40; ++i) tarvo::appendRuntimeDiagnostic(ring, 4, 0, 7, "m", nullptr);
  ASSERT_EQ(ring.count, 32u);
  // Fills both fields to their last byte, leaving no terminator, so the writer has to stop at the
  // field sizes of 192 and 128.
  std::memset(ring.entries[31].message, 'x', sizeof ring.entries[31].message);
  std::memset(ring.entries[31].detail, 'y', sizeof ring.entries[31].detail);
  ring.count = 1000;  // a damaged copy never makes the report read past the entries
  const std::string text = report(ring, false);
  // The counter repeats the raw count of 1000, although the list itself ends at entry 32.
  EXPECT_TRUE(has(text, "\"counters\":{\"diagnostics\":1000,\"diagnostics.dropped\":8}"));
  EXPECT_TRUE(has(text, "\"message\":\"" + std::string(192, 'x') + "\""));
  EXPECT_TRUE(has(text, "\"detail\":\"" + std::string(128, 'y') + "\""));
  EXPECT_TRUE(has(text, "\"sequence\":32,"));
  EXPECT_FALSE(has(text, "\"sequence\":33,"));
}

}  // namespace
