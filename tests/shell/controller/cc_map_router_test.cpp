/*
 * Single-threaded tests that send hand-built CC maps and events through the router and compare the
 * results with worked-out numbers. ccApplyNormalized turns a 7-bit value into a normalised
 * parameter value; ccResolve picks the bindings for a controller and channel and applies value
 * mode and takeover on top. A CcRouterState carries memory from one event to the next and is tied
 * to the address of one map, so a sequence has to keep both. The later tests cover CcMapStore,
 * where finishRead decides when replaced maps may be freed, and CcActivityFeed, which holds recent
 * controller values until drain takes them.
 */
#include "shell/controller/cc_map_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using tarvo::CcActivityFeed;
using tarvo::CcActivityRecord;
using tarvo::CcBinding;
using tarvo::CcMap;
using tarvo::CcMapStore;
using tarvo::CcResolution;
using tarvo::CcRouterState;

// The range cases count on this row spanning 0 to 1 in plain units: a binding min of 0.2 is
// expected back as 0.2, and ends of -1 and 2 are cut to 0 and 1.
const tarvo_param_desc& driveAmount() { return TARVO_PARAMS[0]; }

// Channel, curve, range and the enabled flag keep the defaults of CcBinding. The tests rely on
// those meaning enabled, any channel, linear and the row's own range; the channel test below
// expects such a binding to answer on channels 3 and 4 alike.
CcBinding binding(int32_t param, uint8_t cc, uint8_t valueMode = tarvo::CcValueAbsolute,
                  uint8_t takeover = tarvo::CcTakeoverNone) {
  CcBinding b;
  b.param = param;
  b.cc = cc;
  b.valueMode = valueMode;
  b.takeover = takeover;
  return b;
}

// Bindings are stored in list order, which is also the order in which the tests expect ccResolve
// to report them. The count is not checked against the room in the map, so a list must not be
// longer than its 64 bindings.
CcMap mapOf(std::initializer_list<CcBinding> bindings) {
  CcMap map;
  for (const CcBinding& b : bindings) map.bindings[map.count++] = b;
  return map;
}

// A fixed current value for every parameter; NaN stands for "no callback".
struct Current {
  double value = std::numeric_limits<double>::quiet_NaN();
  // Being static, this fits the plain function pointer that ccResolve takes, and the object
  // travels in the context pointer. The parameter id is ignored, so whichever row is asked for
  // gets the same value.
  static double read(void* context, uint32_t) { return static_cast<Current*>(context)->value; }
};

// Feeds one event on cc 1 into `map` and returns the single output, if any.
std::optional<double> feed(const CcMap& map, int32_t value, CcRouterState* state, std::optional<double> cur) {
  Current current;
  if (cur) current.value = *cur;
  // The event is fixed at controller 1 on channel 1, so the map's binding must listen there. Room
  // for four outputs lets an unexpected second one show up in the count instead of being cut off.
  CcResolution out[4];
  const uint32_t n = tarvo::ccResolve(map, 1, 1, value, state, cur ? &Current::read : nullptr, &current, out, 4);
  // No output is an ordinary result, such as a pickup still waiting or a toggle without an edge,
  // so it goes back to the caller as an empty value and is not a failure here.
  if (n == 0) return std::nullopt;
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(out[0].param, static_cast<uint32_t>(map.bindings[0].param));
  return out[0].value;
}

TEST(CcApplyNormalized, CurvesShapeTheValueOverTheWholeRow) {
  // CC 64 is about 0.504, close to the middle, where the curves differ clearly: the exponential
  // one gives about 0.254, the logarithmic one 0.710 and the S-curve 0.506. At 0 and 127 the
  // curves meet, so those cases check the ends.
  const double t = 64.0 / 127.0;
  const struct {
    uint8_t curve;
    // Values outside 0 to 127 are clamped and not wrapped: -5 must give what 0 gives, and 300 what
    // 127 gives.
    int32_t value;
    double expected;
  } cases[] = {
      {tarvo::CcCurveLinear, 127, 1.0},       {tarvo::CcCurveExp, 127, 1.0},
      {tarvo::CcCurveLog, 127, 1.0},          {tarvo::CcCurveSCurve, 127, 1.0},
      {tarvo::CcCurveLinear, 64, t},          {tarvo::CcCurveExp, 64, t * t},
      {tarvo::CcCurveLog, 64, std::sqrt(t)},  {tarvo::CcCurveSCurve, 64, t * t * (3.0 - 2.0 * t)},
      {tarvo::CcCurveLog, 0, 0.0},            {tarvo::CcCurveSCurve, 0, 0.0},
      {tarvo::CcCurveLinear, -5, 0.0},        {tarvo::CcCurveLinear, 300, 1.0},
      {9, 64, t},  // an unknown curve is linear
  };
  for (const auto& c : cases) {
    CcBinding b = binding(0, 1);
    b.curve = c.curve;
    EXPECT_DOUBLE_EQ(tarvo::ccApplyNormalized(b, driveAmount(), c.value), c.expected)
        << "curve " << int(c.curve) << " value " << c.value;
  }
}

