// Vibrato block forms. The sines of a block's phases come first (the
// phases as the tick moves them, the sines through Math over many
// arguments, the scalar sine's bits), then the line: once the write
// position and every delay are known to be good, elements are read and
// written directly, in the tick's order and with its roundings; otherwise
// each element goes through the tick's checked access.
#include "kernel/graph/chain_blocks/lanes.h"

#include <cstdint>

#include "runtime/builtins/math_many.h"

using namespace chain_blocks;

namespace {

// The sines of the vibrato's next count phases, taken together, and the
// phase after them.
void vibratoSines(VibratoNode* node, double* sines, int count) {
  if (count <= 0) {
    return;
  }
  node->phase = advanceBlockPhase(node->phase, node->rate / node->sampleRate, sines, count);
  for (int n = 0; n < count; n++) {
    sines[n] = sines[n] * 6.283185307179586;
  }
  vdr_math_sin_many(sines, sines, static_cast<size_t>(count));
}

// The vibrato's delays for the block's sines; false when one is NaN, which
// would make the read index fail its check.
bool vibratoDelays(const VibratoNode* node, const double* sines, double* delays, int count) {
  double length = viewLength(node->delay->buffer);
  double baseDelay = node->baseDelay;
  double depth = node->depth;
  bool finite = true;
  for (int n = 0; n < count; n++) {
    delays[n] = clampNumber(baseDelay * (sines[n] * depth + 1), 0, length - 2);
    finite = finite && delays[n] == delays[n];
  }
  return finite;
}

// The line part of the vibrato tick over the block, given the sines. Once
// the write position and the delays are known to be good, the elements are
// read and written directly; otherwise every element goes through the
// checked access of the tick.
void vibratoLine(VibratoNode* node, const double* sines, double* samples, int count) {
  FractionalDelayNode* line = node->delay;
  vdr_bytes* buffer = line->buffer;
  double length = viewLength(buffer);
  double baseDelay = node->baseDelay;
  double depth = node->depth;
  double writeIndex = line->writeIndex;
  size_t write;
  double delays[kMaxFrames];
  if (viewIndex(buffer, writeIndex, &write) && vibratoDelays(node, sines, delays, count)) {
    // Every other index is then in range: the write position is one and
    // stays one as it moves. A delay in [0, length - 2] (or 0 when the
    // line is shorter than 2) puts the read position r in [0, length)
    // after the wrap, so its floor is its truncation, an element index,
    // and so is the one after it.
    float* data = reinterpret_cast<float*>(buffer->data);
    size_t elements = static_cast<size_t>(buffer->len);
    for (int n = 0; n < count; n++) {
      double x = samples[n];
      data[write] = static_cast<float>(clampNumber(x, -1, 1));
      double r = static_cast<double>(write) - delays[n];
      if (r < 0) {
        r = r + length;
        if (r >= length) {
          r = r - length;
        }
      }
      size_t below = static_cast<size_t>(static_cast<int64_t>(r));
      size_t above = below + 1 >= elements ? 0 : below + 1;
      double i = static_cast<double>(below);
      double a = static_cast<double>(data[below]);
      double b = static_cast<double>(data[above]);
      write = write + 1 >= elements ? 0 : write + 1;
      samples[n] = roundToSingle((r - i) * (b - a) + a);
    }
    line->writeIndex = static_cast<double>(write);
    return;
  }
  for (int n = 0; n < count; n++) {
    double x = samples[n];
    double delay = clampNumber(baseDelay * (sines[n] * depth + 1), 0, length - 2);
    viewSetSingle(buffer, writeIndex, clampNumber(x, -1, 1));
    double r = writeIndex - delay;
    if (r < 0) {
      r = r + length;
      if (r >= length) {
        r = r - length;
      }
    }
    double i = mathFloor(r);
    double j = i + 1 >= length ? 0 : i + 1;
    double a = viewGet(buffer, i);
    double b = viewGet(buffer, j);
    writeIndex = writeIndex + 1 >= length ? 0 : writeIndex + 1;
    samples[n] = roundToSingle((r - i) * (b - a) + a);
  }
  line->writeIndex = writeIndex;
}

}  // namespace

// The vibrato tick with the phase and the write position in locals: the
// sines of the block's phases first, then the line.
void vibratoBlock(VibratoNode* node, double* samples, int count) {
  if (count > kMaxFrames) {
    for (int n = 0; n < count; n++) {
      samples[n] = vd_f__x25_m6_vibratoNodeTick(node, samples[n]);
    }
    return;
  }
  double sines[kMaxFrames];
  vibratoSines(node, sines, count);
  vibratoLine(node, sines, samples, count);
}

#if defined(VELMORANTH_BLOCK_LANES)

namespace {

// vibratoDelays for both channels at once, left and right delay of each
// frame side by side in delays; false when one is NaN.
bool vibratoPairDelays(const VibratoNode* left, const VibratoNode* right, const double* leftSines,
                       const double* rightSines, double* delays, int count) {
  const Lanes baseDelay = lanes(left->baseDelay, right->baseDelay);
  const Lanes depth = lanes(left->depth, right->depth);
  const Lanes longest = lanes(viewLength(left->delay->buffer) - 2, viewLength(right->delay->buffer) - 2);
  const Lanes zero = _mm_setzero_pd(), one = _mm_set1_pd(1);
  Lanes unordered = _mm_setzero_pd();
  for (int n = 0; n < count; n++) {
    Lanes sine = loadPair(leftSines, rightSines, n);
    Lanes delay = clampLanes(_mm_mul_pd(baseDelay, _mm_add_pd(_mm_mul_pd(sine, depth), one)), zero, longest);
    unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(delay, delay));
    _mm_store_pd(delays + 2 * n, delay);
  }
  return _mm_movemask_pd(unordered) == 0;
}

}  // namespace

