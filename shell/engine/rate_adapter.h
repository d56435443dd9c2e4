// The kernel engine's rate adapter: host rate to the kernel's 48 kHz and
// back, through two 32-tap windowed-sinc polyphase filters of 1024 phases.
//
// The host rate is kept as the exact fraction rateNumerator /
// rateDenominator (the denominator divides 1,000,000), and every time
// computation uses 128-bit integers, so positions never drift however long
// a setup lives. The signal is delayed by 16 host frames plus 20 kernel
// frames.
//
// Real-time code lives here. Main thread: configure() and latencyFrames()
// (setup sizes every buffer and builds both tables). Audio thread:
// resetState(), convertInput(), appendKernelOutput(), skipKernelOutput(),
// convertOutput() and the position getters; they only move and filter
// frames in buffers sized by configure() and never allocate, lock or block.
// The adapter shares nothing with other threads: its owner never
// configures it while a block runs.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/engine/kernel_format.h"

namespace tarvo {

// Copies `frames` samples, taking every NaN or infinite one as 0; a null
// source gives zeros. True when a sample was replaced. A non-finite sample
// would otherwise stay in the kernel's recursive filters for good.
bool copyFiniteSamples(float* to, const float* from, uint64_t frames) noexcept;

class RateAdapter {
public:
  static constexpr uint64_t kKernelRate = kKernelRateHz;
  static constexpr uint64_t kMaxCapacity = 1048576;  // frames per channel
  static constexpr int kTaps = 32;
  static constexpr int kPhases = 1024;
  static constexpr uint64_t kHostLookahead = 16;   // host frames
  static constexpr uint64_t kKernelDelay = 20;     // kernel frames

  // The host rate as an exact fraction: n = rate * 1,000,000 rounded
  // (halves away from zero), reduced by gcd(n, 1,000,000). False unless the
  // rate is finite, within 1e-6 to 4e6 Hz, and n within 1 to 2^64.
  static bool exactRate(double rate, uint64_t& numerator, uint64_t& denominator);

  // Frames per channel that each FIFO and buffer needs for a host rate
  // numerator / denominator and a maximum block: ceil(maxBlock * 48000 /
  // rate) + 64, at least 3 * maxBlock + 8; exact. May exceed kMaxCapacity
  // (the caller refuses that).
  static uint64_t capacityFor(uint64_t numerator, uint64_t denominator, int32_t maxBlockFrames);

  // Latency in host frames: 0 at 48000 Hz, else the whole part of
  // rate * 20 / 48000 + 16 + 0.999999.
  static int32_t latencyFrames(double sampleRate);

  // Whether the filters may use four-double registers where the processor
  // has them (allowed from the start); the two forms give the same bits.
  static void allowWideLanes(bool allow) noexcept;

  // Main thread. Stores the host rate numerator / denominator.
  void setRate(uint64_t numerator, uint64_t denominator) noexcept {
    rateNumerator_ = numerator;
    rateDenominator_ = denominator;
  }

  // Main thread. Sizes and zeroes the three buffers for `capacity` frames
  // per channel, builds both filter tables for the stored rate and zeroes
  // the positions. capacity must not exceed kMaxCapacity.
  void configure(uint64_t capacity);

  // Zeroes the fill counts and the six positions (audio or main thread).
  void resetState() noexcept;

  // Takes one host block of `frames` (>= 1) frames into the input FIFO and
  // converts as many 48 kHz frames as the FIFO's lookahead allows into the
  // kernel input buffer; `produced` receives their number. Channel 1 comes
  // from input channel 1 when there is one, else silence; a null channel
  // pointer or no inputs give silence, and a NaN or infinite sample is
  // taken as 0 (`nonFinite` tells whether there was one). Also trims both
  // FIFOs of frames no longer needed. False when the input FIFO cannot
  // take the block.
  bool convertInput(const float* const* inputs, int32_t inputChannels, int32_t frames,
                    uint64_t& produced, bool& nonFinite) noexcept;

  // Kernel input buffer of the last convertInput, per channel (0 or 1).
  const float* kernelInput(int channel) const noexcept {
    return kernelInput_.data() + (channel == 0 ? 0 : capacity_);
  }

