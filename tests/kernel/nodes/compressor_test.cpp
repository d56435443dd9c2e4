/*
 * Checks a level compressor against closed-form values and against a second evaluation of the same
 * arithmetic. A tick turns the input into a level in dB, finds a target reduction from threshold,
 * ratio and knee, moves reductionDb towards it with the attack or release coefficient, and scales
 * the input by the resulting gain. The fixture gives each test a fresh 48 kHz node, made after the
 * module initialisers have run. The envelope lives in the node between ticks, so expected values
 * have to follow it step by step.
 */
#include <cmath>

#include "kernel/nodes/compressor.h"
#include "tests/kernel/nodes/nodes_support.h"

namespace {

class Compressor : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    node = vd_f__x25_m2_initCompressorNode(48000);
  }
  void TearDown() override { releaseCompressorNode(node); }
  // The settings the product gives every compressor.
  static void useProductSettings(CompressorNode* n) {
    // Threshold, ratio and knee are plain fields that the tick reads; the times need their
    // setters, or attackCoef and releaseCoef would keep their old values.
    n->thresholdDb = -23.6;
    n->ratio = 6.4;
    n->kneeDb = 12;
    vd_f__x25_m2_setCompressorAttack(n, 0.004);
    vd_f__x25_m2_setCompressorRelease(n, 0.18);
  }
  CompressorNode* node = nullptr;
};

TEST_F(Compressor, NewNodeHasItsDefaultsAndCoefficients) {
  EXPECT_EQ(node->sampleRate, 48000);
  EXPECT_EQ(node->thresholdDb, -24);
  EXPECT_EQ(node->ratio, 12);
  EXPECT_EQ(node->kneeDb, 30);
  EXPECT_EQ(node->attackSeconds, 0.003);
  EXPECT_EQ(node->releaseSeconds, 0.25);
  EXPECT_EQ(node->makeupDb, 0);
  EXPECT_EQ(node->reductionDb, 0);
  // A coefficient is exp(-1 / (seconds * rate)) rounded to single: 0.003 s is 144 samples, and
  // exp(-1/144) is about 0.99308.
  EXPECT_EQ(node->attackCoef, 0.9930796027183533);
  EXPECT_EQ(node->releaseCoef, 0.999916672706604);
}

TEST_F(Compressor, TimeSettersRecomputeTheirCoefficients) {
  vd_f__x25_m2_setCompressorAttack(node, 0.004);
  vd_f__x25_m2_setCompressorRelease(node, 0.18);
  EXPECT_EQ(node->attackSeconds, 0.004);
  EXPECT_EQ(node->attackCoef, 0.9948052167892456);
  EXPECT_EQ(node->releaseSeconds, 0.18);
  EXPECT_EQ(node->releaseCoef, 0.9998842477798462);
  // A time of zero or less gives coefficient 0, an immediate jump, while the field keeps the value
  // that was passed, here -1.
  vd_f__x25_m2_setCompressorAttack(node, 0);
  EXPECT_EQ(node->attackCoef, 0);
  vd_f__x25_m2_setCompressorRelease(node, -1);
  EXPECT_EQ(node->releaseSeconds, -1);
  EXPECT_EQ(node->releaseCoef, 0);
  // Times above 1 s act as 1 s; the rate is limited to [8000, 384000].
  vd_f__x25_m2_setCompressorAttack(node, 5);
  EXPECT_EQ(node->attackCoef, single(std::exp(-1 / (1 * 48000.0))));
  // Writing the rate recomputes nothing; the next setter call picks it up. 1000 counts as 8000, so
  // 0.5 s is 4000 samples.
  node->sampleRate = 1000;
  vd_f__x25_m2_setCompressorAttack(node, 0.5);
  EXPECT_EQ(node->attackCoef, single(std::exp(-1 / (0.5 * 8000))));
}

