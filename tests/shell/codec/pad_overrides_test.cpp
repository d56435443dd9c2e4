/*
 * Feeds small JSON texts to the pad override reader and checks which settings survive, then checks
 * the writer's exact text and a full round trip. The reader is lenient about values and strict
 * about syntax: an unusable setting or pad is dropped while the rest is kept, but a malformed
 * document fails as a whole. A pad's mask records which settings were accepted, and the writer
 * follows that mask, so a field's value alone never says whether it is set.
 */
#include "shell/codec/pad_overrides.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using tarvo::SamplerPadOverride;
using tarvo::SamplerPadOverrides;

bool parse(const std::string& text, SamplerPadOverrides& pads) {
  return tarvo::parseSamplerPadOverridesJson(text.data(), text.size(), pads);
}

std::string write(const SamplerPadOverrides& pads) {
  std::string out;
  tarvo::writeSamplerPadOverridesJson(out, pads);
  return out;
}

// Uses EXPECT rather than ASSERT because the function returns a value; after a failed read the
// test goes on with whatever the list holds.
SamplerPadOverrides parsed(const std::string& text) {
  SamplerPadOverrides pads;
  EXPECT_TRUE(parse(text, pads)) << text;
  return pads;
}

TEST(PadOverridesReading, OnlyWholeTransposeAndRangedSettingsCount) {
  // The fractional transpose is dropped without failing the read: its bit stays out of the mask
  // and the field keeps its default of 0.
  const SamplerPadOverrides pads = parsed("{\"p1\":{\"gain\":2,\"transpose\":3.5}}");
  ASSERT_EQ(pads.pads.size(), 1u);
  EXPECT_EQ(pads.pads[0].id, "p1");
  EXPECT_EQ(pads.pads[0].mask, tarvo::PadGain);
  EXPECT_EQ(pads.pads[0].gain, 2);
  EXPECT_EQ(pads.pads[0].transpose, 0);
}

TEST(PadOverridesReading, AcceptedRangesOfEverySetting) {
  const struct {
    const char* name;
    double value;
    bool accepted;
  } cases[] = {
      {"transpose", -24, true},   {"transpose", 24, true},       {"transpose", 25, false},
      {"transpose", 2.5, false},  {"fineTune", -100, true},      {"fineTune", 100.5, false},
      {"gain", 0, true},          {"gain", 4, true},             {"gain", 5, false},
      {"pan", -1, true},          {"pan", -1.01, false},         {"start", 1, true},
      {"end", 0, true},           {"end", 1.5, false},           {"attack", 2, true},
      {"attack", -0.1, false},    {"release", 0.001, true},      {"release", 0, false},
      {"release", 4, true},       {"filterHz", 20000, true},     {"filterHz", 19.9, false},
      {"resonance", 0.1, true},   {"resonance", 18.5, false},    {"reverse", 1, true},
      {"reverse", 0.5, false},    {"muted", 0, true},            {"muted", 2, false},
      {"chokeGroup", 8, true},    {"chokeGroup", 1.5, false},    {"roundRobinGroup", 0, true},
      {"roundRobinGroup", 9, false}, {"velocitySensitivity", 0.5, true},
      {"velocitySensitivity", 1.1, false},
  };
  // Each document has one pad with one setting, and a pad with no accepted setting is not stored.
  // The pad count therefore shows whether the value was accepted: release 0.001 gives one pad,
  // release 0 gives none.
  for (const auto& c : cases) {
    std::string text = "{\"p\":{\"";
    text += c.name;
    text += "\":";
    text += std::to_string(c.value);
    text += "}}";
    const SamplerPadOverrides pads = parsed(text);
    EXPECT_EQ(pads.pads.size(), c.accepted ? 1u : 0u) << text;
  }
}

// The reader takes the bare words inf and nan as values here without rejecting the document, but
// they set nothing. Pads that are themselves a number or a string are skipped in the same way.
TEST(PadOverridesReading, NonNumbersAndNonFiniteValuesSetNothing) {
  const SamplerPadOverrides pads =
      parsed("{\"a\":{\"reverse\":true,\"gain\":\"2\",\"pan\":null,\"start\":[0.5],\"end\":{\"x\":1},"
             "\"attack\":inf,\"release\":nan,\"unknown\":1},\"b\":{},\"c\":{\"gain\":5},\"d\":7,\"e\":\"x\"}");
  EXPECT_TRUE(pads.pads.empty());
}

