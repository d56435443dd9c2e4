/*
 * Checks the log of lifecycle events: the names of the kinds, the ring that holds the latest
 * events, and the JSON of one event or a replay. Recording gives an event its sequence number and
 * time and, once the ring is full, pushes out the oldest. Events can also be built by hand with
 * details attached. The replay writer walks the log from oldest to newest and adds the number of
 * dropped events.
 */
#include "shell/diagnostics/lifecycle_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using tarvo::DiagnosticLifecycleEvent;
using tarvo::DiagnosticLifecycleKind;
using tarvo::DiagnosticLifecycleLog;

std::string eventJson(const DiagnosticLifecycleEvent& event) {
  std::string out;
  tarvo::writeDiagnosticLifecycleEventJson(out, event);
  return out;
}

// Number 23 is a gap without a name and 26 is past the end. Reading a name back needs an exact
// match, including case and trailing spaces.
TEST(LifecycleKinds, NamesReadBackExactlyAndGapsHaveNone) {
  for (int kind = 0; kind <= 25; ++kind) {
    const char* name = tarvo::diagnosticLifecycleKindName(static_cast<DiagnosticLifecycleKind>(kind));
    if (kind == 23) {
      EXPECT_EQ(name, nullptr);
      continue;
    }
    ASSERT_NE(name, nullptr) << kind;
    // Starts at a number that is no kind, so the comparison below fails if the call reports
    // success without storing a result.
    DiagnosticLifecycleKind back = 99;
    ASSERT_TRUE(tarvo::diagnosticLifecycleKindFromName(name, back)) << name;
    EXPECT_EQ(back, kind);
  }
  EXPECT_EQ(tarvo::diagnosticLifecycleKindName(26), nullptr);
  DiagnosticLifecycleKind kind = 0;
  ASSERT_TRUE(tarvo::diagnosticLifecycleKindFromName("editorError", kind));
  EXPECT_EQ(kind, 8);
  for (const char* other : {"EditorError", "", "editorError ", "runtime"}) {
    EXPECT_FALSE(tarvo::diagnosticLifecycleKindFromName(other, kind)) << other;
  }
  EXPECT_FALSE(tarvo::diagnosticLifecycleKindFromName(nullptr, kind));
}

TEST(LifecycleLog, The257thEventPushesOutTheFirst) {
  DiagnosticLifecycleLog log;
  EXPECT_EQ(log.record(tarvo::LifecycleCreated, -1).seq, 1u);
  for (int i = 2; i <= 257; ++i) log.record(tarvo::LifecycleActivated, i);
  EXPECT_EQ(log.count(), 256u);
  EXPECT_EQ(log.dropped(), 1u);
  EXPECT_EQ(log.at(0).seq, 2u);
  EXPECT_EQ(log.at(255).seq, 257u);
  // An index past the count is not wrapped: 300 modulo 256 would be 44 and give sequence 46, but
  // the oldest, 2, is expected.
  EXPECT_EQ(log.at(300).seq, 2u);  // past the count: the oldest

  std::string replay;
  ASSERT_TRUE(tarvo::writeDiagnosticLifecycleReplayJson(replay, log));
  EXPECT_EQ(replay.rfind("{\"type\":\"tarvo.lifecycle\",\"events\":[{\"seq\":2,", 0), 0u);
  EXPECT_EQ(replay.substr(replay.size() - 14), "],\"dropped\":1}");

  // 600 more records keep wrapping without leaving the ring.
  for (int i = 0; i < 600; ++i) log.record(tarvo::LifecycleReset, -1);
  // The last sequence is 257 + 600 = 857, and with 256 events kept the oldest is 857 - 255 = 602.
  EXPECT_EQ(log.at(0).seq, 602u);
  EXPECT_EQ(log.at(255).seq, 857u);
}

TEST(LifecycleLog, AtPastTheCountGivesTheOldestAndEmptyReplayWritesNothing) {
  DiagnosticLifecycleLog log;
  std::string out;
  EXPECT_FALSE(tarvo::writeDiagnosticLifecycleReplayJson(out, log));
  // A null event pointer writes nothing, even with a count of 1.
  EXPECT_FALSE(tarvo::writeDiagnosticLifecycleJson(out, nullptr, 1, 0));
  for (int i = 0; i < 10; ++i) log.record(tarvo::LifecycleActivated, -1);
  EXPECT_EQ(log.at(300).seq, 1u);
  EXPECT_EQ(log.at(9).seq, 10u);
  EXPECT_TRUE(out.empty());
  EXPECT_GE(log.at(9).time, log.at(0).time);
}

// Names are cut to 23 characters and string values to 63. A seventh detail is ignored, NaN becomes
// null, and a null string becomes an empty one, which keeps it apart from an explicit null.
TEST(LifecycleEvent, DetailsAreCutAndAtMostSix) {
  DiagnosticLifecycleEvent event;
  event.seq = 3;
  event.kind = tarvo::LifecyclePresetLoaded;
  event.addString(std::string(30, 'n').c_str(), std::string(100, 's').c_str());
  event.addNumber("nan", std::nan(""));
  event.addBool("on", true);
  event.addNull("none");
  event.addNumber("n", 0.25);
  event.addString("null", nullptr);
  event.addBool("seventh", false);
  EXPECT_EQ(event.detailCount, 6u);
  EXPECT_EQ(eventJson(event), "{\"seq\":3,\"timeMs\":0,\"kind\":\"presetLoaded\",\"detail\":{\"" +
                                  std::string(23, 'n') + "\":\"" + std::string(63, 's') +
                                  "\",\"nan\":null,\"on\":true,\"none\":null,\"n\":0.25,\"null\":\"\"}}");
}

TEST(LifecycleEvent, FrameAndDetailOnlyWhenPresent) {
  DiagnosticLifecycleEvent event;
  event.seq = 1;
  event.time = 1.5;
  EXPECT_EQ(eventJson(event), "{\"seq\":1,\"timeMs\":1.5,\"kind\":\"created\"}");
  // Frame 0 is a real position and is written, while the default above leaves atFrame out. A kind
  // without a name still needs text here, so the writer falls back to runtimeDiagnostic.
  event.atFrame = 0;
  event.kind = 23;  // not a kind
  EXPECT_EQ(eventJson(event), "{\"seq\":1,\"timeMs\":1.5,\"atFrame\":0,\"kind\":\"runtimeDiagnostic\"}");
  event.time = INFINITY;
  EXPECT_NE(eventJson(event).find("\"timeMs\":null"), std::string::npos);

  std::string one;
  ASSERT_TRUE(tarvo::writeDiagnosticLifecycleJson(one, &event, 1, 0));
  EXPECT_EQ(one, "{\"type\":\"tarvo.lifecycle\",\"events\":[" + eventJson(event) + "]}");
}

}  // namespace
