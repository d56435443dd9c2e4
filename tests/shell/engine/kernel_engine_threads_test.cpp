// Several engines share the one kernel library of the process. Two engines
// render on two threads while the main thread sets a third one up again and
// again and changes the parameters of one of the two; the library must never
// be entered twice at once, and the other renders exactly what it renders
// with the library to itself. Built and run under ThreadSanitizer as well
// (label "tsan"), which reports any overlap as a data race.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "shell/engine/kernel_engine.h"
#include "shell/engine/kernel_library.h"
#include "tests/shell/engine/engine_support.h"

namespace tarvo {
namespace {

using tarvo_engine_test::fillSignal;
using tarvo_engine_test::HostBuffers;

struct RenderResult {
  int failedBlocks = 0;
  bool finite = true;
  bool heard = false;
  std::vector<float> output;  // every block's channels, one after the other
};

void render(KernelEngine& engine, double rate, int32_t frames, int blocks, RenderResult& result) {
  HostBuffers in(2, frames);
  HostBuffers out(2, frames);
  for (int block = 0; block < blocks; ++block) {
    fillSignal(in, static_cast<uint64_t>(block) * static_cast<uint64_t>(frames), rate);
    engine.pushParamNormalized(static_cast<uint32_t>(block % 11), (block % 5) / 5.0, block % frames);
    engine.pushNoteOn(60, 0.5, 0, 0, 0);
    engine.processBlock(in.in(), 2, out.out(), 2, frames);
    if (engine.blockFailed()) result.failedBlocks++;
    for (const auto& channel : out.data) {
      for (float v : channel) result.finite = result.finite && std::isfinite(v);
    }
    result.heard = result.heard || !engine.outputSilent();
    for (const auto& channel : out.data) result.output.insert(result.output.end(), channel.begin(), channel.end());
  }
}

TEST(KernelEngineThreads, TwoAudioThreadsAndASetupLoopNeverOverlapInTheLibrary) {
  // What the direct engine renders with the library to itself.
  RenderResult alone;
  {
    KernelEngine engine;
    ASSERT_TRUE(engine.setup(48000.0, 256));
    render(engine, 48000.0, 256, 300, alone);
  }

  auto direct = std::make_unique<KernelEngine>();
  auto converted = std::make_unique<KernelEngine>();
  auto restarted = std::make_unique<KernelEngine>();
  ASSERT_TRUE(direct->setup(48000.0, 256));
  ASSERT_TRUE(converted->setup(44100.0, 512));

  RenderResult directResult;
  RenderResult convertedResult;
  std::atomic<int> running{2};
  std::thread a([&] {
    render(*direct, 48000.0, 256, 300, directResult);
    running--;
  });
  std::thread b([&] {
    render(*converted, 44100.0, 512, 150, convertedResult);
    running--;
  });

  int setups = 0;
  int failedSetups = 0;
  while (running.load() > 0 || setups < 4) {
    const double rate = setups % 2 == 0 ? 48000.0 : 96000.0;
    if (!restarted->setup(rate, 128)) failedSetups++;
    if (setups % 3 == 0) restarted->resetParams();
    converted->setParamValue(static_cast<uint32_t>((setups + 5) % 11), (setups % 4) / 4.0);
    (void)direct->paramValue(2);
    direct->drainRuntimeDiagnostics();
    converted->drainRuntimeDiagnostics();
    setups++;
  }
  a.join();
  b.join();
  restarted.reset();  // destruction enters the library too

  EXPECT_EQ(failedSetups, 0);
  EXPECT_EQ(directResult.failedBlocks, 0);
  EXPECT_EQ(convertedResult.failedBlocks, 0);
  EXPECT_TRUE(directResult.finite);
  EXPECT_TRUE(convertedResult.finite);
  EXPECT_TRUE(directResult.heard);
  EXPECT_TRUE(convertedResult.heard);
  // Sharing the library with the other threads changed nothing it rendered.
  EXPECT_TRUE(directResult.output == alone.output);
}

// Eight instances render on eight threads at once, in as many copies of
// the kernel library as the module has, while another thread sets engines
// up and destroys them in a loop; every instance renders exactly what it
// renders alone.
TEST(KernelEngineThreads, EightInstancesOnEightThreadsRenderAsTheyDoAlone) {
  constexpr int kInstances = 8;
  struct Setting {
    double rate;
    int32_t frames;
    int blocks;
  };
  auto settingOf = [](int i) {
    const Setting settings[] = {{48000.0, 256, 60}, {44100.0, 512, 30}, {96000.0, 128, 100}, {48000.0, 64, 200}};
    return settings[i % 4];
  };
  std::vector<RenderResult> alone(kInstances);
  for (int i = 0; i < kInstances; ++i) {
    const Setting s = settingOf(i);
    KernelEngine engine;
    ASSERT_TRUE(engine.setup(s.rate, s.frames));
    engine.setParamValue(static_cast<uint32_t>(i % 11), 0.1 * i);
    render(engine, s.rate, s.frames, s.blocks, alone[i]);
  }

  std::vector<std::unique_ptr<KernelEngine>> engines;
  for (int i = 0; i < kInstances; ++i) {
    const Setting s = settingOf(i);
    engines.push_back(std::make_unique<KernelEngine>());
    ASSERT_TRUE(engines.back()->setup(s.rate, s.frames));
    engines.back()->setParamValue(static_cast<uint32_t>(i % 11), 0.1 * i);
  }
  std::vector<RenderResult> together(kInstances);
  std::atomic<int> running{kInstances};
  std::vector<std::thread> renderers;
  for (int i = 0; i < kInstances; ++i) {
    renderers.emplace_back([&, i] {
      const Setting s = settingOf(i);
      render(*engines[i], s.rate, s.frames, s.blocks, together[i]);
      running--;
    });
  }
  std::atomic<int> cycles{0};
  std::atomic<int> failedSetups{0};
  std::thread churn([&] {
    while (running.load() > 0 || cycles.load() < 8) {
      KernelEngine passing;
      if (!passing.setup(cycles.load() % 2 == 0 ? 48000.0 : 44100.0, 128)) failedSetups++;
      passing.resetParams();
      cycles++;
    }
  });
  for (std::thread& renderer : renderers) renderer.join();
  churn.join();

  EXPECT_EQ(failedSetups.load(), 0);
  for (int i = 0; i < kInstances; ++i) {
    EXPECT_EQ(together[i].failedBlocks, 0) << i;
    EXPECT_TRUE(together[i].heard) << i;
    EXPECT_TRUE(together[i].output == alone[i].output) << i;
  }
}

}  // namespace
}  // namespace tarvo
