/*
 * Checks the reading and writing of CcMap, a list of bindings that each tie a controller number to
 * a parameter path. The reading tests go through parse() or, for a map embedded in a larger text,
 * through parseCcMapValue with a Reader; the writing tests compare the exact text from write().
 * Paths appear in the text but indices in the binding, so "drive.amount" is param 0 and
 * "master.level" is param 10. The last test joins both directions and needs each default the
 * writer leaves out to be the one the reader fills in.
 */
#include "shell/codec/cc_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using tarvo::CcBinding;
using tarvo::CcMap;

bool parse(const std::string& text, CcMap& map) { return tarvo::parseCcMapJson(text.data(), text.size(), map); }

std::string write(const CcMap& map) {
  std::string out;
  tarvo::writeCcMapJson(out, map);
  return out;
}

// A bindings list of one element with the given members.
std::string listOf(const std::string& members) {
  std::string text = "[{";
  text += members;
  text += "}]";
  return text;
}

TEST(CcMapReading, BareArrayGivesOneBindingWithDefaults) {
  CcMap map;
  ASSERT_TRUE(parse("[{\"cc\":74,\"path\":\"drive.amount\"}]", map));
  ASSERT_EQ(map.count, 1u);
  const CcBinding& b = map.bindings[0];
  EXPECT_EQ(b.param, 0);
  EXPECT_EQ(b.cc, 74);
  EXPECT_EQ(b.channel, 0);
  EXPECT_TRUE(b.enabled);
  EXPECT_EQ(b.curve, tarvo::CcCurveLinear);
  EXPECT_EQ(b.valueMode, tarvo::CcValueAbsolute);
  EXPECT_EQ(b.takeover, tarvo::CcTakeoverNone);
  EXPECT_FALSE(b.hasMin);
  EXPECT_FALSE(b.hasMax);
}

// Halves go up, so 74.5 becomes 75 and -0.5 becomes 0. After that cc is held to 0..127 and channel
// to 1..16, and NaN gives the lower end of the range. The number reader accepts nan, inf and 0x10,
// which is why these forms get this far.
TEST(CcMapReading, NumbersAreRoundedHalfUpAndClamped) {
  const struct {
    const char* member;
    int cc;
    int channel;
  } cases[] = {
      {"\"cc\":74.5", 75, 0},     {"\"cc\":74.49", 74, 0}, {"\"cc\":-3", 0, 0},
      {"\"cc\":300", 127, 0},     {"\"cc\":-0.5", 0, 0},   {"\"cc\":nan", 0, 0},
      {"\"cc\":inf", 127, 0},     {"\"cc\":0x10", 16, 0},  {"\"cc\":1,\"channel\":0", 1, 1},
      {"\"cc\":1,\"channel\":16.4", 1, 16}, {"\"cc\":1,\"channel\":99", 1, 16},
      {"\"cc\":1,\"channel\":2.5", 1, 3},   {"\"cc\":1,\"channel\":-inf", 1, 1},
      {"\"cc\":1,\"channel\":nan", 1, 1},
  };
  for (const auto& c : cases) {
    CcMap map;
    const std::string text = listOf(std::string(c.member) + ",\"path\":\"echo.amount\"");
    ASSERT_TRUE(parse(text, map)) << text;
    ASSERT_EQ(map.count, 1u) << text;
    EXPECT_EQ(map.bindings[0].cc, c.cc) << text;
    EXPECT_EQ(map.bindings[0].channel, c.channel) << text;
    EXPECT_EQ(map.bindings[0].param, 2) << text;
  }
}

