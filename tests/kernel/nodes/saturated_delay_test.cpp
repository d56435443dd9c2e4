/*
 * Drives a feedback delay node tick by tick and checks its line length, clamped settings, filter
 * state and stored samples, then looks briefly at a new stereo width node. A tick reads the sample
 * under index, blends it into filterState by ageCoef, sends that through a saturating curve and
 * the feedback gain, adds the input and writes the clamped sum back before index moves on. The
 * output mixes the unfiltered sample just read with the dry input. Tests set delaySamples, index
 * and buffer cells directly to reach a state in few ticks, so delaySamples must stay within the
 * capacity fixed at construction.
 */
#include <cmath>
#include <vector>

#include "kernel/nodes/saturated_delay.h"
#include "kernel/nodes/stereo_width.h"
#include "tests/kernel/nodes/nodes_support.h"

namespace {

using Echo = NodeTest;
using StereoWidth = NodeTest;

// Capacity is the rate times the milliseconds over 1000, with the time held to 1 to 2000 ms first:
// 5000 ms at 48000 Hz becomes 2000 ms, hence 96000 samples. 1000.01 ms gives 48000.48, which drops
// to 48000.
TEST_F(Echo, CapacityFromMillisecondsAndTheDefaults) {
  struct Case {
    double rate, milliseconds, capacity;
  };
  const Case cases[] = {
      {48000, 2000, 96000},
      {48000, 0.5, 48},  // raised to 1 ms
      {48000, 5000, 96000},
      {48000, 1000.01, 48000},
      {100, 1, 1},  // at least one sample
  };
  for (const Case& c : cases) {
    SaturatedFeedbackDelayNode* node = vd_f__x25_m8_initSaturatedFeedbackDelayNode(c.rate, c.milliseconds);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(viewLength(node->buffer), c.capacity) << c.milliseconds;
    EXPECT_EQ(node->delaySamples, c.capacity) << c.milliseconds;
    EXPECT_EQ(node->feedback, 0.55);
    EXPECT_EQ(node->mix, 0.35);
    EXPECT_EQ(node->age, 0.6);
    // The coefficient stays 0 although age is 0.6, because the age setter computes it and
    // construction does not.
    EXPECT_EQ(node->ageCoef, 0);
    EXPECT_EQ(node->filterState, 0);
    EXPECT_EQ(node->index, 0);
    EXPECT_EQ(node->sampleRate, c.rate);
    vd_rrelease_r8(node);
  }
  EXPECT_EQ(vd_g_m8_SATURATED_DELAY_MAX_MILLISECONDS, 2000);
  EXPECT_EQ(vd_g_m8_SATURATED_DELAY_MAX_FEEDBACK, 0.95);
  EXPECT_EQ(vd_g_m8_SATURATED_DELAY_DRIVE, 1.6);
}

TEST_F(Echo, LineThatCannotBeMadeGivesNullWithTheExceptionPending) {
  // An infinite rate asks for an infinite line length, so construction fails. The pending
  // exception is cleared afterwards so that it does not outlive this check.
  EXPECT_EQ(vd_f__x25_m8_initSaturatedFeedbackDelayNode(INFINITY, 2000), nullptr);
  EXPECT_TRUE(vdr_exc_pending());
  vdr_exc_clear();
}

TEST_F(Echo, SettersClamp) {
  SaturatedFeedbackDelayNode* node = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000);
  vd_f__x25_m8_setSaturatedDelayFeedback(node, 1.2);
  EXPECT_EQ(node->feedback, 0.95);
  vd_f__x25_m8_setSaturatedDelayFeedback(node, -1);
  EXPECT_EQ(node->feedback, 0);
  vd_f__x25_m8_setSaturatedDelayMix(node, 1.5);
  EXPECT_EQ(node->mix, 1);
  vd_f__x25_m8_setSaturatedDelayMix(node, -0.5);
  EXPECT_EQ(node->mix, 0);
  vd_f__x25_m8_setSaturatedDelayAge(node, 2);
  EXPECT_EQ(node->age, 1);
  EXPECT_EQ(node->ageCoef, 0.7304027080535889);  // a one-pole low-pass at 2400 Hz
  vd_f__x25_m8_setSaturatedDelayAge(node, -1);
  EXPECT_EQ(node->age, 0);
  // Age 0 puts the cutoff at 7000 Hz, a coefficient of about 0.4. Rising age lowers the cutoff and
  // raises the coefficient.
  EXPECT_EQ(node->ageCoef, single(std::exp(7000 * -6.283185307179586 / 48000)));
  vd_rrelease_r8(node);
}

