/*
 * Checks a waveshaper that runs its curve at four times the sample rate and filters the result
 * back down. A tick interpolates four sub-samples from the previous input to the new one, scales
 * them by a drive gain, shapes them and writes them to a 32-cell ring. A 31-tap filter then reads
 * back from the newest cell, and the output gain and dry mix follow. The tests read the ring
 * directly to check single steps, and compare whole runs with a plain reference whose operations
 * must keep the same order for results to match exactly.
 */
#include <algorithm>
#include <cmath>

#include "kernel/nodes/waveshaper.h"
#include "tests/kernel/nodes/nodes_support.h"

namespace {

// Gives each test its own node at 48000 Hz and releases it afterwards, so tests may leave it in
// any state but must not release it themselves.
class Waveshaper : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    node = vd_f__x25_m3_initOversampledWaveshaperNode(48000);
  }
  void TearDown() override { releaseOversampledWaveshaperNode(node); }
  double history(double i) const { return viewGet(node->history, i); }
  OversampledWaveshaperNode* node = nullptr;
};

// A rational approximation of tanh, with slope 1 at zero and exactly 1 at 3. It does not limit its
// argument and grows past 1 beyond 3, so callers here stay within that range.
double curve(double u) { return (u * (u * u + 27)) / (u * u * 9 + 27); }

TEST_F(Waveshaper, FirTableIsSymmetricSinglePrecisionAndSumsToOne) {
  ASSERT_NE(vd_g_m3_WAVESHAPER_FIR, nullptr);
  EXPECT_EQ(vd_g_m3_WAVESHAPER_FIR->kind, static_cast<uint32_t>(VDR_BYTES_F32));
  ASSERT_EQ(viewLength(vd_g_m3_WAVESHAPER_FIR), 31);
  EXPECT_EQ(vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR, 4);
  double sum = 0;
  for (double i = 0; i < 31; i = i + 1) {
    EXPECT_EQ(viewGet(vd_g_m3_WAVESHAPER_FIR, i), viewGet(vd_g_m3_WAVESHAPER_FIR, 30 - i));
    sum = sum + viewGet(vd_g_m3_WAVESHAPER_FIR, i);
  }
  // The exact value depends on adding the taps in index order, as the rounding of the sum would
  // otherwise differ.
  EXPECT_EQ(sum, 0.9999999813735485);
  EXPECT_EQ(viewGet(vd_g_m3_WAVESHAPER_FIR, 15), single(0.199660667299));
  EXPECT_EQ(viewGet(vd_g_m3_WAVESHAPER_FIR, 7), single(-0.01858321013));
  EXPECT_EQ(viewGet(vd_g_m3_WAVESHAPER_FIR, 0), 0);
}

TEST_F(Waveshaper, NewNodeHasItsDefaults) {
  EXPECT_EQ(node->drive, 0.5);
  EXPECT_EQ(node->mix, 1);
  EXPECT_EQ(node->outputGain, 1);
  // The ring has one cell more than the filter has taps, so a tick leaves exactly one cell unread.
  EXPECT_EQ(viewLength(node->history), 32);
  EXPECT_EQ(node->historyIndex, 0);
  EXPECT_EQ(node->initialised, 0);
  EXPECT_EQ(node->previousInput, 0);
  EXPECT_EQ(node->sampleRate, 48000);
}

// The first input also serves as its own predecessor, so the four sub-samples are all 0.5. A ramp
// from the initial 0 would have given 0.125, 0.25, 0.375 and 0.5.
TEST_F(Waveshaper, FirstTickDoesNotRampFromZero) {
  vd_f__x25_m3_setOversampledWaveshaperDrive(node, 0);
  double y = vd_f__x25_m3_oversampledWaveshaperNodeTick(node, 0.5);
  for (double i = 0; i < 4; i = i + 1) {
    EXPECT_EQ(history(i), single(curve(0.5))) << i;
  }
  EXPECT_EQ(history(4), 0);
  EXPECT_EQ(node->historyIndex, 4);
  EXPECT_EQ(node->initialised, 1);
  EXPECT_EQ(node->previousInput, 0.5);
  // Tap 0 meets the newest sub-sample: four sub-samples reach taps 0 to 3.
  double expected = 0;
  // Walks back from cell 3, the newest: taps 0 to 3 read cells 3 down to 0, then taps 4 to 30 wrap
  // to cells 31 down to 5. Cell 4, the next to be written, is not read.
  for (double i = 0; i < 31; i = i + 1) {
    expected = expected + history(i < 4 ? 3 - i : 35 - i) * viewGet(vd_g_m3_WAVESHAPER_FIR, i);
  }
  EXPECT_EQ(y, expected);
}

