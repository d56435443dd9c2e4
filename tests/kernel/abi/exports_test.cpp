// The kernel library through its exports: handles and slots, argument
// checks, the event queue and sub-block rendering, reset, destroy, views
// and the library initialisation.
#include <cmath>
#include <limits>
#include <vector>

#include "tests/kernel/abi/abi_support.h"

namespace {

using kernel::View;

// Fills the instance's input region with a deterministic signal.
void fillInput(uint32_t handle, uint32_t seed) {
  View in = kernel::input(handle);
  uint32_t x = seed * 2654435761u + 1;
  for (uint64_t i = 0; i < in.count; i++) {
    x = x * 1664525u + 1013904223u;
    in.data[i] = static_cast<float>(static_cast<int32_t>(x >> 8) - (1 << 23)) / static_cast<float>(1 << 23) * 0.5f;
  }
}

// The vibrato's 8 ms base delay keeps the first 384 frames of a new
// instance silent: renders six blocks of signal so that later blocks carry
// sound.
void prime(uint32_t handle) {
  for (int block = 0; block < 6; block++) {
    fillInput(handle, 1000 + block);
    ASSERT_EQ(kernel::process(handle, 128), 0);
  }
}

TEST_F(KernelExports, AbiVersionIsTwo) { EXPECT_EQ(vdpr_tarvo_velmoranth_8d631edec9d2_abi_version(), 2); }

TEST_F(KernelExports, HandlesCountUpFromOneAfterInitialisation) {
  EXPECT_EQ(kernel::create(), 1);
  EXPECT_EQ(kernel::create(), 2);
  EXPECT_EQ(kernel::create(), 3);
}

TEST_F(KernelExports, ViewsOfANewInstanceAreTwoHundredFiftySixZeros) {
  double handle = kernel::create();
  for (View view : {kernel::input(handle), kernel::output(handle)}) {
    ASSERT_EQ(view.count, 256u);
    for (uint64_t i = 0; i < view.count; i++) {
      EXPECT_EQ(view.data[i], 0.0f);
    }
  }
  View in = kernel::input(handle);
  View out = kernel::output(handle);
  EXPECT_NE(in.data, out.data);
}

TEST_F(KernelExports, InvalidHandlesGetTheEmptyView) {
  double handle = kernel::create();
  for (uint32_t invalid : {0u, static_cast<uint32_t>(handle) + 1, static_cast<uint32_t>(handle) + 32, 0xFFFFFFFFu}) {
    EXPECT_EQ(kernel::input(invalid).count, 0u) << invalid;
    EXPECT_EQ(kernel::output(invalid).count, 0u) << invalid;
  }
}

TEST_F(KernelExports, RegionsOfSlotsAreAdjacentInOneTable) {
  double first = kernel::create();
  double second = kernel::create();
  EXPECT_EQ(kernel::input(second).data, kernel::input(first).data + 256);
  EXPECT_EQ(kernel::output(second).data, kernel::output(first).data + 256);
}

TEST_F(KernelExports, CreateRefusesEveryOtherConfigurationWithoutTouchingASlot) {
  struct Case {
    uint32_t frames, in, out;
    double rate;
  };
  const Case refused[] = {
      {129, 2, 2, 48000},
      {0, 2, 2, 48000},
      {128, 1, 2, 48000},
      {128, 2, 1, 48000},
      {128, 2, 3, 48000},
      {128, 2, 2, 0},
      {128, 2, 2, -48000},
      {128, 2, 2, std::numeric_limits<double>::infinity()},
      {128, 2, 2, std::numeric_limits<double>::quiet_NaN()},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(kernel::create(c.frames, c.in, c.out, c.rate), 0) << c.frames << " " << c.in << " " << c.out << " "
                                                              << c.rate;
  }
  // No generation was spent: slot 0 still hands out handle 1.
  EXPECT_EQ(kernel::create(), 1);
}

TEST_F(KernelExports, ARefusedPrepareSpendsTheGenerationOfTheLowestFreeSlot) {
  EXPECT_EQ(kernel::create(64, 2, 2, 48000), 0);
  EXPECT_EQ(kernel::create(128, 2, 2, 44100), 0);
  // Two attempts raised slot 0 to generation 2; the next one takes 3.
  EXPECT_EQ(kernel::create(), 1 + 32 * 2);
}

TEST_F(KernelExports, ARefusedPrepareAfterInitialisationLeadsToHandle33) {
  EXPECT_EQ(kernel::create(64, 2, 2, 48000), 0);
  EXPECT_EQ(kernel::create(), 33);
}

TEST_F(KernelExports, ThirtyTwoLiveInstancesFillTheTable) {
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(kernel::create(), i + 1);
  }
  EXPECT_EQ(kernel::create(), 0);
  EXPECT_EQ(kernel::destroy(17), 0);
  // The freed slot 16 is the lowest free one and takes generation 2.
  EXPECT_EQ(kernel::create(), 16 + 32 + 1);
  EXPECT_EQ(kernel::create(), 0);
}

