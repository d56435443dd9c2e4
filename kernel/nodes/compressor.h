// Module m2: the compressor node, a feed-forward per-sample compressor with
// a soft knee and a one-pole gain-reduction envelope.
//
// The envelope and its two coefficients are held in single precision; the
// settings and the output stay doubles.
#pragma once

#include "kernel/nodes/kernel_support.h"

// CompressorNode (no support functions: freeing it frees nothing else).
struct CompressorNode {
  int64_t rc;
  double attackCoef;      // envelope coefficient while the reduction rises, single precision
  double attackSeconds;   // attack time as last set
  double kneeDb;          // knee width, dB
  double makeupDb;        // makeup gain, dB
  double ratio;           // compression ratio
  double reductionDb;     // the envelope: smoothed gain reduction in dB, single precision
  double releaseCoef;     // envelope coefficient while the reduction falls, single precision
  double releaseSeconds;  // release time as last set
  double sampleRate;      // Hz
  double thresholdDb;     // threshold, dB
};
static_assert(sizeof(CompressorNode) == 11 * 8, "CompressorNode: count and 10 fields");
static_assert(offsetof(CompressorNode, attackCoef) == 8 && offsetof(CompressorNode, reductionDb) == 48 &&
                  offsetof(CompressorNode, thresholdDb) == 80,
              "CompressorNode field order");

extern "C" {

// Module initialiser (no constants): marks m0 loaded.
extern uint8_t vd_loaded_m2;
void vd_init_m2(void);
void vd_clear_m2(void);

// Returns a new node for sampleRate: threshold -24 dB, ratio 12, knee 30 dB,
// attack 3 ms, release 250 ms, no makeup, envelope 0.
CompressorNode* vd_f__x25_m2_initCompressorNode(double sampleRate);

// Set the attack or release time in seconds and recompute its coefficient.
// Borrow node.
void vd_f__x25_m2_setCompressorAttack(CompressorNode* node, double seconds);
void vd_f__x25_m2_setCompressorRelease(CompressorNode* node, double seconds);

// One sample through the compressor. Borrows node.
double vd_f__x25_m2_compressorNodeTick(CompressorNode* node, double x);

}  // extern "C"

// Releases a compressor node (the release compiled code inlines in its
// caller). Null-safe; nothing for an immortal record.
static inline void releaseCompressorNode(CompressorNode* node) {
  if (kernelRecordDrop(node)) {
    kernelRecordFree(node);
  }
}