TEST(CcApplyNormalized, BindingRangeAndRowKindDecideTheNormalisedValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char* labels[] = {"a", "b", "c", "d", "e"};
  // Five entries with plain values 0 to 4, so entry 2 normalises to 2 / 4 = 0.5.
  const tarvo_param_desc list{0, "l", "l", "g", TARVO_PARAM_KIND_LIST, 0, 4, 1, 0, 0, "", 5, labels};
  // With one entry the lowest and highest plain value are both 0. There is no span to divide by,
  // and the expected result is 0 even for CC 127.
  const tarvo_param_desc single{0, "l", "l", "g", TARVO_PARAM_KIND_LIST, 0, 0, 1, 0, 0, "", 1, labels};
  const tarvo_param_desc toggle{0, "t", "t", "g", TARVO_PARAM_KIND_TOGGLE, 0, 1, 1, 0, 0, "", 0, nullptr};
  const tarvo_param_desc flat{0, "f", "f", "g", TARVO_PARAM_KIND_CONTINUOUS, 2, 2, 0, 2, 0, "", 0, nullptr};
  const struct {
    const char* what;
    const tarvo_param_desc& row;
    // These ends are in the row's plain units, not normalised. For the toggle with range 0 to 5,
    // CC 13 gives 13 / 127 * 5 = 0.512 and switches on, while CC 12 gives 0.472 and stays off. For
    // the list, a range of 0 to 10 puts CC 127 at 10, which is cut to the last entry, 4, and
    // normalises to 1.
    std::optional<double> min, max;
    int32_t value;
    double expected;
  } cases[] = {
      {"range low end", driveAmount(), 0.2, 0.8, 0, 0.2},
      {"range high end", driveAmount(), 0.2, 0.8, 127, 0.8},
      {"only a min", driveAmount(), 0.5, std::nullopt, 0, 0.5},
      {"only a max", driveAmount(), std::nullopt, 0.5, 127, 0.5},
      {"inverted range", driveAmount(), 0.8, 0.2, 127, 0.2},
      {"range past the row clamps low", driveAmount(), -1.0, 2.0, 0, 0.0},
      {"range past the row clamps high", driveAmount(), -1.0, 2.0, 127, 1.0},
      {"NaN end gives 0", driveAmount(), nan, 0.8, 127, 0.0},
      {"infinite ends give 0", driveAmount(), -inf, inf, 64, 0.0},
      {"list, top entry", list, std::nullopt, std::nullopt, 127, 1.0},
      {"list, bottom entry", list, std::nullopt, std::nullopt, 0, 0.0},
      {"list, range past the last entry", list, 0.0, 10.0, 127, 1.0},
      {"list of one entry", single, std::nullopt, std::nullopt, 127, 0.0},
      {"toggle just above half", toggle, std::nullopt, std::nullopt, 64, 1.0},
      {"toggle just below half", toggle, std::nullopt, std::nullopt, 63, 0.0},
      {"toggle with a wider range, plain 0.512", toggle, 0.0, 5.0, 13, 1.0},
      {"toggle with a wider range, plain 0.472", toggle, 0.0, 5.0, 12, 0.0},
      {"continuous row with no span", flat, std::nullopt, std::nullopt, 127, 0.0},
  };
  for (const auto& c : cases) {
    CcBinding b = binding(0, 1);
    // The flags decide whether an end counts, not the stored number. A case with neither end
    // stores 0 for both, yet the list and toggle cases must still reach 1.0.
    b.hasMin = c.min.has_value();
    b.min = c.min.value_or(0.0);
    b.hasMax = c.max.has_value();
    b.max = c.max.value_or(0.0);
    EXPECT_DOUBLE_EQ(tarvo::ccApplyNormalized(b, c.row, c.value), c.expected) << c.what;
  }
  // A list row with a plain value of 2 of 4.
  CcBinding b = binding(0, 1);
  b.hasMin = b.hasMax = true;
  // With both ends equal the incoming value no longer matters: CC 90 lands on plain 2 like any
  // other.
  b.min = b.max = 2.0;
  EXPECT_DOUBLE_EQ(tarvo::ccApplyNormalized(b, list, 90), 0.5);
}

