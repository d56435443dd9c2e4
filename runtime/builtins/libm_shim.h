// The one seam between Math and the C math library.
//
// Every elementary function that Math stands on goes through here, so the
// library behind them can be swapped in this file alone. Today it is the
// system libm; results may differ from other fdlibm-derived libraries in the
// last bit of a few functions. The ECMAScript special cases are handled in
// math.cpp and do not depend on what this file calls.
//
// glibc's double cbrt and log10 can land two units in the last place away
// from the fdlibm results that script engines give; their extended-precision
// forms, rounded once to double, stay within one.
#pragma once

#include <math.h>

static inline double libm_sin(double x) { return sin(x); }
static inline double libm_cos(double x) { return cos(x); }
static inline double libm_tan(double x) { return tan(x); }
static inline double libm_asin(double x) { return asin(x); }
static inline double libm_acos(double x) { return acos(x); }
static inline double libm_atan(double x) { return atan(x); }
static inline double libm_atan2(double y, double x) { return atan2(y, x); }
static inline double libm_sinh(double x) { return sinh(x); }
static inline double libm_cosh(double x) { return cosh(x); }
static inline double libm_tanh(double x) { return tanh(x); }
static inline double libm_cbrt(double x) { return (double)cbrtl(x); }
static inline double libm_exp(double x) { return exp(x); }
static inline double libm_expm1(double x) { return expm1(x); }
static inline double libm_log(double x) { return log(x); }
static inline double libm_log1p(double x) { return log1p(x); }
static inline double libm_log2(double x) { return log2(x); }
static inline double libm_log10(double x) { return (double)log10l(x); }
static inline double libm_pow(double x, double y) { return pow(x, y); }
