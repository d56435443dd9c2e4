/*
 * Checks a reverb made of four parallel combs followed by two allpass stages in series. A tick
 * feeds the input, scaled by 0.2, into each comb line; each comb returns its damped output to its
 * line through the feedback gain. The comb outputs, scaled by 0.25, pass through allpass A and
 * then B before being mixed with the dry input. Line lengths are fixed at construction from the
 * sample rate, and several tests depend on the exact tick at which an index wraps.
 */
#include <cmath>

#include "kernel/nodes/reverb.h"
#include "tests/kernel/nodes_support.h"

namespace {

using Reverb = NodeTest;

// Lengths scale from the 44100 Hz row and round to the nearest sample: 1557 x 48000 / 44100 is
// 1694.7, so 1695. At 10 Hz every length would round to 0 and is raised to 1.
TEST_F(Reverb, LineLengthsFollowTheTuningRate) {
  struct Case {
    double rate;
    double comb1, comb2, comb3, comb4, allpassA, allpassB;
  };
  const Case cases[] = {
      {44100, 1557, 1617, 1491, 1422, 225, 556},
      {48000, 1695, 1760, 1623, 1548, 245, 605},
      {49008, 1730, 1797, 1657, 1580, 250, 618},
      {10, 1, 1, 1, 1, 1, 1},  // at least one sample
  };
  for (const Case& c : cases) {
    ReverbNode* node = vd_f__x25_m7_initReverbNode(c.rate);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(viewLength(node->comb1Buffer), c.comb1) << c.rate;
    EXPECT_EQ(viewLength(node->comb2Buffer), c.comb2) << c.rate;
    EXPECT_EQ(viewLength(node->comb3Buffer), c.comb3) << c.rate;
    EXPECT_EQ(viewLength(node->comb4Buffer), c.comb4) << c.rate;
    EXPECT_EQ(viewLength(node->allpassABuffer), c.allpassA) << c.rate;
    EXPECT_EQ(viewLength(node->allpassBBuffer), c.allpassB) << c.rate;
    EXPECT_EQ(node->damping, 0.05);
    EXPECT_EQ(node->feedback, 0.72);
    EXPECT_EQ(node->mix, 0.35);
    EXPECT_EQ(node->sampleRate, c.rate);
    vd_rrelease_r7(node);
  }
}

TEST_F(Reverb, ModuleConstants) {
  EXPECT_EQ(vd_g_m7_REVERB_INPUT_GAIN, 0.2);
  EXPECT_EQ(vd_g_m7_REVERB_COMB_OUTPUT_GAIN, 0.25);
  EXPECT_EQ(vd_g_m7_REVERB_ALLPASS_FEEDBACK, 0.5);
}

TEST_F(Reverb, LineThatCannotBeMadeGivesNullWithTheExceptionPending) {
  EXPECT_EQ(vd_f__x25_m7_initReverbNode(INFINITY), nullptr);
  EXPECT_TRUE(vdr_exc_pending());
  vdr_exc_clear();
}

TEST_F(Reverb, AllpassOfAnEmptyLineReturnsMinusTheInputAndStoresIt) {
  vdr_bytes* line = newSingleView(8);
  // The line holds zeros, so the result is 0 minus the input in double precision, while the stored
  // copy is rounded to single. The position is passed in and not moved, which lets the next call
  // read the same cell.
  EXPECT_EQ(vd_f__x25_m7_allpassTick(line, 3, 0.3), -0.3);
  EXPECT_EQ(viewGet(line, 3), single(0.3));
  // A second pass at the same position: o - v, and 0.5 o + v stored.
  EXPECT_EQ(vd_f__x25_m7_allpassTick(line, 3, 0.1), single(0.3) - 0.1);
  EXPECT_EQ(viewGet(line, 3), single(0.5 * single(0.3) + 0.1));
  vdr_bytes_release(line);
}

TEST_F(Reverb, ImpulseReachesTheOutputAfterTheShortestComb) {
  ReverbNode* node = vd_f__x25_m7_initReverbNode(48000);
  node->mix = 1;
  // Comb 4 is the shortest at 48000 Hz with 1548 samples, so the impulse written on tick 0 is read
  // back on tick 1548. Mix 1 is needed because a dry share would let the impulse through at once.
  for (int i = 0; i < 1548; i++) {
    ASSERT_EQ(vd_f__x25_m7_reverbNodeTick(node, i == 0 ? 1 : 0), 0) << i;
  }
  // The single-precision 0.2 from comb 4, times 0.25: allpass A turns it
  // into its negative, allpass B back.
  EXPECT_EQ(vd_f__x25_m7_reverbNodeTick(node, 0), 0.05000000074505806);
  EXPECT_EQ(0.05000000074505806, single(0.2) * 0.25);
  vd_rrelease_r7(node);
}

TEST_F(Reverb, MixZeroGivesTheInputExactlyWhileTheLinesRun) {
  ReverbNode* node = vd_f__x25_m7_initReverbNode(48000);
  node->mix = 0;
  Noise noise;
  for (int i = 0; i < 5000; i++) {
    double x = noise.next();
    ASSERT_EQ(vd_f__x25_m7_reverbNodeTick(node, x), x);
  }
  EXPECT_NE(node->comb1Store, 0);
  // After 5000 ticks the 1695-sample line has wrapped twice, which leaves the index at 1610.
  EXPECT_EQ(node->comb1Index, 5000 - 2 * 1695);
  vd_rrelease_r7(node);
}

TEST_F(Reverb, DampingZeroAndOne) {
  ReverbNode* plain = vd_f__x25_m7_initReverbNode(48000);
  ReverbNode* pure = vd_f__x25_m7_initReverbNode(48000);
  plain->damping = 0;
  pure->damping = 1;
  plain->feedback = 0.5;
  pure->feedback = 0.5;
  // The bound is inclusive so that the last tick reads the impulse from cell 0 of comb 4 and
  // writes that cell again; the checks below look at exactly this moment.
  for (int i = 0; i <= 1548; i++) {
    double x = i == 0 ? 1 : 0;
    vd_f__x25_m7_reverbNodeTick(plain, x);
    vd_f__x25_m7_reverbNodeTick(pure, x);
  }
  // Damping 0: the store is the line's output, fed back into the line.
  EXPECT_EQ(plain->comb4Store, single(0.2));
  EXPECT_EQ(viewGet(plain->comb4Buffer, 0), single(single(0.2) * 0.5));
  // Damping 1: the store stays 0 and the comb is a pure delay.
  EXPECT_EQ(pure->comb4Store, 0);
  EXPECT_EQ(viewGet(pure->comb4Buffer, 0), 0);
  vd_rrelease_r7(plain);
  vd_rrelease_r7(pure);
}

TEST_F(Reverb, ResetClearsLinesPositionsAndStoresButKeepsSettings) {
  ReverbNode* node = vd_f__x25_m7_initReverbNode(49008);
  ReverbNode* fresh = vd_f__x25_m7_initReverbNode(49008);
  // Both nodes get the same settings because the reset keeps them; with the defaults the fresh
  // node would sound different.
  node->feedback = fresh->feedback = single(0.79);
  node->damping = fresh->damping = single(0.34);
  node->mix = fresh->mix = 0.5;
  Noise noise;
  // 3000 ticks exceed the longest line, 1797 samples at this rate, so every cell has been written
  // before the reset.
  for (int i = 0; i < 3000; i++) {
    vd_f__x25_m7_reverbNodeTick(node, noise.next());
  }
  vd_f__x25_m7_resetReverbNode(node);
  EXPECT_EQ(node->comb2Index, 0);
  EXPECT_EQ(node->allpassBIndex, 0);
  EXPECT_EQ(node->comb3Store, 0);
  EXPECT_EQ(node->feedback, single(0.79));
  // 4000 ticks are more than two turns of the longest line, so a sample left in any comb or
  // allpass would have reached the output.
  for (int i = 0; i < 4000; i++) {
    double x = noise.next();
    ASSERT_EQ(vd_f__x25_m7_reverbNodeTick(node, x), vd_f__x25_m7_reverbNodeTick(fresh, x)) << i;
  }
  vd_rrelease_r7(node);
  vd_rrelease_r7(fresh);
}

}  // namespace