TEST(CcResolveRelative, EachEncodingStepsFromTheCurrentValue) {
  // The current value 0.5 lies nearest to CC 63 (63 and 64 tie; the lower wins).
  const std::optional<int32_t> none;
  const struct {
    uint8_t mode;
    int32_t value;
    // Empty means the event must write nothing. Signed bit takes bit 6 as plus and the low six
    // bits as the size, so 65 is +1 and 1 is -1. Binary offset subtracts 64. Two's complement
    // counts down from 128, so 127 is -1, but 64 is expected to give no step. Out of range values
    // are clamped first: 200 acts as 127, a step of 63, where keeping its low seven bits would
    // have made it 72, a step of 8.
    std::optional<int32_t> step;
  } cases[] = {
      {tarvo::CcValueRelativeSignedBit, 65, 1},     {tarvo::CcValueRelativeSignedBit, 1, -1},
      {tarvo::CcValueRelativeSignedBit, 127, 63},   {tarvo::CcValueRelativeSignedBit, 63, -63},
      {tarvo::CcValueRelativeSignedBit, 0, none},   {tarvo::CcValueRelativeSignedBit, 64, none},
      {tarvo::CcValueRelativeSignedBit, 200, 63},   {tarvo::CcValueRelativeSignedBit, -7, none},
      {tarvo::CcValueRelativeBinaryOffset, 64, none}, {tarvo::CcValueRelativeBinaryOffset, 0, -64},
      {tarvo::CcValueRelativeBinaryOffset, 65, 1},  {tarvo::CcValueRelativeBinaryOffset, 63, -1},
      {tarvo::CcValueRelativeBinaryOffset, 127, 63},
      {tarvo::CcValueRelativeTwosComplement, 127, -1}, {tarvo::CcValueRelativeTwosComplement, 1, 1},
      {tarvo::CcValueRelativeTwosComplement, 63, 63},  {tarvo::CcValueRelativeTwosComplement, 65, -63},
      {tarvo::CcValueRelativeTwosComplement, 0, none}, {tarvo::CcValueRelativeTwosComplement, 64, none},
      {tarvo::CcValueRelativeTwosComplement, -3, none},
  };
  for (const auto& c : cases) {
    const CcMap map = mapOf({binding(2, 1, c.mode)});
    const std::optional<double> got = feed(map, c.value, nullptr, 0.5);
    if (!c.step) {
      EXPECT_FALSE(got) << "mode " << int(c.mode) << " value " << c.value;
      continue;
    }
    // A fatal check, because the value is dereferenced right below.
    ASSERT_TRUE(got) << "mode " << int(c.mode) << " value " << c.value;
    // The clamp matters for one case, binary offset 0, where 63 - 64 = -1 must end at 0. The other
    // steps stay between 0 and 126.
    const int32_t target = std::clamp(63 + *c.step, 0, 127);
    EXPECT_DOUBLE_EQ(*got, target / 127.0) << "mode " << int(c.mode) << " value " << c.value;
  }
}

