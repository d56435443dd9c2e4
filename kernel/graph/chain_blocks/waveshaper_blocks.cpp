// Waveshaper block forms. The tick writes four shaped sub-samples into its
// ring and runs the FIR over the ring for every frame; the block forms lay
// the ring and the block's sub-samples out straight, shape them with the
// tick's expression and rounding, run each frame's FIR in the tick's tap
// order, and write the last 32 sub-samples back where the tick would have
// left them. Four frames side by side (one per lane) or two channels side
// by side change nothing within a lane, so every bit equals the ticks'.
#include "kernel/graph/chain_blocks/lanes.h"

#include "runtime/builtins/math.h"

using namespace chain_blocks;

namespace {

constexpr int kRing = 32;
constexpr int kTaps = 31;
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
  double fractions[kSubsamples];
  for (int j = 1; j <= kSubsamples; j++) {
    fractions[j - 1] = static_cast<double>(j) / vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR;
  }
  double previous = node->previousInput;
  for (int f = 0; f < count; f++) {
    double x = samples[f];
    double delta = x - previous;
    for (int j = 1; j <= kSubsamples; j++) {
      double s = delta * fractions[j - 1] + previous;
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

#if defined(VELMORANTH_BLOCK_LANES)

namespace {

// A waveshaper whose ring and position pass the checks of the block form.
inline bool waveshaperFits(const OversampledWaveshaperNode* node, size_t* position) {
  return vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR == kSubsamples && viewLength(node->history) == kRing &&
         viewLength(vd_g_m3_WAVESHAPER_FIR) == kTaps && viewIndex(node->history, node->historyIndex, position);
}

}  // namespace

#if defined(VELMORANTH_BLOCK_AVX)

namespace {

// Frames per phase row of the four-lane waveshaper: the ring's 8 frames of
// sub-samples, the block's, and one group of 4 past the last frame.
constexpr int kPhaseRow = kRing / kSubsamples + kMaxFrames + 4;

__attribute__((target("avx"))) inline __m256d roundQuadToSingle(__m256d x) {
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(x));
}

// Frame f's newest sub-sample is t = kRing + 4 f + 3, so tap i reads
// t - i: in row (3 - i) mod 4, at column f + 8 + floor((3 - i) / 4).
// Returns that row at frame 0's column.
constexpr int quadTapRowIndex(int i) { return (((kSubsamples - 1 - i) % kSubsamples) + kSubsamples) % kSubsamples; }

constexpr int quadTapColumn(int i) {
  return kRing / kSubsamples + ((kSubsamples - 1 - i) - quadTapRowIndex(i)) / kSubsamples;
}

inline const double* quadTapRow(const double (*phases)[kPhaseRow], int i) {
  return &phases[quadTapRowIndex(i)][quadTapColumn(i)];
}

// Groups first to first + Groups - 1 of the four-lane FIR and mix, their
// accumulators side by side; each lane adds its taps in the tick's order.
template <int Groups>
__attribute__((target("avx"))) inline void quadTailGroups(const double (*phases)[kPhaseRow], const double* taps,
                                                          const double* inputs, __m256d gain, __m256d mix,
                                                          __m256d dry, int first, double* out) {
  __m256d acc[Groups];
  for (int k = 0; k < Groups; k++) acc[k] = _mm256_setzero_pd();
#pragma GCC unroll 32
  for (int i = 0; i < kTaps; i++) {
    const __m256d tap = _mm256_broadcast_sd(taps + i);
    const double* row = quadTapRow(phases, i) + 4 * first;
    for (int k = 0; k < Groups; k++) acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(_mm256_loadu_pd(row + 4 * k), tap));
  }
  for (int k = 0; k < Groups; k++) {
    __m256d x = _mm256_loadu_pd(inputs + 4 * (first + k) + 1);
    _mm256_storeu_pd(out + 4 * (first + k),
                     _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(acc[k], gain), mix), _mm256_mul_pd(dry, x)));
  }
}

