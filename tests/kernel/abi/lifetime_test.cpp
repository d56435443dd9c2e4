// Ownership through the exports: after a successful create the slot table
// holds the instance state once; a create whose prepare is refused frees
// everything it built; many create/destroy cycles, reinitialisations and
// view calls leave the heap as they found it.
//
// Heap use is read from the C library's allocator statistics, which
// sanitizer builds replace; there the leak checker covers the same ground.
// The statistics move while the allocator's own caches fill, so a loop
// runs in rounds until one round leaves the heap no larger than it found
// it: a leak, however small, grows the heap in every round.
#include <malloc.h>

#include "kernel/abi/slot_table.h"
#include "tests/kernel/abi/abi_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapStatistics = false;
#else
constexpr bool kHeapStatistics = true;
#endif

// Bytes the program holds from the allocator, small blocks and mapped ones.
size_t heapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Runs body in rounds of the given size; true once a round ends with no
// more heap in use than at its start, false when ten rounds all grew it.
template <typename Body>
bool heapSettles(int roundSize, Body body) {
  for (int round = 0; round < 10; round++) {
    size_t before = heapInUse();
    for (int i = 0; i < roundSize; i++) {
      body();
    }
    if (heapInUse() <= before) {
      return true;
    }
  }
  return false;
}

TEST_F(KernelExports, ALiveInstanceStateIsHeldOnceByTheSlotTable) {
  double handle = kernel::create();
  ASSERT_EQ(handle, 1);
  ASSERT_EQ(vd_g_e_states->len, 1u);
  VelmoranthState* state = static_cast<VelmoranthState*>(vd_g_e_states->data[0].ref);
  EXPECT_EQ(state->rc, 1);
  EXPECT_EQ(state->prepared, 1);
  KernelBlock* block = static_cast<KernelBlock*>(vd_g_e_blocks->data[0].ref);
  EXPECT_EQ(block->rc, 1);
  EXPECT_EQ(block->stride, 128);
  EXPECT_EQ(block->input->len, 256u);
  EXPECT_EQ(block->output->len, 256u);
  // Processing, resetting and destroying leave the one reference alone.
  ASSERT_EQ(kernel::push(handle, 1, 3, 2, 0.5), 0);
  ASSERT_EQ(kernel::process(handle, 128), 0);
  ASSERT_EQ(kernel::reset(handle), 0);
  EXPECT_EQ(state->rc, 1);
  ASSERT_EQ(kernel::destroy(handle), 0);
  EXPECT_EQ(state->rc, 1);
  EXPECT_EQ(vd_g_e_states->data[0].ref, state);
}

TEST_F(KernelExports, ARefusedPrepareKeepsNoStateBehind) {
  ASSERT_EQ(kernel::create(64, 2, 2, 48000), 0);
  ASSERT_EQ(kernel::create(128, 2, 2, 96000), 0);
  EXPECT_EQ(vd_g_e_states->len, 0u);
  EXPECT_EQ(vd_g_e_blocks->len, 0u);
  // A refused create after a live one leaves that one's state alone.
  double live = kernel::create();
  ASSERT_EQ(kernel::create(64, 2, 2, 48000), 0);
  EXPECT_EQ(vd_g_e_states->len, 1u);
  EXPECT_EQ(static_cast<VelmoranthState*>(vd_g_e_states->data[0].ref)->rc, 1);
  EXPECT_EQ(kernel::process(live, 128), 0);
}

TEST_F(KernelExports, RefusedCreatesFreeEverythingTheyBuilt) {
  if (!kHeapStatistics) {
    GTEST_SKIP() << "allocator statistics are not available under the sanitizers";
  }
  EXPECT_TRUE(heapSettles(100, [] {
    EXPECT_EQ(kernel::create(64, 2, 2, 48000), 0);
    EXPECT_EQ(kernel::create(128, 2, 2, 44100), 0);
  }));
}

TEST_F(KernelExports, CreateDestroyCyclesLeaveTheHeapAsTheyFoundIt) {
  if (!kHeapStatistics) {
    GTEST_SKIP() << "allocator statistics are not available under the sanitizers";
  }
  auto cycle = [] {
    double a = kernel::create();
    double b = kernel::create();
    kernel::input(a);
    kernel::output(b);
    kernel::input(0);
    kernel::push(a, 1, 0, 4, 0.9);
    kernel::process(a, 128);
    kernel::reset(b);
    kernel::destroy(a);
    kernel::destroy(b);
  };
  EXPECT_TRUE(heapSettles(50, [&] {
    cycle();
    vdpr_tarvo_velmoranth_8d631edec9d2_collect();
  }));
}

TEST(KernelInitialisation, ReinitialisingReleasesWhatTheLastRunBuilt) {
  if (!kHeapStatistics) {
    GTEST_SKIP() << "allocator statistics are not available under the sanitizers";
  }
  auto run = [] {
    kernel::init();
    for (int i = 0; i < 3; i++) {
      kernel::create();
    }
    kernel::destroy(2);
    kernel::input(1);
  };
  EXPECT_TRUE(heapSettles(10, run));
}

}  // namespace

// The macro defaults are written twice, as the product module's
// MACRO_DEFAULTS view and as the values create and reset apply through the
// parameter path: a new and a reset instance hold exactly the view's values.
TEST_F(KernelExports, CreateAndResetApplyTheMacroDefaults) {
  const double handle = kernel::create();
  ASSERT_GT(handle, 0);
  const size_t slot = static_cast<size_t>(vd_f_slotFor(handle));
  VelmoranthState* state = static_cast<VelmoranthState*>(vd_g_e_states->data[slot].ref);
  ASSERT_EQ(vdr_bytes_len(vd_g_m10_MACRO_DEFAULTS), 11);
  auto expectDefaults = [&](const char* when) {
    for (double i = 0; i < 11; i++) {
      EXPECT_EQ(vdr_bytes_get(state->macros, i), vdr_bytes_get(vd_g_m10_MACRO_DEFAULTS, i)) << when << " " << i;
    }
  };
  expectDefaults("created");
  for (uint32_t i = 0; i < 11; i++) ASSERT_EQ(kernel::push(handle, 1, 0, i, 1.0), 0);
  ASSERT_EQ(kernel::process(handle, 1), 0);
  ASSERT_NE(vdr_bytes_get(state->macros, 0), vdr_bytes_get(vd_g_m10_MACRO_DEFAULTS, 0));
  ASSERT_EQ(kernel::reset(handle), 0);
  expectDefaults("reset");
}