TEST(CcResolveRelative, StepsClampAtTheEndsAndFollowTheirOwnOutputWithoutACurrentValue) {
  const CcMap offset = mapOf({binding(2, 1, tarvo::CcValueRelativeBinaryOffset)});
  EXPECT_EQ(feed(offset, 127, nullptr, 1.0), 1.0);
  EXPECT_EQ(feed(offset, 0, nullptr, 0.1), 0.0);
  // No state and no current value: steps start from 0.
  EXPECT_DOUBLE_EQ(*feed(offset, 70, nullptr, std::nullopt), 6 / 127.0);
  // With a state, the binding's last output is the base of the next step.
  CcRouterState state;
  EXPECT_DOUBLE_EQ(*feed(offset, 70, &state, std::nullopt), 6 / 127.0);
  // The second +6 starts from the first output: 6 + 6 = 12. The event after it is a step of 60 -
  // 64 = -4, giving 8.
  EXPECT_DOUBLE_EQ(*feed(offset, 70, &state, std::nullopt), 12 / 127.0);
  EXPECT_DOUBLE_EQ(*feed(offset, 60, &state, std::nullopt), 8 / 127.0);
}

// One event of a sequence and what the binding writes for it.
struct Step {
  int32_t value;
  std::optional<double> output;
};

// One state lives through the whole sequence, while the current value stays fixed and does not
// follow the outputs. The map is passed on by reference because the state knows it by address: a
// fresh copy for each event would make the router forget what came before.
void runSequence(const char* what, const CcMap& map, std::optional<double> cur, const std::vector<Step>& steps) {
  CcRouterState state;
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::optional<double> got = feed(map, steps[i].value, &state, cur);
    // A fatal failure leaves this function only, so the caller's loop still runs its remaining
    // sequences.
    ASSERT_EQ(got.has_value(), steps[i].output.has_value()) << what << ", event " << i;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *steps[i].output) << what << ", event " << i;
    }
  }
}

TEST(CcResolveTakeover, PickupWaitsUntilTheControlReachesOrCrossesTheCurrentValue) {
  // A current value of 0.25 is 31.75 on the CC scale, so 32 is the value to reach. In the first
  // sequence 10 and 20 lie below it and 100 jumps past it, which picks the control up. From then
  // on 5 and 6 are written directly, although the current value is still 0.25.
  const CcMap pickup = mapOf({binding(0, 1, tarvo::CcValueAbsolute, tarvo::CcTakeoverPickup)});
  const std::nullopt_t nothing = std::nullopt;
  const struct {
    const char* what;
    std::optional<double> cur;
    std::vector<Step> steps;
  } cases[] = {
      {"crossing upwards, then direct", 0.25,
       {{10, nothing}, {20, nothing}, {100, 100 / 127.0}, {5, 5 / 127.0}, {6, 6 / 127.0}}},
      {"crossing downwards", 0.25, {{60, nothing}, {33, nothing}, {10, 10 / 127.0}}},
      {"landing on it", 0.25, {{32, 32 / 127.0}}},
      {"a first event away from it", 0.25, {{40, nothing}}},
      {"moving away does not cross", 0.25, {{40, nothing}, {90, nothing}, {33, nothing}}},
      {"tie takes the lower value", 0.5, {{64, nothing}, {63, 63 / 127.0}}},
      {"no current value applies directly and keeps following", std::nullopt,
       {{100, 100 / 127.0}, {10, 10 / 127.0}, {50, 50 / 127.0}}},
  };
  for (const auto& c : cases) runSequence(c.what, pickup, c.cur, c.steps);
  // Without a state there is nothing to pick up with: applied directly.
  EXPECT_DOUBLE_EQ(*feed(pickup, 10, nullptr, 0.25), 10 / 127.0);
}

TEST(CcResolveTakeover, ScaledMovesFromTheCurrentValueTowardsTheEndTheControlHeadsFor) {
  // The current value 0.25 counts as CC 32. The first event only sets the previous control
  // position. Each move is then stretched by the remaining way of the parameter over the remaining
  // way of the control, both towards the same end, so the two arrive together: from 100 to 127
  // gives 95 / 27 * 27 + 32 = 127. The result is rounded to a whole CC step, 67.19 to 67.
  const CcMap scaled = mapOf({binding(0, 1, tarvo::CcValueAbsolute, tarvo::CcTakeoverScaled)});
  const std::nullopt_t nothing = std::nullopt;
  const struct {
    const char* what;
    std::optional<double> cur;
    std::vector<Step> steps;
  } cases[] = {
      // range 27, remaining 95: (95/27 * 10 + 32) = 67.19
      {"upwards from 100 to 110", 0.25, {{100, nothing}, {110, 67 / 127.0}}},
      // range 100, remaining 32: (32/100 * -50 + 32) = 16
      {"downwards from 100 to 50", 0.25, {{100, nothing}, {50, 16 / 127.0}}},
      {"to the top end", 0.25, {{100, nothing}, {127, 1.0}}},
      {"to the bottom end", 0.25, {{100, nothing}, {0, 0.0}}},
      {"no move gives nothing", 0.25, {{100, nothing}, {100, nothing}}},
      {"no current value applies directly", std::nullopt, {{100, 100 / 127.0}, {40, 40 / 127.0}}},
  };
  for (const auto& c : cases) runSequence(c.what, scaled, c.cur, c.steps);
  // Without a state there is never a previous value.
  EXPECT_FALSE(feed(scaled, 110, nullptr, 0.25));
}

