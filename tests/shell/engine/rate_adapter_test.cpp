/*
 * Checks RateAdapter, which converts audio between a host's sample rate and the kernel's 48 kHz in
 * both directions. The first tests probe its static arithmetic and filter tables. The rest stream
 * blocks through it, and IdentityLoop shows the order used per block: convertInput, then
 * appendKernelOutput in chunks of at most 128 frames, then convertOutput. The Exact tests compare
 * the stream with referenceTap's slow evaluation, or the wide filter form with the narrow one.
 * That choice of form is a static switch on RateAdapter shared by all instances, so the tests that
 * turn it off turn it on again.
 */
#include "shell/engine/rate_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace tarvo {
namespace {

// The fractions come out in lowest terms: 0.25 gives 1/4, and 44100.5 gives 88201/2. The smallest
// step used here is a millionth, so 22050.000001 keeps its full denominator of 1000000.
TEST(RateAdapterRate, HostRatesBecomeExactFractions) {
  struct Case {
    double rate;
    uint64_t numerator;
    uint64_t denominator;
  };
  const Case cases[] = {
      {48000.0, 48000, 1},   {44100.0, 44100, 1},     {44100.5, 88201, 2},
      {96000.0, 96000, 1},   {1e-6, 1, 1000000},      {4e6, 4000000, 1},
      {0.25, 1, 4},          {22050.000001, 22050000001, 1000000},
  };
  for (const Case& c : cases) {
    uint64_t num = 0;
    uint64_t den = 0;
    ASSERT_TRUE(RateAdapter::exactRate(c.rate, num, den)) << c.rate;
    EXPECT_EQ(num, c.numerator) << c.rate;
    EXPECT_EQ(den, c.denominator) << c.rate;
  }
}

// The limits themselves, 1e-6 and 4e6, are accepted by the test above; 9e-7 and 4000000.5 lie just
// outside them. Both outputs are preset to 7 to show that a refusal leaves them untouched.
TEST(RateAdapterRate, RatesOutsideTheRangeAreRefused) {
  const double refused[] = {0.0, -48000.0, 5e6, 4000000.5, 9e-7,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
  for (double rate : refused) {
    uint64_t num = 7;
    uint64_t den = 7;
    EXPECT_FALSE(RateAdapter::exactRate(rate, num, den)) << rate;
    EXPECT_EQ(num, 7u);
    EXPECT_EQ(den, 7u);
  }
}

TEST(RateAdapterSizing, CapacityCoversTheLargestBlockBothWays) {
  struct Case {
    uint64_t numerator;
    uint64_t denominator;
    int32_t maxBlock;
    uint64_t capacity;
  };
  // The capacity is the larger of 3 * maxBlock + 8 and the block's length in kernel frames,
  // rounded up, plus 64. For 512 frames at 44.1 kHz that is 512 * 48000 / 44100 = 557.3, so 558 +
  // 64 = 622, which loses to 1544. At 1000 Hz a block grows 48 times, and 786432 + 64 wins.
  const Case cases[] = {
      {44100, 1, 512, 1544},        // 3 * 512 + 8 wins over 558 + 64
      {8000, 1, 16384, 98368},      // 6 * 16384 + 64
      {750, 1, 16384, 1048640},     // above the ceiling
      {1000, 1, 16384, 786496},
      {48000, 1, 16384, 49160},
      {88201, 2, 128, 392},
      {1, 1000000, 1, 48000000064},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RateAdapter::capacityFor(c.numerator, c.denominator, c.maxBlock), c.capacity)
        << c.numerator << "/" << c.denominator << " x " << c.maxBlock;
  }
}

// The kernel part is converted to host frames and the sum rounded up: at 44.1 kHz, 16 + 20 * 44100
// / 48000 = 34.375 gives 35. A host already at 48 kHz reports 0, not the 36 this sum would give.
TEST(RateAdapterSizing, LatencyIsSixteenHostFramesPlusTwentyKernelFrames) {
  EXPECT_EQ(RateAdapter::latencyFrames(48000.0), 0);
  EXPECT_EQ(RateAdapter::latencyFrames(44100.0), 35);
  EXPECT_EQ(RateAdapter::latencyFrames(96000.0), 56);
  EXPECT_EQ(RateAdapter::latencyFrames(32000.0), 30);
  EXPECT_EQ(RateAdapter::latencyFrames(8000.0), 20);
}

TEST(RateAdapterTables, EveryRowSumsToOneAndPhaseZeroIsAnImpulseAtFullBand) {
  RateAdapter a;
  a.setRate(44100, 1);
  a.configure(RateAdapter::capacityFor(44100, 1, 512));
  // A stride of 97 samples rows across the table instead of reading each one. A row that sums to 1
  // passes a constant level at unchanged gain, which the round-trip test of a constant signal
  // relies on.
  for (int p = 0; p < RateAdapter::kPhases; p += 97) {
    double in = 0.0;
    double out = 0.0;
    for (int k = 0; k < RateAdapter::kTaps; ++k) {
      in += a.inputTap(p, k);
      out += a.outputTap(p, k);
    }
    EXPECT_NEAR(in, 1.0, 1e-6) << p;
    EXPECT_NEAR(out, 1.0, 1e-6) << p;
  }
  // Host to 48 kHz runs at full band from 44.1 kHz: phase 0 passes tap 15.
  for (int k = 0; k < RateAdapter::kTaps; ++k) {
    EXPECT_NEAR(a.inputTap(0, k), k == 15 ? 1.0f : 0.0f, 1e-12) << k;
  }
  // 48 kHz back to 44.1 kHz is band-limited: its phase 0 spreads.
  EXPECT_LT(a.outputTap(0, 15), 1.0f);
  EXPECT_GT(a.outputTap(0, 14), 0.0f);
}

// Drives the adapter as the engine does, with a kernel that passes its
// input through unchanged.
struct IdentityLoop {
  RateAdapter adapter;
  double rate;

