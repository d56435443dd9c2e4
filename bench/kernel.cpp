// Cost of the whole kernel through its exports alone: times realtime for
// one instance rendering 128-frame blocks at 48 kHz, for white noise at the
// default macros, silence from a fresh instance, silence after a second of
// noise (the decaying tails reach subnormal values), and noise with eleven
// parameter events in every block; the aggregate times realtime of 32
// instances rendered in turn; and microseconds per create/destroy pair.
//
// Each single-instance figure is the best of three runs on fresh instances,
// since the machine is shared.
//
// Usage: kernel [seconds of audio per figure, default 10]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/abi/exports.h"

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 128;

using Clock = std::chrono::steady_clock;

// Planar blocks of white noise in [-0.5, 0.5), one second of them, reused
// in turn.
std::vector<float> noiseBlocks(uint64_t seed) {
  std::vector<float> out(static_cast<size_t>(kRate) / kBlock * 2 * kBlock);
  for (float& sample : out) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    sample = static_cast<float>((static_cast<double>(seed >> 11) * 0x1p-53 - 0.5));
  }
  return out;
}

struct Instance {
  uint32_t handle;
  float* input;
  float* output;
};

Instance open() {
  Instance instance{};
  instance.handle = static_cast<uint32_t>(vdpr_tarvo_velmoranth_8d631edec9d2_create(kBlock, 2, 2, kRate));
  if (instance.handle == 0) {
    std::fprintf(stderr, "create failed\n");
    std::exit(1);
  }
  uint64_t count = 0;
  vdpr_tarvo_velmoranth_8d631edec9d2_input_view(instance.handle, &instance.input, &count);
  vdpr_tarvo_velmoranth_8d631edec9d2_output_view(instance.handle, &instance.output, &count);
  return instance;
}

volatile float sink = 0;

// Renders blocks of the instance: noise when given, silence otherwise, and
// with events the eleven parameters spread over the block. Returns seconds
// of wall time.
double render(const Instance& instance, size_t blocks, const std::vector<float>* noise, bool events) {
  const size_t noiseBlocksHeld = noise != nullptr ? noise->size() / (2 * kBlock) : 0;
  if (noise == nullptr) {
    std::memset(instance.input, 0, 2 * kBlock * sizeof(float));
  }
  auto start = Clock::now();
  for (size_t b = 0; b < blocks; b++) {
    if (noise != nullptr) {
      std::memcpy(instance.input, noise->data() + (b % noiseBlocksHeld) * 2 * kBlock, 2 * kBlock * sizeof(float));
    }
    if (events) {
      for (uint32_t p = 0; p < 11; p++) {
        double value = 0.3 + 0.2 * static_cast<double>((b + p) % 5) / 4;
        if (vdpr_tarvo_velmoranth_8d631edec9d2_push_event(instance.handle, 1, p * 11, p, value) != 0) {
          std::fprintf(stderr, "push_event failed\n");
          std::exit(1);
        }
      }
    }
    if (vdpr_tarvo_velmoranth_8d631edec9d2_process(instance.handle, kBlock) != 0) {
      std::fprintf(stderr, "process failed\n");
      std::exit(1);
    }
    sink = instance.output[b % kBlock];
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of three runs, each on a fresh instance; primed instances first
// render a second of noise.
double bestOfThree(size_t blocks, const std::vector<float>* noise, bool events, bool primed,
                   const std::vector<float>& primer) {
  double best = 1e300;
  for (int run = 0; run < 3; run++) {
    Instance instance = open();
    if (primed) {
      render(instance, static_cast<size_t>(kRate / kBlock), &primer, false);
    }
    double wall = render(instance, blocks, noise, events);
    vdpr_tarvo_velmoranth_8d631edec9d2_destroy(instance.handle);
    best = wall < best ? wall : best;
  }
  return best;
}

void report(const char* name, double audioSeconds, double wallSeconds) {
  std::printf("%-44s %8.1f x realtime  (%.3f s for %.1f s of audio)\n", name, audioSeconds / wallSeconds, wallSeconds,
              audioSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: kernel [seconds of audio per figure]\n");
    return 2;
  }
  const size_t blocks = static_cast<size_t>(seconds * kRate / kBlock);
  const double audio = static_cast<double>(blocks) * kBlock / kRate;
  const size_t oneSecond = static_cast<size_t>(kRate / kBlock);
  std::vector<float> noise = noiseBlocks(0x9E3779B97F4A7C15ull);

  vdpr_tarvo_velmoranth_8d631edec9d2_runtime_init();

  report("(a) noise, default macros", audio, bestOfThree(blocks, &noise, false, false, noise));
  report("(b) silence from a fresh instance", audio, bestOfThree(blocks, nullptr, false, false, noise));
  report("(c) silence after 1 s of noise", audio, bestOfThree(blocks, nullptr, false, true, noise));
  report("(d) noise, 11 parameter events per block", audio, bestOfThree(blocks, &noise, true, false, noise));
  {
    std::vector<Instance> instances;
    for (int i = 0; i < 32; i++) {
      instances.push_back(open());
    }
    // Each instance renders the whole figure's length, one block at a time
    // in turn, so that their states compete for the caches as in a host.
    const size_t turns = blocks;
    auto start = Clock::now();
    for (size_t b = 0; b < turns; b++) {
      for (const Instance& instance : instances) {
        std::memcpy(instance.input, noise.data() + (b % oneSecond) * 2 * kBlock, 2 * kBlock * sizeof(float));
        if (vdpr_tarvo_velmoranth_8d631edec9d2_process(instance.handle, kBlock) != 0) {
          std::fprintf(stderr, "process failed\n");
          return 1;
        }
      }
    }
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    report("(e) 32 instances in turn, aggregate", audio * 32, wall);
    for (const Instance& instance : instances) {
      vdpr_tarvo_velmoranth_8d631edec9d2_destroy(instance.handle);
    }
  }
  {
    const int pairs = 2000;
    auto start = Clock::now();
    for (int i = 0; i < pairs; i++) {
      double handle = vdpr_tarvo_velmoranth_8d631edec9d2_create(kBlock, 2, 2, kRate);
      vdpr_tarvo_velmoranth_8d631edec9d2_destroy(static_cast<uint32_t>(handle));
    }
    double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::printf("%-44s %8.1f us per pair\n", "(f) create + destroy", wall / pairs);
  }
  return 0;
}
