/*
 * Checks how an instrument document and a table of verified WAV assets become a staged bank,
 * meaning zones plus one shared arena of float samples. Most tests write only the part of the JSON
 * that matters: zone() wraps extra members in a single zone on asset "a", and stage() wraps a
 * zones array in a full document. The expected values pin down the rounding, clamping and fallback
 * rules for numbers, and the state a failed staging leaves behind.
 */
#include "shell/banks/instrument_staging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/shell/banks/bank_fixtures.h"

namespace {

using bankfix::Bytes;

// Two assets: "a" of 10 frames at 44100 Hz, "b" of 4 frames at 0 Hz (read
// as 48000).
tarvo::VerifiedAssetTable assets() {
  tarvo::VerifiedAssetTable table;
  table["a"] = {"a.wav", bankfix::monoWav16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 44100)};
  table["b"] = {"b.wav", bankfix::monoWav16({16384, 16384, 16384, 16384}, 0)};
  // A third asset in 8-bit PCM, which staging refuses. It does no harm in the table, because an
  // asset is decoded only when a zone names it.
  table["eight"] = {"e.wav", bankfix::wav(1, 1, 8000, 8, Bytes{1, 2})};
  return table;
}

struct Staged {
  tarvo::RuntimeBankOutcome outcome;
  tarvo::StagedBank bank;
  std::string error;
};

// The zones text is inserted as raw JSON, so tests can pass arrays with odd elements. A capacity
// of 0 sets no limit on the arena.
Staged stage(const std::string& zones, uint64_t capacity = 0) {
  Staged s;
  const std::string doc = "{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":" + zones + "}";
  s.outcome = tarvo::stageInstrumentDocument(bankfix::text(doc), assets(), capacity, s.bank, s.error);
  return s;
}

// One zone on asset "a" with the given extra members.
tarvo::StagedZone zone(const std::string& members) {
  // The members text has to begin with a comma, because it follows the assetId member directly.
  Staged s = stage("[{\"assetId\":\"a\"" + members + "}]");
  EXPECT_EQ(s.outcome, tarvo::RuntimeBankOk) << members << ": " << s.error;
  // The expectation above does not stop the function, so an empty zone list needs a fallback here
  // instead of an index out of range.
  return s.bank.zones.empty() ? tarvo::StagedZone() : s.bank.zones[0];
}

TEST(InstrumentStaging, DefaultsOfAZone) {
  const tarvo::StagedZone z = zone("");
  EXPECT_EQ(z.assetOffset, 0u);
  EXPECT_EQ(z.assetFrames, 10u);
  EXPECT_EQ(z.start, 0u);
  EXPECT_EQ(z.frames, 10u);
  EXPECT_EQ(z.sampleRate, 44100.0);
  EXPECT_EQ(z.lowKey, 0u);
  EXPECT_EQ(z.highKey, 127u);
  EXPECT_EQ(z.rootKey, 60u);
  EXPECT_TRUE(z.keyTracking);
  EXPECT_EQ(z.highVelocity, 127u);
  EXPECT_EQ(z.gain, 1.0);
  EXPECT_EQ(z.attackSeconds, 0.001);
  EXPECT_EQ(z.releaseSeconds, 0.05);
  EXPECT_EQ(z.trigger, 0u);
  EXPECT_EQ(z.loopMode, 0u);
  // 0xFFFFFFFF in the declared loop fields means that nothing was declared, which keeps them apart
  // from a declared 0.
  EXPECT_EQ(z.declaredLoopStart, 0xFFFFFFFFu);
  EXPECT_EQ(z.declaredLoopEnd, 0xFFFFFFFFu);
  EXPECT_EQ(z.declaredLoopCrossfade, 0xFFFFFFFFu);
}

// Notes round to the nearest whole number, halves upwards, and clamp to 0..127. Counts drop the
// fraction and clamp to the 32-bit range. So 60.5 is note 61 but count 60, and NaN gives 0 for
// both.
TEST(InstrumentStaging, NoteAndCountRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double v;
    uint32_t note;
    uint32_t count;
  } cases[] = {
      {60.4, 60, 60},          {60.5, 61, 60},        {-3, 0, 0},    {300, 127, 300},   {0.4, 0, 0},
      {126.6, 127, 126},       {127.2, 127, 127},     {nan, 0, 0},   {1e300, 127, 0xFFFFFFFFu},
      {4294967294.9, 127, 4294967294u},               {4294967295.0, 127, 0xFFFFFFFFu},
      {-HUGE_VAL, 0, 0},       {HUGE_VAL, 127, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvo::zoneNoteNumber(c.v), c.note) << c.v;
    EXPECT_EQ(tarvo::zoneCount(c.v), c.count) << c.v;
  }
}