TEST_F(KernelExports, DestroyedHandlesStayInvalid) {
  EXPECT_EQ(kernel::create(), 1);
  EXPECT_EQ(kernel::destroy(1), 0);
  EXPECT_EQ(kernel::destroy(1), 1);
  EXPECT_EQ(kernel::create(), 33);
  for (double status : {kernel::destroy(1), kernel::process(1, 128), kernel::reset(1), kernel::push(1, 1, 0, 0, 0.5)}) {
    EXPECT_EQ(status, 1);
  }
  EXPECT_EQ(kernel::input(1).count, 0u);
  EXPECT_EQ(kernel::process(33, 128), 0);
  EXPECT_EQ(kernel::destroy(0), 1);
}

TEST_F(KernelExports, PushEventStatusesFollowTheirOrderOfTests) {
  double handle = kernel::create();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint32_t handle, kind, frame, parameter;
    double value;
    double status;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 0.5, 1},                           // no instance
      {2, 1, 0, 0, 0.5, 1},                           // slot 1 not live
      {1, 1, 128, 0, 0.5, 1},                         // frame at the maximum block size
      {1, 1, 128, 11, inf, 1},                        // the frame is tested first
      {1, 0, 0, 0, 0.5, 2},                           // note events and other kinds
      {1, 2, 0, 0, 0.5, 2},
      {1, 3, 0, 0, 0.5, 2},
      {1, 1, 0, 11, 0.5, 2},                          // parameter past the last
      {1, 2, 0, 0, inf, 2},                           // the kind is tested before the value
      {1, 1, 0, 0, inf, 3},                           // not finite
      {1, 1, 0, 0, -inf, 3},
      {1, 1, 0, 0, std::numeric_limits<double>::quiet_NaN(), 3},
      {1, 1, 20, 0, 0.5, 0},                          // queued
      {1, 1, 10, 0, 0.5, 4},                          // earlier than the last queued
      {1, 1, 20, 1, 0.5, 0},                          // the same frame is accepted
      {1, 1, 127, 10, 2.5, 0},                        // values outside [0, 1] are queued
  };
  ASSERT_EQ(handle, 1);
  for (const Case& c : cases) {
    EXPECT_EQ(kernel::push(c.handle, c.kind, c.frame, c.parameter, c.value), c.status)
        << c.handle << " " << c.kind << " " << c.frame << " " << c.parameter << " " << c.value;
  }
}

TEST_F(KernelExports, TheQueueHoldsSixtyFourEvents) {
  double handle = kernel::create();
  for (int i = 0; i < 64; i++) {
    ASSERT_EQ(kernel::push(handle, 1, i, i % 11, 0.5), 0) << i;
  }
  EXPECT_EQ(kernel::push(handle, 1, 127, 0, 0.5), 3);
  EXPECT_EQ(kernel::process(handle, 128), 0);
  EXPECT_EQ(kernel::push(handle, 1, 0, 0, 0.5), 0);
}

TEST_F(KernelExports, ProcessRefusesFramesAboveTheMaximumAndKeepsTheQueue) {
  double handle = kernel::create();
  EXPECT_EQ(kernel::process(0, 128), 1);
  prime(handle);
  ASSERT_EQ(kernel::push(handle, 1, 0, 10, 0), 0);
  EXPECT_EQ(kernel::process(handle, 129), 1);
  // The event is still queued: it silences the master before any frame.
  fillInput(handle, 1);
  EXPECT_EQ(kernel::process(handle, 128), 0);
  for (float sample : kernel::outputCopy(handle)) {
    EXPECT_EQ(sample, 0.0f);
  }
}

// Renders the same input into two instances: one with the events queued,
// one with the same events applied by separate process calls at their
// frames. Sub-block rendering must match the split calls sample for sample.
class QueuedAgainstSplit : public KernelExports {
 protected:
  // Renders frames [from, to) of the reference instance: the region is the
  // same for every call, so the instance's input region is refilled with the
  // slice of the full block shifted to frame 0.
  void renderSlice(uint32_t handle, const std::vector<float>& block, int from, int to, std::vector<float>& out) {
    View in = kernel::input(handle);
    for (int i = 0; i < 256; i++) {
      in.data[i] = 0;
    }
    for (int i = from; i < to; i++) {
      in.data[i - from] = block[i];
      in.data[128 + i - from] = block[128 + i];
    }
    ASSERT_EQ(kernel::process(handle, to - from), 0);
    View o = kernel::output(handle);
    for (int i = from; i < to; i++) {
      out[i] = o.data[i - from];
      out[128 + i] = o.data[128 + i - from];
    }
  }
};

