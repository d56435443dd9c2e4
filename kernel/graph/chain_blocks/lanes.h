// What the block forms of every node family share: which register forms a
// build uses, the two-lane helpers, and the block limits.
//
// A pair form holds the left channel's value in the low lane of a
// two-double register and the right channel's in the high lane. Each packed
// add, subtract, multiply, divide, min, max and conversion rounds every lane
// exactly as the scalar operation does, so a lane computes the tick's bits
// when the operations come in the tick's order. A build configured with
// VELMORANTH_SCALAR_BLOCKS uses no register forms at all: every pair form
// then runs its scalar code, which the tests compare with the ticks too.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/graph/chain_blocks.h"

#if defined(__SSE2__) && !defined(VELMORANTH_SCALAR_BLOCKS)
#define VELMORANTH_BLOCK_LANES 1
#include <emmintrin.h>
#endif

// Four-double forms, chosen at run time where the processor has AVX.
#if defined(VELMORANTH_BLOCK_LANES) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORANTH_BLOCK_AVX 1
#include <immintrin.h>
#endif

namespace chain_blocks {

// The most frames one block form takes at once; longer runs go through the
// ticks.
constexpr int kMaxFrames = 128;

// Equal bits: two phases (or steps) that pass this give the same sines,
// NaNs included, since the library call sees the same argument.
inline bool sameBits(double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

#if defined(VELMORANTH_BLOCK_LANES)

// Two doubles as one register, left channel in the low lane.
using Lanes = __m128d;

inline Lanes lanes(double left, double right) { return _mm_set_pd(right, left); }
inline double lowLane(Lanes v) { return _mm_cvtsd_f64(v); }
inline double highLane(Lanes v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

// clampNumber per lane: min keeps its second operand unless the first is
// below it, max likewise unless the first is above, so a NaN passes
// through both as it does through the scalar clamp.
inline Lanes clampLanes(Lanes x, Lanes lo, Lanes hi) { return _mm_max_pd(lo, _mm_min_pd(hi, x)); }

// roundToSingle per lane.
inline Lanes roundLanesToSingle(Lanes x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

inline Lanes loadPair(const double* leftSamples, const double* rightSamples, int i) {
  return _mm_loadh_pd(_mm_load_sd(leftSamples + i), rightSamples + i);
}

inline void storePair(double* leftSamples, double* rightSamples, int i, Lanes y) {
  _mm_storel_pd(leftSamples + i, y);
  _mm_storeh_pd(rightSamples + i, y);
}

#endif

}  // namespace chain_blocks
