// Module m5: the fractional delay line under the vibrato: a single-precision
// view of 50 ms plus two samples and the position written next.
#pragma once

#include "kernel/nodes/kernel_support.h"

// FractionalDelayNode (owned by one vibrato node; no support functions:
// freeing it releases its buffer view).
struct FractionalDelayNode {
  int64_t rc;
  vdr_bytes* buffer;  // the delay line, single precision
  double sampleRate;  // Hz
  double writeIndex;  // the element written next, 0 to length - 1
};
static_assert(sizeof(FractionalDelayNode) == 4 * 8, "FractionalDelayNode: count and 3 fields");
static_assert(offsetof(FractionalDelayNode, buffer) == 8 && offsetof(FractionalDelayNode, sampleRate) == 16 &&
                  offsetof(FractionalDelayNode, writeIndex) == 24,
              "FractionalDelayNode field order");

extern "C" {

// Capacity of a line in milliseconds (50).
extern double vd_g_m5_FRACTIONAL_DELAY_MAX_MILLISECONDS;

// Module initialiser: sets the capacity.
extern uint8_t vd_loaded_m5;
void vd_init_m5(void);
void vd_clear_m5(void);

// Every element 0, then the write position 0. Borrows node.
void vd_f__x25_m5_resetFractionalDelayNode(FractionalDelayNode* node);

}  // extern "C"

// Releases a delay line (the release compiled code inlines in its caller):
// at zero its buffer view goes first. Null-safe; nothing for an immortal
// record.
static inline void releaseFractionalDelayNode(FractionalDelayNode* node) {
  if (kernelRecordDrop(node)) {
    vdr_bytes_release(node->buffer);
    kernelRecordFree(node);
  }
}