TEST_F(Echo, NoFeedbackIsAPlainDelayMixedWithTheDrySignal) {
  SaturatedFeedbackDelayNode* node = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000);
  vd_f__x25_m8_setSaturatedDelayFeedback(node, 0);
  vd_f__x25_m8_setSaturatedDelayMix(node, 0.25);
  node->delaySamples = 10;
  Noise noise;
  std::vector<double> input;
  for (int i = 0; i < 100; i++) {
    double x = noise.next();
    input.push_back(x);
    // The stored samples are single precision, so this exact comparison needs noise values that
    // pass through the line unchanged.
    double delayed = i >= 10 ? input[i - 10] : 0;
    // The filter of a node whose age was never set is transparent.
    ASSERT_EQ(vd_f__x25_m8_saturatedFeedbackDelayNodeTick(node, x), 0.25 * delayed + (1 - 0.25) * x) << i;
  }
  // 100 ticks are ten full turns of a 10-sample loop, so the position is back at the start.
  EXPECT_EQ(node->index, 0);
  vd_rrelease_r8(node);
}

TEST_F(Echo, SaturatedFeedbackKeepsTheLineWithinOne) {
  SaturatedFeedbackDelayNode* node = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000);
  vd_f__x25_m8_setSaturatedDelayFeedback(node, 0.95);
  node->delaySamples = 1;
  // A repeat level of 1 feeds back (curve(1.6) / 1.6) x 0.95.
  viewSetSingle(node->buffer, 0, 1);
  // With a delay of one sample each tick reads and rewrites cell 0. The curve of 1.6 is about
  // 0.9452; divided by 1.6 and multiplied by 0.95 it leaves about 0.5612 in the cell.
  vd_f__x25_m8_saturatedFeedbackDelayNodeTick(node, 0);
  EXPECT_EQ(node->filterState, 1);
  EXPECT_EQ(viewGet(node->buffer, 0), single(0.5611910471622701));
  viewSetSingle(node->buffer, 0, 1);
  node->filterState = 0;
  // The same repeat plus an input of 1 would store about 1.56, so this reaches the clamp at 1.
  vd_f__x25_m8_saturatedFeedbackDelayNodeTick(node, 1);
  EXPECT_EQ(viewGet(node->buffer, 0), 1);

  vd_f__x25_m8_setSaturatedDelayAge(node, 0.2);
  node->delaySamples = 700;
  Noise noise;
  for (int i = 0; i < 20000; i++) {
    vd_f__x25_m8_saturatedFeedbackDelayNodeTick(node, noise.next(3));
    // The tick has already advanced index, so the sample just written lies one cell behind it, or
    // in cell 699 after a wrap.
    ASSERT_LE(std::fabs(viewGet(node->buffer, node->index == 0 ? 699 : node->index - 1)), 1);
  }
  vd_rrelease_r8(node);
}

TEST_F(Echo, AgeDarkensTheRepeats) {
  SaturatedFeedbackDelayNode* node = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000);
  vd_f__x25_m8_setSaturatedDelayAge(node, 1);
  node->delaySamples = 4;
  viewSetSingle(node->buffer, 0, 0.5);
  vd_f__x25_m8_saturatedFeedbackDelayNodeTick(node, 0);
  // The state moves from 0 towards the sample read: with a coefficient of about 0.7304 it becomes
  // about 0.135.
  EXPECT_EQ(node->filterState, single((1 - node->ageCoef) * 0.5 + node->ageCoef * 0));
  vd_rrelease_r8(node);
}