TEST_F(QueuedAgainstSplit, EventsTakeEffectAtTheirFramesInTheOrderQueued) {
  double queued = kernel::create();
  double split = kernel::create();
  double reference = kernel::create();
  prime(queued);
  prime(split);
  prime(reference);
  fillInput(queued, 7);
  View in = kernel::input(queued);
  std::vector<float> block(in.data, in.data + 256);

  // Two events at frame 0 (the second wins for the same parameter), one at 64.
  ASSERT_EQ(kernel::push(queued, 1, 0, 10, 0.2), 0);
  ASSERT_EQ(kernel::push(queued, 1, 0, 10, 0.6), 0);
  ASSERT_EQ(kernel::push(queued, 1, 0, 0, 0.9), 0);
  ASSERT_EQ(kernel::push(queued, 1, 64, 9, 0.1), 0);
  ASSERT_EQ(kernel::process(queued, 128), 0);
  std::vector<float> got = kernel::outputCopy(queued);

  std::vector<float> expected(256, 0);
  ASSERT_EQ(kernel::push(split, 1, 0, 10, 0.2), 0);
  ASSERT_EQ(kernel::push(split, 1, 0, 10, 0.6), 0);
  ASSERT_EQ(kernel::push(split, 1, 0, 0, 0.9), 0);
  renderSlice(split, block, 0, 64, expected);
  ASSERT_EQ(kernel::push(split, 1, 0, 9, 0.1), 0);
  renderSlice(split, block, 64, 128, expected);

  EXPECT_EQ(got, expected);

  // Of the two master-level events at frame 0, the one queued last holds:
  // an instance given only that one renders the same block.
  double lastOnly = kernel::create();
  prime(lastOnly);
  View lastIn = kernel::input(lastOnly);
  std::copy(block.begin(), block.end(), lastIn.data);
  ASSERT_EQ(kernel::push(lastOnly, 1, 0, 10, 0.6), 0);
  ASSERT_EQ(kernel::push(lastOnly, 1, 0, 0, 0.9), 0);
  ASSERT_EQ(kernel::push(lastOnly, 1, 64, 9, 0.1), 0);
  ASSERT_EQ(kernel::process(lastOnly, 128), 0);
  EXPECT_EQ(kernel::outputCopy(lastOnly), got);

  // The events made a difference at all.
  View refIn = kernel::input(reference);
  std::copy(block.begin(), block.end(), refIn.data);
  ASSERT_EQ(kernel::process(reference, 128), 0);
  EXPECT_NE(kernel::outputCopy(reference), got);
}

TEST_F(KernelExports, EventsAtOrPastTheRenderedFramesAreDropped) {
  double withEvent = kernel::create();
  double without = kernel::create();
  prime(withEvent);
  prime(without);
  fillInput(withEvent, 3);
  fillInput(without, 3);
  ASSERT_EQ(kernel::push(withEvent, 1, 100, 10, 0), 0);
  ASSERT_EQ(kernel::process(withEvent, 64), 0);
  ASSERT_EQ(kernel::process(without, 64), 0);
  EXPECT_EQ(kernel::outputCopy(withEvent), kernel::outputCopy(without));
  // The queue was emptied: the next block does not apply it either.
  fillInput(withEvent, 4);
  fillInput(without, 4);
  ASSERT_EQ(kernel::process(withEvent, 128), 0);
  ASSERT_EQ(kernel::process(without, 128), 0);
  EXPECT_EQ(kernel::outputCopy(withEvent), kernel::outputCopy(without));
}

TEST_F(KernelExports, ProcessOfZeroFramesRendersNothingAndEmptiesTheQueue) {
  double handle = kernel::create();
  prime(handle);
  fillInput(handle, 5);
  View out = kernel::output(handle);
  for (int i = 0; i < 256; i++) {
    out.data[i] = 7.0f;
  }
  ASSERT_EQ(kernel::push(handle, 1, 0, 10, 0), 0);
  EXPECT_EQ(kernel::process(handle, 0), 0);
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(out.data[i], 7.0f);
  }
  // The master-level event was dropped: the next block is not silent.
  EXPECT_EQ(kernel::process(handle, 128), 0);
  std::vector<float> rendered = kernel::outputCopy(handle);
  EXPECT_NE(rendered, std::vector<float>(256, 0.0f));
}

TEST_F(KernelExports, ProcessLeavesFramesPastTheCountAlone) {
  double handle = kernel::create();
  fillInput(handle, 9);
  View out = kernel::output(handle);
  for (int i = 0; i < 256; i++) {
    out.data[i] = 7.0f;
  }
  ASSERT_EQ(kernel::process(handle, 100), 0);
  for (int i = 100; i < 128; i++) {
    EXPECT_EQ(out.data[i], 7.0f);
    EXPECT_EQ(out.data[128 + i], 7.0f);
  }
}

