// Module m7: the reverb node: four parallel damped feedback combs and two
// allpasses in series, mixed with the dry signal. The line lengths are
// tunings at 44100 Hz scaled to the node's tuning rate.
//
// The lines are single-precision views; each comb's filter store is held
// in single precision, and so are feedback and damping as the macro
// mapping writes them. The output stays a double.
#pragma once

#include "kernel/nodes/kernel_support.h"

// ReverbNode, record type r7.
struct ReverbNode {
  int64_t rc;
  vdr_bytes* allpassABuffer;  // allpass A line, single precision
  double allpassAIndex;       // position of allpass A
  vdr_bytes* allpassBBuffer;
  double allpassBIndex;
  vdr_bytes* comb1Buffer;
  double comb1Store;          // comb 1's damping filter state, single precision
  double comb1Index;
  vdr_bytes* comb2Buffer;
  double comb2Store;
  double comb2Index;
  vdr_bytes* comb3Buffer;
  double comb3Store;
  double comb3Index;
  vdr_bytes* comb4Buffer;
  double comb4Store;
  double comb4Index;
  double damping;             // share of the previous filter state kept, [0, 1]
  double feedback;            // comb feedback
  double mix;                 // wet share of the output, [0, 1]
  double sampleRate;          // the tuning rate (stored only)
};
static_assert(sizeof(ReverbNode) == 21 * 8, "ReverbNode: count and 20 fields");
static_assert(offsetof(ReverbNode, allpassABuffer) == 8 && offsetof(ReverbNode, comb1Buffer) == 40 &&
                  offsetof(ReverbNode, comb4Index) == 128 && offsetof(ReverbNode, damping) == 136 &&
                  offsetof(ReverbNode, sampleRate) == 160,
              "ReverbNode field order");

extern "C" {

// Scaling of the input fed to the combs (0.2), of the sum of the comb
// outputs (0.25), and the feedback of both allpasses (0.5).
extern double vd_g_m7_REVERB_INPUT_GAIN;
extern double vd_g_m7_REVERB_COMB_OUTPUT_GAIN;
extern double vd_g_m7_REVERB_ALLPASS_FEEDBACK;

// Module initialiser: sets the three gains.
extern uint8_t vd_loaded_m7;
void vd_init_m7(void);
void vd_clear_m7(void);

// Returns a new node with its six lines for tuningRate (damping 0.05,
// feedback 0.72, mix 0.35), or null with an exception pending when a view
// was not made.
ReverbNode* vd_f__x25_m7_initReverbNode(double tuningRate);

// Zeroes every line, every position and every comb store. Borrows node.
void vd_f__x25_m7_resetReverbNode(ReverbNode* node);

// One allpass step on buffer at index; the position does not move.
// Borrows buffer.
double vd_f__x25_m7_allpassTick(vdr_bytes* buffer, double index, double v);

// One sample through the reverb. Borrows node.
double vd_f__x25_m7_reverbNodeTick(ReverbNode* node, double x);

// Null-safe; nothing for an immortal record; at zero releases the six
// views in field order and frees the record.
void vd_rrelease_r7(ReverbNode* node);

}  // extern "C"