  // The rate is set before configure, and the capacity is worked out for maxBlock, so block() must
  // not be given more frames than that. The checks are EXPECT because a constructor cannot use the
  // ASSERT forms, which return.
  IdentityLoop(double hostRate, int32_t maxBlock) : rate(hostRate) {
    uint64_t num = 0;
    uint64_t den = 0;
    EXPECT_TRUE(RateAdapter::exactRate(hostRate, num, den));
    adapter.setRate(num, den);
    adapter.configure(RateAdapter::capacityFor(num, den, maxBlock));
  }

  // Runs one host block through all three stages and returns convertOutput's result, which the
  // channel tests read as "something other than silence came out". The number of kernel frames
  // varies from block to block and may be 0, in which case nothing is appended.
  bool block(const float* const* in, int32_t inChannels, float* const* out, int32_t outChannels,
             int32_t frames) {
    uint64_t produced = 0;
    bool nonFinite = false;
    EXPECT_TRUE(adapter.convertInput(in, inChannels, frames, produced, nonFinite));
    for (uint64_t c = 0; c < produced; c += 128) {
      // The last chunk takes what is left: 300 produced frames go in as 128, 128 and 44.
      const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(produced - c, 128));
      EXPECT_TRUE(adapter.appendKernelOutput(adapter.kernelInput(0) + c, adapter.kernelInput(1) + c, chunk));
    }
    return adapter.convertOutput(out, outChannels, frames);
  }
};

// Runs `total` frames of a stereo signal through the loop in blocks of
// `blockFrames` and returns both output channels.
template <typename Signal>
void runStereo(IdentityLoop& loop, Signal signal, int32_t total, int32_t blockFrames,
               std::vector<float>& outL, std::vector<float>& outR) {
  std::vector<float> inL(total), inR(total);
  for (int32_t i = 0; i < total; ++i) {
    inL[i] = signal(i, 0);
    inR[i] = signal(i, 1);
  }
  outL.assign(total, 0.0f);
  outR.assign(total, 0.0f);
  for (int32_t at = 0; at < total; at += blockFrames) {
    // The last block is shortened when the total is not a multiple of the block size: 6000 frames
    // in blocks of 512 make 11 full blocks and one of 368.
    const int32_t frames = std::min(blockFrames, total - at);
    const float* in[2] = {inL.data() + at, inR.data() + at};
    float* out[2] = {outL.data() + at, outR.data() + at};
    loop.block(in, 2, out, 2, frames);
  }
}

