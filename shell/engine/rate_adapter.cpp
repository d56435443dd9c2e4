// The rate adapter. See rate_adapter.h for what runs on which thread; the
// per-block operations below touch only buffers sized in configure().
//
// Every filter form below computes, for each frame and channel, the same
// double products tap(k) * x(k) added in the order k = 0 .. 31 to a sum that
// starts at +0, divides that sum by the row's stored sum and rounds it to
// single precision, exactly as filterAt does; no fused multiply-add is used.
// The forms differ only in which frames share a register (each lane is one
// frame's channel and never meets another lane), in how the operands reach
// the lanes (loads, broadcasts, lane moves, all exact), and in doing the
// division and the rounding to float four lanes at a time (each lane rounds
// as the scalar operation). A run shorter than a batch is filled up with
// copies of its last frame whose results are dropped. So every form gives
// the bits of the frame-by-frame evaluation; the tests compare them.
#include "shell/engine/rate_adapter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarvo {

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr uint64_t K = RateAdapter::kKernelRate;

// Floor of a / b for b > 0, rounding toward minus infinity.
i128 floorDiv(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b) != 0 && a < 0) q -= 1;
  return q;
}

// One row per phase p: taps window(k) * c * sinc(c * (p / 1024 - (k - 15))),
// each row normalised to sum 1; rowSum receives the sum of the stored row.
// True when no stored row sums to 0.
bool buildTable(std::vector<float>& table, std::vector<double>& rowSum, double cutoff) {
  constexpr int taps = RateAdapter::kTaps;
  constexpr int phases = RateAdapter::kPhases;
  table.assign(static_cast<size_t>(phases) * taps, 0.0f);
  rowSum.assign(phases, 0.0);
  const double pi = std::numbers::pi;
  for (int p = 0; p < phases; ++p) {
    float* row = table.data() + static_cast<size_t>(p) * taps;
    double sum = 0.0;
    for (int k = 0; k < taps; ++k) {
      const double x = cutoff * (static_cast<double>(p) / 1024.0 - static_cast<double>(k - 15));
      const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
      const double window = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(k) / 31.0);
      const double tap = window * cutoff * sinc;
      row[k] = static_cast<float>(tap);
      sum += tap;
    }
    if (sum != 0.0) {
      for (int k = 0; k < taps; ++k) row[k] = static_cast<float>(static_cast<double>(row[k]) / sum);
    }
    double stored = 0.0;
    for (int k = 0; k < taps; ++k) stored += static_cast<double>(row[k]);
    rowSum[p] = stored;
  }
  return std::find(rowSum.begin(), rowSum.end(), 0.0) == rowSum.end();
}

// The FIFOs hold both channels interleaved, frame i at [2 i] (channel 0)
// and [2 i + 1] (channel 1), each sample as a double: a float widened, so
// the filters read exactly the values they would read from floats, without
// converting them at every tap.

// Longest cycle of phases kept in a table.
constexpr uint64_t kMaxCycle = 4096;

// The phases of a position rest / period that moves by stepRest / period a
// frame (see PhaseOf), when they repeat within kMaxCycle frames: entry m
// holds the phase at rest m * stepRest mod period in its low 16 bits, and
// bit 16 tells whether the step to the next frame crosses a whole frame.
// The rests m * stepRest mod period repeat after period / gcd(stepRest,
// period) frames. Empty when the cycle is longer.
std::vector<uint32_t> phaseCycle(uint64_t period, uint64_t half, uint64_t stepRest) {
  const uint64_t length = period / std::gcd(stepRest, period);
  if (length > kMaxCycle) return {};
  std::vector<uint32_t> cycle(length);
  uint64_t r = 0;
  for (uint64_t m = 0; m < length; ++m) {
    const uint64_t phase = std::min<uint64_t>((r * RateAdapter::kPhases + half) / period, RateAdapter::kPhases - 1);
    const bool carry = r + stepRest >= period;
    cycle[m] = static_cast<uint32_t>(phase) | (carry ? 1u << 16 : 0u);
    r = carry ? r + stepRest - period : r + stepRest;
  }
  return cycle;
}

// What every whole batch of a rate looks like, when its phase cycle is one or
// two frames long: one row for all frames (neighbours pair up), or two rows
// in turn (every other frame pairs up), with or without the pairs' frames
// one frame apart; kFormAny when batches must be looked at one by one.
constexpr int kFormAny = 0;
constexpr int kFormOneRow = 1;
constexpr int kFormOneRowAdjacent = 2;
constexpr int kFormTwoRowsAdjacent = 3;
constexpr int kFormTwoRows = 4;

// The form of a cycle (phaseCycle) whose frames step stepWhole frames plus
// their carry. One entry: every frame has the phase and steps stepWhole +
// carry, so neighbours share a row and lie that far apart. Two entries with
// different phases: frames j and j + 2 share a row, the rows alternate pair
// by pair, and frame j + 2 lies 2 stepWhole + both carries past frame j.
int batchForm(const std::vector<uint32_t>& cycle, uint64_t stepWhole) {
  if (cycle.size() == 1) return stepWhole + (cycle[0] >> 16) == 1 ? kFormOneRowAdjacent : kFormOneRow;
  if (cycle.size() == 2 && (cycle[0] & 0xFFFFu) != (cycle[1] & 0xFFFFu)) {
    return 2 * stepWhole + (cycle[0] >> 16) + (cycle[1] >> 16) == 1 ? kFormTwoRowsAdjacent : kFormTwoRows;
  }
  return kFormAny;
}

