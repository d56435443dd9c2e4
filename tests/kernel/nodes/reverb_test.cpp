/*
 * Checks a reverb in which four parallel comb lines are averaged, passed through two allpass lines
 * in series and mixed with the dry input. On each tick a line gives up its oldest element, takes a
 * new value in the same place and moves its position on by one. Lines and damping stores hold
 * single-precision values while the sums between them are double, so exact comparisons depend on
 * rounding at the same points. Because state builds up over ticks, compared nodes must start alike
 * and receive the same input.
 */
#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/nodes/reverb.h"
#include "tests/kernel/nodes/nodes_support.h"

namespace {

using Reverb = NodeTest;

TEST_F(Reverb, LineLengthsFollowTheTuningRate) {
  struct Case {
    double rate;
    double comb1, comb2, comb3, comb4, allpassA, allpassB;
  };
  // Lengths are those at 44100 scaled by the rate and rounded to the nearest: 1557 * 48000 / 44100
  // = 1694.7 gives 1695. At rate 10 they would round to 0, hence the minimum.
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
  // An infinite rate asks for an infinite length; the exception outlives the null return, so the
  // test clears it.
  EXPECT_EQ(vd_f__x25_m7_initReverbNode(INFINITY), nullptr);
  EXPECT_TRUE(vdr_exc_pending());
  vdr_exc_clear();
}

TEST_F(Reverb, AllpassOfAnEmptyLineReturnsMinusTheInputAndStoresIt) {
  vdr_bytes* line = newSingleView(8);
  // With o = 0 and v = 0.3 the result is o - v = -0.3, and 0.5 * o + v = 0.3 is stored. Only the
  // stored value is rounded to single.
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
  // The impulse goes into element 0 of each comb. The shortest, comb 4 with 1548 elements, reads
  // it back on tick 1548, so ticks 0 to 1547 are silent.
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
  // The 1695-element line wraps twice in 5000 ticks, leaving position 1610.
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
  // The last tick, 1548, is the first on which comb 4 reads the impulse back, so its store and
  // element 0 show a single pass through damping and feedback.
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

// The tick written out step by step over plain arrays, against the node
// built for the right channel's tuning rate, over a long run of noise with
// the settings changing on the way: every output must agree to the last
// bit.
TEST_F(Reverb, TicksAgreeExactlyWithAStepByStepEvaluation) {
  ReverbNode* node = vd_f__x25_m7_initReverbNode(49008);
  const int combLengths[4] = {1730, 1797, 1657, 1580};
  const int allpassLengths[2] = {250, 618};
  std::vector<float> combs[4];
  std::vector<float> allpasses[2];
  for (int k = 0; k < 4; k++) {
    combs[k].assign(combLengths[k], 0.0f);
  }
  for (int k = 0; k < 2; k++) {
    allpasses[k].assign(allpassLengths[k], 0.0f);
  }
  double stores[4] = {};
  int combPositions[4] = {};
  int allpassPositions[2] = {};
  // Stores, lines and positions are captured by reference, so they carry over from call to call
  // and across settings, as they do in the node.
  auto reference = [&](double x, double damping, double feedback, double mix) {
    double in = 0.2 * x;
    double o[4];
    for (int k = 0; k < 4; k++) {
      float& element = combs[k][combPositions[k]];
      o[k] = element;
      // With damping 0.05, the store takes 95% of the line's output and keeps 5% of its previous
      // value.
      stores[k] = single(stores[k] * damping + (1 - damping) * o[k]);
      element = static_cast<float>(in + stores[k] * feedback);
      combPositions[k] = (combPositions[k] + 1) % combLengths[k];
    }
    double v = (((o[0] + o[1]) + o[2]) + o[3]) * 0.25;
    for (int k = 0; k < 2; k++) {
      float& element = allpasses[k][allpassPositions[k]];
      double out = element;
      // This write needs v before the next line replaces it, and out holds the old element that
      // the write destroys.
      element = static_cast<float>(0.5 * out + v);
      v = out - v;
      allpassPositions[k] = (allpassPositions[k] + 1) % allpassLengths[k];
    }
    return v * mix + (1 - mix) * x;
  };

  const struct {
    double damping, feedback, mix;
  } settings[] = {{0.05, 0.72, 0.35}, {single(0.3425), single(0.7904), 0.176}, {0, single(0.98), 1}, {1, 0.5, 0.6}};
  Noise noise;
  for (const auto& setting : settings) {
    node->damping = setting.damping;
    node->feedback = setting.feedback;
    node->mix = setting.mix;
    for (int i = 0; i < 6000; i++) {
      // After 1000 ticks of noise come 2000 of silence, more than the longest line of 1797, so the
      // decaying tail is compared on its own as well.
      double x = i % 3000 < 1000 ? noise.next() : 0;
      double expected = reference(x, setting.damping, setting.feedback, setting.mix);
      ASSERT_EQ(vd_f__x25_m7_reverbNodeTick(node, x), expected) << setting.damping << " at " << i;
    }
  }
  vd_rrelease_r7(node);
}

// Sends the trap record to stderr, where the death tests match their patterns, and flushes it
// before the process ends.
void printTrapMessage(void*, const uint8_t* record, uint64_t length, uint64_t) {
  std::fwrite(record, 1, length, stderr);
  std::fflush(stderr);
}

// A position outside its line (which the node itself never produces) is
// an index fault of the line's element check, not a stray access.
TEST_F(Reverb, PositionOutsideItsLineTraps) {
  ReverbNode* node = vd_f__x25_m7_initReverbNode(48000);
  // The bad index is set in a child process, so the node here keeps its valid position for the
  // second check and the release. Index 1623 is one past the last element.
  EXPECT_DEATH(
      {
        vdr_library_set_sink(printTrapMessage, nullptr);
        node->comb3Index = 1623;
        vd_f__x25_m7_reverbNodeTick(node, 0.5);
      },
      "typed array index 1623 out of bounds \\(length 1623\\)");
  // 2.5 lies within the line's range but isn't a whole number, which the check rejects too.
  EXPECT_DEATH(
      {
        vdr_library_set_sink(printTrapMessage, nullptr);
        vd_f__x25_m7_allpassTick(node->allpassABuffer, 2.5, 0.5);
      },
      "typed array index 2.5 out of bounds \\(length 245\\)");
  vd_rrelease_r7(node);
}

TEST_F(Reverb, ResetClearsLinesPositionsAndStoresButKeepsSettings) {
  ReverbNode* node = vd_f__x25_m7_initReverbNode(49008);
  ReverbNode* fresh = vd_f__x25_m7_initReverbNode(49008);
  // Both nodes get the same settings, so a later difference can only come from state that the
  // reset left behind.
  node->feedback = fresh->feedback = single(0.79);
  node->damping = fresh->damping = single(0.34);
  node->mix = fresh->mix = 0.5;
  Noise noise;
  // 3000 ticks are enough to overwrite even the longest line, 1797 elements, with noise.
  for (int i = 0; i < 3000; i++) {
    vd_f__x25_m7_reverbNodeTick(node, noise.next());
  }
  vd_f__x25_m7_resetReverbNode(node);
  EXPECT_EQ(node->comb2Index, 0);
  EXPECT_EQ(node->allpassBIndex, 0);
  EXPECT_EQ(node->comb3Store, 0);
  EXPECT_EQ(node->feedback, single(0.79));
  for (int i = 0; i < 4000; i++) {
    double x = noise.next();
    ASSERT_EQ(vd_f__x25_m7_reverbNodeTick(node, x), vd_f__x25_m7_reverbNodeTick(fresh, x)) << i;
  }
  vd_rrelease_r7(node);
  vd_rrelease_r7(fresh);
}

}  // namespace
