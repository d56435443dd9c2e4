// Module m4: the tremolo node, a sine amplitude modulator. Its phase and
// its output are held in single precision.
#pragma once

#include "kernel/nodes/kernel_support.h"

// TremoloNode (no support functions: freeing it frees nothing else).
struct TremoloNode {
  int64_t rc;
  double depth;       // modulation depth in [0, 1]
  double phase;       // oscillator phase in cycles, [0, 1), single precision
  double rate;        // Hz, in [0.1, 20]
  double sampleRate;  // Hz
};
static_assert(sizeof(TremoloNode) == 5 * 8, "TremoloNode: count and 4 fields");
static_assert(offsetof(TremoloNode, depth) == 8 && offsetof(TremoloNode, phase) == 16 &&
                  offsetof(TremoloNode, rate) == 24 && offsetof(TremoloNode, sampleRate) == 32,
              "TremoloNode field order");

extern "C" {

// Module initialiser (no constants).
extern uint8_t vd_loaded_m4;
void vd_init_m4(void);
void vd_clear_m4(void);

// Setters; each clamps its value. Borrow node.
void vd_f__x25_m4_setTremoloRate(TremoloNode* node, double hz);
void vd_f__x25_m4_setTremoloDepth(TremoloNode* node, double depth);

// One sample through the tremolo. Borrows node.
double vd_f__x25_m4_tremoloNodeTick(TremoloNode* node, double x);

}  // extern "C"

// A new tremolo node for sampleRate (the allocation compiled code inlines
// in its caller): depth 0.5, phase 0, rate 5 Hz. Returns a new reference.
static inline TremoloNode* newTremoloNode(double sampleRate) {
  TremoloNode* node = kernelRecordNew<TremoloNode>();
  node->depth = 0.5;
  node->phase = 0;
  node->rate = 5;
  node->sampleRate = sampleRate;
  return node;
}

// Releases a tremolo node (the release compiled code inlines in its
// caller). Null-safe; nothing for an immortal record.
static inline void releaseTremoloNode(TremoloNode* node) {
  if (kernelRecordDrop(node)) {
    kernelRecordFree(node);
  }
}