// Writes `frames` frames of two channels interleaved as doubles into `to`,
// taking every NaN or infinite sample as 0; a null channel gives zeros. True
// when a sample was replaced. Four frames at a time, without a branch per
// sample, where the processor has two-double registers.
bool widenInterleaved(const float* left, const float* right, double* to, uint64_t frames) {
  uint64_t k = 0;
  bool replaced = false;
#if defined(__x86_64__)
  // |v| <= FLT_MAX is false exactly for NaN and the infinities; such a
  // sample is masked to +0.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
  int allFinite = 0xFF;
  for (; k + 4 <= frames; k += 4) {
    const __m128 l = left != nullptr ? _mm_loadu_ps(left + k) : _mm_setzero_ps();
    const __m128 r = right != nullptr ? _mm_loadu_ps(right + k) : _mm_setzero_ps();
    const __m128 lFinite = _mm_cmple_ps(_mm_and_ps(l, magnitude), largest);
    const __m128 rFinite = _mm_cmple_ps(_mm_and_ps(r, magnitude), largest);
    allFinite &= _mm_movemask_ps(lFinite) | (_mm_movemask_ps(rFinite) << 4);
    const __m128 lKept = _mm_and_ps(l, lFinite);
    const __m128 rKept = _mm_and_ps(r, rFinite);
    const __m128 low = _mm_unpacklo_ps(lKept, rKept);
    const __m128 high = _mm_unpackhi_ps(lKept, rKept);
    _mm_storeu_pd(to + 2 * k, _mm_cvtps_pd(low));
    _mm_storeu_pd(to + 2 * k + 2, _mm_cvtps_pd(_mm_movehl_ps(low, low)));
    _mm_storeu_pd(to + 2 * k + 4, _mm_cvtps_pd(high));
    _mm_storeu_pd(to + 2 * k + 6, _mm_cvtps_pd(_mm_movehl_ps(high, high)));
  }
  replaced = allFinite != 0xFF;
#endif
  for (; k < frames; ++k) {
    const float l = left != nullptr ? left[k] : 0.0f;
    const float r = right != nullptr ? right[k] : 0.0f;
    const bool lFinite = std::isfinite(l);
    const bool rFinite = std::isfinite(r);
    replaced = replaced || !lFinite || !rFinite;
    to[2 * k] = lFinite ? static_cast<double>(l) : 0.0;
    to[2 * k + 1] = rFinite ? static_cast<double>(r) : 0.0;
  }
  return replaced;
}

// Drops d frames from the front of a FIFO holding `fill` frames.
void dropFront(double* fifo, uint64_t fill, uint64_t d) {
  const uint64_t keep = fill - d;
  if (keep != 0) std::memmove(fifo, fifo + 2 * d, 2 * keep * sizeof(double));
}

// Both channels' samples of one frame, or both channels' sums: each lane
// rounds as the scalar operation does.
using Pair = double __attribute__((vector_size(16)));