// The bounds are taken as they stand: max may lie below min, and -1e300 is not limited. In the
// second binding the unknown curve name "cubic" leaves the linear default, the number 1 leaves
// enabled true, and a text for min leaves hasMin false.
TEST(CcMapReading, NamedMembersAndRanges) {
  CcMap map;
  ASSERT_TRUE(parse("{\"version\":1,\"bindings\":[{\"cc\":1,\"path\":\"master.level\",\"min\":0.25,\"max\":-1e300,"
                    "\"curve\":\"s-curve\",\"valueMode\":\"relative-twos-complement\",\"takeover\":\"scaled\","
                    "\"enabled\":false},"
                    "{\"cc\":2,\"path\":\"air.width\",\"curve\":\"cubic\",\"valueMode\":\"toggle\","
                    "\"takeover\":\"pickup\",\"enabled\":1,\"min\":\"low\"}]}",
                    map));
  ASSERT_EQ(map.count, 2u);
  const CcBinding& a = map.bindings[0];
  EXPECT_EQ(a.param, 10);
  EXPECT_TRUE(a.hasMin);
  EXPECT_EQ(a.min, 0.25);
  EXPECT_TRUE(a.hasMax);
  EXPECT_EQ(a.max, -1e300);
  EXPECT_EQ(a.curve, tarvo::CcCurveSCurve);
  EXPECT_EQ(a.valueMode, tarvo::CcValueRelativeTwosComplement);
  EXPECT_EQ(a.takeover, tarvo::CcTakeoverScaled);
  EXPECT_FALSE(a.enabled);
  const CcBinding& b = map.bindings[1];
  EXPECT_EQ(b.param, 9);
  EXPECT_EQ(b.curve, tarvo::CcCurveLinear);
  EXPECT_EQ(b.valueMode, tarvo::CcValueToggle);
  EXPECT_EQ(b.takeover, tarvo::CcTakeoverPickup);
  EXPECT_TRUE(b.enabled);
  EXPECT_FALSE(b.hasMin);
}

// A binding needs both a numeric cc and a known path. The last path counts, so "drive.tone"
// followed by "nope" drops the binding, and the text "9" is no cc. List elements that are not
// objects are passed over, and just the final element remains.
TEST(CcMapReading, IncompleteBindingsAreDroppedAndTheListGoesOn) {
  CcMap map;
  ASSERT_TRUE(parse("[{\"path\":\"drive.tone\"},{\"cc\":3},{\"cc\":4,\"path\":\"drive.volume\"},"
                    "{\"cc\":5,\"path\":\"drive.tone\",\"path\":\"nope\"},{},7,\"x\",null,[1,2],"
                    "{\"cc\":\"9\",\"path\":\"drive.tone\"},{\"cc\":6,\"path\":\"pulse.rate\",\"extra\":{\"a\":[1]}}]",
                    map));
  ASSERT_EQ(map.count, 1u);
  EXPECT_EQ(map.bindings[0].cc, 6);
  EXPECT_EQ(map.bindings[0].param, 7);
}

// The first 64 bindings are kept, cc 0 to 63, and the parse still succeeds. They share one path,
// so repeated paths are not merged.
TEST(CcMapReading, SixtyFifthBindingIsDropped) {
  std::string text = "[";
  for (int i = 0; i < 65; ++i) {
    if (i) text += ',';
    text += "{\"cc\":" + std::to_string(i) + ",\"path\":\"drive.amount\"}";
  }
  text += "]";
  CcMap map;
  ASSERT_TRUE(parse(text, map));
  ASSERT_EQ(map.count, 64u);
  EXPECT_EQ(map.bindings[63].cc, 63);
}

// A path, curve, valueMode or takeover that is not a string fails the whole document, whereas an
// unknown curve name merely keeps the default. A cc or enabled of another kind is tolerated, but
// it must still be a valid JSON value, which "tru" and "fals" are not.
TEST(CcMapReading, WrongKindsThatFailTheDocument) {
  for (const char* member : {"\"path\":5", "\"curve\":1", "\"valueMode\":null", "\"takeover\":true",
                             "\"cc\":tru", "\"enabled\":fals"}) {
    CcMap map;
    const std::string text = listOf(std::string("\"cc\":1,\"path\":\"drive.amount\",") + member);
    EXPECT_FALSE(parse(text, map)) << text;
  }
}

TEST(CcMapReading, ShapesWithoutABindingsList) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"{\"version\":1}", true}, {"{\"bindings\":null}", true}, {"{}", true},
      {"{\"bindings\":{\"cc\":1}}", true}, {"  []  ", true}, {"null", false},
      {"\"[]\"", false}, {"", false}, {"[] x", false}, {"{\"bindings\":[]}{}", false},
      {"[{\"cc\":1,\"path\":\"drive.amount\"},]", false},
  };
  for (const auto& c : cases) {
    CcMap map;
    // Starts from a stale count, so that a successful parse has to reset it even when the text has
    // no list. The count after a failure is left unchecked.
    map.count = 3;
    EXPECT_EQ(parse(c.text, map), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(map.count, 0u) << c.text;
    }
  }
}