TEST(CcResolveToggle, OnlyARisingEdgeSwitchesBetweenTheRangeEnds) {
  CcBinding ranged = binding(0, 1, tarvo::CcValueToggle);
  // The range ends serve as off and on. Halfway between them is 0.5: a current value of 0.6 counts
  // as on and switches to 0.2, while exactly 0.5 counts as off and switches to 0.8.
  ranged.hasMin = ranged.hasMax = true;
  ranged.min = 0.2;
  ranged.max = 0.8;
  const CcMap plain = mapOf({binding(0, 1, tarvo::CcValueToggle)});
  const CcMap range = mapOf({ranged});
  const std::nullopt_t nothing = std::nullopt;
  const struct {
    const char* what;
    const CcMap& map;
    std::optional<double> cur;
    // An edge is a step from below 64 to 64 or above, and a missing previous value counts as low.
    // In the alternating sequence 127 is an edge and gives 1, 100 is still high, 20 releases, 90
    // is the next edge and gives 0, and 64 after it is no edge because the value never went low.
    std::vector<Step> steps;
  } cases[] = {
      {"alternates by its own output", plain, std::nullopt,
       {{0, nothing}, {127, 1.0}, {100, nothing}, {20, nothing}, {90, 0.0}, {64, nothing}, {10, nothing}, {64, 1.0}}},
      {"current value at on switches off", plain, 1.0, {{127, 0.0}}},
      {"current value at off switches on", plain, 0.0, {{127, 1.0}}},
      {"nearer to on switches off", range, 0.6, {{127, 0.2}}},
      {"halfway switches on", range, 0.5, {{127, 0.8}}},
      {"a high first value counts as an edge", range, std::nullopt, {{64, 0.8}}},
  };
  for (const auto& c : cases) runSequence(c.what, c.map, c.cur, c.steps);
}

TEST(CcResolve, OnlyEnabledBindingsOnTheEventsControllerAndChannelTakePart) {
  CcBinding onChannel3 = binding(1, 7);
  onChannel3.channel = 3;
  CcBinding disabled = binding(2, 7);
  disabled.enabled = false;
  // Parameters 11 and -1 match controller 7 but appear in no expected list. The binding for
  // parameter 4 comes after them, so a skipped binding must not end the walk through the map.
  const CcMap map = mapOf({binding(0, 7), onChannel3, disabled, binding(3, 8), binding(11, 7), binding(-1, 7),
                           binding(4, 7)});
  const struct {
    int32_t cc;
    int32_t channel;
    std::vector<uint32_t> params;
  } cases[] = {
      {7, 3, {0, 1, 4}},
      {7, 4, {0, 4}},
      {8, 1, {3}},
      {9, 1, {}},
      {-1, 1, {}},
  };
  for (const auto& c : cases) {
    CcResolution out[8];
    // CC 127 without state or callback gives 1.0 for every plain absolute binding, so the test can
    // concentrate on which parameters are reported and in what order.
    const uint32_t n = tarvo::ccResolve(map, c.cc, c.channel, 127, nullptr, nullptr, nullptr, out, 8);
    std::vector<uint32_t> params;
    for (uint32_t i = 0; i < n; ++i) {
      params.push_back(out[i].param);
      EXPECT_EQ(out[i].value, 1.0);
    }
    EXPECT_EQ(params, c.params) << "cc " << c.cc << " channel " << c.channel;
  }
}

