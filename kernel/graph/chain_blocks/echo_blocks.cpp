// Echo block forms. The position wraps at delaySamples, which must be an
// integer no larger than the line and at least the block, so no position is
// met twice in one block and the line can be read and written directly;
// each sample keeps the tick's operations, order and roundings, and the
// pair form puts the two channels' identical steps in two lanes.
#include "kernel/graph/chain_blocks/lanes.h"

using namespace chain_blocks;

namespace {

// An echo whose position is an element index below its wrap, the wrap an
// integer no larger than the line and at least count.
inline bool echoFits(const SaturatedFeedbackDelayNode* node, int count, size_t* position) {
  double wrap = node->delaySamples;
  return viewIndex(node->buffer, node->index, position) && wrap >= count && wrap <= viewLength(node->buffer) &&
         mathFloor(wrap) == wrap && static_cast<double>(*position) < wrap;
}

}  // namespace

// The echo tick over the block: the position wraps at delaySamples, which
// must be an integer no larger than the line and at least count, so that
// no position is met twice in the block.
void echoBlock(SaturatedFeedbackDelayNode* node, double* samples, int count) {
  size_t position;
  double wrap = node->delaySamples;
  if (count > kMaxFrames || !echoFits(node, count, &position)) {
    for (int i = 0; i < count; i++) {
      samples[i] = vd_f__x25_m8_saturatedFeedbackDelayNodeTick(node, samples[i]);
    }
    return;
  }
  float* data = reinterpret_cast<float*>(node->buffer->data);
  size_t length = static_cast<size_t>(wrap);
  double ageCoef = node->ageCoef;
  double drive = vd_g_m8_SATURATED_DELAY_DRIVE;
  double feedback = node->feedback;
  double mix = node->mix;
  double state = node->filterState;
  for (int i = 0; i < count; i++) {
    double x = samples[i];
    double o = static_cast<double>(data[position]);
    state = roundToSingle((1 - ageCoef) * o + ageCoef * state);
    double s = clampNumber(state * drive, -3, 3);
    double fb = ((s * (s * s + 27)) / (s * s * 9 + 27)) / drive * feedback;
    data[position] = static_cast<float>(clampNumber(fb + x, -1, 1));
    position = position + 1 >= length ? 0 : position + 1;
    samples[i] = mix * o + (1 - mix) * x;
  }
  node->filterState = state;
  node->index = static_cast<double>(position);
}

#if defined(VELMORANTH_BLOCK_LANES)

// The echo block for both channels at once, one channel per lane: each
// lane reads and writes its own line at its own position, the arithmetic
// between is packed.
void echoPairBlock(SaturatedFeedbackDelayNode* left, SaturatedFeedbackDelayNode* right, double* leftSamples,
                   double* rightSamples, int count) {
  size_t leftAt, rightAt;
  if (count > kMaxFrames || !echoFits(left, count, &leftAt) || !echoFits(right, count, &rightAt)) {
    echoBlock(left, leftSamples, count);
    echoBlock(right, rightSamples, count);
    return;
  }
  float* leftData = reinterpret_cast<float*>(left->buffer->data);
  float* rightData = reinterpret_cast<float*>(right->buffer->data);
  size_t leftLength = static_cast<size_t>(left->delaySamples);
  size_t rightLength = static_cast<size_t>(right->delaySamples);
  const Lanes ageCoef = lanes(left->ageCoef, right->ageCoef);
  const Lanes fresh = _mm_sub_pd(_mm_set1_pd(1), ageCoef);
  const Lanes drive = _mm_set1_pd(vd_g_m8_SATURATED_DELAY_DRIVE);
  const Lanes feedback = lanes(left->feedback, right->feedback);
  const Lanes mix = lanes(left->mix, right->mix);
  const Lanes dry = _mm_sub_pd(_mm_set1_pd(1), mix);
  const Lanes three = _mm_set1_pd(3), minusThree = _mm_set1_pd(-3);
  const Lanes one = _mm_set1_pd(1), minusOne = _mm_set1_pd(-1);
  const Lanes c27 = _mm_set1_pd(27), c9 = _mm_set1_pd(9);
  Lanes state = lanes(left->filterState, right->filterState);
  for (int i = 0; i < count; i++) {
    Lanes x = loadPair(leftSamples, rightSamples, i);
    Lanes o = lanes(static_cast<double>(leftData[leftAt]), static_cast<double>(rightData[rightAt]));
    state = roundLanesToSingle(_mm_add_pd(_mm_mul_pd(fresh, o), _mm_mul_pd(ageCoef, state)));
    Lanes s = clampLanes(_mm_mul_pd(state, drive), minusThree, three);
    Lanes num = _mm_mul_pd(s, _mm_add_pd(_mm_mul_pd(s, s), c27));
    Lanes den = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(s, s), c9), c27);
    Lanes fb = _mm_mul_pd(_mm_div_pd(_mm_div_pd(num, den), drive), feedback);
    __m128 written = _mm_cvtpd_ps(clampLanes(_mm_add_pd(fb, x), minusOne, one));
    _mm_store_ss(leftData + leftAt, written);
    _mm_store_ss(rightData + rightAt, _mm_shuffle_ps(written, written, 1));
    leftAt = leftAt + 1 >= leftLength ? 0 : leftAt + 1;
    rightAt = rightAt + 1 >= rightLength ? 0 : rightAt + 1;
    storePair(leftSamples, rightSamples, i, _mm_add_pd(_mm_mul_pd(mix, o), _mm_mul_pd(dry, x)));
  }
  left->filterState = lowLane(state);
  right->filterState = highLane(state);
  left->index = static_cast<double>(leftAt);
  right->index = static_cast<double>(rightAt);
}

#else

void echoPairBlock(SaturatedFeedbackDelayNode* left, SaturatedFeedbackDelayNode* right, double* leftSamples,
                   double* rightSamples, int count) {
  echoBlock(left, leftSamples, count);
  echoBlock(right, rightSamples, count);
}

#endif