TEST(PadOverridesReading, RepeatedIdReplacesTheWholeEntry) {
  const SamplerPadOverrides pads =
      parsed("{\"kick\":{\"reverse\":1},\"snare\":{\"gain\":3},\"kick\":{\"pan\":-1},\"snare\":{\"gain\":9}}");
  ASSERT_EQ(pads.pads.size(), 2u);
  // The repeated pad keeps its first position, but nothing of the earlier entry is merged in:
  // reverse is back at its default.
  EXPECT_EQ(pads.pads[0].id, "kick");
  EXPECT_EQ(pads.pads[0].mask, tarvo::PadPan);
  EXPECT_EQ(pads.pads[0].pan, -1);
  EXPECT_EQ(pads.pads[0].reverse, 0);
  // A repeat without any accepted setting is not stored, so it replaces nothing.
  EXPECT_EQ(pads.pads[1].gain, 3);
}

TEST(PadOverridesReading, IdLengthsAndEmptyIds) {
  const std::string id160(160, 'a');
  const std::string id161(161, 'b');
  const SamplerPadOverrides pads =
      parsed("{\"" + id160 + "\":{\"gain\":1},\"" + id161 + "\":{\"gain\":1},\"\":{\"muted\":1}}");
  ASSERT_EQ(pads.pads.size(), 2u);
  EXPECT_EQ(pads.pads[0].id, id160);
  EXPECT_EQ(pads.pads[1].id, "");
  // The reader stores a pad with an empty id, yet the writer leaves it out, so such a pad is lost
  // on a round trip.
  EXPECT_EQ(write(pads), "{\"" + id160 + "\":{\"gain\":1}}");
}

// Builds an object with the given number of members, of which the first "valid" ones hold a usable
// gain and the others are null. This separates the member count from the number of pads that could
// be stored.
std::string mapOf(int members, int valid) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) {
    if (i) text += ',';
    text += "\"pad" + std::to_string(i) + "\":";
    text += i < valid ? "{\"gain\":2}" : "null";
  }
  return text + "}";
}

TEST(PadOverridesReading, MemberCountLimits) {
  EXPECT_EQ(parsed(mapOf(256, 256)).pads.size(), 256u);
  // More than 256 members of any kind empty the list, and the read succeeds.
  EXPECT_TRUE(parsed(mapOf(257, 257)).pads.empty());
  EXPECT_TRUE(parsed(mapOf(257, 3)).pads.empty());
}

TEST(PadOverridesReading, MalformedDocumentLeavesTheListUntouched) {
  // Inside one pad's settings an unknown member is skipped from level 2, so
  // 32 nested arrays there are one level too many.
  const std::string deep = "{\"a\":{\"gain\":1,\"x\":" + std::string(32, '[') + std::string(32, ']') + "}}";
  const std::string texts[] = {"", "[]", "null", "{\"a\":{\"gain\":1}", "{\"a\":{\"gain\":1},}", "{\"a\" {}}",
                               "{a:{}}", "{\"a\":{\"gain\":tru}}", "{\"a\":{\"gain\":1}} x", "{}{}", deep};
  for (const std::string& text : texts) {
    SamplerPadOverrides pads;
    // A marker entry shows that a failed read changes nothing. Several of the texts hold a good
    // pad before the error, so pads read so far must not reach the caller's list until the whole
    // document has been accepted.
    pads.pads.push_back(SamplerPadOverride{"keep", tarvo::PadGain});
    EXPECT_FALSE(parse(text, pads)) << text;
    ASSERT_EQ(pads.pads.size(), 1u) << text;
    EXPECT_EQ(pads.pads[0].id, "keep");
  }
}

TEST(PadOverridesReading, ThirtyOneNestedArraysInsideAPadAreSkipped) {
  const SamplerPadOverrides pads =
      parsed("{\"a\":{\"gain\":1,\"x\":" + std::string(31, '[') + std::string(31, ']') + "}}");
  EXPECT_EQ(pads.pads.size(), 1u);
}

TEST(PadOverridesReading, WholeDocumentReplacesTheList) {
  SamplerPadOverrides pads;
  pads.pads.push_back(SamplerPadOverride{"old", tarvo::PadGain});
  ASSERT_TRUE(parse(" {} ", pads));
  EXPECT_TRUE(pads.pads.empty());
}