// The tick written out step by step over a plain array (the curve, then
// the division by the drive, then the feedback), against the node over a
// long run of loud noise and silence with the settings and the delay
// changing: every output must agree to the last bit.
TEST_F(Echo, TicksAgreeExactlyWithAStepByStepEvaluation) {
  SaturatedFeedbackDelayNode* node = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 100);
  std::vector<float> line(4800, 0.0f);
  int position = 0;
  double state = 0;
  auto reference = [&](double x, int delay, double coef, double feedback, double mix) {
    double o = line[position];
    state = single((1 - coef) * o + coef * state);
    double s = state * 1.6;
    // At 3 the curve gives 3 x 36 / 108, exactly 1, so limiting its argument to 3 either way joins
    // the flat part without a step.
    s = s > 3 ? 3 : s < -3 ? -3 : s;
    double fb = ((s * (s * s + 27)) / (s * s * 9 + 27)) / 1.6 * feedback;
    double stored = fb + x;
    line[position] = static_cast<float>(stored > 1 ? 1 : stored < -1 ? -1 : stored);
    position = position + 1 >= delay ? 0 : position + 1;
    return mix * o + (1 - mix) * x;
  };

  const struct {
    double age, feedback, mix;
    // The line holds 4800 samples (100 ms at 48000 Hz), so the third delay uses its full length.
    int delay;
  } settings[] = {{0.58, 0.527, 0.21, 1297}, {0, 0.95, 1, 333}, {1, 0.3, 0.5, 4800}, {0.2, 0.9, 0.35, 71}};
  Noise noise;
  for (const auto& setting : settings) {
    vd_f__x25_m8_setSaturatedDelayAge(node, setting.age);
    vd_f__x25_m8_setSaturatedDelayFeedback(node, setting.feedback);
    vd_f__x25_m8_setSaturatedDelayMix(node, setting.mix);
    node->delaySamples = setting.delay;
    // Both positions restart together because the old one may lie outside the new loop: 10000
    // ticks at delay 1297 end at 921, beyond a delay of 333. The line contents and filter state
    // carry over on both sides.
    node->index = 0;
    position = 0;
    for (int i = 0; i < 10000; i++) {
      double x = i % 2000 < 700 ? noise.next(2) : 0;
      // The reference takes the node's own coefficient, so this comparison covers the tick and not
      // the mapping from age to cutoff.
      double expected = reference(x, setting.delay, node->ageCoef, setting.feedback, setting.mix);
      ASSERT_EQ(vd_f__x25_m8_saturatedFeedbackDelayNodeTick(node, x), expected) << setting.delay << " at " << i;
    }
  }
  vd_rrelease_r8(node);
}

TEST_F(Echo, ResetClearsTheLineButKeepsDelayAndSettings) {
  SaturatedFeedbackDelayNode* node = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 10);
  vd_f__x25_m8_setSaturatedDelayAge(node, 0.5);
  node->delaySamples = 300;
  Noise noise;
  // 250 ticks within a delay of 300 stop mid-line, so an index of 0 afterwards comes from the
  // reset and not from a wrap.
  for (int i = 0; i < 250; i++) {
    vd_f__x25_m8_saturatedFeedbackDelayNodeTick(node, noise.next());
  }
  double coef = node->ageCoef;
  vd_f__x25_m8_resetSaturatedFeedbackDelayNode(node);
  EXPECT_EQ(node->index, 0);
  EXPECT_EQ(node->filterState, 0);
  EXPECT_EQ(node->delaySamples, 300);
  EXPECT_EQ(node->ageCoef, coef);
  // The whole 480-sample capacity is checked, including the cells beyond the current delay, which
  // a later, longer delay would read.
  for (double i = 0; i < 480; i = i + 1) {
    ASSERT_EQ(viewGet(node->buffer, i), 0);
  }
  vd_rrelease_r8(node);
}

TEST_F(StereoWidth, NewNodeLeavesTheChannelsApart) {
  StereoWidthNode* node = vd_f__x25_m9_initStereoWidthNode(48000);
  EXPECT_EQ(node->width, 1);
  EXPECT_EQ(node->directGain, 1);
  EXPECT_EQ(node->crossGain, 0);
  EXPECT_EQ(node->sampleRate, 48000);
  releaseStereoWidthNode(node);
}

}  // namespace
