// The records through which the kernel library interface drives the product
// module: KernelSetup, the argument of prepare, and KernelBlock, the
// argument of process, one per instance slot.
#pragma once

#include "kernel/nodes/kernel_support.h"

// KernelSetup, record type r11; every field a double.
struct KernelSetup {
  int64_t rc;
  double inputChannels;
  double maximumBlockSize;
  double outputChannels;
  double sampleRate;
};
static_assert(sizeof(KernelSetup) == 5 * 8, "KernelSetup: count and 4 fields");
static_assert(offsetof(KernelSetup, inputChannels) == 8 && offsetof(KernelSetup, sampleRate) == 32,
              "KernelSetup field order");

// KernelBlock, record type r12: planar single-precision input and output
// views, channel c at c * stride, and the frame window to render.
struct KernelBlock {
  int64_t rc;
  double stride;          // distance in floats between channel 0 and channel 1
  double frames;          // number of frames to render
  double start;           // first frame to render
  vdr_bytes* input;       // planar input, single precision
  double inputChannels;
  vdr_bytes* output;      // planar output, laid out like input
  double outputChannels;
};
static_assert(sizeof(KernelBlock) == 8 * 8, "KernelBlock: count and 7 fields");
static_assert(offsetof(KernelBlock, stride) == 8 && offsetof(KernelBlock, input) == 32 &&
                  offsetof(KernelBlock, output) == 48 && offsetof(KernelBlock, outputChannels) == 56,
              "KernelBlock field order");

extern "C" {

// Returns a new, zero-filled setup record (count 1); the caller fills it.
KernelSetup* vd_rnew_r11(void);

// Returns a new, zero-filled block record (count 1); the caller fills it
// and the record takes over the views stored in it.
KernelBlock* vd_rnew_r12(void);

// Retain and release in the runtime's callback form (a reference array of
// blocks uses them as element callbacks). Retain is null-safe and returns
// its argument; release is null-safe and at zero releases the input view,
// then the output view, and frees the record. Immortal records are left
// alone.
void* vd_rretain_r12(void* block);
void vd_rrelease_r12(void* block);

}  // extern "C"

// Releases a setup record (the release compiled code inlines in its
// caller). Null-safe; nothing for an immortal record.
static inline void releaseKernelSetup(KernelSetup* setup) {
  if (kernelRecordDrop(setup)) {
    kernelRecordFree(setup);
  }
}
