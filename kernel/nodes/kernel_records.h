// The records through which the kernel library interface drives the product
// module: KernelSetup, the argument of prepare; KernelBlock, the argument of
// process, one per instance slot; and KernelProcessor, the product module's
// exported object of five closures.
#pragma once

#include "kernel/nodes/kernel_support.h"
#include "runtime/core/box.h"
#include "runtime/core/cyc.h"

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

// KernelProcessor, record type r13: the product module's exported object,
// five closures. It is collector-tracked: its block carries a collector
// header, and its trace and free functions let the collector see through
// it.
struct KernelProcessor {
  int64_t rc;
  vdr_closure* createState;
  vdr_closure* prepare;
  vdr_closure* process;
  vdr_closure* reset;
  vdr_closure* setParameter;
};
static_assert(sizeof(KernelProcessor) == 6 * 8, "KernelProcessor: count and 5 fields");
static_assert(offsetof(KernelProcessor, createState) == 8 && offsetof(KernelProcessor, process) == 24 &&
                  offsetof(KernelProcessor, setParameter) == 40,
              "KernelProcessor field order");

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

// Releases a processor record (null-safe; nothing for an immortal one). A
// count that stays above zero makes the record a possible cycle root for
// the collector; at zero the collector forgets it, its five closures are
// released in field order and its block is freed.
void vd_rrelease_r13(KernelProcessor* processor);

// Collector callbacks of the processor record: the trace visits the five
// closure fields in order; the free function frees the block alone,
// because the collector has already seen every child through the trace.
void vd_rtrace_r13(void* processor, vdr_visit_fn visitor, void* context);
void vd_rgcfree_r13(void* processor);

}  // extern "C"

// A new processor record (the allocation compiled code inlines in its
// caller): a collector-tracked block with the processor's trace and free
// functions, count 1, every closure field null; the caller stores the
// closures. Returns a new reference; never null (a failed allocation
// traps).
static inline KernelProcessor* newKernelProcessor() {
  KernelProcessor* processor =
      static_cast<KernelProcessor*>(vdr_cyc_alloc(sizeof(KernelProcessor), vd_rtrace_r13, vd_rgcfree_r13));
  processor->rc = 1;
  vdr_obj_alloc_note(processor);
  return processor;
}

// Releases a setup record (the release compiled code inlines in its
// caller). Null-safe; nothing for an immortal record.
static inline void releaseKernelSetup(KernelSetup* setup) {
  if (kernelRecordDrop(setup)) {
    kernelRecordFree(setup);
  }
}
