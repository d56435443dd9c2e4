/*
 * Pins the parameter table, the conversions between normalized and plain values, and the factory
 * presets to literal expected data. A parameter's id, its row in the table and its column in a
 * preset's values are the same index, and path lookup returns that index. Changing the order of
 * the rows therefore shifts the meaning of each preset column. The shipped rows all run from 0 to
 * 1, so the other conversion rules are tested with rows made up here.
 */
#include "shell/codec/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(ParamTable, RowsAreContinuousUnitRangesWithTheirDefaults) {
  struct Row {
    const char* path;
    const char* name;
    const char* group;
    double def;
  };
  const Row expected[] = {
      {"drive.amount", "Drive", "Drive", 0.15},   {"drive.tone", "Tone", "Drive", 0.4},
      {"echo.amount", "Echo", "Echo", 0.42},      {"echo.feedback", "Feedback", "Echo", 0.55},
      {"spring.amount", "Spring", "Spring", 0.32}, {"spring.tone", "Tone", "Spring", 0.35},
      {"pulse.depth", "Pulse", "Pulse", 0},       {"pulse.rate", "Rate", "Pulse", 0.3},
      {"air.amount", "Air", "Air", 0.35},         {"air.width", "Width", "Air", 0.7},
      {"master.level", "Output", "Master", 0.9},
  };
  // The loop indexes the expected list alongside the real table, so adding a row stops compilation
  // here until this list is brought up to date.
  static_assert(std::size(TARVO_PARAMS) == 11);
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
    const tarvo_param_desc& row = TARVO_PARAMS[i];
    SCOPED_TRACE(row.path);
    EXPECT_EQ(row.id, i);
    EXPECT_STREQ(row.path, expected[i].path);
    EXPECT_STREQ(row.name, expected[i].name);
    EXPECT_STREQ(row.group, expected[i].group);
    EXPECT_EQ(row.kind, TARVO_PARAM_KIND_CONTINUOUS);
    EXPECT_EQ(row.min, 0.0);
    EXPECT_EQ(row.max, 1.0);
    EXPECT_EQ(row.step, 0.0);
    EXPECT_EQ(row.defaultPlain, expected[i].def);
    // With a range of 0 to 1 the normalized default equals the plain one.
    EXPECT_EQ(row.defaultNormalized, expected[i].def);
    EXPECT_STREQ(row.units, "");
    EXPECT_EQ(row.labelCount, 0);
    EXPECT_EQ(row.labels, nullptr);
    EXPECT_EQ(tarvo::paramIndexForPath(row.path), static_cast<int32_t>(i));
  }
}

TEST(ParamTable, PathLookupIsExact) {
  // The lookup returns a zero-based index, so the last of the eleven rows is 10.
  EXPECT_EQ(tarvo::paramIndexForPath("master.level"), 10);
  EXPECT_EQ(tarvo::paramIndexForPath("drive"), -1);
  EXPECT_EQ(tarvo::paramIndexForPath("drive.amount "), -1);
  EXPECT_EQ(tarvo::paramIndexForPath("Drive.Amount"), -1);
  EXPECT_EQ(tarvo::paramIndexForPath(""), -1);
}

TEST(ParamConversion, ProductRowsAreTheIdentityInsideTheRangeAndClampOutside) {
  // NaN compares false with both bounds, so an ordinary clamp would let it through. It has to come
  // out as 0, in both directions.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double in, plain, normalized;
  } cases[] = {
      {0.0, 0.0, 0.0}, {0.15, 0.15, 0.15}, {0.5, 0.5, 0.5},  {1.0, 1.0, 1.0},
      {1.2, 1.0, 1.0}, {-0.3, 0.0, 0.0},   {nan, 0.0, 0.0},
  };
  for (const tarvo_param_desc& row : TARVO_PARAMS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(row.path) + " " + std::to_string(c.in));
      EXPECT_EQ(tarvo::paramToPlain(row, c.in), c.plain);
      EXPECT_EQ(tarvo::paramToNormalized(row, c.in), c.normalized);
    }
  }
}

