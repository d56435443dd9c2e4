// Tremolo block forms. The phases move as the tick moves them (see
// phase_runs.cpp) and the sines of a block go through Math over many
// arguments, which returns the scalar sine's bits; the gain of each sample
// is the tick's expression. At depth 0 the gain is exactly 1 for every
// finite phase, so only the phase moves and the sample is rounded.
#include "kernel/graph/chain_blocks/lanes.h"
#include "kernel/graph/chain_blocks/phase_runs.h"

#include <cmath>

#include "runtime/builtins/math_many.h"

using namespace chain_blocks;

namespace {

// The tremolo's sines of the next count phases from phase, moving by step
// as the tick does, taken together; returns the phase after them.
double tremoloSines(double step, double phase, double* sines, int count) {
  phase = advanceBlockPhase(phase, step, sines, count);
  for (int i = 0; i < count; i++) {
    sines[i] = sines[i] * 6.283185307179586;
  }
  vdr_math_sin_many(sines, sines, static_cast<size_t>(count));
  return phase;
}

// The tick's gain for each sine, applied to the samples.
void tremoloGains(const TremoloNode* node, const double* sines, double* samples, int count) {
  double half = node->depth * 0.5;
  double steady = 1 - half;
  for (int i = 0; i < count; i++) {
    samples[i] = roundToSingle((steady + sines[i] * half) * samples[i]);
  }
}

}  // namespace

void tremoloBlock(TremoloNode* node, double* samples, int count) {
  double step = node->rate / node->sampleRate;
  double phase = node->phase;
  double depth = node->depth;
  if (depth != 0 || !std::isfinite(step) || !std::isfinite(phase)) {
    // The tick with its settings in locals; the two gain terms depend on
    // the depth alone.
    double half = depth * 0.5;
    double steady = 1 - half;
    for (int i = 0; i < count; i++) {
      double g = vdr_math_sin(phase * 6.283185307179586);
      phase = nextPhase(phase, step);
      samples[i] = roundToSingle((steady + g * half) * samples[i]);
    }
    node->phase = phase;
    return;
  }
  node->phase = advanceBlockPhase(phase, step, nullptr, count);
  for (int i = 0; i < count; i++) {
    samples[i] = roundToSingle(samples[i]);
  }
}

namespace {

// Both tremolos through their ticks' arithmetic. Two tremolos at the same
// phase moving by the same step (the usual case: both channels run at one
// rate from one reset) see the same sines, so these are taken once.
void tremoloModulatedPair(TremoloNode* left, TremoloNode* right, double leftStep, double rightStep,
                          double* leftSamples, double* rightSamples, int count) {
  if (count > kMaxFrames || !sameBits(left->phase, right->phase) || !sameBits(leftStep, rightStep)) {
    tremoloBlock(left, leftSamples, count);
    tremoloBlock(right, rightSamples, count);
    return;
  }
  double sines[kMaxFrames];
  double phase = tremoloSines(leftStep, left->phase, sines, count);
  tremoloGains(left, sines, leftSamples, count);
  tremoloGains(right, sines, rightSamples, count);
  left->phase = phase;
  right->phase = phase;
}

}  // namespace

#if defined(VELMORANTH_BLOCK_LANES)

// Both tremolos at depth 0, one channel per lane: the phases move, the
// samples are rounded to single precision. Subtracting 0 from a phase
// below 1 leaves it as it is, so one packed subtraction of 1 or 0 does the
// tick's wrap in both lanes.
void tremoloPairBlock(TremoloNode* left, TremoloNode* right, double* leftSamples, double* rightSamples, int count) {
  double leftStep = left->rate / left->sampleRate;
  double rightStep = right->rate / right->sampleRate;
  if (left->depth != 0 || right->depth != 0 || !std::isfinite(leftStep) || !std::isfinite(rightStep) ||
      !std::isfinite(left->phase) || !std::isfinite(right->phase)) {
    tremoloModulatedPair(left, right, leftStep, rightStep, leftSamples, rightSamples, count);
    return;
  }
  left->phase = advanceBlockPhase(left->phase, leftStep, nullptr, count);
  right->phase = advanceBlockPhase(right->phase, rightStep, nullptr, count);
  for (int i = 0; i < count; i++) {
    storePair(leftSamples, rightSamples, i, roundLanesToSingle(loadPair(leftSamples, rightSamples, i)));
  }
}

#else

void tremoloPairBlock(TremoloNode* left, TremoloNode* right, double* leftSamples, double* rightSamples, int count) {
  tremoloModulatedPair(left, right, left->rate / left->sampleRate, right->rate / right->sampleRate, leftSamples,
                       rightSamples, count);
}

#endif