TEST_F(Compressor, SilenceGivesSilenceWhateverTheEnvelope) {
  useProductSettings(node);
  node->reductionDb = 12;
  EXPECT_EQ(vd_f__x25_m2_compressorNodeTick(node, 0), 0);
  // Target 0: the envelope releases towards it.
  EXPECT_EQ(node->reductionDb, single(0.9998842477798462 * 12));
  // 1e-13 lies under the 1e-12 floor of the level measurement, so the target stays 0, yet the
  // sample is still scaled by the envelope's gain.
  double y = vd_f__x25_m2_compressorNodeTick(node, 1e-13);
  EXPECT_EQ(y, 1e-13 * std::pow(10, -node->reductionDb / 20));
}

TEST_F(Compressor, FullScaleInputApproachesItsTargetWithTheAttackCoefficient) {
  useProductSettings(node);
  // Full scale is 0 dB, 23.6 dB over the threshold and past the upper knee edge at 6 dB, so the
  // straight part applies: 23.6 * 0.84375.
  const double target = 23.6 * (1 - 1 / 6.4);  // 19.9125 dB
  EXPECT_DOUBLE_EQ(target, 19.9125);
  double envelope = 0;
  for (int i = 0; i < 5; i++) {
    double y = vd_f__x25_m2_compressorNodeTick(node, 1);
    // The envelope is rounded to single after each step, so the rounding belongs inside the loop;
    // the first step gives about 0.1034 dB.
    envelope = single(0.9948052167892456 * envelope + (1 - 0.9948052167892456) * target);
    ASSERT_EQ(node->reductionDb, envelope) << i;
    ASSERT_EQ(y, std::pow(10, (0 - envelope) / 20) * 1) << i;
  }
  for (int i = 0; i < 48000; i++) {
    vd_f__x25_m2_compressorNodeTick(node, -1);
  }
  // The single-precision envelope settles where a step no longer moves it.
  EXPECT_NEAR(node->reductionDb, target, 2e-4);
}

TEST_F(Compressor, KneeIsQuadraticBetweenItsEdges) {
  useProductSettings(node);
  vd_f__x25_m2_setCompressorAttack(node, 0);  // the envelope jumps to the target
  const double slope = 1 - 1 / 6.4;
  struct Case {
    double overDb, expected;
  };
  // Inside the knee the target is slope * (over + 6)^2 / 24: 5 dB over gives 0.84375 * 121 / 24,
  // about 4.254 dB.
  const Case cases[] = {
      {5, slope * 11 * 11 / 24},  // inside the 12 dB knee
      {-5, slope * 1 * 1 / 24},
      {-7, 0},                    // below the knee
      {10, slope * 10},           // above it
  };
  for (const Case& c : cases) {
    // Starting below all the targets makes the tick choose the attack coefficient, which is 0;
    // from above, the slow release would apply.
    node->reductionDb = -100;
    double x = std::pow(10, (-23.6 + c.overDb) / 20);
    vd_f__x25_m2_compressorNodeTick(node, x);
    EXPECT_NEAR(node->reductionDb, c.expected, 1e-5) << c.overDb;
  }
}

TEST_F(Compressor, AttackOfZeroJumpsToTheTargetAtOnce) {
  useProductSettings(node);
  vd_f__x25_m2_setCompressorAttack(node, 0);
  vd_f__x25_m2_compressorNodeTick(node, 1);
  EXPECT_EQ(node->reductionDb, single(23.6 * (1 - 1 / 6.4)));
}

// Settings outside their ranges act as the nearest limit.
TEST_F(Compressor, OutOfRangeSettingsActAsTheirLimits) {
  struct Case {
    double thresholdDb, ratio, kneeDb;
    double equivalentThresholdDb, equivalentRatio, equivalentKneeDb;
  };
  const Case cases[] = {
      {10, 6.4, 12, 0, 6.4, 12},
      {-80, 6.4, 12, -60, 6.4, 12},
      {-20, 100, 12, -20, 20, 12},
      {-20, 4, 55, -20, 4, 40},
      {-20, 4, -3, -20, 4, 0},
  };
  for (const Case& c : cases) {
    CompressorNode* a = vd_f__x25_m2_initCompressorNode(48000);
    CompressorNode* b = vd_f__x25_m2_initCompressorNode(48000);
    a->thresholdDb = c.thresholdDb;
    a->ratio = c.ratio;
    a->kneeDb = c.kneeDb;
    b->thresholdDb = c.equivalentThresholdDb;
    b->ratio = c.equivalentRatio;
    b->kneeDb = c.equivalentKneeDb;
    Noise noise;
    for (int i = 0; i < 2000; i++) {
      double x = noise.next();
      ASSERT_EQ(vd_f__x25_m2_compressorNodeTick(a, x), vd_f__x25_m2_compressorNodeTick(b, x)) << i;
    }
    releaseCompressorNode(a);
    releaseCompressorNode(b);
  }
}