TEST_F(Waveshaper, SubSamplesInterpolateFromThePreviousInput) {
  vd_f__x25_m3_setOversampledWaveshaperDrive(node, 0);
  // This tick fixes the previous input at 0 and fills cells 0 to 3, so the next one ramps from 0
  // to 1 into cells 4 to 7.
  vd_f__x25_m3_oversampledWaveshaperNodeTick(node, 0);
  vd_f__x25_m3_oversampledWaveshaperNodeTick(node, 1);
  const double expected[] = {0.25, 0.5, 0.75, 1};
  for (int j = 0; j < 4; j++) {
    EXPECT_EQ(history(4 + j), single(curve(expected[j]))) << j;
  }
}

TEST_F(Waveshaper, FullDriveClipsToExactlyOne) {
  vd_f__x25_m3_setOversampledWaveshaperDrive(node, 1);
  // Full drive is a gain of 9, limited to 3 before the curve, which gives exactly 1. Eight ticks
  // of four sub-samples fill all 32 cells and bring the index back to 0.
  for (int i = 0; i < 8; i++) {
    vd_f__x25_m3_oversampledWaveshaperNodeTick(node, 1);
  }
  for (double i = 0; i < 32; i = i + 1) {
    EXPECT_EQ(history(i), 1) << i;
  }
  vd_f__x25_m3_oversampledWaveshaperNodeTick(node, -1);
  // Going from 1 to -1 the sub-samples are 0.5, 0, -0.5 and -1, so the fourth cell holds the full
  // negative clip.
  EXPECT_EQ(history(3), -1);
}

TEST_F(Waveshaper, ConstantInputSettlesAtTheCurveTimesTheTapSum) {
  vd_f__x25_m3_setOversampledWaveshaperDrive(node, 0.25);
  const double c = 0.3;
  double y = 0;
  for (int i = 0; i < 8; i++) {
    y = vd_f__x25_m3_oversampledWaveshaperNodeTick(node, c);
  }
  // Drive 0.25 is a gain of 3, so the curve sees 0.9 and gives about 0.73. The small tolerance
  // covers summing the products one by one instead of multiplying once by the tap sum.
  EXPECT_NEAR(y, single(curve(c * 3)) * 0.9999999813735485, 1e-15);
  // Small inputs at drive 0: the curve is close to the identity.
  // The first of these ticks still ramps from the previous input.
  vd_f__x25_m3_setOversampledWaveshaperDrive(node, 0);
  for (int i = 0; i < 9; i++) {
    y = vd_f__x25_m3_oversampledWaveshaperNodeTick(node, 1e-3);
  }
  // Near zero the curve falls short of its argument by about 8/27 of its cube, roughly 3e-10 here,
  // well inside the tolerance.
  EXPECT_NEAR(y, 1e-3, 1e-8);
}

TEST_F(Waveshaper, MixAndOutputGain) {
  vd_f__x25_m3_setOversampledWaveshaperOutputGain(node, 0);
  EXPECT_EQ(node->outputGain, 1);
  vd_f__x25_m3_setOversampledWaveshaperOutputGain(node, -6);
  EXPECT_EQ(node->outputGain, single(std::pow(10, -0.3)));
  vd_f__x25_m3_setOversampledWaveshaperMix(node, 0);
  Noise noise;
  for (int i = 0; i < 100; i++) {
    double x = noise.next();
    // At mix 0 the shaped part is multiplied by 0 and the input by 1, so the match is exact
    // whatever the gain.
    ASSERT_EQ(vd_f__x25_m3_oversampledWaveshaperNodeTick(node, x), x);
  }
  vd_f__x25_m3_setOversampledWaveshaperDrive(node, 7);
  EXPECT_EQ(node->drive, 1);
  vd_f__x25_m3_setOversampledWaveshaperDrive(node, -2);
  EXPECT_EQ(node->drive, 0);
}