  // Appends `frames` rendered kernel frames to the output FIFO and advances
  // kernelOutputPos. False (and nothing appended or advanced) when the FIFO
  // cannot take them.
  bool appendKernelOutput(const float* left, const float* right, uint32_t frames) noexcept;

  // Advances kernelOutputPos over `frames` kernel frames that produced no
  // output (a failed chunk).
  void skipKernelOutput(uint32_t frames) noexcept { kernelOutputPos_ += frames; }

  // Ends the block: hostInputPos += frames, then converts `frames` host
  // frames back from the output FIFO into every non-null output channel
  // (output channels beyond the second receive channel 0), advances
  // hostOutputPos and trims the output FIFO. Returns true when any computed
  // sample was non-zero.
  bool convertOutput(float* const* outputs, int32_t outputChannels, int32_t frames) noexcept;

  // Nearest kernel frame to absolute host frame `hostFrame`:
  // floor((hostFrame * 48000 * den + floor(num / 2)) / num).
  uint64_t kernelFrameForHostFrame(uint64_t hostFrame) const noexcept;

  uint64_t rateNumerator() const noexcept { return rateNumerator_; }
  uint64_t rateDenominator() const noexcept { return rateDenominator_; }
  uint64_t capacity() const noexcept { return capacity_; }
  uint64_t inputFill() const noexcept { return inputFill_; }
  uint64_t outputFill() const noexcept { return outputFill_; }
  uint64_t kernelInputPos() const noexcept { return kernelInputPos_; }
  uint64_t inputBase() const noexcept { return inputBase_; }
  uint64_t outputBase() const noexcept { return outputBase_; }
  uint64_t hostOutputPos() const noexcept { return hostOutputPos_; }
  uint64_t hostInputPos() const noexcept { return hostInputPos_; }
  uint64_t kernelOutputPos() const noexcept { return kernelOutputPos_; }

  // Tap k of phase p of the host-to-48 kHz or the 48 kHz-to-host table.
  float inputTap(int phase, int tap) const noexcept { return inputTable_[phase * kTaps + tap]; }
  float outputTap(int phase, int tap) const noexcept { return outputTable_[phase * kTaps + tap]; }

private:
  void trimInput() noexcept;
  void trimOutput() noexcept;

  // The FIFOs hold capacity_ frames, both channels interleaved and widened
  // to double; the kernel input buffer holds two channels of capacity_
  // frames: channel 0 first, channel 1 at + capacity_.
  std::vector<double> inputFifo_;
  std::vector<double> outputFifo_;
  std::vector<float> kernelInput_;
  std::vector<float> inputTable_;       // kPhases rows of kTaps
  std::vector<float> outputTable_;
  std::vector<double> inputRowSum_;     // sum of each stored row
  std::vector<double> outputRowSum_;
  bool inputRowsNonZero_ = true;        // no row of the table sums to 0
  bool outputRowsNonZero_ = true;
  // The phases of consecutive kernel input frames and host output frames
  // with, in bit 16, whether the next frame's centre moves one further;
  // empty when they do not repeat within a few thousand frames.
  std::vector<uint32_t> inputCycle_;
  std::vector<uint32_t> outputCycle_;
  int inputForm_ = 0;                   // how every whole batch pairs up, 0 when it varies
  int outputForm_ = 0;
  uint64_t capacity_ = 0;
  uint64_t inputFill_ = 0;
  uint64_t outputFill_ = 0;
  uint64_t rateNumerator_ = kKernelRate;
  uint64_t rateDenominator_ = 1;
  uint64_t kernelInputPos_ = 0;   // 48 kHz input frames produced
  uint64_t inputBase_ = 0;        // host frame in the input FIFO's first slot
  uint64_t outputBase_ = 0;       // kernel frame in the output FIFO's first slot
  uint64_t hostOutputPos_ = 0;    // host frames delivered
  uint64_t hostInputPos_ = 0;     // host frames received
  uint64_t kernelOutputPos_ = 0;  // kernel frames rendered
};

}  // namespace tarvo