TEST_F(KernelExports, SilenceFromAFreshInstanceStaysExactlyZero) {
  double handle = kernel::create();
  for (int block = 0; block < 200; block++) {
    ASSERT_EQ(kernel::process(handle, 128), 0);
    for (float sample : kernel::outputCopy(handle)) {
      ASSERT_EQ(sample, 0.0f) << "block " << block;
      ASSERT_FALSE(std::signbit(sample)) << "block " << block;
    }
  }
}

TEST_F(KernelExports, ResetRendersLikeAFreshInstance) {
  double used = kernel::create();
  for (int block = 0; block < 20; block++) {
    fillInput(used, block);
    ASSERT_EQ(kernel::push(used, 1, 5, 2, 0.9), 0);
    ASSERT_EQ(kernel::process(used, 128), 0);
  }
  ASSERT_EQ(kernel::push(used, 1, 5, 10, 0.1), 0);
  EXPECT_EQ(kernel::reset(used), 0);
  for (View view : {kernel::input(used), kernel::output(used)}) {
    for (uint64_t i = 0; i < view.count; i++) {
      ASSERT_EQ(view.data[i], 0.0f);
    }
  }
  double fresh = kernel::create();
  for (int block = 0; block < 10; block++) {
    fillInput(used, 100 + block);
    fillInput(fresh, 100 + block);
    ASSERT_EQ(kernel::process(used, 128), 0);
    ASSERT_EQ(kernel::process(fresh, 128), 0);
    ASSERT_EQ(kernel::outputCopy(used), kernel::outputCopy(fresh)) << "block " << block;
  }
  EXPECT_EQ(kernel::reset(0), 1);
}

TEST_F(KernelExports, ALeftImpulseReachesTheRightOutputOnlyThroughTheCrossGain) {
  // The right chain only ever sees silence, so each right output is the
  // left chain's sample through the cross gain: at the default width the
  // ratio of the two outputs is cross gain / direct gain, and at air.width 0
  // (both gains 0.5) the outputs are equal.
  const double crossOverDirect = -0.024999991059303284 / 1.0249999910593033;
  double wide = kernel::create();
  double mono = kernel::create();
  ASSERT_EQ(kernel::push(mono, 1, 0, 9, 0), 0);
  kernel::input(wide).data[0] = 1.0f;
  kernel::input(mono).data[0] = 1.0f;
  int nonZero = 0;
  for (int block = 0; block < 120; block++) {
    ASSERT_EQ(kernel::process(wide, 128), 0);
    ASSERT_EQ(kernel::process(mono, 128), 0);
    std::vector<float> a = kernel::outputCopy(wide);
    std::vector<float> b = kernel::outputCopy(mono);
    for (int i = 0; i < 128; i++) {
      ASSERT_EQ(b[128 + i], b[i]) << block << " " << i;
      if (a[i] == 0) {
        ASSERT_EQ(a[128 + i], 0.0f) << block << " " << i;
        continue;
      }
      nonZero++;
      ASSERT_NEAR(a[128 + i] / a[i], crossOverDirect, 1e-6) << block << " " << i;
    }
    kernel::input(wide).data[0] = 0.0f;
    kernel::input(mono).data[0] = 0.0f;
  }
  EXPECT_GT(nonZero, 1000);
}

TEST_F(KernelExports, ASecondInitialisationStartsTheHandlesOver) {
  EXPECT_EQ(kernel::create(), 1);
  EXPECT_EQ(kernel::create(), 2);
  ASSERT_EQ(kernel::destroy(1), 0);
  EXPECT_EQ(kernel::create(), 33);
  kernel::init();
  for (uint32_t old : {1u, 2u, 33u}) {
    EXPECT_EQ(kernel::process(old, 128), 1) << old;
    EXPECT_EQ(kernel::input(old).count, 0u) << old;
  }
  EXPECT_EQ(kernel::create(), 1);
  View in = kernel::input(1);
  View out = kernel::output(1);
  ASSERT_EQ(in.count, 256u);
  ASSERT_EQ(out.count, 256u);
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(in.data[i], 0.0f);
    EXPECT_EQ(out.data[i], 0.0f);
  }
  EXPECT_EQ(kernel::process(2, 128), 1);
}

TEST_F(KernelExports, CollectKeepsInstancesWorking) {
  double handle = kernel::create();
  vdpr_tarvo_velmoranth_8d631edec9d2_collect();
  fillInput(handle, 2);
  EXPECT_EQ(kernel::process(handle, 128), 0);
  EXPECT_EQ(kernel::output(handle).count, 256u);
}

}  // namespace
