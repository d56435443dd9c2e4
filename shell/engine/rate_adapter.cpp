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
  if (sampleRate == 48000.0) return 0;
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

  const u128 period = static_cast<u128>(rateDenominator_) * K;  // den * K
  const u128 halfPeriod = static_cast<u128>(rateDenominator_) * (K / 2);
  const float* fifo0 = inputFifo_.data();
  const float* fifo1 = inputFifo_.data() + capacity_;
  float* out0 = kernelInput_.data();
  float* out1 = kernelInput_.data() + capacity_;
  uint64_t i = 0;
  while (i < capacity_) {
    // s: the host frame at or before this kernel frame's time; r/period:
    // the fraction past it, rounded to the nearest of 1024 phases.
    const u128 t = static_cast<u128>(kernelInputPos_) * rateNumerator_;
    const uint64_t s = static_cast<uint64_t>(t / period);
    if (s + kHostLookahead >= inputBase_ + inputFill_) break;
    const u128 r = t - static_cast<u128>(s) * period;
    const uint64_t phase = std::min<uint64_t>(static_cast<uint64_t>((r * kPhases + halfPeriod) / period),
                                              kPhases - 1);
    const float* row = inputTable_.data() + phase * kTaps;
    const double rowSum = inputRowSum_[phase];
    filterAt(fifo0, fifo1, inputBase_, inputFill_, s, row, rowSum, out0[i], out1[i]);
    ++kernelInputPos_;
    ++i;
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
  const i128 num = static_cast<i128>(rateNumerator_);
  const i128 step = static_cast<i128>(K) * static_cast<i128>(rateDenominator_);
  const float* fifo0 = outputFifo_.data();
  const float* fifo1 = outputFifo_.data() + capacity_;
  for (int32_t i = 0; i < frames; ++i) {
    // y = (P - 16) * 48000 / rate - 20 kernel frames, as the exact fraction
    // yNum / num; q its floor, the remainder rounded to one of 1024 phases.
    const i128 p = static_cast<i128>(hostOutputPos_) + i;
    const i128 yNum = (p - static_cast<i128>(kHostLookahead)) * step - static_cast<i128>(kKernelDelay) * num;
    const i128 q = floorDiv(yNum, num);
    const bool wantRight = outputs != nullptr && outputChannels >= 2 && outputs[1] != nullptr;
    float left = 0.0f;
    float right = 0.0f;
    if (q >= 0) {
      const uint64_t at = static_cast<uint64_t>(q);
      if (at >= outputBase_ && at + kHostLookahead < outputBase_ + outputFill_) {
        const u128 r = static_cast<u128>(yNum - q * num);
        const uint64_t phase = std::min<uint64_t>(
            static_cast<uint64_t>((r * kPhases + rateNumerator_ / 2) / rateNumerator_), kPhases - 1);
        const float* row = outputTable_.data() + phase * kTaps;
        const double rowSum = outputRowSum_[phase];
        filterAt(fifo0, fifo1, outputBase_, outputFill_, at, row, rowSum, left, right);
        if (!wantRight) right = 0.0f;
      }
    }
    if (outputs == nullptr) continue;
    for (int32_t j = 0; j < outputChannels; ++j) {
      if (outputs[j] == nullptr) continue;
      const float v = j == 1 ? right : left;
      outputs[j][i] = v;
      if (v != 0.0f) nonSilent = true;
    }
  }
  hostOutputPos_ += static_cast<uint64_t>(frames);
  trimOutput();
  return nonSilent;
}

}  // namespace tarvo
