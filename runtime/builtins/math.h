// Math: the script language's Math functions over doubles.
//
// The elementary functions come from the C math library through
// libm_shim.h; this area adds the cases in which ECMAScript differs from it,
// the functions ECMAScript has on top (asinh, acosh, atanh, imul), min, max,
// round and random. Math.max and Math.min over a number array live with the
// arrays (runtime/core/arr.h).
//
// Every function takes and returns doubles and owns nothing. None keeps
// state; random only reads the system's random source.
#pragma once

extern "C" {

// The library function of the same name, unchanged.
double vdr_math_sin(double x);
double vdr_math_cos(double x);
double vdr_math_tan(double x);
double vdr_math_asin(double x);
double vdr_math_acos(double x);
double vdr_math_atan(double x);
double vdr_math_atan2(double y, double x);
double vdr_math_sinh(double x);
double vdr_math_cosh(double x);
double vdr_math_tanh(double x);
double vdr_math_cbrt(double x);
double vdr_math_exp(double x); // exp(1) is exactly 2.718281828459045
double vdr_math_expm1(double x);
double vdr_math_log(double x);
double vdr_math_log1p(double x);
double vdr_math_log2(double x);
double vdr_math_log10(double x);

// Math.min and Math.max of two numbers: NaN wins, -0 is below +0.
double vdr_math_min(double a, double b);
double vdr_math_max(double a, double b);

// Math.round: ties go towards +Infinity; a negative input that rounds to
// zero gives -0.
double vdr_math_round(double x);

// Math.pow: y = ±0 gives 1 (also for NaN x); pow(±1, ±Infinity) is NaN.
double vdr_math_pow(double x, double y);

double vdr_math_asinh(double x);
double vdr_math_acosh(double x);
double vdr_math_atanh(double x);

// Math.imul: the signed 32-bit product of ToUint32(a) and ToUint32(b), as a
// double.
double vdr_math_imul(double a, double b);

// Math.random: 53 random bits from the system's cryptographic source, in
// [0, 1).
double vdr_math_random(void);

}  // extern "C"
