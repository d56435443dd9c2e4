// Module m3: the oversampled waveshaper node. Each input sample becomes
// four linearly interpolated sub-samples, each is driven into a rational
// soft-clipping curve and written to a 32-entry history ring, and a fixed
// 31-tap low-pass FIR over the ring gives one output per input sample.
//
// The history and the FIR taps are single-precision views, the output gain
// a single-precision value; drive, mix and the output stay doubles.
#pragma once

#include "kernel/nodes/kernel_support.h"

// OversampledWaveshaperNode (no support functions: freeing it releases its
// history view).
struct OversampledWaveshaperNode {
  int64_t rc;
  double drive;          // in [0, 1]
  vdr_bytes* history;    // 32 shaped sub-samples, a ring, single precision
  double historyIndex;   // the ring position written next, 0 to 31
  double initialised;    // 0 until the first tick after construction or reset, then 1
  double mix;            // share of the shaped signal in the output
  double outputGain;     // linear gain of the shaped signal, single precision
  double previousInput;  // the input of the previous tick
  double sampleRate;     // Hz (stored only)
};
static_assert(sizeof(OversampledWaveshaperNode) == 9 * 8, "OversampledWaveshaperNode: count and 8 fields");
static_assert(offsetof(OversampledWaveshaperNode, history) == 16 &&
                  offsetof(OversampledWaveshaperNode, outputGain) == 48 &&
                  offsetof(OversampledWaveshaperNode, sampleRate) == 64,
              "OversampledWaveshaperNode field order");

extern "C" {

// Sub-samples per input sample (4).
extern double vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR;
// The 31 taps of the low-pass FIR, a single-precision view.
extern vdr_bytes* vd_g_m3_WAVESHAPER_FIR;

// Module initialiser: marks m0 loaded, then sets the oversample factor and
// builds the FIR view. vd_clear_m3 zeroes the globals and the flag without
// releasing the view (the library initialisation releases it first).
extern uint8_t vd_loaded_m3;
void vd_init_m3(void);
void vd_clear_m3(void);

// Returns a new node (drive 0.5, mix 1, output gain 1, zero history), or
// null with an exception pending when the history view was not made.
OversampledWaveshaperNode* vd_f__x25_m3_initOversampledWaveshaperNode(double sampleRate);

// Setters. Borrow node.
void vd_f__x25_m3_setOversampledWaveshaperDrive(OversampledWaveshaperNode* node, double drive);
void vd_f__x25_m3_setOversampledWaveshaperMix(OversampledWaveshaperNode* node, double mix);
void vd_f__x25_m3_setOversampledWaveshaperOutputGain(OversampledWaveshaperNode* node, double gainDb);

// Clears the running state: previous input, initialised flag, history,
// ring position. Borrows node.
void vd_f__x25_m3_resetOversampledWaveshaperNode(OversampledWaveshaperNode* node);

// One sample through the waveshaper. Borrows node.
double vd_f__x25_m3_oversampledWaveshaperNodeTick(OversampledWaveshaperNode* node, double x);

}  // extern "C"

// Releases a waveshaper node (the release compiled code inlines in its
// caller): at zero its history view goes first. Null-safe; nothing for an
// immortal record.
static inline void releaseOversampledWaveshaperNode(OversampledWaveshaperNode* node) {
  if (kernelRecordDrop(node)) {
    vdr_bytes_release(node->history);
    kernelRecordFree(node);
  }
}
