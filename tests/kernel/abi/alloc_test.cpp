// Allocations of the exports, counted exactly: a refused create frees all
// it built, a create/destroy cycle frees as much as it allocates once the
// slot's earlier state is released by the next create, and the calls of the
// audio thread (push_event, process, reset) allocate nothing.
#include "tests/kernel/abi/abi_support.h"
#include "tests/support/alloc_counter.h"

namespace {

template <typename Body>
tarvo_test::AllocationCounts counted(Body body) {
  tarvo_test::AllocationCounts counts;
  {
    tarvo_test::AudioScope scope(counts);
    body();
  }
  return counts;
}

TEST_F(KernelExports, TheCounterIsLinked) { ASSERT_TRUE(tarvo_test::allocationCounterLinked()); }

TEST_F(KernelExports, ARefusedCreateFreesEverythingItAllocated) {
  for (uint32_t frames : {64u, 1u, 127u}) {
    tarvo_test::AllocationCounts counts = counted([&] { EXPECT_EQ(kernel::create(frames, 2, 2, 48000), 0); });
    EXPECT_GT(counts.allocations, 20u) << frames;  // the whole state was built
    EXPECT_EQ(counts.allocations, counts.releases) << frames;
  }
  tarvo_test::AllocationCounts wrongRate = counted([] { EXPECT_EQ(kernel::create(128, 2, 2, 96000), 0); });
  EXPECT_EQ(wrongRate.allocations, wrongRate.releases);
}

TEST_F(KernelExports, CreateDestroyCyclesFreeWhatTheyAllocate) {
  // The first cycle leaves the slot's state and block in the tables; every
  // later create releases them as it stores its own.
  double handle = kernel::create();
  kernel::destroy(handle);
  tarvo_test::AllocationCounts counts = counted([] {
    for (int i = 0; i < 100; i++) {
      double h = kernel::create();
      ASSERT_NE(h, 0);
      kernel::push(h, 1, 5, 3, 0.25);
      kernel::process(h, 128);
      ASSERT_EQ(kernel::destroy(h), 0);
    }
  });
  EXPECT_GE(counts.allocations, 100u * 20u);
  EXPECT_EQ(counts.allocations, counts.releases);
}

TEST_F(KernelExports, TheAudioThreadsCallsAllocateNothing) {
  double handle = kernel::create();
  kernel::View in = kernel::input(handle);
  vdpr_tarvo_velmoranth_8d631edec9d2_abi_version();  // releases the view record from the arena
  tarvo_test::AllocationCounts counts = counted([&] {
    for (int block = 0; block < 50; block++) {
      for (int i = 0; i < 256; i++) {
        in.data[i] = static_cast<float>((block * 256 + i) % 97) / 97.0f - 0.5f;
      }
      for (uint32_t p = 0; p < 11; p++) {
        ASSERT_EQ(kernel::push(handle, 1, p * 11, p, 0.1 * p), 0);
      }
      ASSERT_EQ(kernel::process(handle, 128), 0);
      ASSERT_EQ(kernel::process(handle, 0), 0);
    }
    ASSERT_EQ(kernel::reset(handle), 0);
    ASSERT_EQ(kernel::process(0, 128), 1);
  });
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.releases, 0u);
}

TEST_F(KernelExports, ViewsAreReleasedByTheNextEntry) {
  double handle = kernel::create();
  // The arena's own block stays for good once made.
  kernel::input(handle);
  vdpr_tarvo_velmoranth_8d631edec9d2_abi_version();
  tarvo_test::AllocationCounts counts = counted([&] {
    for (int i = 0; i < 20; i++) {
      kernel::input(handle);
      kernel::output(handle);
      kernel::input(0);
    }
    vdpr_tarvo_velmoranth_8d631edec9d2_abi_version();
  });
  EXPECT_GT(counts.allocations, 0u);
  EXPECT_EQ(counts.allocations, counts.releases);
}

}  // namespace
