// Compressor block forms. A sample's target reduction depends on the
// sample alone and its gain on the envelope value alone, so a block takes
// every level and target first, then runs the envelope, then applies every
// gain. The logarithms and powers go through Math over many arguments
// (the scalar functions' bits); the envelope keeps the tick's order and
// its single-precision rounding, and a packed choice between branches keeps
// the value the tick's comparison would have chosen.
#include "kernel/graph/chain_blocks/lanes.h"

#include <cmath>

#include "runtime/builtins/math_many.h"

using namespace chain_blocks;

namespace {

// The detector levels of the block's samples in dB: the logarithms of all
// magnitudes above 1e-12 taken together, -240 for the others, of which the
// tick takes no logarithm.
void compressorLevels(const double* samples, double* levels, int count) {
  if (count <= 0) {
    return;
  }
  for (int i = 0; i < count; i++) {
    double magnitude = std::fabs(samples[i]);
    // 2 stands in for the magnitudes without a logarithm: its logarithm is
    // settled in the lanes (log 1, an exact 0, would go to the library)
    // and is replaced below.
    levels[i] = magnitude > 1e-12 ? magnitude : 2;
  }
  vdr_math_log_many(levels, levels, static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    levels[i] = std::fabs(samples[i]) > 1e-12 ? levels[i] * 8.685889638065037 : -240;
  }
}

// The settings' derived values (threshold, slope, knee), which nothing
// changes within the block.
struct CompressorCurve {
  explicit CompressorCurve(const CompressorNode* node)
      : threshold(clampNumber(node->thresholdDb, -60, 0)),
        slope(node->ratio < 1 ? 0 : 1 - 1 / vdr_math_min(node->ratio, 20)),
        knee(clampNumber(node->kneeDb, 0, 40)),
        halfKnee(knee * 0.5) {}

  // The tick's target reduction for one level.
  double target(double level) const {
    double over = level - threshold;
    if (knee == 0) {
      return over > 0 ? over * slope : 0;
    }
    if (over <= -halfKnee) {
      return 0;
    }
    if (over >= halfKnee) {
      return over * slope;
    }
    return ((over + halfKnee) * (slope * (over + halfKnee))) / (knee + knee);
  }

  double threshold;
  double slope;
  double knee;
  double halfKnee;
};

// The target reductions of the block's levels, in place. The levels of
// noise fall on every side of the knee in no order a branch predictor could
// follow, so two samples at a time take every branch's value and keep the
// one the tick's comparisons choose; a comparison with NaN fails in the
// packed form as in the scalar one.
void compressorTargets(const CompressorCurve& curve, double* levels, int count) {
  int i = 0;
#if defined(VELMORANTH_BLOCK_LANES)
  const Lanes threshold = _mm_set1_pd(curve.threshold), slope = _mm_set1_pd(curve.slope);
  const Lanes halfKnee = _mm_set1_pd(curve.halfKnee), lowEdge = _mm_set1_pd(-curve.halfKnee);
  const Lanes twiceKnee = _mm_set1_pd(curve.knee + curve.knee), zero = _mm_setzero_pd();
  for (; i + 2 <= count; i += 2) {
    Lanes over = _mm_sub_pd(_mm_loadu_pd(levels + i), threshold);
    Lanes above = _mm_mul_pd(over, slope);
    Lanes target;
    if (curve.knee == 0) {
      target = _mm_and_pd(_mm_cmpgt_pd(over, zero), above);
    } else {
      Lanes raised = _mm_add_pd(over, halfKnee);
      Lanes inKnee = _mm_div_pd(_mm_mul_pd(raised, _mm_mul_pd(slope, raised)), twiceKnee);
      Lanes pastKnee = _mm_cmpge_pd(over, halfKnee);
      target = _mm_or_pd(_mm_and_pd(pastKnee, above), _mm_andnot_pd(pastKnee, inKnee));
      target = _mm_andnot_pd(_mm_cmple_pd(over, lowEdge), target);
    }
    _mm_storeu_pd(levels + i, target);
  }
#endif
  for (; i < count; i++) {
    levels[i] = curve.target(levels[i]);
  }
}

// The envelope's step towards a target, rounded to single precision.
inline double envelopeStep(double reduction, double target, double attack, double release) {
  double coef = target > reduction ? attack : release;
  return roundToSingle(coef * reduction + (1 - coef) * target);
}

// The envelope over the block's targets, in place.
void compressorEnvelope(CompressorNode* node, double* envelope, int count) {
  double reduction = node->reductionDb;
  for (int i = 0; i < count; i++) {
    reduction = envelopeStep(reduction, envelope[i], node->attackCoef, node->releaseCoef);
    envelope[i] = reduction;
  }
  node->reductionDb = reduction;
}

// Each sample times the makeup minus its envelope value, as a linear gain;
// the gains' powers are taken together.
void compressorGains(const CompressorNode* node, const double* envelope, double* samples, int count) {
  if (count <= 0) {
    return;
  }
  double gains[kMaxFrames];
  double makeup = node->makeupDb;
  int i = 0;
#if defined(VELMORANTH_BLOCK_LANES)
  const Lanes packedMakeup = _mm_set1_pd(makeup), twenty = _mm_set1_pd(20);
  for (; i + 2 <= count; i += 2) {
    _mm_storeu_pd(gains + i, _mm_div_pd(_mm_sub_pd(packedMakeup, _mm_loadu_pd(envelope + i)), twenty));
  }
#endif
  for (; i < count; i++) {
    gains[i] = (makeup - envelope[i]) / 20;
  }
  vdr_math_pow10_many(gains, gains, static_cast<size_t>(count));
  for (i = 0; i < count; i++) {
    samples[i] = gains[i] * samples[i];
  }
}

}  // namespace