// The tick written out step by step (the knee as
// ((over + k/2) (slope (over + k/2))) / (k + k)), against the node over
// noise that moves in and out of the knee, with the settings changing:
// every output and envelope value must agree to the last bit.
TEST_F(Compressor, TicksAgreeExactlyWithAStepByStepEvaluation) {
  const struct {
    double thresholdDb, ratio, kneeDb, attack, release;
  } settings[] = {{-23.6, 6.4, 12, 0.004, 0.18}, {-10, 3, 0, 0.001, 0.05}, {-40, 25, 50, 0, 0.3}, {-5, 0.8, 6, 0.01, 0.1}};
  Noise noise;
  for (const auto& setting : settings) {
    node->thresholdDb = setting.thresholdDb;
    node->ratio = setting.ratio;
    node->kneeDb = setting.kneeDb;
    vd_f__x25_m2_setCompressorAttack(node, setting.attack);
    vd_f__x25_m2_setCompressorRelease(node, setting.release);
    // Nothing resets the node between settings, so the envelope carries over.
    double envelope = node->reductionDb;
    for (int i = 0; i < 6000; i++) {
      double x = noise.next(i % 1500 < 500 ? 1 : i % 1500 < 1000 ? 0.08 : 0.002);
      // The factor is 20 / ln 10, which turns a natural logarithm into dB. The floor avoids the
      // logarithm of zero and matches 20 log10(1e-12) = -240.
      double level = std::fabs(x) > 1e-12 ? vdr_math_log(std::fabs(x)) * 8.685889638065037 : -240;
      double threshold = clampNumber(setting.thresholdDb, -60, 0);
      double over = level - threshold;
      double slope = setting.ratio < 1 ? 0 : 1 - 1 / vdr_math_min(setting.ratio, 20);
      double k = clampNumber(setting.kneeDb, 0, 40);
      double target;
      if (k == 0) {
        target = over > 0 ? over * slope : 0;
      } else if (over <= -(k * 0.5)) {
        target = 0;
      } else if (over >= k * 0.5) {
        target = over * slope;
      } else {
        // The grouping matters for agreement to the last bit. At over = k/2 this equals over *
        // slope, so the curve meets the straight part without a jump.
        target = ((over + k * 0.5) * (slope * (over + k * 0.5))) / (k + k);
      }
      double coef = target > envelope ? node->attackCoef : node->releaseCoef;
      envelope = single(coef * envelope + (1 - coef) * target);
      double expected = vdr_math_pow(10, (0 - envelope) / 20) * x;
      ASSERT_EQ(vd_f__x25_m2_compressorNodeTick(node, x), expected) << setting.thresholdDb << " at " << i;
      ASSERT_EQ(node->reductionDb, envelope) << setting.thresholdDb << " at " << i;
    }
  }
}

TEST_F(Compressor, RatioBelowOneDoesNotCompress) {
  node->ratio = 0.5;
  Noise noise;
  for (int i = 0; i < 1000; i++) {
    double x = noise.next();
    // Slope 0 keeps target and envelope at 0, and 10^0 is exactly 1, so even samples above the
    // threshold pass unchanged.
    ASSERT_EQ(vd_f__x25_m2_compressorNodeTick(node, x), x);
  }
  EXPECT_EQ(node->reductionDb, 0);
}

}  // namespace