// A wrong type keeps the default: "90" as text leaves highKey at 127, and the number 0 leaves
// keyTracking on. Numbers go through the note or count rule, so lowKey 60.5 becomes 61,
// roundRobinGroup 2.9 becomes 2 and chokeGroup -4 becomes 0. Gain is taken as given, even when
// negative.
TEST(InstrumentStaging, MembersOfTheWrongTypeReadAsAbsent) {
  const tarvo::StagedZone z = zone(
      ",\"id\":\"z\",\"lowKey\":60.5,\"highKey\":\"90\",\"rootKey\":-1,\"keyTracking\":0,\"lowVelocity\":10,"
      "\"gain\":-2,\"pan\":\"left\",\"fineTuneCents\":7.5,\"roundRobinGroup\":2.9,\"chokeGroup\":-4,"
      "\"trigger\":\"release\",\"reverse\":true,\"filterCutoffHz\":1200,\"filterResonance\":0.7,\"attackSeconds\":0");
  EXPECT_EQ(z.id, "z");
  EXPECT_EQ(z.lowKey, 61u);
  EXPECT_EQ(z.highKey, 127u);
  EXPECT_EQ(z.rootKey, 0u);
  EXPECT_TRUE(z.keyTracking);
  EXPECT_EQ(z.lowVelocity, 10u);
  EXPECT_EQ(z.gain, -2.0);
  EXPECT_EQ(z.pan, 0.0);
  EXPECT_EQ(z.fineTuneCents, 7.5);
  EXPECT_EQ(z.roundRobinGroup, 2u);
  EXPECT_EQ(z.chokeGroup, 0u);
  EXPECT_EQ(z.trigger, 1u);
  EXPECT_TRUE(z.reverse);
  EXPECT_EQ(z.filterCutoffHz, 1200.0);
  EXPECT_EQ(z.attackSeconds, 0.0);
  EXPECT_EQ(zone(",\"trigger\":\"legato\"").trigger, 2u);
  // Trigger names match by exact case, and an unknown one reads as 0.
  EXPECT_EQ(zone(",\"trigger\":\"Release\"").trigger, 0u);
}

// The start is applied first and counts only below the asset's 10 frames. The end then counts only
// above the start and within the length. Start 2 with end 6 leaves 4 frames, while end 2 or end 50
// is ignored and leaves 10 - 2 = 8.
TEST(InstrumentStaging, TrimsStartAndEnd) {
  const struct {
    const char* members;
    uint32_t start;
    uint32_t frames;
  } cases[] = {
      {",\"startFrame\":3", 3, 7},
      {",\"startFrame\":10", 0, 10},  // at the length: ignored
      {",\"startFrame\":99", 0, 10},
      {",\"startFrame\":\"3\"", 0, 10},  // present, not a number: 0
      {",\"startFrame\":null,\"endFrame\":null", 0, 10},
      {",\"startFrame\":2,\"endFrame\":6", 2, 4},
      {",\"startFrame\":2,\"endFrame\":2", 2, 8},  // at the trim: unchanged
      {",\"startFrame\":2,\"endFrame\":50", 2, 8},
      {",\"endFrame\":-5", 0, 10},
      {",\"endFrame\":1e400", 0, 10},
      {",\"startFrame\":-1e400,\"endFrame\":4.9", 0, 4},
  };
  for (const auto& c : cases) {
    const tarvo::StagedZone z = zone(c.members);
    EXPECT_EQ(z.start, c.start) << c.members;
    EXPECT_EQ(z.frames, c.frames) << c.members;
  }
}