// The compressor tick over the block: the target reduction of a sample
// depends on the sample alone and its gain on the envelope alone, so the
// block takes every level and target first, then runs the envelope, then
// applies every gain. The pair form runs the two channels' envelopes side
// by side.
void compressorBlock(CompressorNode* node, double* samples, int count) {
  if (count > kMaxFrames) {
    for (int i = 0; i < count; i++) {
      samples[i] = vd_f__x25_m2_compressorNodeTick(node, samples[i]);
    }
    return;
  }
  double envelope[kMaxFrames];
  compressorLevels(samples, envelope, count);
  compressorTargets(CompressorCurve(node), envelope, count);
  compressorEnvelope(node, envelope, count);
  compressorGains(node, envelope, samples, count);
}

void compressorPairBlock(CompressorNode* left, CompressorNode* right, double* leftSamples, double* rightSamples,
                         int count) {
  if (count > kMaxFrames) {
    compressorBlock(left, leftSamples, count);
    compressorBlock(right, rightSamples, count);
    return;
  }
  double leftEnvelope[kMaxFrames];
  double rightEnvelope[kMaxFrames];
  compressorLevels(leftSamples, leftEnvelope, count);
  compressorLevels(rightSamples, rightEnvelope, count);
  compressorTargets(CompressorCurve(left), leftEnvelope, count);
  compressorTargets(CompressorCurve(right), rightEnvelope, count);
#if defined(VELMORANTH_BLOCK_LANES)
  // Both envelopes in the lanes. The step with the attack coefficient and
  // the one with the release coefficient are both taken, and each lane's
  // comparison keeps the tick's choice; this way the choice does not wait
  // in the chain from one envelope value to the next.
  const Lanes attack = lanes(left->attackCoef, right->attackCoef);
  const Lanes release = lanes(left->releaseCoef, right->releaseCoef);
  const Lanes one = _mm_set1_pd(1);
  const Lanes attackRest = _mm_sub_pd(one, attack), releaseRest = _mm_sub_pd(one, release);
  Lanes reduction = lanes(left->reductionDb, right->reductionDb);
  for (int i = 0; i < count; i++) {
    Lanes target = loadPair(leftEnvelope, rightEnvelope, i);
    Lanes rising = _mm_cmpgt_pd(target, reduction);
    Lanes attacked = roundLanesToSingle(_mm_add_pd(_mm_mul_pd(attack, reduction), _mm_mul_pd(attackRest, target)));
    Lanes released =
        roundLanesToSingle(_mm_add_pd(_mm_mul_pd(release, reduction), _mm_mul_pd(releaseRest, target)));
    reduction = _mm_or_pd(_mm_and_pd(rising, attacked), _mm_andnot_pd(rising, released));
    storePair(leftEnvelope, rightEnvelope, i, reduction);
  }
  left->reductionDb = lowLane(reduction);
  right->reductionDb = highLane(reduction);
#else
  compressorEnvelope(left, leftEnvelope, count);
  compressorEnvelope(right, rightEnvelope, count);
#endif
  compressorGains(left, leftEnvelope, leftSamples, count);
  compressorGains(right, rightEnvelope, rightSamples, count);
}