inline Pair loadPair(const double* at) {
  Pair v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Whether the 32 taps around absolute frame `centre` all fall inside the
// frames held, and the row can be divided by.
inline bool interior(uint64_t base, uint64_t fill, uint64_t centre, double rowSum) {
  const int64_t first = static_cast<int64_t>(centre) - 15 - static_cast<int64_t>(base);
  return rowSum != 0.0 && first >= 0 && first + RateAdapter::kTaps - 1 <= static_cast<int64_t>(fill) - 1;
}

// One filtered frame of both channels around absolute frame `centre` of a
// FIFO holding `fill` frames from absolute frame `base`: taps 0..31 over
// frames centre - 15 .. centre + 16, each index clamped to the frames held;
// the frame at `centre` itself when the row sums to 0. Each channel sums in
// double precision in tap order.
void filterAt(const double* fifo, uint64_t base, uint64_t fill, uint64_t centre, const float* row, double rowSum,
              float& out0, float& out1) {
  const int64_t first = static_cast<int64_t>(centre) - 15 - static_cast<int64_t>(base);
  const int64_t last = static_cast<int64_t>(fill) - 1;
  if (rowSum == 0.0) {
    const int64_t at = std::clamp<int64_t>(first + 15, 0, last);
    out0 = static_cast<float>(fifo[2 * at]);
    out1 = static_cast<float>(fifo[2 * at + 1]);
    return;
  }
  double sum0 = 0.0;
  double sum1 = 0.0;
  for (int k = 0; k < RateAdapter::kTaps; ++k) {
    const int64_t at = std::clamp<int64_t>(first + k, 0, last);
    const double tap = static_cast<double>(row[k]);
    sum0 += tap * fifo[2 * at];
    sum1 += tap * fifo[2 * at + 1];
  }
  out0 = static_cast<float>(sum0 / rowSum);
  out1 = static_cast<float>(sum1 / rowSum);
}

// Frames filtered side by side: enough independent chains of additions to
// keep the processor's adders busy.
constexpr int kGroup = 8;
// Frames gathered at a time: two groups.
constexpr int kBatch = 2 * kGroup;

// N frames whose taps all lie inside the FIFO (see interior): exactly
// filterAt's sums, each frame's two channels in the lanes of one pair, the
// N frames' chains side by side so that their additions overlap.
template <int N>
void filterInterior(const double* fifo, uint64_t base, const uint64_t* centres, const float* const* rows,
                    const double* rowSums, float* out0, float* out1) {
  const double* x[N];
  double taps[N][RateAdapter::kTaps];
  for (int j = 0; j < N; ++j) {
    x[j] = fifo + 2 * (centres[j] - 15 - base);
    for (int k = 0; k < RateAdapter::kTaps; ++k) taps[j][k] = static_cast<double>(rows[j][k]);
  }
  Pair sum[N];
  for (int j = 0; j < N; ++j) sum[j] = Pair{0.0, 0.0};
  for (int k = 0; k < RateAdapter::kTaps; ++k) {
    for (int j = 0; j < N; ++j) {
      const Pair tap = {taps[j][k], taps[j][k]};
      sum[j] += tap * loadPair(x[j] + 2 * k);
    }
  }
  for (int j = 0; j < N; ++j) {
    out0[j] = static_cast<float>(sum[j][0] / rowSums[j]);
    out1[j] = static_cast<float>(sum[j][1] / rowSums[j]);
  }
}

#if defined(__x86_64__)

// filterInterior over kGroup frames, two frames in the four lanes of one
// four-double register (frame 2p's channels low, frame 2p + 1's high):
// every lane adds its products in tap order, as filterAt does. Adjacent:
// frame 2p + 1 is centred one frame past frame 2p, so a pair's four samples
// are the four doubles at frame 2p's.
template <bool Adjacent>
__attribute__((target("avx"))) void filterInteriorWide(const double* fifo, uint64_t base, const uint64_t* centres,
                                                        const float* const* rows, const double* rowSums, float* out0,
                                                        float* out1) {
  constexpr int kPairs = kGroup / 2;
  const double* x[kGroup];
  for (int j = 0; j < kGroup; ++j) x[j] = fifo + 2 * (centres[j] - 15 - base);
  __m256d sum[kPairs];
  for (int p = 0; p < kPairs; ++p) sum[p] = _mm256_setzero_pd();
  for (int k = 0; k < RateAdapter::kTaps; k += 4) {
    for (int p = 0; p < kPairs; ++p) {
      // Taps k to k + 3 of both frames, each as (a, a, b, b).
      const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(rows[2 * p] + k));
      const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(rows[2 * p + 1] + k));
      const __m256d low = _mm256_permute2f128_pd(a, b, 0x20);
      const __m256d high = _mm256_permute2f128_pd(a, b, 0x31);
      const __m256d taps[4] = {_mm256_movedup_pd(low), _mm256_permute_pd(low, 0xF), _mm256_movedup_pd(high),
                               _mm256_permute_pd(high, 0xF)};
      for (int i = 0; i < 4; ++i) {
        const __m256d samples = Adjacent ? _mm256_loadu_pd(x[2 * p] + 2 * (k + i))
                                         : _mm256_loadu2_m128d(x[2 * p + 1] + 2 * (k + i), x[2 * p] + 2 * (k + i));
        sum[p] = _mm256_add_pd(sum[p], _mm256_mul_pd(taps[i], samples));
      }
    }
  }
  // Each lane divided by its frame's row sum and rounded to single
  // precision, as the scalar division and conversion round.
  for (int p = 0; p < kPairs; ++p) {
    const __m256d divisor = _mm256_set_pd(rowSums[2 * p + 1], rowSums[2 * p + 1], rowSums[2 * p], rowSums[2 * p]);
    alignas(16) float s[4];
    _mm_store_ps(s, _mm256_cvtpd_ps(_mm256_div_pd(sum[p], divisor)));
    out0[2 * p] = s[0];
    out1[2 * p] = s[1];
    out0[2 * p + 1] = s[2];
    out1[2 * p + 1] = s[3];
  }
}

