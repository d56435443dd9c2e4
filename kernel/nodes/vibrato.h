// Module m6: the vibrato node, a sine-modulated read of a fractional delay
// line that it owns. The output is the delayed signal alone; the phase and
// the output are held in single precision.
#pragma once

#include "kernel/nodes/fractional_delay.h"
#include "kernel/nodes/kernel_support.h"

// VibratoNode, record type r6.
struct VibratoNode {
  int64_t rc;
  double baseDelay;            // samples: the centre delay
  FractionalDelayNode* delay;  // the owned delay line
  double depth;                // modulation depth as a fraction of baseDelay, [0, 1]
  double phase;                // [0, 1), single precision
  double rate;                 // Hz
  double sampleRate;           // Hz
};
static_assert(sizeof(VibratoNode) == 7 * 8, "VibratoNode: count and 6 fields");
static_assert(offsetof(VibratoNode, baseDelay) == 8 && offsetof(VibratoNode, delay) == 16 &&
                  offsetof(VibratoNode, phase) == 32 && offsetof(VibratoNode, sampleRate) == 48,
              "VibratoNode field order");

extern "C" {

// Module initialiser (no constants of its own): sets its flag, then runs
// m5's.
extern uint8_t vd_loaded_m6;
void vd_init_m6(void);
void vd_clear_m6(void);

// Returns a new vibrato node with its own delay line for sampleRate: rate
// 5 Hz, depth 0.5, phase 0, baseDelay 6 ms; null with an exception pending
// when the line's view was not made.
VibratoNode* vd_f__x25_m6_initVibratoNode(double sampleRate);

// One sample through the vibrato. Borrows node.
double vd_f__x25_m6_vibratoNodeTick(VibratoNode* node, double x);

// Null-safe; nothing for an immortal record; at zero releases the delay
// line (which releases its view) and frees the record.
void vd_rrelease_r6(VibratoNode* node);

}  // extern "C"
