// The rate adapter. See rate_adapter.h for what runs on which thread; the
// per-block operations below touch only buffers sized in configure().
#include "shell/engine/rate_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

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
void buildTable(std::vector<float>& table, std::vector<double>& rowSum, double cutoff) {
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
}

// Drops d frames from the front of both channels of a FIFO holding `fill`
// frames per channel.
void dropFront(float* fifo, uint64_t capacity, uint64_t fill, uint64_t d) {
  const uint64_t keep = fill - d;
  if (keep != 0) {
    std::memmove(fifo, fifo + d, keep * sizeof(float));
    std::memmove(fifo + capacity, fifo + capacity + d, keep * sizeof(float));
  }
}

// One filtered frame of both channels around absolute frame `centre` of a
// FIFO holding `fill` frames per channel from absolute frame `base`: taps
// 0..31 over frames centre - 15 .. centre + 16, each index clamped to the
// frames held; the frame at `centre` itself when the row sums to 0. Each
// channel sums in double precision in tap order; the two channels run side
// by side.
void filterAt(const float* channel0, const float* channel1, uint64_t base, uint64_t fill, uint64_t centre,
              const float* row, double rowSum, float& out0, float& out1) {
  const int64_t first = static_cast<int64_t>(centre) - 15 - static_cast<int64_t>(base);
  const int64_t last = static_cast<int64_t>(fill) - 1;
  if (rowSum == 0.0) {
    const int64_t at = std::clamp<int64_t>(first + 15, 0, last);
    out0 = channel0[at];
    out1 = channel1[at];
    return;
  }
  double sum0 = 0.0;
  double sum1 = 0.0;
  if (first >= 0 && first + RateAdapter::kTaps - 1 <= last) {
    const float* x0 = channel0 + first;
    const float* x1 = channel1 + first;
    for (int k = 0; k < RateAdapter::kTaps; ++k) {
      const double tap = static_cast<double>(row[k]);
      sum0 += tap * static_cast<double>(x0[k]);
      sum1 += tap * static_cast<double>(x1[k]);
    }
  } else {
    for (int k = 0; k < RateAdapter::kTaps; ++k) {
      const int64_t at = std::clamp<int64_t>(first + k, 0, last);
      const double tap = static_cast<double>(row[k]);
      sum0 += tap * static_cast<double>(channel0[at]);
      sum1 += tap * static_cast<double>(channel1[at]);
    }
  }
  out0 = static_cast<float>(sum0 / rowSum);
  out1 = static_cast<float>(sum1 / rowSum);
}

// Two frames of both channels at once: exactly the sums of two filterAt
// calls, each in tap order, but as four independent chains, so that one
// frame's additions overlap the other's.
void filterTwo(const float* channel0, const float* channel1, uint64_t base, uint64_t fill, uint64_t centreA,
               const float* rowA, double rowSumA, uint64_t centreB, const float* rowB, double rowSumB, float& a0,
               float& a1, float& b0, float& b1) {
  const int64_t firstA = static_cast<int64_t>(centreA) - 15 - static_cast<int64_t>(base);
  const int64_t firstB = static_cast<int64_t>(centreB) - 15 - static_cast<int64_t>(base);
  const int64_t last = static_cast<int64_t>(fill) - 1;
  if (rowSumA == 0.0 || rowSumB == 0.0 || firstA < 0 || firstB < 0 || firstA + RateAdapter::kTaps - 1 > last ||
      firstB + RateAdapter::kTaps - 1 > last) {
    filterAt(channel0, channel1, base, fill, centreA, rowA, rowSumA, a0, a1);
    filterAt(channel0, channel1, base, fill, centreB, rowB, rowSumB, b0, b1);
    return;
  }
  const float* xa0 = channel0 + firstA;
  const float* xa1 = channel1 + firstA;
  const float* xb0 = channel0 + firstB;
  const float* xb1 = channel1 + firstB;
  double sa0 = 0.0;
  double sa1 = 0.0;
  double sb0 = 0.0;
  double sb1 = 0.0;
  for (int k = 0; k < RateAdapter::kTaps; ++k) {
    const double tapA = static_cast<double>(rowA[k]);
    const double tapB = static_cast<double>(rowB[k]);
    sa0 += tapA * static_cast<double>(xa0[k]);
    sa1 += tapA * static_cast<double>(xa1[k]);
    sb0 += tapB * static_cast<double>(xb0[k]);
    sb1 += tapB * static_cast<double>(xb1[k]);
  }
  a0 = static_cast<float>(sa0 / rowSumA);
  a1 = static_cast<float>(sa1 / rowSumA);
  b0 = static_cast<float>(sb0 / rowSumB);
  b1 = static_cast<float>(sb1 / rowSumB);
}

}  // namespace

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
  inputFifo_.assign(2 * capacity, 0.0f);
  outputFifo_.assign(2 * capacity, 0.0f);
  kernelInput_.assign(2 * capacity, 0.0f);
  const double rate = static_cast<double>(rateNumerator_) / static_cast<double>(rateDenominator_);
  buildTable(inputTable_, inputRowSum_, std::min(static_cast<double>(K) / rate, 1.0));
  buildTable(outputTable_, outputRowSum_, std::min(rate / static_cast<double>(K), 1.0));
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
    dropFront(inputFifo_.data(), capacity_, inputFill_, d);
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
    dropFront(outputFifo_.data(), capacity_, outputFill_, d);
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

  float* left = inputFifo_.data() + inputFill_;
  float* right = inputFifo_.data() + capacity_ + inputFill_;
  const float* in0 = (inputs != nullptr && inputChannels >= 1) ? inputs[0] : nullptr;
  const float* in1 = (inputs != nullptr && inputChannels >= 2) ? inputs[1] : nullptr;
  nonFinite = copyFiniteSamples(left, in0, f) | copyFiniteSamples(right, in1, f);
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
  const float* fifo0 = inputFifo_.data();
  const float* fifo1 = inputFifo_.data() + capacity_;
  float* out0 = kernelInput_.data();
  float* out1 = kernelInput_.data() + capacity_;
  const auto advance = [&](uint64_t& at, uint64_t& rest) {
    at += stepWhole;
    rest += stepRest;
    if (rest >= period) {
      rest -= period;
      ++at;
    }
  };
  // s: the host frame at or before a kernel frame's time; r/period: the
  // fraction past it, rounded to the nearest of 1024 phases. Frames go in
  // pairs while two fit.
  uint64_t i = 0;
  while (i < capacity_) {
    if (s + kHostLookahead >= held) break;
    const uint64_t phase = std::min<uint64_t>((r * kPhases + halfPeriod) / period, kPhases - 1);
    uint64_t sNext = s;
    uint64_t rNext = r;
    advance(sNext, rNext);
    if (i + 1 < capacity_ && sNext + kHostLookahead < held) {
      const uint64_t phaseNext = std::min<uint64_t>((rNext * kPhases + halfPeriod) / period, kPhases - 1);
      filterTwo(fifo0, fifo1, inputBase_, inputFill_, s, inputTable_.data() + phase * kTaps, inputRowSum_[phase],
                sNext, inputTable_.data() + phaseNext * kTaps, inputRowSum_[phaseNext], out0[i], out1[i],
                out0[i + 1], out1[i + 1]);
      kernelInputPos_ += 2;
      i += 2;
      s = sNext;
      r = rNext;
      advance(s, r);
      continue;
    }
    filterAt(fifo0, fifo1, inputBase_, inputFill_, s, inputTable_.data() + phase * kTaps, inputRowSum_[phase],
             out0[i], out1[i]);
    ++kernelInputPos_;
    ++i;
    s = sNext;
    r = rNext;
  }
  produced = i;
  return true;
}