// Unlike the document reader, the map reader merges into the list it is given: "b" is added at the
// end, while "a" is replaced in place and loses its gain bit.
TEST(PadOverridesReading, MapReaderAddsToTheGivenList) {
  SamplerPadOverrides pads;
  pads.pads.push_back(SamplerPadOverride{"a", tarvo::PadGain});
  const std::string text = "{\"b\":{\"pan\":0.5},\"a\":{\"muted\":1}}";
  tarvo::Reader reader(text.data(), text.size());
  ASSERT_TRUE(tarvo::parsePadOverrideMap(reader, pads));
  ASSERT_EQ(pads.pads.size(), 2u);
  EXPECT_EQ(pads.pads[0].id, "a");
  EXPECT_EQ(pads.pads[0].mask, tarvo::PadMuted);
  EXPECT_EQ(pads.pads[1].id, "b");
  tarvo::Reader notAnObject("[1]", 3);
  EXPECT_FALSE(tarvo::parsePadOverrideMap(notAnObject, pads));
}

TEST(PadOverridesWriting, SetBitsInTableOrder) {
  SamplerPadOverrides pads;
  SamplerPadOverride p;
  p.id = "p1";
  // The order of the bits in this expression doesn't matter; gain comes before release in the
  // output because the writer walks its settings table.
  p.mask = tarvo::PadRelease | tarvo::PadGain;
  p.gain = 2;
  p.release = 0.5;
  pads.pads.push_back(p);
  EXPECT_EQ(write(pads), "{\"p1\":{\"gain\":2,\"release\":0.5}}");

  SamplerPadOverride q;
  q.id = "q\"\n";
  q.mask = tarvo::PadVelocitySensitivity | tarvo::PadTranspose;
  q.transpose = -12;
  // The writer doesn't check ranges. A NaN whose bit is set is written as null, which the reader
  // then ignores, so that setting doesn't survive a round trip.
  q.velocitySensitivity = std::numeric_limits<double>::quiet_NaN();
  pads.pads.push_back(q);
  pads.pads.push_back(SamplerPadOverride{"none", 0});
  EXPECT_EQ(write(pads),
            "{\"p1\":{\"gain\":2,\"release\":0.5},\"q\\\"\\n\":{\"transpose\":-12,\"velocitySensitivity\":null}}");
  EXPECT_EQ(write(SamplerPadOverrides{}), "{}");
}

TEST(PadOverridesWriting, EveryValueReadsBack) {
  SamplerPadOverride p;
  // The length is given so that the embedded zero byte doesn't end the id.
  p.id = std::string("x\0y\\z", 5);
  // Sets one bit for each setting; with a count of 15 this is 0x7FFF.
  p.mask = (1u << tarvo::kSamplerPadSettingCount) - 1;
  p.transpose = 24;
  p.fineTune = -33.3;
  p.gain = 0.1;
  p.pan = -0.25;
  p.start = 0.2;
  p.end = 0.9;
  p.attack = 1.5;
  p.release = 0.001;
  p.filterHz = 20;
  p.resonance = 17.9;
  p.reverse = 1;
  p.muted = 1;
  p.chokeGroup = 8;
  p.roundRobinGroup = 3;
  // Zero is a real setting here: its mask bit, not its value, gets it written.
  p.velocitySensitivity = 0;
  SamplerPadOverrides pads;
  pads.pads.push_back(p);
  const SamplerPadOverrides back = parsed(write(pads));
  ASSERT_EQ(back.pads.size(), 1u);
  const SamplerPadOverride& b = back.pads[0];
  EXPECT_EQ(b.id, p.id);
  EXPECT_EQ(b.mask, p.mask);
  for (uint32_t i = 0; i < tarvo::kSamplerPadSettingCount; ++i) EXPECT_NE(tarvo::samplerPadSettingName(i), nullptr);
  EXPECT_EQ(tarvo::samplerPadSettingName(15), nullptr);
  EXPECT_EQ(b.transpose, 24);
  EXPECT_EQ(b.fineTune, -33.3);
  EXPECT_EQ(b.gain, 0.1);
  EXPECT_EQ(b.pan, -0.25);
  EXPECT_EQ(b.start, 0.2);
  EXPECT_EQ(b.end, 0.9);
  EXPECT_EQ(b.attack, 1.5);
  EXPECT_EQ(b.release, 0.001);
  EXPECT_EQ(b.filterHz, 20);
  EXPECT_EQ(b.resonance, 17.9);
  EXPECT_EQ(b.reverse, 1);
  EXPECT_EQ(b.muted, 1);
  EXPECT_EQ(b.chokeGroup, 8);
  EXPECT_EQ(b.roundRobinGroup, 3);
  EXPECT_EQ(b.velocitySensitivity, 0);
}

}  // namespace
