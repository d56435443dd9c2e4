// Kernel engine benchmark, through KernelEngine::processBlock as the
// processor drives it:
// 1. how many times faster than real time one engine renders stereo noise at
//    48000 Hz (straight to the kernel) and at 44100 and 96000 Hz (through
//    the rate adapter), for host blocks of 64, 512 and 4096 frames, with one
//    parameter change per block;
// 2. N engines on N threads at once (48000 Hz, 512-frame blocks): the
//    aggregate times real time and its ratio to one engine on one thread;
// 3. side by side, in alternating rounds so that the machine's drift hits
//    every side alike: the cost of one second of audio at 44100 and 96000 Hz
//    over its cost at 48000 Hz, and the cost of eleven parameter events per
//    128 frames over none (128-frame blocks at 48000 Hz).
// The host input is noise made before the clock starts (a ring of blocks that
// render() steps through), so the timed region holds only what the engine
// does: a 96000 Hz side takes twice the host samples of a 48000 Hz one, and
// making them inside the timed region would charge that to the adapter.
// The machine may be shared: pin it (taskset) and repeat.
//
// Usage: engine [seconds per case, default 5]
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "shell/engine/kernel_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Noise {
  uint32_t state = 0x2545F491u;
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(static_cast<double>(state) / 4294967296.0 - 0.5) * 0.5f;
  }
};

// Host blocks of noise in the ring each rig steps through.
constexpr int32_t kNoiseBlocks = 16;

// One engine with its host buffers, on cache lines of its own: the threads
// of the parallel case write their rigs' counts every block.
struct alignas(64) Rig {
  Rig(double rate, int32_t block) : rate(rate), block(block), in0(static_cast<size_t>(block) * kNoiseBlocks),
                                    in1(in0.size()), out0(static_cast<size_t>(block)), out1(out0.size()) {
    Noise noise;
    for (size_t i = 0; i < in0.size(); ++i) {
      in0[i] = noise.next();
      in1[i] = noise.next();
    }
    if (!engine->setup(rate, block)) {
      std::fprintf(stderr, "setup failed at %.0f Hz, %d frames\n", rate, block);
      std::exit(1);
    }
  }

  // Renders `blocks` host blocks of noise, with one parameter change per
  // block when onePerBlock is set and eventsPer128 changes (parameters 0 to
  // eventsPer128 - 1, 11 frames apart) per 128 frames; returns the wall
  // time in seconds.
  double render(int64_t blocks, int eventsPer128, bool onePerBlock) {
    float* outputs[2] = {out0.data(), out1.data()};
    const auto start = Clock::now();
    for (int64_t b = 0; b < blocks; ++b) {
      const size_t at = static_cast<size_t>(ring) * static_cast<size_t>(block);
      const float* inputs[2] = {in0.data() + at, in1.data() + at};
      ring = ring + 1 < kNoiseBlocks ? ring + 1 : 0;
      if (onePerBlock) {
        engine->pushParamNormalized(static_cast<uint32_t>(count % 11), 0.3 + 0.05 * static_cast<double>(count % 7),
                                    static_cast<int32_t>(count % block));
        count++;
      }
      for (int32_t at = 0; at < block; at += 128) {
        for (int p = 0; p < eventsPer128; ++p) {
          engine->pushParamNormalized(static_cast<uint32_t>(p), 0.3 + 0.05 * static_cast<double>((count + p) % 5),
                                      at + p * 11);
        }
        count++;
      }
      engine->processBlock(inputs, 2, outputs, 2, block);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  int64_t blocksFor(double seconds) const { return static_cast<int64_t>(seconds * rate / block) + 1; }
  double secondsOf(int64_t blocks) const { return static_cast<double>(blocks) * block / rate; }

  double rate;
  int32_t block;
  std::unique_ptr<tarvo::KernelEngine> engine = std::make_unique<tarvo::KernelEngine>();
  int32_t ring = 0;
  int64_t count = 0;
  std::vector<float> in0, in1, out0, out1;
};

double timesRealtime(double rate, int32_t block, double seconds) {
  Rig rig(rate, block);
  rig.render(rig.blocksFor(1.0), 0, true);
  const int64_t blocks = rig.blocksFor(seconds);
  const double wall = rig.render(blocks, 0, true);
  return wall > 0.0 ? rig.secondsOf(blocks) / wall : 0.0;
}

// N engines on N threads, started together; aggregate times real time.
double parallelTimesRealtime(int n, double seconds) {
  std::vector<std::unique_ptr<Rig>> rigs;
  for (int i = 0; i < n; ++i) rigs.push_back(std::make_unique<Rig>(48000.0, 512));
  for (auto& rig : rigs) rig->render(rig->blocksFor(0.5), 0, true);
  const int64_t blocks = rigs[0]->blocksFor(seconds);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ready++;
      while (!go.load()) std::this_thread::yield();
      rigs[static_cast<size_t>(i)]->render(blocks, 0, true);
    });
  }
  while (ready.load() < n) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (std::thread& thread : threads) thread.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return wall > 0.0 ? n * rigs[0]->secondsOf(blocks) / wall : 0.0;
}