// The waveshaper block of one channel with four frames side by side, one
// per lane of a four-double register, each lane in the tick's operation
// order. Sub-sample t of the history (the ring oldest first, then the
// block's) is kept at phases[t % 4][t / 4], so the sub-samples one FIR tap
// reads for four consecutive frames lie next to each other in one row.
// Lanes past the block's last frame compute on zeros and are dropped.
__attribute__((target("avx"))) void waveshaperQuadBlock(OversampledWaveshaperNode* node, size_t position,
                                                        const double* taps, double* samples, int count) {
  alignas(32) double phases[kSubsamples][kPhaseRow];
  const float* ringData = reinterpret_cast<const float*>(node->history->data);
  for (int t = 0; t < kRing; t++) {
    phases[t % kSubsamples][t / kSubsamples] = static_cast<double>(ringData[(position + t) & (kRing - 1)]);
  }
  if (node->initialised == 0) {
    node->previousInput = samples[0];
    node->initialised = 1;
  }
  const int groups = (count + 3) / 4;
  // inputs[f + 1] is frame f's input, inputs[0] the one before the block.
  double inputs[kMaxFrames + 5];
  inputs[0] = node->previousInput;
  for (int f = 0; f < count; f++) {
    inputs[f + 1] = samples[f];
  }
  for (int f = count; f < 4 * groups; f++) {
    inputs[f + 1] = 0;
  }
  node->previousInput = samples[count - 1];

  const double g = node->drive < 0 ? 1 : vdr_math_min(node->drive, 1) * 8 + 1;
  const __m256d drive = _mm256_set1_pd(g);
  const __m256d lo = _mm256_set1_pd(-3), hi = _mm256_set1_pd(3);
  const __m256d c27 = _mm256_set1_pd(27), c9 = _mm256_set1_pd(9);
  constexpr int kRingFrames = kRing / kSubsamples;
  for (int j = 0; j < kSubsamples; j++) {
    const __m256d fraction = _mm256_set1_pd(static_cast<double>(j + 1) / vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR);
    for (int q = 0; q < groups; q++) {
      __m256d previous = _mm256_loadu_pd(inputs + 4 * q);
      __m256d x = _mm256_loadu_pd(inputs + 4 * q + 1);
      __m256d s = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(x, previous), fraction), previous);
      __m256d u = _mm256_max_pd(lo, _mm256_min_pd(hi, _mm256_mul_pd(s, drive)));
      __m256d num = _mm256_mul_pd(u, _mm256_add_pd(_mm256_mul_pd(u, u), c27));
      __m256d den = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(u, u), c9), c27);
      _mm256_storeu_pd(&phases[j][kRingFrames + 4 * q], roundQuadToSingle(_mm256_div_pd(num, den)));
    }
  }

  const __m256d gain = _mm256_set1_pd(node->outputGain);
  const __m256d mix = _mm256_set1_pd(node->mix);
  const __m256d dry = _mm256_sub_pd(_mm256_set1_pd(1), mix);
  double out[kMaxFrames + 4];
  int q = 0;
  for (; q + 4 <= groups; q += 4) {
    __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
#pragma GCC unroll 32
    for (int i = 0; i < kTaps; i++) {
      const __m256d tap = _mm256_broadcast_sd(taps + i);
      const double* row = quadTapRow(phases, i) + 4 * q;
      for (int k = 0; k < 4; k++) {
        acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(_mm256_loadu_pd(row + 4 * k), tap));
      }
    }
    for (int k = 0; k < 4; k++) {
      __m256d x = _mm256_loadu_pd(inputs + 4 * (q + k) + 1);
      _mm256_storeu_pd(out + 4 * (q + k),
                       _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(acc[k], gain), mix), _mm256_mul_pd(dry, x)));
    }
  }
  // The last one to three groups side by side too: a short block (a run
  // between two events) would otherwise wait on one group's 31 additions
  // after another's.
  switch (groups - q) {
    case 1:
      quadTailGroups<1>(phases, taps, inputs, gain, mix, dry, q, out);
      break;
    case 2:
      quadTailGroups<2>(phases, taps, inputs, gain, mix, dry, q, out);
      break;
    case 3:
      quadTailGroups<3>(phases, taps, inputs, gain, mix, dry, q, out);
      break;
    default:
      break;
  }
  for (int f = 0; f < count; f++) {
    samples[f] = out[f];
  }

  float* ringOut = reinterpret_cast<float*>(node->history->data);
  int total = kRing + kSubsamples * count;
  for (int t = total - kRing; t < total; t++) {
    ringOut[(position + static_cast<size_t>(t - kRing)) & (kRing - 1)] =
        static_cast<float>(phases[t % kSubsamples][t / kSubsamples]);
  }
  node->historyIndex = static_cast<double>((position + static_cast<size_t>(kSubsamples * count)) & (kRing - 1));
}

}  // namespace