TEST(RateAdapterRoundTrip, ConstantSignalComesBackUnchangedAfterTheWarmUp) {
  for (double rate : {44100.0, 96000.0, 8000.0, 44100.5, 192000.0, 11025.0}) {
    IdentityLoop loop(rate, 512);
    std::vector<float> l, r;
    // The two channels carry different levels, so a swap or a leak between them would fail the
    // comparison.
    runStereo(loop, [](int32_t, int ch) { return ch == 0 ? 0.5f : -0.25f; }, 8192, 512, l, r);
    const int32_t latency = RateAdapter::latencyFrames(rate);
    // Silence while the pipeline fills, then the level itself.
    EXPECT_EQ(l[0], 0.0f) << rate;
    // The extra 40 frames are a margin after the reported latency before the level is compared; at
    // 44.1 kHz checking starts at frame 75.
    for (int32_t i = latency + 40; i < 8192; ++i) {
      ASSERT_NEAR(l[i], 0.5f, 1e-5) << rate << " frame " << i;
      ASSERT_NEAR(r[i], -0.25f, 1e-5) << rate << " frame " << i;
    }
  }
}

TEST(RateAdapterRoundTrip, SineReturnsDelayedByTheReportedLatency) {
  struct Case {
    double rate;
    double frequency;
    int32_t block;
  };
  // The block sizes range from a single frame to 512, as the delay must not depend on how the host
  // cuts the stream. At 8 kHz with blocks of 1, each host frame stands for six kernel frames.
  const Case cases[] = {
      {44100.0, 1000.0, 512}, {96000.0, 1000.0, 64}, {8000.0, 200.0, 1},
      {44100.5, 440.0, 300},  {32000.0, 1000.0, 127},
  };
  for (const Case& c : cases) {
    IdentityLoop loop(c.rate, c.block);
    const double w = 2.0 * std::numbers::pi * c.frequency / c.rate;
    std::vector<float> l, r;
    const int32_t total = 6000;
    // Channel 1 runs one radian ahead of channel 0, and the comparison below adds the same offset.
    runStereo(loop, [&](int32_t i, int ch) { return static_cast<float>(0.5 * std::sin(w * i + ch)); }, total,
              c.block, l, r);
    // Output frame P shows host time P - 16 - 20 * rate / 48000.
    const double delay = 16.0 + 20.0 * c.rate / 48000.0;
    EXPECT_EQ(static_cast<int32_t>(std::ceil(delay)), RateAdapter::latencyFrames(c.rate));
    double worst = 0.0;
    for (int32_t i = static_cast<int32_t>(delay) + 64; i < total; ++i) {
      worst = std::max(worst, std::fabs(l[i] - 0.5 * std::sin(w * (i - delay))));
      worst = std::max(worst, std::fabs(r[i] - 0.5 * std::sin(w * (i - delay) + 1)));
    }
    EXPECT_LT(worst, 5e-3) << c.rate;
  }
}

TEST(RateAdapterRoundTrip, PositionsAdvanceByBlockAndFifosStayBounded) {
  IdentityLoop loop(44100.0, 512);
  std::vector<float> l, r;
  runStereo(loop, [](int32_t i, int) { return static_cast<float>(i % 7) * 0.1f; }, 512 * 50, 512, l, r);
  const RateAdapter& a = loop.adapter;
  EXPECT_EQ(a.hostInputPos(), 512u * 50);
  EXPECT_EQ(a.hostOutputPos(), 512u * 50);
  // The loop appends each kernel frame it was given, so the two kernel positions agree between
  // blocks.
  EXPECT_EQ(a.kernelOutputPos(), a.kernelInputPos());
  // About 48000 / 44100 kernel frames per host frame, short of the lookahead.
  EXPECT_NEAR(static_cast<double>(a.kernelInputPos()), (512.0 * 50 - 17) * 48000.0 / 44100.0, 2.0);
  // Between blocks each FIFO holds one block plus the filters' reach.
  EXPECT_LE(a.inputFill(), 512u + 34u);
  // 558 is a full block of 512 host frames in kernel frames, rounded up.
  EXPECT_LE(a.outputFill(), 558u + 64u);
  EXPECT_EQ(a.kernelFrameForHostFrame(300), 327u);  // 300 * 48000 / 44100 = 326.53
  EXPECT_EQ(a.kernelFrameForHostFrame(0), 0u);
}