struct Ratio {
  double sumNumerator = 0, sumDenominator = 0, low = 1e300, high = 0;
  void add(double numerator, double denominator) {
    sumNumerator += numerator;
    sumDenominator += denominator;
    const double r = numerator / denominator;
    low = r < low ? r : low;
    high = r > high ? r : high;
  }
  void print(const char* name) const {
    std::printf("%-46s %6.3f  (rounds %.3f to %.3f)\n", name, sumNumerator / sumDenominator, low, high);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: engine [seconds per case]\n");
    return 2;
  }

  std::printf("KernelEngine::processBlock, stereo noise, %.1f s per case (x realtime, one thread)\n", seconds);
  std::printf("%10s %8s %8s %8s\n", "rate", "64", "512", "4096");
  const double rates[] = {48000.0, 44100.0, 96000.0};
  const int32_t blockSizes[] = {64, 512, 4096};
  for (double rate : rates) {
    std::printf("%10.0f", rate);
    for (int32_t block : blockSizes) std::printf(" %8.1f", timesRealtime(rate, block, seconds));
    std::printf("%s\n", rate == 48000.0 ? "  (direct)" : "  (rate adapter)");
  }

  std::printf("\nN engines on N threads, 48000 Hz, 512-frame blocks (aggregate x realtime, ratio to one)\n");
  double one = 0;
  for (int n : {1, 2, 4, 8}) {
    const double aggregate = parallelTimesRealtime(n, seconds);
    if (n == 1) one = aggregate;
    std::printf("%4d %10.1f  %5.2f x one  (%.2f of %d x one)\n", n, aggregate, aggregate / one,
                aggregate / one / n, n);
  }

  // Alternating rounds: each round renders every side once.
  std::printf("\nCost ratios, alternating rounds of %.1f s of audio per side\n", seconds / 5);
  Rig direct(48000.0, 512), at44(44100.0, 512), at96(96000.0, 512);
  Rig plain(48000.0, 128), automated(48000.0, 128);
  Rig* warm[] = {&direct, &at44, &at96, &plain, &automated};
  for (Rig* rig : warm) rig->render(rig->blocksFor(0.5), 0, true);
  Ratio rate44, rate96, automation;
  const double roundSeconds = seconds / 5;
  for (int round = 0; round < 10; ++round) {
    const int64_t b48 = direct.blocksFor(roundSeconds), b44 = at44.blocksFor(roundSeconds),
                  b96 = at96.blocksFor(roundSeconds), b128 = plain.blocksFor(roundSeconds);
    const double t48 = direct.render(b48, 0, true) / direct.secondsOf(b48);
    const double t44 = at44.render(b44, 0, true) / at44.secondsOf(b44);
    const double t96 = at96.render(b96, 0, true) / at96.secondsOf(b96);
    const double tPlain = plain.render(b128, 0, false) / plain.secondsOf(b128);
    const double tAutomated = automated.render(b128, 11, false) / automated.secondsOf(b128);
    rate44.add(t44, t48);
    rate96.add(t96, t48);
    automation.add(tAutomated, tPlain);
  }
  rate44.print("44100 Hz over 48000 Hz (cost per second)");
  rate96.print("96000 Hz over 48000 Hz (cost per second)");
  automation.print("11 events per 128 frames over none (cost)");
  return 0;
}