#endif

// The waveshaper block for both channels at once. With four-double
// registers each channel runs four frames side by side; otherwise one
// channel per lane of a two-double register, the history kept interleaved
// (left, right) so that each FIR tap takes one packed load, one multiply
// and one add for both channels.
void waveshaperPairBlock(OversampledWaveshaperNode* left, OversampledWaveshaperNode* right, double* leftSamples,
                         double* rightSamples, int count) {
  size_t leftPosition, rightPosition;
  if (count > kMaxFrames || !waveshaperFits(left, &leftPosition) || !waveshaperFits(right, &rightPosition)) {
    waveshaperBlock(left, leftSamples, count);
    waveshaperBlock(right, rightSamples, count);
    return;
  }
  if (count <= 0) {
    return;
  }
#if defined(VELMORANTH_BLOCK_AVX)
  if (chainBlocksUseAvx()) {
    const float* firData = reinterpret_cast<const float*>(vd_g_m3_WAVESHAPER_FIR->data);
    double firTaps[kTaps];
    for (int i = 0; i < kTaps; i++) {
      firTaps[i] = static_cast<double>(firData[i]);
    }
    waveshaperQuadBlock(left, leftPosition, firTaps, leftSamples, count);
    waveshaperQuadBlock(right, rightPosition, firTaps, rightSamples, count);
    return;
  }
#endif
  const float* tapData = reinterpret_cast<const float*>(vd_g_m3_WAVESHAPER_FIR->data);
  Lanes taps[kTaps];
  for (int i = 0; i < kTaps; i++) {
    taps[i] = _mm_set1_pd(static_cast<double>(tapData[i]));
  }
  OversampledWaveshaperNode* nodes[2] = {left, right};
  size_t positions[2] = {leftPosition, rightPosition};
  double* samples[2] = {leftSamples, rightSamples};
  // history[2 * t + c]: sub-sample t of channel c, the ring oldest first,
  // then the block's sub-samples in the order the tick writes them.
  alignas(16) double history[2 * (kRing + kSubsamples * kMaxFrames)];
  double g[2];
  for (int c = 0; c < 2; c++) {
    const float* ringData = reinterpret_cast<const float*>(nodes[c]->history->data);
    for (int t = 0; t < kRing; t++) {
      history[2 * t + c] = static_cast<double>(ringData[(positions[c] + t) & (kRing - 1)]);
    }
    if (nodes[c]->initialised == 0) {
      nodes[c]->previousInput = samples[c][0];
      nodes[c]->initialised = 1;
    }
    g[c] = nodes[c]->drive < 0 ? 1 : vdr_math_min(nodes[c]->drive, 1) * 8 + 1;
  }
  Lanes fractions[kSubsamples];
  for (int j = 1; j <= kSubsamples; j++) {
    fractions[j - 1] = _mm_set1_pd(static_cast<double>(j) / vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR);
  }
  const Lanes drive = lanes(g[0], g[1]);
  const Lanes lo = _mm_set1_pd(-3), hi = _mm_set1_pd(3);
  const Lanes c27 = _mm_set1_pd(27), c9 = _mm_set1_pd(9);
  Lanes previous = lanes(left->previousInput, right->previousInput);
  for (int f = 0; f < count; f++) {
    Lanes x = lanes(leftSamples[f], rightSamples[f]);
    Lanes delta = _mm_sub_pd(x, previous);
    for (int j = 0; j < kSubsamples; j++) {
      Lanes s = _mm_add_pd(_mm_mul_pd(delta, fractions[j]), previous);
      Lanes u = clampLanes(_mm_mul_pd(s, drive), lo, hi);
      Lanes num = _mm_mul_pd(u, _mm_add_pd(_mm_mul_pd(u, u), c27));
      Lanes den = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(u, u), c9), c27);
      _mm_store_pd(history + 2 * (kRing + kSubsamples * f + j), roundLanesToSingle(_mm_div_pd(num, den)));
    }
    previous = x;
  }
  left->previousInput = lowLane(previous);
  right->previousInput = highLane(previous);

  const Lanes gain = lanes(left->outputGain, right->outputGain);
  const Lanes mix = lanes(left->mix, right->mix);
  const Lanes dry = _mm_sub_pd(_mm_set1_pd(1), mix);
  auto finish = [&](int f, Lanes acc) {
    Lanes x = lanes(leftSamples[f], rightSamples[f]);
    Lanes y = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(acc, gain), mix), _mm_mul_pd(dry, x));
    _mm_storel_pd(leftSamples + f, y);
    _mm_storeh_pd(rightSamples + f, y);
  };
  int f = 0;
  for (; f + 4 <= count; f += 4) {
    const double* h0 = history + 2 * (kRing + kSubsamples * f + (kSubsamples - 1));
    const double* h1 = h0 + 2 * kSubsamples;
    const double* h2 = h1 + 2 * kSubsamples;
    const double* h3 = h2 + 2 * kSubsamples;
    Lanes acc0 = _mm_setzero_pd(), acc1 = _mm_setzero_pd(), acc2 = _mm_setzero_pd(), acc3 = _mm_setzero_pd();
#pragma GCC unroll 32
    for (int i = 0; i < kTaps; i++) {
      acc0 = _mm_add_pd(acc0, _mm_mul_pd(_mm_load_pd(h0 - 2 * i), taps[i]));
      acc1 = _mm_add_pd(acc1, _mm_mul_pd(_mm_load_pd(h1 - 2 * i), taps[i]));
      acc2 = _mm_add_pd(acc2, _mm_mul_pd(_mm_load_pd(h2 - 2 * i), taps[i]));
      acc3 = _mm_add_pd(acc3, _mm_mul_pd(_mm_load_pd(h3 - 2 * i), taps[i]));
    }
    finish(f, acc0);
    finish(f + 1, acc1);
    finish(f + 2, acc2);
    finish(f + 3, acc3);
  }
  for (; f < count; f++) {
    const double* h = history + 2 * (kRing + kSubsamples * f + (kSubsamples - 1));
    Lanes acc = _mm_setzero_pd();
    for (int i = 0; i < kTaps; i++) {
      acc = _mm_add_pd(acc, _mm_mul_pd(_mm_load_pd(h - 2 * i), taps[i]));
    }
    finish(f, acc);
  }

  int total = kRing + kSubsamples * count;
  for (int c = 0; c < 2; c++) {
    float* ringOut = reinterpret_cast<float*>(nodes[c]->history->data);
    for (int t = total - kRing; t < total; t++) {
      ringOut[(positions[c] + static_cast<size_t>(t - kRing)) & (kRing - 1)] = static_cast<float>(history[2 * t + c]);
    }
    nodes[c]->historyIndex =
        static_cast<double>((positions[c] + static_cast<size_t>(kSubsamples * count)) & (kRing - 1));
  }
}

#else

void waveshaperPairBlock(OversampledWaveshaperNode* left, OversampledWaveshaperNode* right, double* leftSamples,
                         double* rightSamples, int count) {
  waveshaperBlock(left, leftSamples, count);
  waveshaperBlock(right, rightSamples, count);
}

#endif