TEST(RateAdapterChannels, MonoInputLeavesChannelOneSilentAndExtraOutputsCopyChannelZero) {
  IdentityLoop loop(44100.0, 256);
  std::vector<float> in(256, 0.5f);
  std::vector<float> o0(256), o1(256), o2(256);
  // The fourth output pointer is null although four channels are announced, so convertOutput has
  // to pass over it.
  float* out[4] = {o0.data(), o1.data(), o2.data(), nullptr};
  bool nonSilent = false;
  for (int b = 0; b < 8; ++b) {
    const float* ins[1] = {in.data()};
    // Only the last block's result and samples are kept. By then 1792 frames have gone through,
    // well past the warm-up, so the whole block can be compared with the steady level.
    nonSilent = loop.block(ins, 1, out, 4, 256);
  }
  EXPECT_TRUE(nonSilent);
  for (int i = 0; i < 256; ++i) {
    ASSERT_NEAR(o0[i], 0.5f, 1e-5);
    ASSERT_EQ(o1[i], 0.0f);
    ASSERT_EQ(o2[i], o0[i]);
  }
  // No inputs at all: silence in, silence out.
  IdentityLoop quiet(96000.0, 256);
  // With no inputs the channel array itself may be null.
  for (int b = 0; b < 4; ++b) EXPECT_FALSE(quiet.block(nullptr, 0, out, 3, 256));
}

TEST(RateAdapterFailure, BlockLargerThanTheFifoIsRefused) {
  RateAdapter a;
  a.setRate(44100, 1);
  // The capacity is set to 100 directly, not through capacityFor, to put the limit where one frame
  // too many can be tried.
  a.configure(100);
  std::vector<float> in(101, 0.1f);
  const float* ins[2] = {in.data(), in.data()};
  // Both outputs start with values the calls must replace: the refusal sets produced to 0, and the
  // accepted call clears nonFinite.
  uint64_t produced = 99;
  bool nonFinite = true;
  EXPECT_FALSE(a.convertInput(ins, 2, 101, produced, nonFinite));
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(a.inputFill(), 0u);
  // Exactly the full capacity fits, which also shows that the refused block left nothing behind in
  // the FIFO.
  EXPECT_TRUE(a.convertInput(ins, 2, 100, produced, nonFinite));
  EXPECT_FALSE(nonFinite);
  EXPECT_FALSE(a.appendKernelOutput(in.data(), in.data(), 101));
  EXPECT_EQ(a.kernelOutputPos(), 0u);
}

TEST(RateAdapterInput, NonFiniteHostSamplesEnterAsZero) {
  IdentityLoop loop(44100.0, 64);
  std::vector<float> in(64, 0.25f);
  in[3] = std::numeric_limits<float>::quiet_NaN();
  in[9] = std::numeric_limits<float>::infinity();
  in[10] = -std::numeric_limits<float>::infinity();
  std::vector<float> o0(64), o1(64);
  float* out[2] = {o0.data(), o1.data()};
  const float* ins[2] = {in.data(), in.data()};
  uint64_t produced = 0;
  bool nonFinite = false;
  ASSERT_TRUE(loop.adapter.convertInput(ins, 2, 64, produced, nonFinite));
  EXPECT_TRUE(nonFinite);
  for (uint64_t i = 0; i < produced; ++i) {
    ASSERT_TRUE(std::isfinite(loop.adapter.kernelInput(0)[i])) << i;
    ASSERT_TRUE(std::isfinite(loop.adapter.kernelInput(1)[i])) << i;
  }
  // The kernel step is left out, as this test looks only at the way in; the output is not
  // examined.
  loop.adapter.convertOutput(out, 2, 64);
  // The last non-finite sample is at index 10, so the 53 samples from index 11 on are all finite.
  // The flag describes one call and must come back false here, even though the previous block
  // raised it.
  const float* clean[2] = {in.data() + 11, in.data() + 11};
  ASSERT_TRUE(loop.adapter.convertInput(clean, 2, 53, produced, nonFinite));
  EXPECT_FALSE(nonFinite);
}

