// Module m1: the biquad node, a second-order filter in transposed direct
// form II, and its filter design (compiled into the product module's
// namespace as configureBiquad).
//
// Coefficients and state words are held in single precision; the settings
// (type, frequency, q, gain) stay doubles.
#pragma once

#include "kernel/nodes/kernel_support.h"

// BiquadNode, record type r0.
struct BiquadNode {
  int64_t rc;
  double a1;          // feedback coefficient of y[n-1], normalised, single precision
  double a2;          // feedback coefficient of y[n-2], normalised, single precision
  double b0;          // feed-forward coefficient of x[n], normalised, single precision
  double b1;          // of x[n-1], normalised, single precision
  double b2;          // of x[n-2], normalised, single precision
  double frequency;   // Hz, the design frequency after clamping
  double gainDb;      // dB, the design gain after clamping
  double q;           // the design q after clamping
  double sampleRate;  // Hz
  double type;        // type code after rounding and clamping
  double z1;          // first state word, single precision
  double z2;          // second state word, single precision
};
static_assert(sizeof(BiquadNode) == 13 * 8, "BiquadNode: count and 12 fields");
static_assert(offsetof(BiquadNode, a1) == 8 && offsetof(BiquadNode, b0) == 24 &&
                  offsetof(BiquadNode, frequency) == 48 && offsetof(BiquadNode, type) == 80 &&
                  offsetof(BiquadNode, z2) == 96,
              "BiquadNode field order");

extern "C" {

// Filter type codes; 0 is the low-pass and has no constant.
extern double vd_g_m1_BIQUAD_HIGHPASS;
extern double vd_g_m1_BIQUAD_BANDPASS;
extern double vd_g_m1_BIQUAD_NOTCH;
extern double vd_g_m1_BIQUAD_PEAKING;
extern double vd_g_m1_BIQUAD_LOWSHELF;
extern double vd_g_m1_BIQUAD_HIGHSHELF;

// Module initialiser: once per loaded flag; marks m0 loaded, then sets the
// type codes. vd_clear_m1 zeroes the globals and the flag.
extern uint8_t vd_loaded_m1;
void vd_init_m1(void);
void vd_clear_m1(void);

// One sample through the filter. Borrows node.
double vd_f__x25_m1_biquadNodeTick(BiquadNode* node, double x);

// Clears the two state words; nothing else changes. Borrows node.
void vd_f__x25_m1_resetBiquadNode(BiquadNode* node);

// Designs the filter: stores the clamped settings and the five normalised
// coefficients; the state words stay. Borrows node.
void vd_f__x25_m10_configureBiquad(BiquadNode* node, double type, double frequency, double q,
                                   double gainDb);

// Null-safe; nothing for an immortal record; frees the record at zero.
void vd_rrelease_r0(BiquadNode* node);

}  // extern "C"

// A new biquad node for sampleRate (the allocation compiled code inlines
// in its caller): frequency 1000, q 0.7071, b0 1, every other field 0, so
// it passes its input through until it is configured. Returns a new
// reference.
static inline BiquadNode* newBiquadNode(double sampleRate) {
  BiquadNode* node = kernelRecordNew<BiquadNode>();
  node->sampleRate = sampleRate;
  node->frequency = 1000;
  node->q = 0.7071;
  node->b0 = 1;
  return node;
}