// filterInterior over Frames frames taken in pairs that share one row of
// taps (pair p: frames order[2 p] and order[2 p + 1]), a pair's two frames
// in the four lanes of one register: its tap at k is one value in all four
// lanes, so no lane shuffles a tap, and when the second frame's centre is
// one past the first's (Adjacent) the four samples are the four doubles at
// the first's; else two loads give two taps' samples after a swap of
// halves. Every lane adds its products in tap order, as filterAt does.
// This is the common case at twice the kernel rate: every frame reads the
// same row on the way in, and every other frame, one frame on, on the way
// out.
// Rows (1 or 2) is how many rows the pairs read in turn: pair p reads the
// row of pair p % Rows, so each tap is loaded once for all pairs that read
// it; 0 when every pair reads a row of its own.
template <int Frames, bool Adjacent, int Rows>
__attribute__((target("avx"))) void filterInteriorShared(const double* fifo, uint64_t base, const uint64_t* centres,
                                                          const float* const* rows, const double* rowSums,
                                                          const int* order, float* out0, float* out1) {
  constexpr int kPairs = Frames / 2;
  constexpr int kRows = Rows == 0 ? kPairs : Rows;
  alignas(32) double taps[kRows][RateAdapter::kTaps];
  const double* x[Frames];
  for (int j = 0; j < Frames; ++j) x[j] = fifo + 2 * (centres[order[j]] - 15 - base);
  for (int p = 0; p < kRows; ++p) {
    for (int k = 0; k < RateAdapter::kTaps; k += 4) {
      _mm256_store_pd(&taps[p][k], _mm256_cvtps_pd(_mm_loadu_ps(rows[order[2 * p]] + k)));
    }
  }
  __m256d sum[kPairs];
  for (int p = 0; p < kPairs; ++p) sum[p] = _mm256_setzero_pd();
  for (int k = 0; k < RateAdapter::kTaps; k += 2) {
    for (int p = 0; p < kPairs; ++p) {
      // Taps k and k + 1: the samples of both, as (first frame, second frame).
      __m256d samples[2];
      if constexpr (Adjacent) {
        samples[0] = _mm256_loadu_pd(x[2 * p] + 2 * k);
        samples[1] = _mm256_loadu_pd(x[2 * p] + 2 * k + 2);
      } else {
        const __m256d first = _mm256_loadu_pd(x[2 * p] + 2 * k);
        const __m256d second = _mm256_loadu_pd(x[2 * p + 1] + 2 * k);
        samples[0] = _mm256_permute2f128_pd(first, second, 0x20);
        samples[1] = _mm256_permute2f128_pd(first, second, 0x31);
      }
      for (int i = 0; i < 2; ++i) {
        const __m256d tap = _mm256_broadcast_sd(&taps[p % kRows][k + i]);
        sum[p] = _mm256_add_pd(sum[p], _mm256_mul_pd(tap, samples[i]));
      }
    }
  }
  for (int p = 0; p < kPairs; ++p) {
    const int a = order[2 * p];
    const int b = order[2 * p + 1];
    const __m256d divisor = _mm256_set_pd(rowSums[b], rowSums[b], rowSums[a], rowSums[a]);
    alignas(16) float v[4];
    _mm_store_ps(v, _mm256_cvtpd_ps(_mm256_div_pd(sum[p], divisor)));
    out0[a] = v[0];
    out1[a] = v[1];
    out0[b] = v[2];
    out1[b] = v[3];
  }
}

// Pairings of a batch's frames for filterInteriorShared: neighbours, or
// every other frame.
constexpr int kNeighbours[kBatch] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int kAlternate[kBatch] = {0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15};

// Whether the frames of every pair of the first `frames` of `order` read the
// same row.
bool rowsShared(const float* const* rows, const int* order, int frames) {
  for (int p = 0; p < frames; p += 2) {
    if (rows[order[p]] != rows[order[p + 1]]) return false;
  }
  return true;
}

// Whether the second frame of every pair of the first `frames` of `order` is
// centred one frame past the first.
bool pairsAdjacent(const uint64_t* centres, const int* order, int frames) {
  for (int p = 0; p < frames; p += 2) {
    if (centres[order[p + 1]] != centres[order[p]] + 1) return false;
  }
  return true;
}

// How many rows the pairs of the first `frames` of `order` read in turn: 1
// or 2 when pair p reads the row of pair p % 1 or p % 2, else 0.
int rowsInTurn(const float* const* rows, const int* order, int frames) {
  bool one = true;
  bool two = true;
  for (int p = 2; p < frames; p += 2) {
    one = one && rows[order[p]] == rows[order[0]];
    two = two && rows[order[p]] == rows[order[p % 4]];
  }
  return one ? 1 : two ? 2 : 0;
}

// filterInteriorShared for the first Frames frames of `order`, with as few
// rows as its pairs read.
template <int Frames>
void filterInteriorSharedRows(const double* fifo, uint64_t base, const uint64_t* centres, const float* const* rows,
                              const double* rowSums, const int* order, float* out0, float* out1) {
  const int turn = rowsInTurn(rows, order, Frames);
  const bool adjacent = pairsAdjacent(centres, order, Frames);
  if (adjacent) {
    if (turn == 1) return filterInteriorShared<Frames, true, 1>(fifo, base, centres, rows, rowSums, order, out0, out1);
    if (turn == 2) return filterInteriorShared<Frames, true, 2>(fifo, base, centres, rows, rowSums, order, out0, out1);
    return filterInteriorShared<Frames, true, 0>(fifo, base, centres, rows, rowSums, order, out0, out1);
  }
  if (turn == 1) return filterInteriorShared<Frames, false, 1>(fifo, base, centres, rows, rowSums, order, out0, out1);
  if (turn == 2) return filterInteriorShared<Frames, false, 2>(fifo, base, centres, rows, rowSums, order, out0, out1);
  filterInteriorShared<Frames, false, 0>(fifo, base, centres, rows, rowSums, order, out0, out1);
}

// The wide form for one group: shared rows where its frames pair up so,
// else every pair with rows of its own.
void filterInteriorWideGroup(const double* fifo, uint64_t base, const uint64_t* centres, const float* const* rows,
                             const double* rowSums, float* out0, float* out1) {
  const int* order = rowsShared(rows, kNeighbours, kGroup)  ? kNeighbours
                     : rowsShared(rows, kAlternate, kGroup) ? kAlternate
                                                            : nullptr;
  if (order == nullptr) {
    if (pairsAdjacent(centres, kNeighbours, kGroup)) {
      filterInteriorWide<true>(fifo, base, centres, rows, rowSums, out0, out1);
    } else {
      filterInteriorWide<false>(fifo, base, centres, rows, rowSums, out0, out1);
    }
  } else {
    filterInteriorSharedRows<kGroup>(fifo, base, centres, rows, rowSums, order, out0, out1);
  }
}