// The tick written out step by step over plain arrays, against the node
// over a long run of noise with the drive, mix and gain changing and a
// reset on the way: every output must agree to the last bit.
TEST_F(Waveshaper, TicksAgreeExactlyWithAStepByStepEvaluation) {
  float ring[32] = {};
  float taps[31];
  for (int i = 0; i < 31; i++) {
    taps[i] = static_cast<float>(viewGet(vd_g_m3_WAVESHAPER_FIR, i));
  }
  int position = 0;
  bool started = false;
  double previous = 0;
  auto reference = [&](double x, double drive, double mix, double gain) {
    if (!started) {
      previous = x;
      started = true;
    }
    double delta = x - previous;
    for (double j = 1; j <= 4; j = j + 1) {
      double s = delta * (j / 4) + previous;
      // Drive is limited to 0 to 1 and maps to a gain of 1 to 9: 0.15 gives 2.2.
      double g = drive < 0 ? 1 : (drive < 1 ? drive : 1) * 8 + 1;
      double u = s * g > 3 ? 3 : s * g;
      u = u < -3 ? -3 : u;
      ring[position] = static_cast<float>((u * (u * u + 27)) / (u * u * 9 + 27));
      position = (position + 1) % 32;
    }
    previous = x;
    double acc = 0;
    for (int i = 0; i <= 30; i++) {
      // Position points at the next cell to write, so the newest sample is one behind it. With
      // position 2 and tap 5, k is -4 and wraps to cell 28.
      int k = (position - 1) - i;
      acc = acc + static_cast<double>(ring[k < 0 ? k + 32 : k]) * static_cast<double>(taps[i]);
    }
    return (acc * gain) * mix + (1 - mix) * x;
  };

  const struct {
    double drive, mix, gainDb;
  } settings[] = {{0.15, 1, 0}, {1, 0.7, -3.5}, {0, 1, 6}, {0.6, 0.25, 0}};
  Noise noise;
  for (const auto& setting : settings) {
    vd_f__x25_m3_setOversampledWaveshaperDrive(node, setting.drive);
    vd_f__x25_m3_setOversampledWaveshaperMix(node, setting.mix);
    vd_f__x25_m3_setOversampledWaveshaperOutputGain(node, setting.gainDb);
    for (int i = 0; i < 5000; i++) {
      double x = noise.next(i % 1000 < 500 ? 1.5 : 0.05);
      // The reference gets the values the setters stored, including the rounded gain, so a
      // difference can come only from the tick.
      double expected = reference(x, node->drive, node->mix, node->outputGain);
      ASSERT_EQ(vd_f__x25_m3_oversampledWaveshaperNodeTick(node, x), expected) << setting.drive << " at " << i;
    }
    vd_f__x25_m3_resetOversampledWaveshaperNode(node);
    // The reference must be cleared in step with the node. Clearing started matters as well, or
    // the next run's first tick would ramp from 0 on this side alone.
    std::fill(ring, ring + 32, 0.0f);
    position = 0;
    started = false;
    previous = 0;
  }
}

TEST_F(Waveshaper, ResetRestartsLikeANewNode) {
  OversampledWaveshaperNode* fresh = vd_f__x25_m3_initOversampledWaveshaperNode(48000);
  Noise noise;
  for (int i = 0; i < 100; i++) {
    vd_f__x25_m3_oversampledWaveshaperNodeTick(node, noise.next());
  }
  vd_f__x25_m3_resetOversampledWaveshaperNode(node);
  EXPECT_EQ(node->historyIndex, 0);
  EXPECT_EQ(node->initialised, 0);
  EXPECT_EQ(node->previousInput, 0);
  for (int i = 0; i < 100; i++) {
    double x = noise.next();
    // Samples left in the ring would enter the 31-tap sum and separate the two outputs within the
    // first ticks.
    ASSERT_EQ(vd_f__x25_m3_oversampledWaveshaperNodeTick(node, x), vd_f__x25_m3_oversampledWaveshaperNodeTick(fresh, x));
  }
  releaseOversampledWaveshaperNode(fresh);
}

}  // namespace