TEST(RateAdapterInput, CopyFiniteSamplesReplacesOnlyNonFiniteValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float from[5] = {1.0f, nan, -0.5f, std::numeric_limits<float>::infinity(), 1e-40f};
  // The target starts at 9 so that each written zero can be told from an element that was left
  // alone.
  float to[5] = {9, 9, 9, 9, 9};
  EXPECT_TRUE(copyFiniteSamples(to, from, 5));
  EXPECT_EQ(to[0], 1.0f);
  EXPECT_EQ(to[1], 0.0f);
  EXPECT_EQ(to[2], -0.5f);
  EXPECT_EQ(to[3], 0.0f);
  EXPECT_EQ(to[4], 1e-40f);
  // A null source fills the target with zeros and does not count as a replacement, so the result
  // is false.
  EXPECT_FALSE(copyFiniteSamples(to, nullptr, 5));
  EXPECT_EQ(to[0], 0.0f);
  // Only the first sample is within the count; the NaN after it must not be noticed.
  EXPECT_FALSE(copyFiniteSamples(to, from, 1));
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

// One filtered sample, evaluated the long way: the taps of `phase` over the
// frames centre - 15 .. centre + 16 (an index below 0 reads frame 0), summed
// in tap order in double precision and divided by the row's own sum.
float referenceTap(const RateAdapter& a, bool input, uint64_t phase, int64_t centre, const std::vector<float>& x) {
  double sum = 0.0;
  double rowSum = 0.0;
  for (int k = 0; k < RateAdapter::kTaps; ++k) {
    const double tap = input ? a.inputTap(static_cast<int>(phase), k) : a.outputTap(static_cast<int>(phase), k);
    rowSum += tap;
    // Only the lower end is clamped: with centre 3, tap 0 would read frame -12 and reads frame 0
    // instead. The caller must make sure that x reaches centre + 16.
    const int64_t at = std::max<int64_t>(centre - 15 + k, 0);
    sum += tap * static_cast<double>(x[static_cast<size_t>(at)]);
  }
  return static_cast<float>(sum / rowSum);
}

// Every kernel frame and every host output frame equals the conversion's
// formulas evaluated on their own with full 128-bit arithmetic, over blocks
// of changing sizes, at whole, fractional and extreme rates.
TEST(RateAdapterExact, ConversionMatchesAStepByStepEvaluationOfItsFormulas) {
  const double rates[] = {44100.0, 44100.5, 96000.0, 8000.0, 22050.000001, 192000.0, 47999.999, 4e6};
  for (double rate : rates) {
    // At 4 MHz about 83 host frames make one kernel frame. Sixty blocks averaging some 2048 frames
    // give roughly 1470 kernel frames, enough for the final check for more than 1000; blocks of up
    // to 700 would give only about 250.
    const int32_t maxBlock = rate > 1e6 ? 4096 : 700;
    IdentityLoop loop(rate, maxBlock);
    const RateAdapter& a = loop.adapter;
    const uint64_t num = a.rateNumerator();
    const uint64_t den = a.rateDenominator();
    const uint64_t K = RateAdapter::kKernelRate;
    std::vector<float> hostIn[2];
    // These keep the whole stream since the first block, so the formulas can index them by
    // absolute frame number, while the adapter's buffers are read from the start of each block.
    std::vector<float> kernel[2];
    uint32_t state = 99;
    uint64_t hostFrames = 0;
    uint64_t checkedKernel = 0;
    for (int block = 0; block < 60; ++block) {
      state = state * 1664525u + 1013904223u;
      // The lowest bits of this kind of generator repeat after short periods, so the size is drawn
      // from the bits above the first eight. It lies between 1 and maxBlock, and the fixed seed
      // repeats the same sizes on each run.
      const int32_t frames = 1 + static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(maxBlock));
      std::vector<float> in[2];
      for (int c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < frames; ++i) {
          in[c].push_back(static_cast<float>(std::sin(static_cast<double>(hostFrames + i) * (0.013 + 0.02 * c))));
        }
        hostIn[c].insert(hostIn[c].end(), in[c].begin(), in[c].end());
      }
      std::vector<float> outL(static_cast<size_t>(frames)), outR(static_cast<size_t>(frames));
      const float* ins[2] = {in[0].data(), in[1].data()};
      float* outs[2] = {outL.data(), outR.data()};

      uint64_t produced = 0;
      bool nonFinite = false;
      ASSERT_TRUE(loop.adapter.convertInput(ins, 2, frames, produced, nonFinite));
      for (uint64_t i = 0; i < produced; ++i) {
        const uint64_t j = checkedKernel + i;
        // Kernel frame j lies at host time j * num / (den * K): s is the whole host frame and r
        // the remainder. At 44.1 kHz, frame 1 has s = 0 and r = 44100.
        const u128 t = static_cast<u128>(j) * num;
        const uint64_t s = static_cast<uint64_t>(t / (static_cast<u128>(den) * K));
        const u128 r = t - static_cast<u128>(s) * den * K;
        // The fraction is rounded to the nearest of 1024 phases; den * 24000 is half the divisor.
        // For r = 44100 at 44.1 kHz this gives 941. A fraction close to 1 would round to 1024,
        // past the last row, so it stays on row 1023 of the same frame.
        const uint64_t phase =
            std::min<uint64_t>(static_cast<uint64_t>((r * 1024 + den * 24000) / (static_cast<u128>(den) * K)), 1023);
        for (int c = 0; c < 2; ++c) {
          const float expected = referenceTap(a, true, phase, static_cast<int64_t>(s), hostIn[c]);
          ASSERT_EQ(a.kernelInput(c)[i], expected) << rate << " kernel frame " << j;
          // The kernel passes its input through, and the value was just found equal to the
          // adapter's, so this is also the history the output filter reads.
          kernel[c].push_back(expected);
        }
      }
      checkedKernel += produced;
      for (uint64_t c = 0; c < produced; c += 128) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(produced - c, 128));
        ASSERT_TRUE(loop.adapter.appendKernelOutput(a.kernelInput(0) + c, a.kernelInput(1) + c, chunk));
      }
      loop.adapter.convertOutput(outs, 2, frames);
      for (int32_t i = 0; i < frames; ++i) {
        const i128 p = static_cast<i128>(hostFrames) + i;
        // Host frame p shows kernel time (p - 16) * 48000 / rate - 20. Multiplying by num keeps it
        // a whole number, which is negative during the warm-up and so needs a signed type.
        const i128 y = (p - 16) * static_cast<i128>(K * den) - 20 * static_cast<i128>(num);
        i128 q = y / static_cast<i128>(num);
        // Division truncates towards zero, but the frame index needs the floor. At 44.1 kHz, p = 0
        // gives y = -1650000, which truncates to -37; one less makes it -38 and leaves a remainder
        // of 25800 instead of a negative one.
        if (q * static_cast<i128>(num) > y) q -= 1;
        const u128 r = static_cast<u128>(y - q * static_cast<i128>(num));
        const uint64_t phase = std::min<uint64_t>(static_cast<uint64_t>((r * 1024 + num / 2) / num), 1023);
        for (int c = 0; c < 2; ++c) {
          float expected = 0.0f;
          // The output is silent before kernel frame 0 and wherever the last tap would read a
          // kernel frame not yet appended. At 44.1 kHz, p = 34 still gives q = -1 and p = 35 gives
          // q = 0, which matches the reported latency of 35.
          if (q >= 0 && static_cast<uint64_t>(q) + 16 < checkedKernel) {
            expected = referenceTap(a, false, phase, static_cast<int64_t>(q), kernel[c]);
          }
          ASSERT_EQ((c == 0 ? outL : outR)[static_cast<size_t>(i)], expected)
              << rate << " host frame " << static_cast<int64_t>(p);
        }
      }
      hostFrames += static_cast<uint64_t>(frames);
    }
    EXPECT_GT(checkedKernel, 1000u) << rate;
  }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// The filters' four-double form, where the processor has it, gives the
