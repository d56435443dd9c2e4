#include "kernel/graph/chain_blocks.h"

// The biquad tick's three statements per sample and channel, with z1 and z2
// held in locals between samples.
void biquadPairBlock(BiquadNode* left, BiquadNode* right, double* leftSamples, double* rightSamples, int count) {
  const double lb0 = left->b0, lb1 = left->b1, lb2 = left->b2, la1 = left->a1, la2 = left->a2;
  const double rb0 = right->b0, rb1 = right->b1, rb2 = right->b2, ra1 = right->a1, ra2 = right->a2;
  double lz1 = left->z1, lz2 = left->z2;
  double rz1 = right->z1, rz2 = right->z2;
  for (int i = 0; i < count; i++) {
    double lx = leftSamples[i];
    double rx = rightSamples[i];
    double ly = roundToSingle(lb0 * lx + lz1);
    double ry = roundToSingle(rb0 * rx + rz1);
    lz1 = roundToSingle((lb1 * lx - la1 * ly) + lz2);
    rz1 = roundToSingle((rb1 * rx - ra1 * ry) + rz2);
    lz2 = roundToSingle(lb2 * lx - la2 * ly);
    rz2 = roundToSingle(rb2 * rx - ra2 * ry);
    leftSamples[i] = ly;
    rightSamples[i] = ry;
  }
  left->z1 = lz1;
  left->z2 = lz2;
  right->z1 = rz1;
  right->z2 = rz2;
}

namespace {

constexpr int kRing = 32;
constexpr int kTaps = 31;
constexpr int kMaxFrames = 128;
constexpr int kSubsamples = 4;

// The FIR of the tick over a straight history: newest sub-sample at
// history[newest], tap i on history[newest - i], summed from tap 0 on.
inline double firAt(const double* history, int newest, const double* taps) {
  double acc = 0;
  for (int i = 0; i < kTaps; i++) {
    acc = acc + history[newest - i] * taps[i];
  }
  return acc;
}

}  // namespace

void waveshaperBlock(OversampledWaveshaperNode* node, double* samples, int count) {
  size_t position;
  vdr_bytes* ring = node->history;
  vdr_bytes* fir = vd_g_m3_WAVESHAPER_FIR;
  if (count > kMaxFrames || vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR != kSubsamples || viewLength(ring) != kRing ||
      viewLength(fir) != kTaps || !viewIndex(ring, node->historyIndex, &position)) {
    for (int i = 0; i < count; i++) {
      samples[i] = vd_f__x25_m3_oversampledWaveshaperNodeTick(node, samples[i]);
    }
    return;
  }
  if (count <= 0) {
    return;
  }
  const float* ringData = reinterpret_cast<const float*>(ring->data);
  const float* tapData = reinterpret_cast<const float*>(fir->data);
  double taps[kTaps];
  for (int i = 0; i < kTaps; i++) {
    taps[i] = static_cast<double>(tapData[i]);
  }
  // The ring laid out oldest first, then the new sub-samples in the order
  // the tick writes them; each value as the ring holds it, in single
  // precision.
  double history[kRing + kSubsamples * kMaxFrames];
  for (int t = 0; t < kRing; t++) {
    history[t] = static_cast<double>(ringData[(position + t) & (kRing - 1)]);
  }

  if (node->initialised == 0) {
    node->previousInput = samples[0];
    node->initialised = 1;
  }
  double g = node->drive < 0 ? 1 : vdr_math_min(node->drive, 1) * 8 + 1;
  double previous = node->previousInput;
  for (int f = 0; f < count; f++) {
    double x = samples[f];
    double delta = x - previous;
    for (int j = 1; j <= kSubsamples; j++) {
      double s = delta * (static_cast<double>(j) / vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR) + previous;
      double u = clampNumber(s * g, -3, 3);
      history[kRing + kSubsamples * f + (j - 1)] =
          static_cast<double>(static_cast<float>((u * (u * u + 27)) / (u * u * 9 + 27)));
    }
    previous = x;
  }
  node->previousInput = previous;

  double gain = node->outputGain;
  double mix = node->mix;
  int f = 0;
  for (; f + 4 <= count; f += 4) {
    int n0 = kRing + kSubsamples * f + (kSubsamples - 1);
    int n1 = n0 + kSubsamples;
    int n2 = n1 + kSubsamples;
    int n3 = n2 + kSubsamples;
    double acc0 = 0, acc1 = 0, acc2 = 0, acc3 = 0;
    for (int i = 0; i < kTaps; i++) {
      acc0 = acc0 + history[n0 - i] * taps[i];
      acc1 = acc1 + history[n1 - i] * taps[i];
      acc2 = acc2 + history[n2 - i] * taps[i];
      acc3 = acc3 + history[n3 - i] * taps[i];
    }
    double accs[4] = {acc0, acc1, acc2, acc3};
    for (int k = 0; k < 4; k++) {
      double x = samples[f + k];
      double wet = accs[k] * gain;
      samples[f + k] = wet * mix + (1 - mix) * x;
    }
  }
  for (; f < count; f++) {
    double x = samples[f];
    double wet = firAt(history, kRing + kSubsamples * f + (kSubsamples - 1), taps) * gain;
    samples[f] = wet * mix + (1 - mix) * x;
  }

  // The last 32 sub-samples back into the ring, each where the tick would
  // have written it, and the ring position after them.
  float* ringOut = reinterpret_cast<float*>(ring->data);
  int total = kRing + kSubsamples * count;
  for (int c = total - kRing; c < total; c++) {
    ringOut[(position + static_cast<size_t>(c - kRing)) & (kRing - 1)] = static_cast<float>(history[c]);
  }
  node->historyIndex = static_cast<double>((position + static_cast<size_t>(kSubsamples * count)) & (kRing - 1));
}