// Loop points are declared in asset frames but stored relative to the trimmed start: with
// startFrame 2, a loop of 4..10 becomes 2..8. A loop reaching outside the trimmed range, or an
// empty one, is switched off, though its declared points are kept. A crossfade of 5 on a 4-frame
// loop is dropped to 0 while the loop stays. The declared crossfade is filled in only once the
// range is accepted.
TEST(InstrumentStaging, ForwardLoopsAreCheckedAgainstTheTrimmedRange) {
  const struct {
    const char* members;
    uint32_t mode, loopStart, loopEnd, crossfade, declaredStart, declaredEnd, declaredCrossfade;
  } cases[] = {
      {",\"loopMode\":\"forward\",\"loopStartFrame\":4,\"loopEndFrame\":8,\"loopCrossfadeFrames\":2", 1, 4, 8, 2, 4, 8,
       2},
      {",\"startFrame\":2,\"loopMode\":\"forward\",\"loopStartFrame\":4,\"loopEndFrame\":10", 1, 2, 8, 0, 4, 10, 0},
      {",\"startFrame\":2,\"loopMode\":\"forward\",\"loopStartFrame\":1,\"loopEndFrame\":8", 0, 0, 0, 0, 1, 8,
       0xFFFFFFFFu},
      {",\"loopMode\":\"forward\",\"loopStartFrame\":4,\"loopEndFrame\":11", 0, 0, 0, 0, 4, 11, 0xFFFFFFFFu},
      {",\"loopMode\":\"forward\",\"loopStartFrame\":4,\"loopEndFrame\":4", 0, 0, 0, 0, 4, 4, 0xFFFFFFFFu},
      {",\"loopMode\":\"forward\",\"loopStartFrame\":4,\"loopEndFrame\":8,\"loopCrossfadeFrames\":5", 1, 4, 8, 0, 4, 8,
       5},
      {",\"loopMode\":\"forward\",\"loopStartFrame\":4", 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {",\"loopMode\":\"pingpong\",\"loopStartFrame\":4,\"loopEndFrame\":8", 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu,
       0xFFFFFFFFu},
      {",\"loopMode\":\"forward\",\"loopStartFrame\":\"a\",\"loopEndFrame\":3", 1, 0, 3, 0, 0, 3, 0},
  };
  for (const auto& c : cases) {
    const tarvo::StagedZone z = zone(c.members);
    EXPECT_EQ(z.loopMode, c.mode) << c.members;
    EXPECT_EQ(z.loopStart, c.loopStart) << c.members;
    EXPECT_EQ(z.loopEnd, c.loopEnd) << c.members;
    EXPECT_EQ(z.loopCrossfade, c.crossfade) << c.members;
    EXPECT_EQ(z.declaredLoopStart, c.declaredStart) << c.members;
    EXPECT_EQ(z.declaredLoopEnd, c.declaredEnd) << c.members;
    EXPECT_EQ(z.declaredLoopCrossfade, c.declaredCrossfade) << c.members;
  }
}

TEST(InstrumentStaging, AssetsShareTheArenaInOrderOfFirstUse) {
  // The 7 is skipped as a non-object. Asset "b" takes frames 0..3 and "a" takes 4..13; the last
  // zone reuses the copy of "b" already in the arena, so the total stays at 14.
  const Staged s = stage("[{\"assetId\":\"b\"},7,{\"assetId\":\"a\"},{\"assetId\":\"b\",\"startFrame\":1}]");
  ASSERT_EQ(s.outcome, tarvo::RuntimeBankOk) << s.error;
  ASSERT_EQ(s.bank.arena.size(), 14u);
  // A 16-bit sample is divided by 32768, so 16384 becomes 0.5.
  EXPECT_EQ(s.bank.arena[0], 0.5f);
  ASSERT_EQ(s.bank.zones.size(), 3u);
  EXPECT_EQ(s.bank.zones[0].assetOffset, 0u);
  EXPECT_EQ(s.bank.zones[1].assetOffset, 4u);
  EXPECT_EQ(s.bank.zones[2].assetOffset, 0u);
  EXPECT_EQ(s.bank.zones[2].start, 1u);
  EXPECT_EQ(s.bank.sampleRate, 48000.0);  // the first zone's asset had rate 0
}

TEST(InstrumentStaging, FailuresAndTheirMessages) {
  // Takes a whole document, for the faults that stage() cannot express because it always writes a
  // valid format and a zones member.
  const auto doc = [](const std::string& text) {
    Staged s;
    s.outcome = tarvo::stageInstrumentDocument(bankfix::text(text), assets(), 0, s.bank, s.error);
    return s;
  };
  const struct {
    const char* what;
    Staged staged;
    tarvo::RuntimeBankOutcome outcome;
    std::string error;
  } cases[] = {
      {"not JSON", doc("{"), tarvo::RuntimeBankMalformed, "instrument document is not a JSON object"},
      {"array", doc("[]"), tarvo::RuntimeBankMalformed, "instrument document is not a JSON object"},
      {"format", doc("{\"format\":\"other\"}"), tarvo::RuntimeBankMalformed,
       "instrument document format is \"other\", expected tarvo-sampler-instrument/v1"},
      {"no zones", doc("{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[]}"), tarvo::RuntimeBankMalformed,
       "instrument document declares no zones"},
      {"zones not an array", doc("{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":{}}"),
       tarvo::RuntimeBankMalformed, "instrument document declares no zones"},
      {"only non-objects", stage("[1,\"x\",null]"), tarvo::RuntimeBankMalformed, "bank staged no zones or no samples"},
      {"no asset id", stage("[{\"id\":\"z1\"}]"), tarvo::RuntimeBankMalformed,
       "zone \"z1\" names asset \"\" which the assetTable does not declare"},
      {"8-bit asset", stage("[{\"assetId\":\"a\"},{\"assetId\":\"eight\"}]"), tarvo::RuntimeBankUnsupportedCodec,
       "asset \"eight\": unsupported WAV format tag 1 / 8-bit"},
      {"over capacity at the second asset", stage("[{\"assetId\":\"b\"},{\"assetId\":\"a\"}]", 13),
       tarvo::RuntimeBankTooLarge, "bank needs 14 arena frames, the kernel published 13"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.staged.outcome, c.outcome) << c.what;
    EXPECT_EQ(c.staged.error, c.error) << c.what;
    // Holds even where the first zone was fine and the second failed: a failure empties the bank
    // and puts the rate back to 48000, although asset "a" has 44100.
    EXPECT_TRUE(c.staged.bank.arena.empty() && c.staged.bank.zones.empty()) << c.what;
    EXPECT_EQ(c.staged.bank.sampleRate, 48000.0) << c.what;
  }
}

}  // namespace
