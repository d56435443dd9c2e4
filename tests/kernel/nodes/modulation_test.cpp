/*
 * Checks two nodes driven by the sine of a single-precision phase counted in cycles: the tremolo
 * scales each sample by a gain, and the vibrato reads samples back from a delay line at a moving
 * distance. Many tests write phase, rate, depth or base delay directly to pin the modulation at a
 * known point, then compare outputs exactly. The vibrato owns its delay line, so releasing the
 * vibrato is enough to free both.
 */
#include <cmath>

#include "kernel/nodes/tremolo.h"
#include "kernel/nodes/vibrato.h"
#include "tests/kernel/nodes/nodes_support.h"

namespace {

using Tremolo = NodeTest;
using Vibrato = NodeTest;

TEST_F(Tremolo, NewNodeAndClampingSetters) {
  TremoloNode* node = newTremoloNode(48000);
  EXPECT_EQ(node->depth, 0.5);
  EXPECT_EQ(node->phase, 0);
  EXPECT_EQ(node->rate, 5);
  EXPECT_EQ(node->sampleRate, 48000);
  struct Case {
    double rate, storedRate, depth, storedDepth;
  };
  // The setters clamp the rate to [0.1, 20] and the depth to [0, 1]; the last row shows that
  // values in range are stored unchanged.
  const Case cases[] = {{0.05, 0.1, 1.2, 1}, {50, 20, -0.5, 0}, {3.8, 3.8, 0.25, 0.25}};
  for (const Case& c : cases) {
    vd_f__x25_m4_setTremoloRate(node, c.rate);
    vd_f__x25_m4_setTremoloDepth(node, c.depth);
    EXPECT_EQ(node->rate, c.storedRate);
    EXPECT_EQ(node->depth, c.storedDepth);
  }
  releaseTremoloNode(node);
}

TEST_F(Tremolo, DepthZeroPassesTheInputInSinglePrecision) {
  TremoloNode* node = newTremoloNode(48000);
  vd_f__x25_m4_setTremoloDepth(node, 0);
  EXPECT_EQ(vd_f__x25_m4_tremoloNodeTick(node, 0.1), 0.10000000149011612);
  Noise noise;
  // Noise samples are already single-precision values, so the rounding seen above with 0.1 changes
  // nothing here; 20000 ticks cover two cycles of 9600.
  for (int i = 0; i < 20000; i++) {
    double x = noise.next();
    ASSERT_EQ(vd_f__x25_m4_tremoloNodeTick(node, x), x);
  }
  releaseTremoloNode(node);
}

TEST_F(Tremolo, FullDepthSwingsFromZeroToOne) {
  TremoloNode* node = newTremoloNode(48000);
  vd_f__x25_m4_setTremoloDepth(node, 1);
  // Phase 0.75 is the sine's trough and 0.25 its crest, so at full depth the gain is 0 and then 1;
  // phase 0 gives the midpoint, 0.5.
  node->phase = 0.75;
  EXPECT_EQ(vd_f__x25_m4_tremoloNodeTick(node, 1), 0);
  node->phase = 0.25;
  EXPECT_EQ(vd_f__x25_m4_tremoloNodeTick(node, 1), 1);
  node->phase = 0;
  EXPECT_EQ(vd_f__x25_m4_tremoloNodeTick(node, 0.8), single(0.5 * 0.8));
  // The gain comes from the phase before the advance.
  EXPECT_EQ(node->phase, single(5.0 / 48000));
  releaseTremoloNode(node);
}

TEST_F(Tremolo, SinglePrecisionPhaseWrapsAfter9600ThenEvery9599Samples) {
  TremoloNode* node = newTremoloNode(48000);
  std::vector<int> wraps;
  double previous = node->phase;
  // A cycle is nominally 48000 / 5 = 9600 ticks. Counting from 1 makes the first entry a number of
  // ticks, and the bound of 38400 just covers the fourth wrap, at 9600 + 3 * 9599 = 38397.
  for (int i = 1; i <= 4 * 9600 && wraps.size() < 4; i++) {
    vd_f__x25_m4_tremoloNodeTick(node, 0);
    ASSERT_TRUE(isSingle(node->phase));
    ASSERT_GE(node->phase, 0);
    ASSERT_LT(node->phase, 1);
    if (node->phase < previous) {
      wraps.push_back(i);
    }
    previous = node->phase;
  }
  ASSERT_EQ(wraps.size(), 4u);
  EXPECT_EQ(wraps[0], 9600);
  EXPECT_EQ(wraps[1] - wraps[0], 9599);
  EXPECT_EQ(wraps[2] - wraps[1], 9599);
  EXPECT_EQ(wraps[3] - wraps[2], 9599);
  releaseTremoloNode(node);
}

TEST_F(Vibrato, NewNodeOwnsAFiftyMillisecondLine) {
  VibratoNode* node = vd_f__x25_m6_initVibratoNode(48000);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(vd_g_m5_FRACTIONAL_DELAY_MAX_MILLISECONDS, 50);
  EXPECT_EQ(node->sampleRate, 48000);
  EXPECT_EQ(node->rate, 5);
  EXPECT_EQ(node->depth, 0.5);
  EXPECT_EQ(node->phase, 0);
  EXPECT_EQ(node->baseDelay, 48000 * 0.006);
  ASSERT_NE(node->delay, nullptr);
  EXPECT_EQ(node->delay->rc, 1);
  EXPECT_EQ(node->delay->sampleRate, 48000);
  EXPECT_EQ(node->delay->writeIndex, 0);
  // Fifty milliseconds are 2400 samples; the line has two elements more.
  EXPECT_EQ(viewLength(node->delay->buffer), 2402);
  EXPECT_EQ(node->delay->buffer->kind, static_cast<uint32_t>(VDR_BYTES_F32));
  vd_rrelease_r6(node);
}

TEST_F(Vibrato, LineThatCannotBeMadeGivesNullWithTheExceptionPending) {
  // The negative rate asks for a line of negative length. The exception stays pending after the
  // call, so the test clears it before others run.
  EXPECT_EQ(vd_f__x25_m6_initVibratoNode(-1e6), nullptr);
  EXPECT_TRUE(vdr_exc_pending());
  vdr_exc_clear();
}

// Runs an impulse of 1 through a vibrato with depth 0 and returns the
// tick at which it comes out, or -1.
int impulseDelay(double baseDelay, int ticks) {
  VibratoNode* node = vd_f__x25_m6_initVibratoNode(48000);
  // With no depth the sine drops out and the delay is baseDelay alone.
  node->depth = 0;
  node->baseDelay = baseDelay;
  int found = -1;
  for (int i = 0; i < ticks; i++) {
    double y = vd_f__x25_m6_vibratoNodeTick(node, i == 0 ? 1 : 0);
    if (y != 0) {
      // A whole-sample delay must give the impulse back once and unsmeared, so a second non-zero
      // output fails.
      EXPECT_EQ(found, -1);
      EXPECT_EQ(y, 1);
      found = i;
    }
  }
  vd_rrelease_r6(node);
  return found;
}

TEST_F(Vibrato, DepthZeroIsAPlainDelayLimitedToTheLineLengthMinusTwo) {
  EXPECT_EQ(impulseDelay(384, 3000), 384);
  // Delay 0 returns the sample in the same tick, which requires the line to be written before it
  // is read.
  EXPECT_EQ(impulseDelay(0, 3000), 0);
  EXPECT_EQ(impulseDelay(2400, 3000), 2400);
  EXPECT_EQ(impulseDelay(5000, 3000), 2400);
  EXPECT_EQ(impulseDelay(-10, 3000), 0);
}

TEST_F(Vibrato, FractionalDelayInterpolatesBetweenNeighbours) {
  VibratoNode* node = vd_f__x25_m6_initVibratoNode(48000);
  node->depth = 0;
  node->baseDelay = 383.25;
  double y = 0;
  for (int i = 0; i <= 384; i++) {
    y = vd_f__x25_m6_vibratoNodeTick(node, i == 0 ? 1 : i == 1 ? 0.5 : 0);
  }
  // 0.75 of the sample written 383 ticks earlier, 0.25 of the one 384 ticks earlier.
  EXPECT_EQ(y, 0.75 * 0.5 + 0.25 * 1);
  vd_rrelease_r6(node);
}

TEST_F(Vibrato, LineStoresAHardClippedInput) {
  VibratoNode* node = vd_f__x25_m6_initVibratoNode(48000);
  node->depth = 0;
  node->baseDelay = 0;
  EXPECT_EQ(vd_f__x25_m6_vibratoNodeTick(node, 2.5), 1);
  EXPECT_EQ(vd_f__x25_m6_vibratoNodeTick(node, -3), -1);
  EXPECT_EQ(vd_f__x25_m6_vibratoNodeTick(node, 0.1), 0.10000000149011612);
  vd_rrelease_r6(node);
}

TEST_F(Vibrato, ModulatedDelayFollowsTheSineOfThePhase) {
  VibratoNode* node = vd_f__x25_m6_initVibratoNode(48000);
  node->baseDelay = 100;
  // The delay is baseDelay * (1 + depth * sine), here 100 * (1 + 0.5 * 1) = 150.
  node->depth = 0.5;
  node->rate = 0;
  node->phase = 0.25;  // delay 150 samples, held there by rate 0
  Noise noise;
  std::vector<double> written;
  for (int i = 0; i < 400; i++) {
    double x = noise.next();
    written.push_back(x);
    double y = vd_f__x25_m6_vibratoNodeTick(node, x);
    ASSERT_EQ(y, i >= 150 ? written[i - 150] : 0) << i;
  }
  EXPECT_EQ(node->phase, 0.25);
  vd_rrelease_r6(node);
}

TEST_F(Vibrato, ReadPositionJustBehindTheLineStartWrapsToTheStart) {
  VibratoNode* node = vd_f__x25_m6_initVibratoNode(48000);
  node->depth = 0;
  // A delay one unit in the last place above 5 puts the read position
  // at -8.9e-16 on the sixth tick; adding the length rounds it to 2402.
  node->baseDelay = std::nextafter(5.0, 6.0);
  double y = 0;
  for (int i = 0; i < 6; i++) {
    y = vd_f__x25_m6_vibratoNodeTick(node, i == 0 ? 0.75 : 0);
  }
  // Position 2402 is one past the last element, 2401, so without the wrap the read would leave the
  // line; wrapped, it finds the impulse at element 0.
  EXPECT_EQ(y, 0.75);
  vd_rrelease_r6(node);
}

TEST_F(Vibrato, PhaseAdvancesInSinglePrecisionAndResetClearsTheLine) {
  VibratoNode* node = vd_f__x25_m6_initVibratoNode(48000);
  Noise noise;
  for (int i = 0; i < 30000; i++) {
    ASSERT_TRUE(isSingle(vd_f__x25_m6_vibratoNodeTick(node, noise.next())));
    ASSERT_TRUE(isSingle(node->phase));
    ASSERT_LT(node->phase, 1);
  }
  // After 30000 ticks the line is full of noise and the write index stands at 30000 - 12 * 2402 =
  // 1176, so the zeros below come from the reset.
  vd_f__x25_m5_resetFractionalDelayNode(node->delay);
  EXPECT_EQ(node->delay->writeIndex, 0);
  for (double i = 0; i < 2402; i = i + 1) {
    ASSERT_EQ(viewGet(node->delay->buffer, i), 0);
  }
  vd_rrelease_r6(node);
}

}  // namespace