// The wide form for a batch: when all its frames pair up with shared rows
// that come in turn, sixteen frames side by side (twice the independent
// chains of additions of a group); else group by group.
void filterInteriorWideBatch(const double* fifo, uint64_t base, const uint64_t* centres, const float* const* rows,
                             const double* rowSums, int form, float* out0, float* out1) {
  switch (form) {
    case kFormOneRow:
      return filterInteriorShared<kBatch, false, 1>(fifo, base, centres, rows, rowSums, kNeighbours, out0, out1);
    case kFormOneRowAdjacent:
      return filterInteriorShared<kBatch, true, 1>(fifo, base, centres, rows, rowSums, kNeighbours, out0, out1);
    case kFormTwoRowsAdjacent:
      return filterInteriorShared<kBatch, true, 2>(fifo, base, centres, rows, rowSums, kAlternate, out0, out1);
    case kFormTwoRows:
      return filterInteriorShared<kBatch, false, 2>(fifo, base, centres, rows, rowSums, kAlternate, out0, out1);
    default:
      break;
  }
  const int* order = rowsShared(rows, kNeighbours, kBatch)  ? kNeighbours
                     : rowsShared(rows, kAlternate, kBatch) ? kAlternate
                                                            : nullptr;
  if (order != nullptr && rowsInTurn(rows, order, kBatch) != 0) {
    filterInteriorSharedRows<kBatch>(fifo, base, centres, rows, rowSums, order, out0, out1);
    return;
  }
  for (int at = 0; at < kBatch; at += kGroup) {
    filterInteriorWideGroup(fifo, base, centres + at, rows + at, rowSums + at, out0 + at, out1 + at);
  }
}

std::atomic<bool> wideLanesAllowed{true};

bool wideLanes() {
  static const bool supported = __builtin_cpu_supports("avx");
  return supported && wideLanesAllowed.load(std::memory_order_relaxed);
}

#endif

// kBatch frames whose taps all lie inside the FIFO, in the widest form the
// processor has.
void filterInteriorBatch(const double* fifo, uint64_t base, const uint64_t* centres, const float* const* rows,
                         const double* rowSums, int form, float* out0, float* out1) {
#if defined(__x86_64__)
  if (wideLanes()) {
    filterInteriorWideBatch(fifo, base, centres, rows, rowSums, form, out0, out1);
    return;
  }
#else
  (void)form;
#endif
  for (int at = 0; at < kBatch; at += kGroup) {
    filterInterior<kGroup>(fifo, base, centres + at, rows + at, rowSums + at, out0 + at, out1 + at);
  }
}

// Up to kBatch frames with non-decreasing centres: all together when all
// lie inside the FIFO (the first frame's first tap and the last frame's last
// tap do) and every row of the table can be divided by, else one by one,
// with their clamped taps where they need them. A short run is filled up to
// kBatch with copies of its last frame, whose results are dropped: each
// frame's sums are its own, so the others' bits do not change.
void filterFrames(const double* fifo, uint64_t base, uint64_t fill, bool rowsNonZero, int form, int count,
                  const uint64_t* centres, const float* const* rows, const double* rowSums, float* out0,
                  float* out1) {
  if (count > 0 && rowsNonZero) {
    const int64_t first = static_cast<int64_t>(centres[0]) - 15 - static_cast<int64_t>(base);
    const int64_t last = static_cast<int64_t>(centres[count - 1]) + 16 - static_cast<int64_t>(base);
    if (first >= 0 && last <= static_cast<int64_t>(fill) - 1) {
      if (count == kBatch) {
        filterInteriorBatch(fifo, base, centres, rows, rowSums, form, out0, out1);
        return;
      }
      uint64_t paddedCentres[kBatch];
      const float* paddedRows[kBatch];
      double paddedSums[kBatch];
      float left[kBatch];
      float right[kBatch];
      for (int j = 0; j < kBatch; ++j) {
        const int from = std::min(j, count - 1);
        paddedCentres[j] = centres[from];
        paddedRows[j] = rows[from];
        paddedSums[j] = rowSums[from];
      }
      filterInteriorBatch(fifo, base, paddedCentres, paddedRows, paddedSums, kFormAny, left, right);
      std::memcpy(out0, left, static_cast<size_t>(count) * sizeof(float));
      std::memcpy(out1, right, static_cast<size_t>(count) * sizeof(float));
      return;
    }
  }
  for (int j = 0; j < count; ++j) {
    if (interior(base, fill, centres[j], rowSums[j])) {
      filterInterior<1>(fifo, base, centres + j, rows + j, rowSums + j, out0 + j, out1 + j);
    } else {
      filterAt(fifo, base, fill, centres[j], rows[j], rowSums[j], out0[j], out1[j]);
    }
  }
}