TEST(CcResolve, WritesNoMoreThanThereIsRoomFor) {
  const CcMap map = mapOf({binding(0, 7), binding(1, 7)});
  CcResolution out[2];
  EXPECT_EQ(tarvo::ccResolve(map, 7, 1, 127, nullptr, nullptr, nullptr, out, 1), 1u);
  EXPECT_EQ(out[0].param, 0u);
  EXPECT_EQ(tarvo::ccResolve(map, 7, 1, 127, nullptr, nullptr, nullptr, out, 0), 0u);
  // A null output array counts as no room, even when the caller claims space for two.
  EXPECT_EQ(tarvo::ccResolve(map, 7, 1, 127, nullptr, nullptr, nullptr, nullptr, 2), 0u);
  // A count past the room of the map reads no further than its 64 bindings.
  CcMap oversized = map;
  oversized.count = 1000;
  // The array is larger than the 64 bindings, so the limit under test is the map's own size and
  // not the output room. The unused slots hold default bindings, which must not match, leaving the
  // two real ones.
  CcResolution many[70];
  EXPECT_EQ(tarvo::ccResolve(oversized, 7, 1, 127, nullptr, nullptr, nullptr, many, 70), 2u);
}

TEST(CcResolve, StateForgetsItsMemoryWhenUsedWithAnotherMap) {
  const CcMap first = mapOf({binding(0, 1, tarvo::CcValueAbsolute, tarvo::CcTakeoverPickup)});
  // Equal contents at another address. The router compares maps by address, so this copy counts as
  // a new map.
  const CcMap second = first;
  CcRouterState state;
  // CC 32 is the nearest step to 0.25, so the first event lands on the current value and picks up
  // at once.
  ASSERT_TRUE(feed(first, 32, &state, 0.25));  // picked up
  EXPECT_TRUE(feed(first, 90, &state, 0.25));
  EXPECT_FALSE(feed(second, 90, &state, 0.25));  // the same bindings, but a new map: picked up again first
  EXPECT_EQ(state.map, &second);
}

TEST(CcResolve, ANanCurrentValueCountsAsNone) {
  const CcMap toggle = mapOf({binding(0, 1, tarvo::CcValueToggle)});
  // A callback is passed this time, but it returns the default NaN. The toggle must treat that as
  // no current value, count as off and switch on.
  Current nan;
  CcResolution out[1];
  ASSERT_EQ(tarvo::ccResolve(toggle, 1, 1, 127, nullptr, &Current::read, &nan, out, 1), 1u);
  EXPECT_EQ(out[0].value, 1.0);
}

TEST(CcMapStore, RetiredMapsAreFreedOnlyAfterTheReaderHasReadTwiceSince) {
  CcMapStore store;
  const CcMap* initial = store.load();
  EXPECT_FALSE(store.takeChanged());
  for (uint8_t cc = 1; cc <= 3; ++cc) {
    CcMap map = mapOf({binding(0, cc)});
    ASSERT_TRUE(store.publish(map));
  }
  // Three publishes raise a single change notice, and taking it clears it. A caller thus learns
  // that the map changed, not how often.
  EXPECT_TRUE(store.takeChanged());
  EXPECT_FALSE(store.takeChanged());
  // The initial map is never retired: the first two published ones are.
  EXPECT_EQ(store.retiredCount(), 2u);
  const CcMap* current = store.load();
  EXPECT_NE(current, initial);
  EXPECT_EQ(current->bindings[0].cc, 3);

  store.finishRead();
  // The two maps were retired before any finished read. After one finishRead they must survive
  // collect, because the reader may still hold a pointer from an earlier load; after the second
  // they may go.
  store.collect();
  EXPECT_EQ(store.retiredCount(), 2u);
  store.finishRead();
  store.collect();
  EXPECT_EQ(store.retiredCount(), 0u);

  // Retired at epoch 2: kept at 3, freed at 4 by the next publish's collect.
  ASSERT_TRUE(store.publish(mapOf({binding(0, 4)})));
  EXPECT_EQ(store.retiredCount(), 1u);
  store.finishRead();
  ASSERT_TRUE(store.publish(mapOf({binding(0, 5)})));
  EXPECT_EQ(store.retiredCount(), 2u);
  store.finishRead();
  ASSERT_TRUE(store.publish(mapOf({binding(0, 6)})));
  EXPECT_EQ(store.retiredCount(), 2u);  // the epoch-2 map went, the epoch-3 and epoch-4 ones stay
  EXPECT_EQ(store.load()->bindings[0].cc, 6);
}