// Both vibratos at once: the sines of both channels, then the lines with
// the arithmetic of both channels packed and each lane reading and writing
// its own line. The element positions travel as 32-bit integers, so the
// packed form takes lines shorter than 2^31 elements.
void vibratoPairBlock(VibratoNode* left, VibratoNode* right, double* leftSamples, double* rightSamples, int count) {
  if (count > kMaxFrames) {
    vibratoBlock(left, leftSamples, count);
    vibratoBlock(right, rightSamples, count);
    return;
  }
  // Two vibratos at the same phase moving by the same step (both channels
  // at one rate from one reset) see the same sines: these are taken once.
  double leftSines[kMaxFrames], rightOwnSines[kMaxFrames];
  const double* rightSines = rightOwnSines;
  if (sameBits(left->phase, right->phase) &&
      sameBits(left->rate / left->sampleRate, right->rate / right->sampleRate)) {
    vibratoSines(left, leftSines, count);
    right->phase = left->phase;
    rightSines = leftSines;
  } else {
    vibratoSines(left, leftSines, count);
    vibratoSines(right, rightOwnSines, count);
  }
  vdr_bytes* leftBuffer = left->delay->buffer;
  vdr_bytes* rightBuffer = right->delay->buffer;
  size_t leftWrite, rightWrite;
  alignas(16) double delays[2 * kMaxFrames];
  if (leftBuffer->len >= (uint64_t{1} << 31) || rightBuffer->len >= (uint64_t{1} << 31) ||
      !viewIndex(leftBuffer, left->delay->writeIndex, &leftWrite) ||
      !viewIndex(rightBuffer, right->delay->writeIndex, &rightWrite) ||
      !vibratoPairDelays(left, right, leftSines, rightSines, delays, count)) {
    vibratoLine(left, leftSines, leftSamples, count);
    vibratoLine(right, rightSines, rightSamples, count);
    return;
  }
  float* leftData = reinterpret_cast<float*>(leftBuffer->data);
  float* rightData = reinterpret_cast<float*>(rightBuffer->data);
  const int32_t leftElements = static_cast<int32_t>(leftBuffer->len);
  const int32_t rightElements = static_cast<int32_t>(rightBuffer->len);
  const Lanes length = lanes(viewLength(leftBuffer), viewLength(rightBuffer));
  const Lanes zero = _mm_setzero_pd(), one = _mm_set1_pd(1), minusOne = _mm_set1_pd(-1);
  int32_t lw = static_cast<int32_t>(leftWrite), rw = static_cast<int32_t>(rightWrite);
  for (int n = 0; n < count; n++) {
    Lanes x = loadPair(leftSamples, rightSamples, n);
    __m128 clamped = _mm_cvtpd_ps(clampLanes(x, minusOne, one));
    _mm_store_ss(leftData + lw, clamped);
    _mm_store_ss(rightData + rw, _mm_shuffle_ps(clamped, clamped, 1));
    // r = write - delay; below 0 it takes the length, and what reaches
    // the length then gives it back: each lane keeps the value its branch
    // of the tick computes.
    Lanes r = _mm_sub_pd(_mm_cvtepi32_pd(_mm_set_epi32(0, 0, rw, lw)), _mm_load_pd(delays + 2 * n));
    Lanes negative = _mm_cmplt_pd(r, zero);
    Lanes raised = _mm_add_pd(r, length);
    r = _mm_or_pd(_mm_and_pd(negative, raised), _mm_andnot_pd(negative, r));
    Lanes over = _mm_and_pd(negative, _mm_cmpge_pd(r, length));
    r = _mm_or_pd(_mm_and_pd(over, _mm_sub_pd(r, length)), _mm_andnot_pd(over, r));
    __m128i below = _mm_cvttpd_epi32(r);
    int32_t lb = _mm_cvtsi128_si32(below);
    int32_t rb = _mm_cvtsi128_si32(_mm_shuffle_epi32(below, 1));
    int32_t la = lb + 1 >= leftElements ? 0 : lb + 1;
    int32_t ra = rb + 1 >= rightElements ? 0 : rb + 1;
    Lanes i = _mm_cvtepi32_pd(below);
    Lanes a = lanes(static_cast<double>(leftData[lb]), static_cast<double>(rightData[rb]));
    Lanes b = lanes(static_cast<double>(leftData[la]), static_cast<double>(rightData[ra]));
    lw = lw + 1 >= leftElements ? 0 : lw + 1;
    rw = rw + 1 >= rightElements ? 0 : rw + 1;
    storePair(leftSamples, rightSamples, n,
              roundLanesToSingle(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(r, i), _mm_sub_pd(b, a)), a)));
  }
  left->delay->writeIndex = static_cast<double>(lw);
  right->delay->writeIndex = static_cast<double>(rw);
}

#else

void vibratoPairBlock(VibratoNode* left, VibratoNode* right, double* leftSamples, double* rightSamples, int count) {
  vibratoBlock(left, leftSamples, count);
  vibratoBlock(right, rightSamples, count);
}

#endif
