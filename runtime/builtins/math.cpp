// Math over doubles: the ECMAScript rules on top of the C math library.
#include "runtime/builtins/math.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "runtime/builtins/libm_shim.h"
#include "runtime/builtins/num.h"

namespace {

const double LN2 = 0.6931471805599453;

}  // namespace

extern "C" {

double vdr_math_sin(double x) { return libm_sin(x); }
double vdr_math_cos(double x) { return libm_cos(x); }
double vdr_math_tan(double x) { return libm_tan(x); }
double vdr_math_asin(double x) { return libm_asin(x); }
double vdr_math_acos(double x) { return libm_acos(x); }
double vdr_math_atan(double x) { return libm_atan(x); }
double vdr_math_atan2(double y, double x) { return libm_atan2(y, x); }
double vdr_math_sinh(double x) { return libm_sinh(x); }
double vdr_math_cosh(double x) { return libm_cosh(x); }
double vdr_math_tanh(double x) { return libm_tanh(x); }
double vdr_math_cbrt(double x) { return libm_cbrt(x); }
double vdr_math_exp(double x) { return libm_exp(x); }
double vdr_math_expm1(double x) { return libm_expm1(x); }
double vdr_math_log(double x) { return libm_log(x); }
double vdr_math_log1p(double x) { return libm_log1p(x); }
double vdr_math_log2(double x) { return libm_log2(x); }
double vdr_math_log10(double x) { return libm_log10(x); }

double vdr_math_min(double a, double b) {
  if (isnan(a) || isnan(b)) return NAN;
  if (a == 0 && b == 0) return (signbit(a) || signbit(b)) ? -0.0 : 0.0;
  return a < b ? a : b;
}

double vdr_math_max(double a, double b) {
  if (isnan(a) || isnan(b)) return NAN;
  if (a == 0 && b == 0) return (!signbit(a) || !signbit(b)) ? 0.0 : -0.0;
  return a > b ? a : b;
}

double vdr_math_round(double x) {
  if (isnan(x) || isinf(x) || x == 0) return x;
  // x - floor(x) is exact, so the tie test sees the true fraction; adding
  // 0.5 first would round 0.49999999999999994 up.
  double f = floor(x);
  double r = (x - f < 0.5) ? f : f + 1;
  if (r == 0 && x < 0) return -0.0;
  return r;
}

double vdr_math_pow(double x, double y) {
  if (y == 0) return 1.0;
  if (isnan(x) || isnan(y)) return NAN;
  if (isinf(y) && (x == 1.0 || x == -1.0)) return NAN;
  return libm_pow(x, y);
}

double vdr_math_asinh(double x) {
  if (x == 0 || isinf(x) || isnan(x)) return x;
  double a = fabs(x);
  double m;
  if (a > 1e154) {
    m = libm_log(a) + LN2;
  } else {
    double a2 = a * a;
    m = libm_log1p(a + a2 / (sqrt(a2 + 1) + 1));
  }
  return signbit(x) ? -m : m;
}

double vdr_math_acosh(double x) {
  if (isnan(x) || x < 1) return NAN;
  if (isinf(x)) return x;
  // No sqrt(2t) shortcut near 1: it is off by about t/12 relative, which for
  // t up to 1e-8 is millions of units in the last place. The log1p form is
  // exact there too and gives +0 for 1.
  double t = x - 1;
  if (x > 1e154) return libm_log(x) + LN2;
  return libm_log1p(t + sqrt(t * (x + 1)));
}

double vdr_math_atanh(double x) {
  if (x == 0 || isnan(x)) return x;
  if (x == 1) return INFINITY;
  if (x == -1) return -INFINITY;
  double a = fabs(x);
  if (a > 1) return NAN;
  double m = 0.5 * libm_log1p(2 * a / (1 - a));
  return signbit(x) ? -m : m;
}

double vdr_math_imul(double a, double b) {
  uint32_t p = vdr_to_uint32(a) * vdr_to_uint32(b);
  return (double)(int32_t)p;
}

double vdr_math_random(void) {
  uint64_t bits;
  arc4random_buf(&bits, sizeof bits);
  return (double)(bits >> 11) * 0x1p-53;
}

}  // extern "C"