// The phase of a position rest / period (rest < period): the nearest of
// 1024, floor((1024 rest + half) / period), at most 1023; followed as rest
// moves by a fixed step and wraps below period, with no division per frame.
// 1024 period stays below 2^64 (period is below 2^43).
class PhaseOf {
public:
  PhaseOf(uint64_t rest, uint64_t period, uint64_t half, uint64_t step)
      : period_(period), quotient_((rest * RateAdapter::kPhases + half) / period),
        remainder_((rest * RateAdapter::kPhases + half) % period), addQuotient_(step * RateAdapter::kPhases / period),
        addRemainder_(step * RateAdapter::kPhases % period) {}
  uint64_t phase() const noexcept { return std::min<uint64_t>(quotient_, RateAdapter::kPhases - 1); }
  // rest += step, then rest -= period when wrapped.
  void advance(bool wrapped) noexcept {
    quotient_ += addQuotient_;
    remainder_ += addRemainder_;
    const bool carry = remainder_ >= period_;
    remainder_ -= carry ? period_ : 0;
    quotient_ += static_cast<uint64_t>(carry);
    quotient_ -= wrapped ? RateAdapter::kPhases : 0;
  }

private:
  uint64_t period_;
  uint64_t quotient_;
  uint64_t remainder_;
  uint64_t addQuotient_;
  uint64_t addRemainder_;
};

}  // namespace

void RateAdapter::allowWideLanes(bool allow) noexcept {
#if defined(__x86_64__)
  wideLanesAllowed.store(allow, std::memory_order_relaxed);
#else
  (void)allow;
#endif
}

bool copyFiniteSamples(float* to, const float* from, uint64_t frames) noexcept {
  if (from == nullptr) {
    std::memset(to, 0, frames * sizeof(float));
    return false;
  }
  bool replaced = false;
  for (uint64_t i = 0; i < frames; ++i) {
    const float v = from[i];
    if (std::isfinite(v)) {
      to[i] = v;
    } else {
      to[i] = 0.0f;
      replaced = true;
    }
  }
  return replaced;
}

bool RateAdapter::exactRate(double rate, uint64_t& numerator, uint64_t& denominator) {
  if (!std::isfinite(rate) || rate < 1e-6 || rate > 4e6) return false;
  const double n = std::round(rate * 1000000.0);
  if (!std::isfinite(n) || n < 1.0 || n > 18446744073709551616.0) return false;
  // The rate bound keeps n below 4e12, so the conversion is exact.
  const uint64_t whole = static_cast<uint64_t>(n);
  const uint64_t g = std::gcd(whole, uint64_t{1000000});
  const uint64_t num = whole / g;
  const uint64_t den = uint64_t{1000000} / g;
  if (!std::isfinite(static_cast<double>(num) / static_cast<double>(den))) return false;
  numerator = num;
  denominator = den;
  return true;
}

uint64_t RateAdapter::capacityFor(uint64_t numerator, uint64_t denominator, int32_t maxBlockFrames) {
  const u128 frames = static_cast<u128>(maxBlockFrames < 0 ? 0 : maxBlockFrames);
  const u128 scaled = frames * K * denominator;
  const u128 kernelFrames = (scaled + numerator - 1) / numerator;
  const u128 a = kernelFrames + 64;
  const u128 b = 3 * frames + 8;
  const u128 c = std::max(a, b);
  return c > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(c);
}

int32_t RateAdapter::latencyFrames(double sampleRate) {
  if (sampleRate == static_cast<double>(K)) return 0;
  return static_cast<int32_t>(std::floor(sampleRate * 20.0 / 48000.0 + 16.0 + 0.999999));
}

void RateAdapter::configure(uint64_t capacity) {
  capacity_ = capacity;
  inputFifo_.assign(2 * capacity, 0.0);
  outputFifo_.assign(2 * capacity, 0.0);
  kernelInput_.assign(2 * capacity, 0.0f);
  const double rate = static_cast<double>(rateNumerator_) / static_cast<double>(rateDenominator_);
  {
    const uint64_t period = rateDenominator_ * K;
    inputCycle_ = phaseCycle(period, rateDenominator_ * (K / 2), rateNumerator_ % period);
    outputCycle_ = phaseCycle(rateNumerator_, rateNumerator_ / 2, (K * rateDenominator_) % rateNumerator_);
    inputForm_ = batchForm(inputCycle_, rateNumerator_ / period);
    outputForm_ = batchForm(outputCycle_, (K * rateDenominator_) / rateNumerator_);
  }
  inputRowsNonZero_ = buildTable(inputTable_, inputRowSum_, std::min(static_cast<double>(K) / rate, 1.0));
  outputRowsNonZero_ = buildTable(outputTable_, outputRowSum_, std::min(rate / static_cast<double>(K), 1.0));
  resetState();
}

void RateAdapter::resetState() noexcept {
  inputFill_ = 0;
  outputFill_ = 0;
  kernelInputPos_ = 0;
  inputBase_ = 0;
  outputBase_ = 0;
  hostOutputPos_ = 0;
  hostInputPos_ = 0;
  kernelOutputPos_ = 0;
}

uint64_t RateAdapter::kernelFrameForHostFrame(uint64_t hostFrame) const noexcept {
  const u128 scaled = static_cast<u128>(hostFrame) * K * rateDenominator_ + rateNumerator_ / 2;
  return static_cast<uint64_t>(scaled / rateNumerator_);
}

void RateAdapter::trimInput() noexcept {
  // The next kernel input frame reads host frames from 15 before its own
  // host frame on; everything more than 16 before it is dropped.
  const u128 at = static_cast<u128>(kernelInputPos_) * rateNumerator_ /
                  (static_cast<u128>(rateDenominator_) * K);
  const uint64_t need = at < kHostLookahead ? 0 : static_cast<uint64_t>(at) - kHostLookahead;
  if (need > inputBase_) {
    const uint64_t d = std::min(need - inputBase_, inputFill_);
    dropFront(inputFifo_.data(), inputFill_, d);
    inputFill_ -= d;
    inputBase_ += d;
  }
}

