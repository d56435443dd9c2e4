/*
 * Checks the TransportFact snapshot in its four uses: written as JSON, compared for changes,
 * queued in a ring and adopted from raw bytes. Tests start from a default fact and change single
 * fields, so the defaults pinned by the first test are the baseline for the rest. json() gives the
 * writer a fresh string, so each result is one complete document.
 */
#include "shell/diagnostics/transport_facts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using tarvo::TransportFact;

std::string json(const TransportFact& fact) {
  std::string out;
  tarvo::writeDiagnosticTransportJson(out, fact);
  return out;
}

TEST(TransportFactJson, DefaultSnapshotHasTempo120FourFourAndNullLoopAndRate) {
  EXPECT_EQ(json(TransportFact{}),
            "{\"type\":\"tarvo.transport\",\"frame\":{\"atFrame\":0,\"source\":\"none\"},"
            "\"state\":{\"playing\":false,\"recording\":false,\"looping\":false,\"tempo\":120,"
            "\"timeSignature\":{\"numerator\":4,\"denominator\":4},\"ppqPosition\":0,\"barPositionPpq\":0,"
            "\"loopStartPpq\":null,\"loopEndPpq\":null,\"sampleRate\":null,\"projectTimeSamples\":0},"
            "\"capabilities\":{\"tempo\":false,\"timeSignature\":false,\"position\":false,\"loop\":false,"
            "\"canSetTempo\":false}}");
}

// The flag is compared with 1 rather than read as a boolean: 2 hides the loop points just as 0
// does, unlike playing, where 7 reads as true.
TEST(TransportFactJson, LoopPointsOnlyWhenHasLoopIsExactlyOne) {
  TransportFact fact;
  fact.loopStartPpq = 4;
  fact.loopEndPpq = 8;
  const struct {
    uint8_t hasLoop;
    const char* loop;
  } cases[] = {{0, "\"loopStartPpq\":null,\"loopEndPpq\":null"},
               {1, "\"loopStartPpq\":4,\"loopEndPpq\":8"},
               {2, "\"loopStartPpq\":null,\"loopEndPpq\":null"}};
  for (const auto& c : cases) {
    fact.hasLoop = c.hasLoop;
    EXPECT_NE(json(fact).find(c.loop), std::string::npos) << int(c.hasLoop) << ": " << json(fact);
  }
  fact.hasLoop = 1;
  // Each loop point is checked on its own, so an infinite end becomes null while the start of 4
  // stays.
  fact.loopEndPpq = std::numeric_limits<double>::infinity();
  EXPECT_NE(json(fact).find("\"loopStartPpq\":4,\"loopEndPpq\":null"), std::string::npos);
}

TEST(TransportFactJson, SourcesRatesAndNonFiniteNumbers) {
  TransportFact fact;
  fact.source = tarvo::TransportSourceHost;
  fact.playing = 7;  // any non-zero byte reads as set
  fact.tempo = std::nan("");
  fact.sampleRate = 44100;
  fact.atFrame = 96000;
  fact.projectTimeSamples = -5;
  const std::string text = json(fact);
  EXPECT_NE(text.find("\"atFrame\":96000,\"source\":\"host\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"playing\":true"), std::string::npos);
  EXPECT_NE(text.find("\"tempo\":null"), std::string::npos);
  EXPECT_NE(text.find("\"sampleRate\":44100,\"projectTimeSamples\":-5"), std::string::npos);
  fact.source = tarvo::TransportSourceInternal;
  // A negative rate is written as null, whereas the negative project time above keeps its sign.
  fact.sampleRate = -1;
  EXPECT_NE(json(fact).find("\"source\":\"internal\""), std::string::npos);
  EXPECT_NE(json(fact).find("\"sampleRate\":null"), std::string::npos);
  // A source value without a name falls back to "none".
  fact.source = 9;
  EXPECT_NE(json(fact).find("\"source\":\"none\""), std::string::npos);
}

TEST(TransportFactCompare, PositionsDoNotCountButTheSetupDoes) {
  const TransportFact base;
  // These four fields move along with playback; if they counted, a running transport would differ
  // at nearly every snapshot.
  TransportFact moved = base;
  moved.ppqPosition = 12;
  moved.barPositionPpq = 8;
  moved.atFrame = 1000;
  moved.projectTimeSamples = 1000;
  EXPECT_FALSE(base.differsFrom(moved));

  // Each edit is applied to a fresh default fact, so every element of the list below differs from
  // base in a single field. The lambdas capture nothing, which lets them convert to the function
  // pointer.
  const auto change = [](void (*edit)(TransportFact&)) {
    TransportFact f;
    edit(f);
    return f;
  };
  const TransportFact changed[] = {
      change([](TransportFact& f) { f.tempo = 121; }),     change([](TransportFact& f) { f.playing = 1; }),
      change([](TransportFact& f) { f.denominator = 8; }), change([](TransportFact& f) { f.loopEndPpq = 4; }),
      change([](TransportFact& f) { f.canSetTempo = 1; }), change([](TransportFact& f) { f.sampleRate = 48000; }),
      change([](TransportFact& f) { f.source = 1; }),
  };
  for (const TransportFact& f : changed) EXPECT_TRUE(base.differsFrom(f));

  TransportFact nan = base;
  // NaN is unequal even to itself, so a fact with a NaN tempo reports a change against its own
  // copy.
  nan.tempo = std::nan("");
  EXPECT_TRUE(nan.differsFrom(nan));
}

TEST(TransportRing, FortyPushesDropEightAndDrainTheNewest) {
  tarvo::DiagnosticTransportRing ring;
  TransportFact out;
  EXPECT_FALSE(ring.drainLatest(out));
  for (uint64_t i = 1; i <= 40; ++i) {
    TransportFact f;
    f.atFrame = i;
    ring.push(f);
  }
  // 40 pushes leave 32 facts and count 8 as dropped. The newest survives here, whereas the
  // diagnostic ring keeps its oldest entries.
  EXPECT_EQ(ring.droppedCount(), 8u);
  ASSERT_TRUE(ring.drainLatest(out));
  EXPECT_EQ(out.atFrame, 40u);
  // One drain hands out the latest fact and discards the older ones, so nothing is left until the
  // next push.
  EXPECT_FALSE(ring.drainLatest(out));

  TransportFact next;
  next.atFrame = 41;
  ring.push(next);
  ASSERT_TRUE(ring.drainLatest(out));
  EXPECT_EQ(out.atFrame, 41u);
}

TEST(TransportFactAdopt, OnlyTheExactRecordSizeIsAdopted) {
  TransportFact sent;
  sent.tempo = 90;
  sent.hasLoop = 1;
  // The spare byte keeps the 89-byte attempt inside the array.
  unsigned char bytes[sizeof(TransportFact) + 1] = {};
  std::memcpy(bytes, &sent, sizeof sent);
  TransportFact kept;
  EXPECT_FALSE(tarvo::adoptTransportFact(bytes, 87, kept));
  EXPECT_FALSE(tarvo::adoptTransportFact(bytes, 89, kept));
  EXPECT_FALSE(tarvo::adoptTransportFact(nullptr, 88, kept));
  // Refused input must leave the target untouched, so the tempo is still the default 120.
  EXPECT_EQ(kept.tempo, 120);
  ASSERT_TRUE(tarvo::adoptTransportFact(bytes, 88, kept));
  EXPECT_EQ(kept.tempo, 90);
  EXPECT_EQ(kept.hasLoop, 1);
}

}  // namespace