TEST(CcMapStore, StartsWithItsInitialMap) {
  const CcMap initial = mapOf({binding(5, 9)});
  // A map given to the constructor can be loaded before anything is published, so a reader needs
  // no first publish.
  CcMapStore store(initial);
  ASSERT_EQ(store.load()->count, 1u);
  EXPECT_EQ(store.load()->bindings[0].param, 5);
}

TEST(CcActivityFeed, ReportsEachControllerAtMostOncePerIntervalWithItsLatestValue) {
  CcActivityFeed feed;
  CcActivityRecord out[4];
  EXPECT_FALSE(feed.hasPending());
  feed.record(7, 2, 100);
  // Both events hit controller 7 before a drain, so they merge into one record that carries the
  // later value, 110.
  feed.record(7, 2, 110);
  EXPECT_TRUE(feed.hasPending());
  ASSERT_EQ(feed.drain(0, out, 4), 1u);
  EXPECT_EQ(out[0].cc, 7);
  EXPECT_EQ(out[0].channel, 2);
  EXPECT_EQ(out[0].value, 110);
  EXPECT_FALSE(feed.hasPending());

  // The interval is counted for the controller, not for the controller and channel together:
  // channel 3 has to wait although the last report was for channel 2. After the report at time 0,
  // nothing may come at 10 or 32, and the record is due by 40.
  feed.record(7, 3, 120);
  EXPECT_EQ(feed.drain(10, out, 4), 0u);
  // The flag must stay up after an empty drain. If it dropped, a caller that asks hasPending first
  // would never fetch the value held back.
  EXPECT_TRUE(feed.hasPending());
  EXPECT_EQ(feed.drain(32, out, 4), 0u);
  ASSERT_EQ(feed.drain(40, out, 4), 1u);
  EXPECT_EQ(out[0].channel, 3);
  EXPECT_EQ(out[0].value, 120);
  EXPECT_FALSE(feed.hasPending());
  EXPECT_EQ(feed.drain(1000, out, 4), 0u);
}

TEST(CcActivityFeed, KeepsWhatDoesNotFitAndIgnoresControllersOutOfRange) {
  CcActivityFeed feed;
  feed.record(-1, 1, 1);
  feed.record(128, 1, 1);
  EXPECT_FALSE(feed.hasPending());
  feed.record(90, 1, 200);  // value keeps its low seven bits
  feed.record(3, 16, 5);
  feed.record(127, 1, 9);
  CcActivityRecord out[2];
  // A drain without an array or without room must neither report nor discard anything: the three
  // records are still there for the next calls.
  EXPECT_EQ(feed.drain(0, nullptr, 2), 0u);
  EXPECT_EQ(feed.drain(0, out, 0), 0u);
  ASSERT_EQ(feed.drain(0, out, 2), 2u);
  // Records come out by controller number, 3 before 90, although 90 was recorded first. Controller
  // 127 no longer fits and stays pending.
  EXPECT_EQ(out[0].cc, 3);
  EXPECT_EQ(out[0].channel, 16);
  EXPECT_EQ(out[1].cc, 90);
  EXPECT_EQ(out[1].value, 200 & 0x7F);
  EXPECT_TRUE(feed.hasPending());
  // The time is still 0, yet 127 is reported: the waiting time runs per controller, and this one
  // has not been reported before.
  ASSERT_EQ(feed.drain(0, out, 2), 1u);
  EXPECT_EQ(out[0].cc, 127);
  EXPECT_FALSE(feed.hasPending());
}

TEST(MidiCcMessage, CarriesControllerChannelAndValue) {
  // The leading character shows that the writer appends and keeps what the string already holds.
  std::string out = "x";
  tarvo::writeMidiCcJson(out, CcActivityRecord{74, 16, 127});
  EXPECT_EQ(out, "x{\"type\":\"tarvo.midiCc\",\"cc\":74,\"channel\":16,\"value\":127}");
}

}  // namespace
