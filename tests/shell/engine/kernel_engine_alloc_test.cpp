// The engine's audio-thread operations allocate and free nothing: every
// block of every case below runs inside an allocation-counting scope
// (queueing included), on a freshly set-up engine with no warm-up block.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "shell/engine/kernel_engine.h"
#include "tests/shell/engine/engine_support.h"
#include "tests/support/alloc_counter.h"

namespace tarvo {
namespace {

using tarvo_engine_test::fillSignal;
using tarvo_engine_test::HostBuffers;

// One engine set-up with the load put on each of its blocks.
struct Case {
  const char* name;
  double rate;
  int32_t maxBlock;  // 0: no setup, the engine is not ready
  int32_t frames;
  int32_t events;    // parameter changes queued before each block
  bool notes;        // also a note on, a note off and a controller
};

// The table covers the direct path and the rate adapter, the smallest and largest blocks, and
// blocks that are refused. With 2100 events the queue overflows its 2048 places, so refused pushes
// are counted as well.
const Case kCases[] = {
    {"direct 512", 48000.0, 512, 512, 4, true},
    {"44.1 kHz 512", 44100.0, 512, 512, 4, true},
    {"96 kHz 512", 96000.0, 512, 512, 4, true},
    {"8 kHz 512", 8000.0, 512, 512, 4, true},
    {"44100.5 Hz 512", 44100.5, 512, 512, 4, true},
    {"22050.000001 Hz 300", 22050.000001, 300, 300, 2, false},
    {"direct 1", 48000.0, 1, 1, 1, true},
    {"direct 127", 48000.0, 127, 127, 3, false},
    {"direct 128", 48000.0, 128, 128, 3, false},
    {"direct 300", 48000.0, 300, 300, 3, true},
    {"direct 16384", 48000.0, 16384, 16384, 30, true},
    {"44.1 kHz 16384", 44100.0, 16384, 16384, 30, true},
    {"44.1 kHz 1", 44100.0, 1, 1, 1, false},
    {"direct 0 frames", 48000.0, 512, 0, 5, true},
    {"direct 2100 events", 48000.0, 512, 512, 2100, true},
    {"44.1 kHz 2100 events", 44100.0, 512, 512, 2100, true},
    {"not ready", 48000.0, 0, 256, 3, true},
    {"block above the maximum", 48000.0, 128, 256, 3, false},
};

TEST(KernelEngineRealtime, AudioThreadOperationsAllocateNothing) {
  // Without the counting allocator linked in, both counts would stay zero and the test would pass
  // without checking anything.
  ASSERT_TRUE(tarvo_test::allocationCounterLinked());
  for (const Case& c : kCases) {
    auto engine = std::make_unique<KernelEngine>();
    if (c.maxBlock > 0) {
      ASSERT_TRUE(engine->setup(c.rate, c.maxBlock)) << c.name;
    }
    // The zero-frame case still needs one frame: the offsets below are taken modulo this number,
    // and block 2 writes to the first sample.
    const int32_t bufferFrames = c.frames > 0 ? c.frames : 1;
    HostBuffers in(2, bufferFrames);
    HostBuffers out(2, bufferFrames);

    tarvo_test::AllocationCounts counts;
    for (uint64_t block = 0; block < 6; ++block) {
      fillSignal(in, block * static_cast<uint64_t>(bufferFrames), c.rate);
      // One bad sample also sends a block through the handling of non-finite input.
      if (block == 2) in.data[0][0] = std::numeric_limits<float>::quiet_NaN();
      // Opened after the signal is filled and closed at the end of each pass, so the test's own
      // preparation is not counted.
      tarvo_test::AudioScope scope(counts);
      for (int32_t e = 0; e < c.events; ++e) {
        engine->pushParamNormalized(static_cast<uint32_t>(e % 11), (e % 7) / 7.0, e % bufferFrames);
      }
      if (c.notes) {
        engine->pushNoteOn(60, 0.8, 0, 0, 0);
        engine->pushNoteOff(60, bufferFrames - 1, 0, 0);
        engine->pushController(1, 64, 0, 0, 0);
      }
      engine->processBlock(in.in(), 2, out.out(), 2, c.frames);
      engine->recordRealtimeDiagnostic(DiagnosticRealtimeViolation, SeverityWarning, PhaseProcess);
    }
    EXPECT_EQ(counts.allocations, 0u) << c.name;
    EXPECT_EQ(counts.releases, 0u) << c.name;
    // Ties the count to the intended path: the last block must have rendered, except in the
    // not-ready and over-long cases, where it must have been refused.
    EXPECT_EQ(c.maxBlock > 0 && c.frames <= c.maxBlock, !engine->blockFailed()) << c.name;
  }
}

}  // namespace
}  // namespace tarvo
