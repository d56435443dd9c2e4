#include "kernel/nodes/tremolo.h"

extern "C" {

uint8_t vd_loaded_m4 = 0;

void vd_init_m4(void) {
  if (vd_loaded_m4 != 0) {
    return;
  }
  vd_loaded_m4 = 1;
}

void vd_clear_m4(void) { vd_loaded_m4 = 0; }

void vd_f__x25_m4_setTremoloRate(TremoloNode* node, double hz) { node->rate = clampNumber(hz, 0.1, 20); }

void vd_f__x25_m4_setTremoloDepth(TremoloNode* node, double depth) { node->depth = clampNumber(depth, 0, 1); }

// The gain follows a sine of the phase before this tick, swinging between
// 1 - depth and 1. The phase then advances by rate / sampleRate, is
// rounded to single precision and wraps below 1 with one subtraction. The
// output, gain times x, is rounded to single precision.
double vd_f__x25_m4_tremoloNodeTick(TremoloNode* node, double x) {
  double g = vdr_math_sin(node->phase * 6.283185307179586);
  node->phase = roundToSingle(node->phase + node->rate / node->sampleRate);
  if (node->phase >= 1) {
    node->phase = node->phase - 1;
  }
  return roundToSingle(((1 - node->depth * 0.5) + g * (node->depth * 0.5)) * x);
}

}  // extern "C"
