#include "kernel/nodes/biquad.h"

extern "C" {

double vd_g_m1_BIQUAD_HIGHPASS = 0;
double vd_g_m1_BIQUAD_BANDPASS = 0;
double vd_g_m1_BIQUAD_NOTCH = 0;
double vd_g_m1_BIQUAD_PEAKING = 0;
double vd_g_m1_BIQUAD_LOWSHELF = 0;
double vd_g_m1_BIQUAD_HIGHSHELF = 0;
uint8_t vd_loaded_m1 = 0;

void vd_init_m1(void) {
  if (vd_loaded_m1 != 0) {
    return;
  }
  vd_loaded_m1 = 1;
  vd_init_m0();
  vd_g_m1_BIQUAD_HIGHPASS = 1;
  vd_g_m1_BIQUAD_BANDPASS = 2;
  vd_g_m1_BIQUAD_NOTCH = 3;
  vd_g_m1_BIQUAD_PEAKING = 4;
  vd_g_m1_BIQUAD_LOWSHELF = 5;
  vd_g_m1_BIQUAD_HIGHSHELF = 6;
}

void vd_clear_m1(void) {
  vd_g_m1_BIQUAD_HIGHPASS = 0;
  vd_g_m1_BIQUAD_BANDPASS = 0;
  vd_g_m1_BIQUAD_NOTCH = 0;
  vd_g_m1_BIQUAD_PEAKING = 0;
  vd_g_m1_BIQUAD_LOWSHELF = 0;
  vd_g_m1_BIQUAD_HIGHSHELF = 0;
  vd_loaded_m1 = 0;
}

// Transposed direct form II. The output is b0 x plus the first state word;
// the state words then take the feed-forward terms of x minus the feedback
// terms of the new output, z1 also picking up the old z2. The output and
// both state words are rounded to single precision as they are stored.
double vd_f__x25_m1_biquadNodeTick(BiquadNode* node, double x) {
  double y = roundToSingle(node->b0 * x + node->z1);
  node->z1 = roundToSingle((node->b1 * x - node->a1 * y) + node->z2);
  node->z2 = roundToSingle(node->b2 * x - node->a2 * y);
  return y;
}

void vd_f__x25_m1_resetBiquadNode(BiquadNode* node) {
  node->z1 = 0;
  node->z2 = 0;
}

// The cookbook designs. The settings are clamped and stored first; the
// cosine and sine of w0 are rounded to single precision and every later
// step uses them. Evaluation order of each coefficient, with c and sn the
// rounded cosine and sine, alpha = sn / (q + q), A = 10^(gainDb / 40),
// sqrtA = A^0.5, term = alpha * (sqrtA + sqrtA), Ap1 = A + 1, Am1 = A + -1,
// operations left to right as parenthesised:
//   low-pass    b0 = (1 - c) / 2        b1 = 1 - c          b2 = b0
//               a0 = 1 + alpha          a1 = -2 * c         a2 = 1 - alpha
//   high-pass   b0 = (1 + c) / 2        b1 = -(1 + c)       b2 = b0
//               a0, a1, a2 as low-pass
//   band-pass   b0 = alpha              b1 = 0              b2 = -alpha
//               a0, a1, a2 as low-pass
//   notch       b0 = 1                  b1 = -2 * c         b2 = b0
//               a0 = 1 + alpha          a1 = b1             a2 = 1 - alpha
//   peaking     b0 = 1 + alpha * A      b1 = -2 * c         b2 = 1 - alpha * A
//               a0 = 1 + alpha / A      a1 = b1             a2 = 1 - alpha / A
//   low shelf   b0 = A * ((Ap1 - Am1 * c) + term)
//               b1 = (2 * A) * (Am1 - Ap1 * c)
//               b2 = A * ((Ap1 - Am1 * c) - term)
//               a0 = (Ap1 + Am1 * c) + term
//               a1 = -2 * (Am1 + Ap1 * c)
//               a2 = (Ap1 + Am1 * c) - term
//   high shelf  b0 = A * ((Ap1 + Am1 * c) + term)
//               b1 = (-2 * A) * (Am1 + Ap1 * c)
//               b2 = A * ((Ap1 + Am1 * c) - term)
//               a0 = (Ap1 - Am1 * c) + term
//               a1 = 2 * (Am1 - Ap1 * c)
//               a2 = (Ap1 - Am1 * c) - term
// Each of b0, b1, b2, a1, a2 is then divided by a0 and rounded to single
// precision; a0 is not stored.
void vd_f__x25_m10_configureBiquad(BiquadNode* node, double type, double frequency, double q,
                                   double gainDb) {
  node->type = clampNumber(vdr_math_round(type), 0, 6);
  if (frequency < 10) {
    node->frequency = 10;
  } else {
    node->frequency = vdr_math_min(frequency, 0.45 * node->sampleRate);
  }
  node->q = clampNumber(q, 0.0001, 40);
  node->gainDb = clampNumber(gainDb, -24, 24);

  double w0 = node->frequency * 6.283185307179586 / node->sampleRate;
  double c = roundToSingle(vdr_math_cos(w0));
  double sn = roundToSingle(vdr_math_sin(w0));
  double alpha = sn / (node->q + node->q);

  double kind = node->type;
  double b0;
  double b1;
  double b2;
  double a0;
  double a1;
  double a2;
  if (kind == 0) {
    b0 = (1 - c) / 2;
    b1 = 1 - c;
    b2 = b0;
    a0 = 1 + alpha;
    a1 = -2 * c;
    a2 = 1 - alpha;
  } else if (kind == vd_g_m1_BIQUAD_HIGHPASS) {
    b0 = (1 + c) / 2;
    b1 = -(1 + c);
    b2 = b0;
    a0 = 1 + alpha;
    a1 = -2 * c;
    a2 = 1 - alpha;
  } else if (kind == vd_g_m1_BIQUAD_BANDPASS) {
    b0 = alpha;
    b1 = 0;
    b2 = -alpha;
    a0 = 1 + alpha;
    a1 = -2 * c;
    a2 = 1 - alpha;
  } else if (kind == vd_g_m1_BIQUAD_NOTCH) {
    b0 = 1;
    b1 = -2 * c;
    b2 = b0;
    a0 = 1 + alpha;
    a1 = b1;
    a2 = 1 - alpha;
  } else if (kind == vd_g_m1_BIQUAD_PEAKING) {
    double gain = vdr_math_pow(10, node->gainDb / 40);
    b0 = 1 + alpha * gain;
    b1 = -2 * c;
    b2 = 1 - alpha * gain;
    a0 = 1 + alpha / gain;
    a1 = b1;
    a2 = 1 - alpha / gain;
  } else {
    double gain = vdr_math_pow(10, node->gainDb / 40);
    double sqrtGain = vdr_math_pow(gain, 0.5);
    double term = alpha * (sqrtGain + sqrtGain);
    double gainPlusOne = gain + 1;
    double gainMinusOne = gain + -1;
    if (kind == vd_g_m1_BIQUAD_LOWSHELF) {
      b0 = gain * ((gainPlusOne - gainMinusOne * c) + term);
      b1 = (2 * gain) * (gainMinusOne - gainPlusOne * c);
      b2 = gain * ((gainPlusOne - gainMinusOne * c) - term);
      a0 = (gainPlusOne + gainMinusOne * c) + term;
      a1 = -2 * (gainMinusOne + gainPlusOne * c);
      a2 = (gainPlusOne + gainMinusOne * c) - term;
    } else {
      b0 = gain * ((gainPlusOne + gainMinusOne * c) + term);
      b1 = (-2 * gain) * (gainMinusOne + gainPlusOne * c);
      b2 = gain * ((gainPlusOne + gainMinusOne * c) - term);
      a0 = (gainPlusOne - gainMinusOne * c) + term;
      a1 = 2 * (gainMinusOne - gainPlusOne * c);
      a2 = (gainPlusOne - gainMinusOne * c) - term;
    }
  }
  node->b0 = roundToSingle(b0 / a0);
  node->b1 = roundToSingle(b1 / a0);
  node->b2 = roundToSingle(b2 / a0);
  node->a1 = roundToSingle(a1 / a0);
  node->a2 = roundToSingle(a2 / a0);
}

void vd_rrelease_r0(BiquadNode* node) {
  if (kernelRecordDrop(node)) {
    kernelRecordFree(node);
  }
}

}  // extern "C"