// Unlike parseCcMapJson, the value reader accepts a value that is neither object nor array: it
// steps over 42 and reports that no list was read. This lets a caller reading a larger document
// carry on after it. With two bindings lists the count is 1, so they do not add up.
TEST(CcMapReading, ValueReaderTellsWhetherABindingsListWasRead) {
  const struct {
    const char* text;
    bool hadBindings;
    uint32_t count;
  } cases[] = {
      {"[]", true, 0},
      {"{\"bindings\":[]}", true, 0},
      {"{\"version\":1}", false, 0},
      {"{\"bindings\":7}", false, 0},
      {"42", false, 0},
      {"\"text\"", false, 0},
      {"{\"bindings\":[{\"cc\":1,\"path\":\"drive.amount\"}],\"bindings\":[{\"cc\":2,\"path\":\"drive.tone\"}]}",
       true, 1},
  };
  for (const auto& c : cases) {
    CcMap map;
    map.count = 5;
    // Starting from the opposite answer makes the check fail if the reader does not set the flag.
    bool had = !c.hadBindings;
    tarvo::Reader reader(c.text, std::string(c.text).size());
    ASSERT_TRUE(tarvo::parseCcMapValue(reader, map, had)) << c.text;
    EXPECT_TRUE(tarvo::atDocumentEnd(reader)) << c.text;
    EXPECT_EQ(had, c.hadBindings) << c.text;
    EXPECT_EQ(map.count, c.count) << c.text;
  }
}

TEST(CcMapWriting, DefaultMembersAreLeftOut) {
  CcMap map;
  map.count = 1;
  map.bindings[0].param = 3;
  map.bindings[0].cc = 21;
  EXPECT_EQ(write(map), "{\"version\":1,\"bindings\":[{\"cc\":21,\"path\":\"echo.feedback\"}]}");
  EXPECT_EQ(write(CcMap{}), "{\"version\":1,\"bindings\":[]}");
}

// Params 11 and -1 name no path, so those bindings are left out without a gap or a stray comma.
// JSON has no NaN, so the max is written as null.
TEST(CcMapWriting, EveryMemberInOrderAndBadParamsLeftOut) {
  CcMap map;
  map.count = 3;
  CcBinding& a = map.bindings[0];
  a.param = 11;
  a.cc = 1;
  CcBinding& b = map.bindings[1];
  b.param = 5;
  b.cc = 127;
  b.channel = 16;
  b.hasMin = true;
  b.min = 0.1;
  b.hasMax = true;
  b.max = std::numeric_limits<double>::quiet_NaN();
  b.curve = tarvo::CcCurveExp;
  b.valueMode = tarvo::CcValueRelativeSignedBit;
  b.takeover = tarvo::CcTakeoverPickup;
  b.enabled = false;
  CcBinding& c = map.bindings[2];
  c.param = -1;
  EXPECT_EQ(write(map),
            "{\"version\":1,\"bindings\":[{\"cc\":127,\"path\":\"spring.tone\",\"channel\":16,\"min\":0.1,"
            "\"max\":null,\"curve\":\"exp\",\"valueMode\":\"relative-signed-bit\",\"takeover\":\"pickup\","
            "\"enabled\":false}]}");
}

TEST(CcMapWriting, WrittenMapReadsBackTheSame) {
  CcMap map;
  map.count = 3;
  // A bound that is not set holds 0 here. It is not written, so the comparison of min and max
  // below relies on the reader leaving 0 in its place.
  map.bindings[0] = CcBinding{0, 74, 0, 2, 4, 2, true, false, true, 0, 0.75};
  map.bindings[1] = CcBinding{10, 0, 3, 3, 3, 1, false, true, false, -0.5, 0};
  map.bindings[2] = CcBinding{6, 11, 1, 1, 2, 0, true, true, true, 0.125, 0.875};
  CcMap back;
  ASSERT_TRUE(parse(write(map), back));
  ASSERT_EQ(back.count, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const CcBinding& x = map.bindings[i];
    const CcBinding& y = back.bindings[i];
    EXPECT_EQ(x.param, y.param);
    EXPECT_EQ(x.cc, y.cc);
    EXPECT_EQ(x.channel, y.channel);
    EXPECT_EQ(x.curve, y.curve);
    EXPECT_EQ(x.valueMode, y.valueMode);
    EXPECT_EQ(x.takeover, y.takeover);
    EXPECT_EQ(x.enabled, y.enabled);
    EXPECT_EQ(x.hasMin, y.hasMin);
    EXPECT_EQ(x.hasMax, y.hasMax);
    EXPECT_EQ(x.min, y.min);
    EXPECT_EQ(x.max, y.max);
  }
}

}  // namespace