void RateAdapter::trimOutput() noexcept {
  const i128 num = static_cast<i128>(rateNumerator_);
  const i128 y = (static_cast<i128>(hostOutputPos_) - static_cast<i128>(kHostLookahead)) *
                     static_cast<i128>(K) * static_cast<i128>(rateDenominator_) -
                 static_cast<i128>(kKernelDelay) * num;
  i128 t = floorDiv(y, num);
  if (t < 0) t = 0;
  t = t <= 16 ? 0 : t - 16;
  const uint64_t keepFrom = static_cast<uint64_t>(t);
  if (keepFrom > outputBase_) {
    const uint64_t d = std::min(keepFrom - outputBase_, outputFill_);
    dropFront(outputFifo_.data(), outputFill_, d);
    outputFill_ -= d;
    outputBase_ += d;
  }
}

bool RateAdapter::convertInput(const float* const* inputs, int32_t inputChannels, int32_t frames,
                               uint64_t& produced, bool& nonFinite) noexcept {
  produced = 0;
  nonFinite = false;
  trimInput();
  trimOutput();
  const uint64_t f = static_cast<uint64_t>(frames);
  if (inputFill_ + f > capacity_) return false;

  double* held0 = inputFifo_.data() + 2 * inputFill_;
  const float* in0 = (inputs != nullptr && inputChannels >= 1) ? inputs[0] : nullptr;
  const float* in1 = (inputs != nullptr && inputChannels >= 2) ? inputs[1] : nullptr;
  nonFinite = widenInterleaved(in0, in1, held0, f);
  inputFill_ += f;

  // Kernel frame kernelInputPos_ lies at host frame s + r / period, period =
  // den * K (below 2^36, as the denominator divides 1,000,000). One 128-bit
  // division places the block's first frame; each further kernel frame
  // advances the position by rateNumerator_ / period exactly.
  const uint64_t period = rateDenominator_ * K;
  const uint64_t halfPeriod = rateDenominator_ * (K / 2);
  const u128 t = static_cast<u128>(kernelInputPos_) * rateNumerator_;
  uint64_t s = static_cast<uint64_t>(t / period);
  uint64_t r = static_cast<uint64_t>(t - static_cast<u128>(s) * period);
  const uint64_t stepWhole = rateNumerator_ / period;
  const uint64_t stepRest = rateNumerator_ % period;
  const uint64_t held = inputBase_ + inputFill_;
  float* out0 = kernelInput_.data();
  float* out1 = kernelInput_.data() + capacity_;
  // s: the host frame at or before a kernel frame's time; r/period: the
  // fraction past it, rounded to the nearest of 1024 phases. Frames go
  // kBatch at a time while that many fit.
  uint64_t i = 0;
  // nextPhase() gives a frame's phase and moves s on to the next frame's.
  const auto convert = [&](auto&& nextPhase) {
    while (i < capacity_) {
      uint64_t centres[kBatch];
      const float* rows[kBatch];
      double rowSums[kBatch];
      int count = 0;
      while (count < kBatch && i + static_cast<uint64_t>(count) < capacity_ && s + kHostLookahead < held) {
        centres[count] = s;
        const uint64_t phase = nextPhase();
        rows[count] = inputTable_.data() + phase * kTaps;
        rowSums[count] = inputRowSum_[phase];
        ++count;
      }
      if (count == 0) break;
      filterFrames(inputFifo_.data(), inputBase_, inputFill_, inputRowsNonZero_, inputForm_, count, centres, rows, rowSums,
                   out0 + i, out1 + i);
      kernelInputPos_ += static_cast<uint64_t>(count);
      i += static_cast<uint64_t>(count);
    }
  };
  if (!inputCycle_.empty()) {
    // Kernel frame j's rest is j * rateNumerator_ mod period = j * stepRest
    // mod period: entry j mod the cycle's length.
    const uint64_t length = inputCycle_.size();
    uint64_t m = kernelInputPos_ % length;
    convert([&] {
      const uint32_t entry = inputCycle_[m];
      s += stepWhole + (entry >> 16);
      m = m + 1 == length ? 0 : m + 1;
      return static_cast<uint64_t>(entry & 0xFFFFu);
    });
  } else {
    PhaseOf phaseOf(r, period, halfPeriod, stepRest);
    convert([&] {
      const uint64_t phase = phaseOf.phase();
      s += stepWhole;
      r += stepRest;
      const bool wrapped = r >= period;
      r -= wrapped ? period : 0;
      s += static_cast<uint64_t>(wrapped);
      phaseOf.advance(wrapped);
      return phase;
    });
  }
  produced = i;
  return true;
}

bool RateAdapter::appendKernelOutput(const float* left, const float* right, uint32_t frames) noexcept {
  if (outputFill_ + frames > capacity_) return false;
  double* to = outputFifo_.data() + 2 * outputFill_;
  for (uint32_t k = 0; k < frames; ++k) {
    to[2 * k] = static_cast<double>(left[k]);
    to[2 * k + 1] = static_cast<double>(right[k]);
  }
  outputFill_ += frames;
  kernelOutputPos_ += frames;
  return true;
}

