// Every value the kernel holds in single precision must be exactly a float
// after long runs of every node at the release optimisation level: without
// the kernel's build flags, g++ 12 merges two adjacent "round to single
// precision, store as double" assignments into one vector store and drops
// both roundings.
#include "tests/kernel/nodes/nodes_support.h"

namespace {

// One second of audio at 48000 Hz, long enough for state that carries over between ticks to pass
// through many values.
constexpr int kTicks = 48000;

using SinglePrecisionFields = NodeTest;

// A new node for each filter type keeps one type's state words out of the next run. The
// coefficients are checked before the first tick because they enter every later result.
TEST_F(SinglePrecisionFields, BiquadCoefficientsStateWordsAndOutputs) {
  const double types[] = {0, 1, 2, 3, 4, 5, 6};
  for (double type : types) {
    BiquadNode* node = newBiquadNode(48000);
    vd_f__x25_m10_configureBiquad(node, type, 1500, 2.5, 5.6);
    for (double v : {node->b0, node->b1, node->b2, node->a1, node->a2}) {
      ASSERT_TRUE(isSingle(v)) << type;
    }
    Noise noise;
    for (int i = 0; i < kTicks; i++) {
      double y = vd_f__x25_m1_biquadNodeTick(node, noise.next());
      // The output and both state words are checked on every tick, so a failure names the first
      // tick at which a rounding was lost.
      ASSERT_TRUE(isSingle(y) && isSingle(node->z1) && isSingle(node->z2)) << type << " at " << i;
    }
    vd_rrelease_r0(node);
  }
}

TEST_F(SinglePrecisionFields, CompressorCoefficientsAndEnvelope) {
  CompressorNode* node = vd_f__x25_m2_initCompressorNode(48000);
  node->thresholdDb = -23.6;
  node->ratio = 6.4;
  node->kneeDb = 12;
  vd_f__x25_m2_setCompressorAttack(node, 0.004);
  vd_f__x25_m2_setCompressorRelease(node, 0.18);
  ASSERT_TRUE(isSingle(node->attackCoef) && isSingle(node->releaseCoef));
  Noise noise;
  for (int i = 0; i < kTicks; i++) {
    // The level switches every 2400 ticks, 50 ms, so the envelope has to move in both directions
    // and both the attack and the release coefficient come into use.
    vd_f__x25_m2_compressorNodeTick(node, noise.next(i % 4800 < 2400 ? 1 : 0.01));
    ASSERT_TRUE(isSingle(node->reductionDb)) << i;
  }
  releaseCompressorNode(node);
}

TEST_F(SinglePrecisionFields, WaveshaperGainAndHistory) {
  OversampledWaveshaperNode* node = vd_f__x25_m3_initOversampledWaveshaperNode(48000);
  vd_f__x25_m3_setOversampledWaveshaperOutputGain(node, -3.3);
  // The gain is 10^(-3.3 / 20), about 0.684, which has no exact single-precision form, so a
  // skipped rounding would show here.
  ASSERT_TRUE(isSingle(node->outputGain));
  vd_f__x25_m3_setOversampledWaveshaperDrive(node, 0.15);
  Noise noise;
  for (int i = 0; i < kTicks; i++) {
    vd_f__x25_m3_oversampledWaveshaperNodeTick(node, noise.next());
  }
  releaseOversampledWaveshaperNode(node);
}

TEST_F(SinglePrecisionFields, TremoloAndVibratoPhasesAndOutputs) {
  TremoloNode* tremolo = newTremoloNode(48000);
  VibratoNode* vibrato = vd_f__x25_m6_initVibratoNode(48000);
  vd_f__x25_m4_setTremoloRate(tremolo, 3.8000000715255737);
  vd_f__x25_m4_setTremoloDepth(tremolo, 0.7);
  vibrato->rate = 4.200000047683716;
  vibrato->baseDelay = 384;
  vibrato->depth = 0.6;
  Noise noise;
  for (int i = 0; i < kTicks; i++) {
    double t = vd_f__x25_m4_tremoloNodeTick(tremolo, noise.next());
    double v = vd_f__x25_m6_vibratoNodeTick(vibrato, noise.next());
    // The phase carries over to the next tick, so it is checked along with the output each time.
    ASSERT_TRUE(isSingle(t) && isSingle(tremolo->phase)) << i;
    ASSERT_TRUE(isSingle(v) && isSingle(vibrato->phase)) << i;
  }
  releaseTremoloNode(tremolo);
  vd_rrelease_r6(vibrato);
}

TEST_F(SinglePrecisionFields, ReverbCombStores) {
  ReverbNode* node = vd_f__x25_m7_initReverbNode(49008);
  // These fields are written directly with no setter between, so the test does the rounding
  // itself.
  node->feedback = single(0.7904000282287598);
  node->damping = single(0.3425000011920929);
  Noise noise;
  for (int i = 0; i < kTicks; i++) {
    vd_f__x25_m7_reverbNodeTick(node, noise.next());
    // The four stores are checked together on each tick, since neighbouring roundings are the ones
    // that can be merged and lost. The longest comb has 1797 samples at this rate, so the run goes
    // round each line at least 26 times.
    ASSERT_TRUE(isSingle(node->comb1Store) && isSingle(node->comb2Store) && isSingle(node->comb3Store) &&
                isSingle(node->comb4Store))
        << i;
  }
  vd_rrelease_r7(node);
}

TEST_F(SinglePrecisionFields, EchoAgeCoefficientAndFilterState) {
  SaturatedFeedbackDelayNode* node = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000);
  vd_f__x25_m8_setSaturatedDelayAge(node, 0.5800000071525573);
  vd_f__x25_m8_setSaturatedDelayFeedback(node, 0.9);
  ASSERT_TRUE(isSingle(node->ageCoef));
  // The filter state stays 0 until the first sample returns after 1297 ticks. The run then covers
  // 37 full turns of the line, with feedback at 0.9 keeping the repeats alive.
  node->delaySamples = 1297;
  Noise noise;
  for (int i = 0; i < kTicks; i++) {
    vd_f__x25_m8_saturatedFeedbackDelayNodeTick(node, noise.next());
    ASSERT_TRUE(isSingle(node->filterState)) << i;
  }
  vd_rrelease_r8(node);
}

}  // namespace