bool RateAdapter::appendKernelOutput(const float* left, const float* right, uint32_t frames) noexcept {
  if (outputFill_ + frames > capacity_) return false;
  std::memcpy(outputFifo_.data() + outputFill_, left, frames * sizeof(float));
  std::memcpy(outputFifo_.data() + capacity_ + outputFill_, right, frames * sizeof(float));
  outputFill_ += frames;
  kernelOutputPos_ += frames;
  return true;
}

bool RateAdapter::convertOutput(float* const* outputs, int32_t outputChannels, int32_t frames) noexcept {
  hostInputPos_ += static_cast<uint64_t>(frames);
  bool nonSilent = false;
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
  const float* fifo0 = outputFifo_.data();
  const float* fifo1 = outputFifo_.data() + capacity_;
  const bool wantRight = outputs != nullptr && outputChannels >= 2 && outputs[1] != nullptr;
  // The frame y = q + r / num reads, or false when it reads nothing (before
  // the first kernel frame, or outside the frames held).
  const auto readable = [&](i128 at) {
    return at >= 0 && static_cast<uint64_t>(at) >= outputBase_ &&
           static_cast<uint64_t>(at) + kHostLookahead < outputBase_ + outputFill_;
  };
  const auto phaseOf = [&](uint64_t rest) {
    // rest < num <= 4e12, so rest * 1024 stays far below 2^64.
    return std::min<uint64_t>((rest * kPhases + num / 2) / num, kPhases - 1);
  };
  const auto advance = [&](i128& at, uint64_t& rest) {
    at += static_cast<i128>(stepWhole);
    rest += stepRest;
    if (rest >= num) {
      rest -= num;
      ++at;
    }
  };
  const auto store = [&](int32_t i, float left, float right) {
    if (!wantRight) right = 0.0f;
    if (outputs == nullptr) return;
    for (int32_t j = 0; j < outputChannels; ++j) {
      if (outputs[j] == nullptr) continue;
      const float v = j == 1 ? right : left;
      outputs[j][i] = v;
      if (v != 0.0f) nonSilent = true;
    }
  };
  int32_t i = 0;
  while (i < frames) {
    i128 qNext = q;
    uint64_t rNext = r;
    advance(qNext, rNext);
    if (i + 1 < frames && readable(q) && readable(qNext)) {
      const uint64_t phase = phaseOf(r);
      const uint64_t phaseNext = phaseOf(rNext);
      float a0 = 0.0f;
      float a1 = 0.0f;
      float b0 = 0.0f;
      float b1 = 0.0f;
      filterTwo(fifo0, fifo1, outputBase_, outputFill_, static_cast<uint64_t>(q), outputTable_.data() + phase * kTaps,
                outputRowSum_[phase], static_cast<uint64_t>(qNext), outputTable_.data() + phaseNext * kTaps,
                outputRowSum_[phaseNext], a0, a1, b0, b1);
      store(i, a0, a1);
      store(i + 1, b0, b1);
      q = qNext;
      r = rNext;
      advance(q, r);
      i += 2;
      continue;
    }
    float left = 0.0f;
    float right = 0.0f;
    if (readable(q)) {
      const uint64_t phase = phaseOf(r);
      filterAt(fifo0, fifo1, outputBase_, outputFill_, static_cast<uint64_t>(q), outputTable_.data() + phase * kTaps,
               outputRowSum_[phase], left, right);
    }
    store(i, left, right);
    q = qNext;
    r = rNext;
    ++i;
  }
  hostOutputPos_ += static_cast<uint64_t>(frames);
  trimOutput();
  return nonSilent;
}

}  // namespace tarvo