bool RateAdapter::convertOutput(float* const* outputs, int32_t outputChannels, int32_t frames) noexcept {
  hostInputPos_ += static_cast<uint64_t>(frames);
  // Host frame P reads kernel time y = ((P - 16) * K / R) - 20 = q + r / num
  // exactly. One division places the block's first frame; each further host
  // frame advances y by step / num, step = K * den (below 2^36).
  const uint64_t num = rateNumerator_;
  const uint64_t step = K * rateDenominator_;
  const i128 yNum = (static_cast<i128>(hostOutputPos_) - static_cast<i128>(kHostLookahead)) *
                        static_cast<i128>(step) -
                    static_cast<i128>(kKernelDelay) * static_cast<i128>(num);
  i128 q = floorDiv(yNum, static_cast<i128>(num));
  uint64_t r = static_cast<uint64_t>(yNum - q * static_cast<i128>(num));
  const uint64_t stepWhole = step / num;
  const uint64_t stepRest = step % num;
  // r < num <= 4e12, so r * 1024 stays far below 2^64.
  PhaseOf phaseOf(r, num, num / 2, stepRest);
  const auto advance = [&] {
    q += static_cast<i128>(stepWhole);
    r += stepRest;
    const bool wrapped = r >= num;
    r -= wrapped ? num : 0;
    q += static_cast<i128>(wrapped);
    phaseOf.advance(wrapped);
  };

  // Where the samples go: channel 1 receives the right channel, every other
  // non-null channel the left one.
  const bool wantRight = outputs != nullptr && outputChannels >= 2 && outputs[1] != nullptr;
  bool wantLeft = false;
  for (int32_t j = 0; outputs != nullptr && j < outputChannels; ++j) wantLeft |= j != 1 && outputs[j] != nullptr;
  bool nonSilent = false;
  const auto store = [&](int32_t at, int count, const float* left, const float* right) {
    for (int32_t j = 0; outputs != nullptr && j < outputChannels; ++j) {
      if (outputs[j] == nullptr) continue;
      const float* from = j == 1 ? right : left;
      if (count == kBatch) {
        std::memcpy(outputs[j] + at, from, kBatch * sizeof(float));
      } else {
        std::memcpy(outputs[j] + at, from, static_cast<size_t>(count) * sizeof(float));
      }
    }
    for (int k = 0; k < count; ++k) {
      nonSilent |= (wantLeft && left[k] != 0.0f) || (wantRight && right[k] != 0.0f);
    }
  };
  const float zeros[1] = {0.0f};

  // The frames before the first kernel frame read nothing.
  int32_t i = 0;
  for (; i < frames && q < 0; ++i) {
    store(i, 1, zeros, zeros);
    advance();
  }
  // From here on y only grows, so a frame reads the FIFO from the first
  // frame whose q reaches outputBase until q + 16 passes its end; past that
  // frame (or when q would leave 64 bits) the rest of the block is silence.
  const uint64_t end = outputBase_ + outputFill_;
  while (i < frames && q < static_cast<i128>(outputBase_)) {
    store(i, 1, zeros, zeros);
    ++i;
    advance();
  }
  if (i < frames && q + static_cast<i128>(kHostLookahead) < static_cast<i128>(end)) {
    uint64_t at = static_cast<uint64_t>(q);
    // nextPhase() gives a frame's phase and moves `at` on to the next
    // frame's. `at` stays below end, so a frame's step cannot wrap 64 bits
    // before the loop's test sees it past the end (step / num < 2^36).
    const auto convert = [&](auto&& nextPhase) {
      while (i < frames && at + kHostLookahead < end) {
        uint64_t centres[kBatch];
        const float* rows[kBatch];
        double rowSums[kBatch];
        int count = 0;
        while (count < kBatch && i + count < frames && at + kHostLookahead < end) {
          centres[count] = at;
          const uint64_t phase = nextPhase();
          rows[count] = outputTable_.data() + phase * kTaps;
          rowSums[count] = outputRowSum_[phase];
          ++count;
        }
        float left[kBatch];
        float right[kBatch];
        filterFrames(outputFifo_.data(), outputBase_, outputFill_, outputRowsNonZero_, outputForm_, count, centres, rows, rowSums,
                     left, right);
        store(i, count, left, right);
        i += count;
      }
    };
    if (!outputCycle_.empty()) {
      // Host frame P's rest is ((P - 16) * step - 20 num) mod num =
      // (P - 16) * stepRest mod num: entry (P - 16) mod the cycle's length.
      const uint64_t length = outputCycle_.size();
      uint64_t m = ((hostOutputPos_ + static_cast<uint64_t>(i)) % length + length - kHostLookahead % length) % length;
      convert([&] {
        const uint32_t entry = outputCycle_[m];
        at += stepWhole + (entry >> 16);
        m = m + 1 == length ? 0 : m + 1;
        return static_cast<uint64_t>(entry & 0xFFFFu);
      });
    } else {
      convert([&] {
        const uint64_t phase = phaseOf.phase();
        at += stepWhole;
        r += stepRest;
        const bool wrapped = r >= num;
        r -= wrapped ? num : 0;
        at += static_cast<uint64_t>(wrapped);
        phaseOf.advance(wrapped);
        return phase;
      });
    }
  }
  for (; i < frames; ++i) store(i, 1, zeros, zeros);
  hostOutputPos_ += static_cast<uint64_t>(frames);
  trimOutput();
  return nonSilent;
}

}  // namespace tarvo
