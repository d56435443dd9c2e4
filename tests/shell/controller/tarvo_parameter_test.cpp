/*
 * Checks how a TarvoParameter turns a descriptor row into host-facing info, converts between plain
 * and normalized values, and writes and reads display text. Each test builds parameters from the
 * first row of the real table or from the small rows below, which cover kinds and edge cases such
 * as a zero-width range or absent labels. The two helpers turn toString and fromString into
 * results that fit tables of cases.
 */
#include "shell/controller/tarvo_parameter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/vst3/helpers/ustring.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using tarvo::TarvoParameter;

const char* const kThreeLabels[] = {"a", "b", "c"};
const char* const kOneLabel[] = {"only"};
const tarvo_param_desc kToggleRow = {20, "test.toggle", "Toggle", "Test", TARVO_PARAM_KIND_TOGGLE, 0, 1, 0, 0, 0,
                                     "", 0, nullptr};
const tarvo_param_desc kThreeListRow = {21, "test.list", "List", "Test", TARVO_PARAM_KIND_LIST, 0, 2, 0, 0, 0,
                                        "", 3, kThreeLabels};
// The range runs from 0 to 0, so normalizing by dividing by the span would divide by zero. The
// tests expect 0 instead, and a step count of 1.
const tarvo_param_desc kOneListRow = {22, "test.one", "One", "Test", TARVO_PARAM_KIND_LIST, 0, 0, 0, 0, 0,
                                      "", 1, kOneLabel};
// Five entries but a null label array: the text must fall back to the number, so 0.5 of the range
// 0 to 4 shows "2".
const tarvo_param_desc kUnlabelledListRow = {23, "test.count", "Count", "Test", TARVO_PARAM_KIND_LIST, 0, 4, 0, 0, 0,
                                             nullptr, 5, nullptr};
const tarvo_param_desc kSteppedRow = {24, "test.gain", "Gain", "Test", TARVO_PARAM_KIND_CONTINUOUS, -12, 12, 0.5,
                                      0, 0.5, "dB", 0, nullptr};

// Both buffers start zeroed, so a toString that writes nothing gives an empty string. The narrow
// one has a byte more than the 128 UTF-16 units, for the terminator.
std::string shown(const TarvoParameter& p, double n) {
  String128 text{};
  p.toString(n, text);
  char narrow[129] = {};
  UString(text, 128).toAscii(narrow, sizeof narrow);
  return narrow;
}

struct Read {
  bool ok;
  double value;
};

Read read(const TarvoParameter& p, const char16_t* text) {
  // -7 lies outside the normalized range 0 to 1, so a rejected text that still wrote a value would
  // show up.
  double value = -7;
  const bool ok = p.fromString(text, value);
  return {ok, value};
}

TEST(TarvoParameterInfo, TakesTitleUnitsDefaultAndStepsFromItsRow) {
  // A new object already holds one reference; adopt takes it over without adding another, which
  // would leak the object.
  const IPtr<TarvoParameter> drive = IPtr<TarvoParameter>::adopt(new TarvoParameter(TARVO_PARAMS[0]));
  const ParameterInfo& info = drive->getInfo();
  EXPECT_EQ(info.id, 0u);
  EXPECT_EQ(std::u16string(info.title), u"Drive");
  EXPECT_EQ(std::u16string(info.shortTitle), u"Drive");
  EXPECT_EQ(std::u16string(info.units), u"");
  EXPECT_EQ(info.stepCount, 0);
  EXPECT_EQ(info.defaultNormalizedValue, 0.15);
  EXPECT_EQ(info.unitId, 0);
  EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
  EXPECT_EQ(drive->getNormalized(), 0.15);

  const struct {
    const tarvo_param_desc& row;
    // Zero steps means continuous to the host. The gain row expects that although its values snap
    // to half steps, while three labels give 2 steps.
    int32 steps;
  } steps[] = {{kToggleRow, 1}, {kThreeListRow, 2}, {kOneListRow, 1}, {kUnlabelledListRow, 4}, {kSteppedRow, 0}};
  for (const auto& s : steps) {
    const IPtr<TarvoParameter> p = IPtr<TarvoParameter>::adopt(new TarvoParameter(s.row));
    EXPECT_EQ(p->getInfo().stepCount, s.steps) << s.row.path;
  }
  const IPtr<TarvoParameter> gain = IPtr<TarvoParameter>::adopt(new TarvoParameter(kSteppedRow));
  EXPECT_EQ(std::u16string(gain->getInfo().units), u"dB");
}

TEST(TarvoParameterConversions, ContinuousRowsClampAndSnapToTheirStep) {
  const IPtr<TarvoParameter> drive = IPtr<TarvoParameter>::adopt(new TarvoParameter(TARVO_PARAMS[0]));
  for (double n : {0.0, 0.15, 0.5, 1.0}) {
    EXPECT_EQ(drive->toPlain(n), n);
    EXPECT_EQ(drive->toNormalized(n), n);
  }
  EXPECT_EQ(drive->toPlain(1.2), 1.0);
  EXPECT_EQ(drive->toNormalized(-0.3), 0.0);

  const IPtr<TarvoParameter> gain = IPtr<TarvoParameter>::adopt(new TarvoParameter(kSteppedRow));
  EXPECT_EQ(gain->toPlain(0.53), 0.5);  // -12 + 0.53 * 24 = 0.72, to the half step
  // (0 + 12) / 24 = 0.5; the next value, 100, is first clamped to 12 and so gives 1.
  EXPECT_EQ(gain->toNormalized(0), 0.5);
  EXPECT_EQ(gain->toNormalized(100), 1.0);
}

