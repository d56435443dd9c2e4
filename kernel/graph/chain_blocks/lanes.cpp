// The run-time switch of the four-double forms. Each four-double form
// computes the same bits as the two-double form beside it; the switch lets
// the tests and the regression check run both on one machine.
#include "kernel/graph/chain_blocks/lanes.h"

#if defined(VELMORANTH_BLOCK_AVX)

#include <atomic>

namespace {

std::atomic<bool> avxAllowed{true};

bool avxSupported() {
  static const bool supported = __builtin_cpu_supports("avx");
  return supported;
}

}  // namespace

void chainBlocksAllowAvx(bool allow) { avxAllowed.store(allow, std::memory_order_relaxed); }

bool chainBlocksUseAvx() { return avxAllowed.load(std::memory_order_relaxed) && avxSupported(); }

#else

void chainBlocksAllowAvx(bool) {}

bool chainBlocksUseAvx() { return false; }

#endif
