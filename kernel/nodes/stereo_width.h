// Module m9: the stereo width node. It has no tick: it holds the gains with
// which the product mixes the two channel outputs,
//   out0 = in0 directGain + in1 crossGain, out1 = in0 crossGain + in1 directGain.
#pragma once

#include "kernel/nodes/kernel_support.h"

// StereoWidthNode (no support functions: freeing it frees nothing else).
struct StereoWidthNode {
  int64_t rc;
  double crossGain;   // gain of the other channel into each output
  double directGain;  // gain of a channel into its own output
  double sampleRate;  // Hz (stored only)
  double width;       // [0, 1.5]
};
static_assert(sizeof(StereoWidthNode) == 5 * 8, "StereoWidthNode: count and 4 fields");
static_assert(offsetof(StereoWidthNode, crossGain) == 8 && offsetof(StereoWidthNode, directGain) == 16 &&
                  offsetof(StereoWidthNode, sampleRate) == 24 && offsetof(StereoWidthNode, width) == 32,
              "StereoWidthNode field order");

extern "C" {

// Module initialiser (no constants).
extern uint8_t vd_loaded_m9;
void vd_init_m9(void);
void vd_clear_m9(void);

// Returns a new width node: width 1, directGain 1, crossGain 0.
StereoWidthNode* vd_f__x25_m9_initStereoWidthNode(double sampleRate);

}  // extern "C"

// Releases a width node (the release compiled code inlines in its caller).
// Null-safe; nothing for an immortal record.
static inline void releaseStereoWidthNode(StereoWidthNode* node) {
  if (kernelRecordDrop(node)) {
    kernelRecordFree(node);
  }
}