TEST(TarvoParameterText, DisplayTextByKind) {
  const IPtr<TarvoParameter> drive = IPtr<TarvoParameter>::adopt(new TarvoParameter(TARVO_PARAMS[0]));
  const IPtr<TarvoParameter> toggle = IPtr<TarvoParameter>::adopt(new TarvoParameter(kToggleRow));
  const IPtr<TarvoParameter> list = IPtr<TarvoParameter>::adopt(new TarvoParameter(kThreeListRow));
  const IPtr<TarvoParameter> count = IPtr<TarvoParameter>::adopt(new TarvoParameter(kUnlabelledListRow));
  const IPtr<TarvoParameter> gain = IPtr<TarvoParameter>::adopt(new TarvoParameter(kSteppedRow));
  // The raw pointers borrow from the IPtrs above, which outlive the table. Lists round to the
  // nearest entry: 0.74 * 2 = 1.48 gives index 1, "b". Toggles switch on at exactly 0.5, and 0.1 +
  // 0.2 must keep all the digits needed to read the same double back.
  const struct {
    const TarvoParameter* p;
    double n;
    const char* text;
  } cases[] = {
      {drive.get(), 0.15, "0.15"}, {drive.get(), 1.0, "1"},       {drive.get(), 0.1 + 0.2, "0.30000000000000004"},
      {drive.get(), -3, "0"},      {toggle.get(), 0.5, "on"},     {toggle.get(), 0.4999, "off"},
      {list.get(), 0.74, "b"},     {list.get(), 1.0, "c"},        {list.get(), -1, "a"},
      {list.get(), 9, "c"},        {count.get(), 0.5, "2"},       {gain.get(), 0.75, "6"},
      {gain.get(), 0.0, "-12"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(*c.p, c.n), c.text) << c.p->desc.path << " " << c.n;

  // A comma-decimal locale set by the host changes nothing.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
    EXPECT_EQ(shown(*drive, 0.15), "0.15");
    // A parser that followed the locale would stop at the point and return 0.
    EXPECT_EQ(read(*drive, u"0.25").value, 0.25);
    // The locale is process-wide, so it is put back for later tests. EXPECT, unlike ASSERT, lets a
    // failing check still reach this line.
    std::setlocale(LC_NUMERIC, "C");
  }
}

TEST(TarvoParameterText, ReadingTextBackByKind) {
  const IPtr<TarvoParameter> drive = IPtr<TarvoParameter>::adopt(new TarvoParameter(TARVO_PARAMS[0]));
  const IPtr<TarvoParameter> toggle = IPtr<TarvoParameter>::adopt(new TarvoParameter(kToggleRow));
  const IPtr<TarvoParameter> list = IPtr<TarvoParameter>::adopt(new TarvoParameter(kThreeListRow));
  const IPtr<TarvoParameter> one = IPtr<TarvoParameter>::adopt(new TarvoParameter(kOneListRow));
  // Numbers are plain values, clamped and then normalized: "7" on drive gives 1, and "1" on the
  // three-entry list gives 1 / 2 = 0.5. Leading blanks and trailing characters are tolerated.
  // Labels and toggle words match case exactly, so "B" and "On" fail.
  const struct {
    const TarvoParameter* p;
    const char16_t* text;
    bool ok;
    double value;  // -7: left untouched
  } cases[] = {
      {drive.get(), u"0.25xyz", true, 0.25}, {drive.get(), u"  0.5", true, 0.5}, {drive.get(), u"abc", false, -7},
      {drive.get(), u"", false, -7},         {drive.get(), u"true", false, -7},  {drive.get(), u"7", true, 1},
      {drive.get(), u"-1e9", true, 0},       {toggle.get(), u"on", true, 1},     {toggle.get(), u"true", true, 1},
      {toggle.get(), u"off", true, 0},       {toggle.get(), u"false", true, 0},  {toggle.get(), u"On", false, -7},
      {toggle.get(), u"7", true, 1},         {toggle.get(), u"0", true, 0},      {list.get(), u"c", true, 1},
      {list.get(), u"b", true, 0.5},         {list.get(), u"B", false, -7},      {list.get(), u"1", true, 0.5},
      {one.get(), u"only", true, 0},         {one.get(), u"3", true, 0},
  };
  for (const auto& c : cases) {
    const Read r = read(*c.p, c.text);
    EXPECT_EQ(r.ok, c.ok) << c.p->desc.path;
    EXPECT_EQ(r.value, c.value) << c.p->desc.path;
  }
  double untouched = -7;
  EXPECT_FALSE(drive->fromString(nullptr, untouched));
  EXPECT_EQ(untouched, -7);
  // Calls the conversion directly, without text: 5 on the zero-width range must give 0, not NaN or
  // infinity.
  EXPECT_EQ(tarvo::tarvo_param_normalize(kOneListRow, 5), 0.0);
}

}  // namespace