TEST(ParamConversion, OtherKindsFollowTheirRules) {
  static const char* const abc[] = {"a", "b", "c"};
  static const char* const one[] = {"only"};
  const tarvo_param_desc list3{20, "t.list", "List", "T", TARVO_PARAM_KIND_LIST, 0, 2, 1, 0, 0, "", 3, abc};
  const tarvo_param_desc list1{21, "t.one", "One", "T", TARVO_PARAM_KIND_LIST, 0, 0, 1, 0, 0, "", 1, one};
  const tarvo_param_desc toggle{22, "t.toggle", "Toggle", "T", TARVO_PARAM_KIND_TOGGLE, 0, 1, 1, 0, 0, "", 0, nullptr};
  const tarvo_param_desc stepped{23, "t.step", "Step", "T", TARVO_PARAM_KIND_CONTINUOUS, -12, 12, 0.5, 0, 0.5, "dB", 0, nullptr};
  const tarvo_param_desc flat{24, "t.flat", "Flat", "T", TARVO_PARAM_KIND_CONTINUOUS, 3, 3, 0, 3, 0, "", 0, nullptr};

  const struct {
    const tarvo_param_desc* row;
    double normalized;
    double plain;
  } toPlain[] = {
      {&list3, 0.74, 1},  {&list3, 0.0, 0},  {&list3, 1.0, 2},    {&list3, -5.0, 0}, {&list3, 7.0, 2},
      {&list3, 0.25, 1},  {&list1, 0.9, 0},  {&toggle, 0.5, 1},   {&toggle, 0.49, 0}, {&toggle, 2.0, 1},
      {&stepped, 0.5, 0}, {&stepped, 0.52, 0.5}, {&stepped, 0.0, -12}, {&stepped, 1.3, 12},
      {&flat, 0.7, 3},
  };
  // The normalized value is clamped, scaled to the range, then rounded to a step. For list3, 0.74
  // * 2 = 1.48 gives 1, and 0.25 * 2 = 0.5 rounds up to 1. For stepped, -12 + 0.52 * 24 = 0.48,
  // and the nearest multiple of 0.5 is 0.5. A toggle turns on from 0.5 upwards.
  for (const auto& c : toPlain) {
    SCOPED_TRACE(std::string(c.row->path) + " n=" + std::to_string(c.normalized));
    EXPECT_EQ(tarvo::paramToPlain(*c.row, c.normalized), c.plain);
  }

  const struct {
    const tarvo_param_desc* row;
    double plain;
    double normalized;
  } toNormalized[] = {
      {&list3, 1, 0.5},  {&list3, 2, 1},      {&list3, 9, 1},      {&list3, -1, 0}, {&list1, 0, 0},
      {&list1, 5, 0},    {&toggle, 0, 0},     {&toggle, 7, 1},     {&toggle, -0.1, 1},
      {&stepped, 0, 0.5}, {&stepped, 24, 1}, {&stepped, -13, 0},  {&flat, 3, 0},   {&flat, 99, 0},
  };
  // The plain value is clamped before scaling: for stepped, 0 gives (0 + 12) / 24 = 0.5, and 24 is
  // held at 12, which gives 1. A single-entry list and the flat row have no width to divide by and
  // give 0. A toggle counts any non-zero value as on, so -0.1 gives 1.
  for (const auto& c : toNormalized) {
    SCOPED_TRACE(std::string(c.row->path) + " v=" + std::to_string(c.plain));
    EXPECT_EQ(tarvo::paramToNormalized(*c.row, c.plain), c.normalized);
  }
}

TEST(FactoryPresets, SixRowsInProgramOrderWithElevenValuesEach) {
  const struct {
    const char* id;
    const char* name;
    double values[11];
  } expected[] = {
      {"golden-hour", "Golden Hour", {0.15, 0.4, 0.6, 0.62, 0.34, 0.35, 0, 0.3, 0.45, 0.8, 0.9}},
      {"dry-river", "Dry River", {0.24, 0.55, 0.1, 0.18, 0.2, 0.55, 0.6, 0.62, 0.12, 0.3, 0.9}},
      {"palm-shadow", "Palm Shadow", {0.08, 0.3, 0.38, 0.35, 0.62, 0.28, 0.4, 0.22, 0.5, 0.75, 0.88}},
      {"last-light", "Last Light", {0.1, 0.32, 0.45, 0.3, 0.85, 0.3, 0.3, 0.28, 0.7, 1, 0.86}},
      {"dub-mirage", "Dub Mirage", {0.18, 0.35, 0.72, 0.8, 0.42, 0.28, 0.15, 0.35, 0.55, 0.9, 0.82}},
      {"hotel-radio", "Hotel Radio", {0.45, 0.15, 0.3, 0.45, 0.2, 0.12, 0.25, 0.45, 0.2, 0.15, 0.9}},
  };
  static_assert(std::size(TARVO_FACTORY_PRESETS) == 6);
  for (uint32_t p = 0; p < TARVO_FACTORY_PRESET_COUNT; ++p) {
    SCOPED_TRACE(expected[p].id);
    EXPECT_STREQ(TARVO_FACTORY_PRESETS[p].id, expected[p].id);
    EXPECT_STREQ(TARVO_FACTORY_PRESETS[p].name, expected[p].name);
    for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) EXPECT_EQ(TARVO_FACTORY_PRESETS[p].values[i], expected[p].values[i]) << i;
  }
  // These two checks go through the path lookup, tying a column to its parameter by name:
  // air.width is index 9, and pulse.depth is index 6.
  EXPECT_EQ(TARVO_FACTORY_PRESETS[3].values[tarvo::paramIndexForPath("air.width")], 1.0);
  EXPECT_EQ(TARVO_FACTORY_PRESETS[0].values[tarvo::paramIndexForPath("pulse.depth")], 0.0);
}

}  // namespace