// bits of the two-double form, kernel input and host output alike.
TEST(RateAdapterExact, WideAndNarrowFiltersGiveTheSameBits) {
  for (double rate : {44100.0, 96000.0, 22050.000001, 192000.0}) {
    std::vector<float> outputs[2][2];
    std::vector<float> kernelInputs[2];
    for (int wide = 0; wide < 2; ++wide) {
      // The form is chosen before the loop is built, so the whole run, from its first block on,
      // uses one setting.
      RateAdapter::allowWideLanes(wide == 1);
      IdentityLoop loop(rate, 700);
      // Both passes start from the same seed and therefore see identical block sizes and samples;
      // any difference comes from the filter form.
      uint32_t state = 7;
      for (int block = 0; block < 40; ++block) {
        state = state * 1664525u + 1013904223u;
        const int32_t frames = 1 + static_cast<int32_t>((state >> 8) % 700u);
        std::vector<float> in[2];
        for (int c = 0; c < 2; ++c) {
          for (int32_t i = 0; i < frames; ++i) {
            state = state * 1664525u + 1013904223u;
            in[c].push_back(static_cast<float>(static_cast<double>(state) / 4294967296.0 - 0.5));
          }
        }
        std::vector<float> outL(static_cast<size_t>(frames)), outR(static_cast<size_t>(frames));
        const float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {outL.data(), outR.data()};
        uint64_t produced = 0;
        bool nonFinite = false;
        ASSERT_TRUE(loop.adapter.convertInput(ins, 2, frames, produced, nonFinite));
        for (int c = 0; c < 2; ++c) {
          // The two channels are appended in turn, block by block. Both passes do so alike, so one
          // comparison covers both channels.
          kernelInputs[wide].insert(kernelInputs[wide].end(), loop.adapter.kernelInput(c),
                                    loop.adapter.kernelInput(c) + produced);
        }
        for (uint64_t c = 0; c < produced; c += 128) {
          const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(produced - c, 128));
          ASSERT_TRUE(loop.adapter.appendKernelOutput(loop.adapter.kernelInput(0) + c,
                                                      loop.adapter.kernelInput(1) + c, chunk));
        }
        loop.adapter.convertOutput(outs, 2, frames);
        outputs[wide][0].insert(outputs[wide][0].end(), outL.begin(), outL.end());
        outputs[wide][1].insert(outputs[wide][1].end(), outR.begin(), outR.end());
      }
    }
    // The switch outlives this loop's adapters, so it is put back for the tests that follow.
    RateAdapter::allowWideLanes(true);
    EXPECT_TRUE(kernelInputs[0] == kernelInputs[1]) << rate;
    EXPECT_TRUE(outputs[0][0] == outputs[1][0]) << rate;
    EXPECT_TRUE(outputs[0][1] == outputs[1][1]) << rate;
  }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Kernel input and host output of `blocks` blocks of noise, block sizes
