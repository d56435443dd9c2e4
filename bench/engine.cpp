// Kernel engine benchmark: how many times faster than real time
// KernelEngine::processBlock renders stereo noise, at 48000 Hz (straight to
// the kernel) and at 44100 and 96000 Hz (through the rate adapter), for host
// blocks of 64, 512 and 4096 frames. Each case renders 20 s of host audio
// after a 1 s warm-up, with one parameter change per block.
//
// Usage: engine [seconds]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "shell/engine/kernel_engine.h"

namespace {

struct Noise {
  uint32_t state = 0x2545F491u;
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(static_cast<double>(state) / 4294967296.0 - 0.5) * 0.5f;
  }
};

double timesRealtime(double rate, int32_t block, double seconds) {
  auto engine = std::make_unique<tarvo::KernelEngine>();
  if (!engine->setup(rate, block)) return 0.0;
  std::vector<float> in0(static_cast<size_t>(block)), in1(in0.size()), out0(in0.size()), out1(in0.size());
  const float* inputs[2] = {in0.data(), in1.data()};
  float* outputs[2] = {out0.data(), out1.data()};
  Noise noise;
  const auto renderBlocks = [&](int64_t blocks) {
    for (int64_t b = 0; b < blocks; ++b) {
      for (int32_t i = 0; i < block; ++i) {
        in0[static_cast<size_t>(i)] = noise.next();
        in1[static_cast<size_t>(i)] = noise.next();
      }
      engine->pushParamNormalized(static_cast<uint32_t>(b % 11), 0.3 + 0.05 * static_cast<double>(b % 7),
                                  static_cast<int32_t>(b % block));
      engine->processBlock(inputs, 2, outputs, 2, block);
    }
  };
  renderBlocks(static_cast<int64_t>(rate / block) + 1);
  const int64_t blocks = static_cast<int64_t>(seconds * rate / block) + 1;
  const auto start = std::chrono::steady_clock::now();
  renderBlocks(blocks);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rendered = static_cast<double>(blocks) * block / rate;
  return elapsed > 0.0 ? rendered / elapsed : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const double rates[] = {48000.0, 44100.0, 96000.0};
  const int32_t blocks[] = {64, 512, 4096};
  std::printf("KernelEngine::processBlock, stereo noise, %.0f s per case (x realtime, one core)\n", seconds);
  std::printf("%10s %8s %8s %8s\n", "rate", "64", "512", "4096");
  for (double rate : rates) {
    std::printf("%10.0f", rate);
    for (int32_t block : blocks) std::printf(" %8.1f", timesRealtime(rate, block, seconds));
    std::printf("%s\n", rate == 48000.0 ? "  (direct)" : "  (rate adapter)");
  }
  return 0;
}