// drawn from 1 to maxBlock, with the four-double forms allowed or not.
struct Converted {
  // Both arrays are indexed by channel and hold the whole run, block after block.
  std::vector<float> kernel[2];
  std::vector<float> host[2];
};

// The seed is fixed, so two calls that differ only in `wide` convert the same noise. The checks
// inside are EXPECT because a function that returns a value cannot use ASSERT. The switch is left
// on at the end, whatever was asked for.
Converted runNoise(double rate, int32_t maxBlock, int blocks, bool wide) {
  RateAdapter::allowWideLanes(wide);
  IdentityLoop loop(rate, maxBlock);
  Converted run;
  uint32_t state = 11;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  for (int block = 0; block < blocks; ++block) {
    const int32_t frames = 1 + static_cast<int32_t>((next() >> 8) % static_cast<uint32_t>(maxBlock));
    std::vector<float> in[2];
    for (int c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < frames; ++i) in[c].push_back(static_cast<float>(next() / 4294967296.0 - 0.5));
    }
    std::vector<float> out[2] = {std::vector<float>(static_cast<size_t>(frames)),
                                 std::vector<float>(static_cast<size_t>(frames))};
    const float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    uint64_t produced = 0;
    bool nonFinite = false;
    EXPECT_TRUE(loop.adapter.convertInput(ins, 2, frames, produced, nonFinite));
    for (int c = 0; c < 2; ++c) {
      run.kernel[c].insert(run.kernel[c].end(), loop.adapter.kernelInput(c), loop.adapter.kernelInput(c) + produced);
    }
    for (uint64_t c = 0; c < produced; c += 128) {
      const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(produced - c, 128));
      EXPECT_TRUE(
          loop.adapter.appendKernelOutput(loop.adapter.kernelInput(0) + c, loop.adapter.kernelInput(1) + c, chunk));
    }
    loop.adapter.convertOutput(outs, 2, frames);
    for (int c = 0; c < 2; ++c) run.host[c].insert(run.host[c].end(), out[c].begin(), out[c].end());
  }
  RateAdapter::allowWideLanes(true);
  return run;
}

// Rates whose frames pair up on one row of taps (every frame on the way in
// at 96 and 192 kHz, every other frame one frame apart at 24 kHz and on the
// way out at 96 kHz) or on rows of their own (44.1, 88.2, 32 kHz), in short
// blocks (many runs shorter than a batch) and long ones: the wide forms give
// the narrow form's bits.
TEST(RateAdapterExact, SharedRowsGiveTheBitsOfTheNarrowForm) {
  struct Case {
    double rate;
    int32_t maxBlock;
    int blocks;
  };
  // At 24 kHz a kernel frame advances half a host frame, so frames 0 to 3 are centred on host
  // frames 0, 0, 1, 1 with phases 0, 512, 0, 512: every second frame uses the same row, one frame
  // further on. At 96 kHz the step is exactly 2 and the phase stays 0.
  const Case cases[] = {{96000.0, 20, 300}, {96000.0, 1024, 30}, {24000.0, 20, 300}, {24000.0, 1024, 30},
                        {192000.0, 37, 200}, {44100.0, 20, 300}, {88200.0, 600, 30}, {32000.0, 9, 400}};
  for (const Case& c : cases) {
    const Converted narrow = runNoise(c.rate, c.maxBlock, c.blocks, false);
    const Converted wide = runNoise(c.rate, c.maxBlock, c.blocks, true);
    ASSERT_GT(narrow.host[0].size(), 200u) << c.rate;
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_TRUE(narrow.kernel[ch] == wide.kernel[ch]) << c.rate << " / " << c.maxBlock << " channel " << ch;
      EXPECT_TRUE(narrow.host[ch] == wide.host[ch]) << c.rate << " / " << c.maxBlock << " channel " << ch;
    }
    // The output is not the silence of the warm-up throughout.
    EXPECT_NE(std::count(wide.host[0].begin(), wide.host[0].end(), 0.0f),
              static_cast<std::ptrdiff_t>(wide.host[0].size()))
        << c.rate;
  }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Host samples enter the FIFO as they are, NaN and infinities as 0: at
// 96 kHz kernel frame j is the phase-0 row over host frames 2 j - 15 on, and
// equals that sum taken over the block with those samples replaced by hand.
// Blocks of 1 to 13 frames put the special values both in the four-frame
// body and in the tail, on either channel, with the other channel given or
// null.
TEST(RateAdapterInput, SpecialSamplesEnterAsThemselvesAndNonFiniteOnesAsZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf,
                            std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(), -0.0f, 0.75f, -0.5f};
  constexpr int kSpecials = sizeof(specials) / sizeof(specials[0]);
  for (int channels = 1; channels <= 2; ++channels) {
    IdentityLoop loop(96000.0, 16);
    std::vector<float> host[2];
    uint64_t kernelFrames = 0;
    int n = 0;
    for (int block = 0; block < 60; ++block) {
      const int32_t frames = 1 + block % 13;
      std::vector<float> in[2];
      bool anyNonFinite = false;
      for (int c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < frames; ++i) {
          // The counter runs on across channels and blocks, so the values fall on different
          // positions in each block. Channel 0 steps through the nine entries by 2 and reaches
          // them all; channel 1 steps by 3 and meets entries 0, 3 and 6.
          const float v = specials[(n++ * (c + 2)) % kSpecials];
          in[c].push_back(v);
          const bool given = c < channels;
          // A channel passed as null counts as silence, so its generated samples are recorded as 0
          // and must not raise the non-finite flag either.
          host[c].push_back(given && std::isfinite(v) ? v : 0.0f);
          anyNonFinite = anyNonFinite || (given && !std::isfinite(v));
        }
      }
      // The call announces two channels in both rounds; in the first, channel 1 is missing only
      // because its pointer is null.
      const float* ins[2] = {in[0].data(), channels == 2 ? in[1].data() : nullptr};
      uint64_t produced = 0;
      bool nonFinite = false;
      ASSERT_TRUE(loop.adapter.convertInput(ins, 2, frames, produced, nonFinite));
      EXPECT_EQ(nonFinite, anyNonFinite) << block;
      for (int c = 0; c < 2; ++c) {
        for (uint64_t i = 0; i < produced; ++i) {
          const float got = loop.adapter.kernelInput(c)[i];
          const float expected =
              referenceTap(loop.adapter, true, 0, static_cast<int64_t>(2 * (kernelFrames + i)), host[c]);
          // The bytes are compared because == would take -0.0 and 0.0 for equal.
          ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << channels << " " << block << " " << c << " " << i;
        }
      }
      // Needed for the absolute frame number: kernel frame j is centred on host frame 2 j, counted
      // from the start of the stream.
      kernelFrames += produced;
      std::vector<float> o0(static_cast<size_t>(frames)), o1(static_cast<size_t>(frames));
      float* outs[2] = {o0.data(), o1.data()};
      loop.adapter.convertOutput(outs, 2, frames);
    }
    // The 60 blocks hold 400 host frames, which make about 190 kernel frames, so the comparison
    // above cannot have passed by having little to compare.
    EXPECT_GT(kernelFrames, 100u);
  }
}

}  // namespace
}  // namespace tarvo
