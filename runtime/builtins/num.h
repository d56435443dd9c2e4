// Number text and parsing: ECMAScript Number-to-string (the one formatter of
// numbers in every runtime message), toFixed, toExponential, the en-US
// format, parseInt, parseFloat, string-to-number, the integer conversions
// behind the bit operators and the Number predicates. None of them depends
// on the process locale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/str.h"

extern "C" {

// Room every caller of vdr_f64_to_str provides (the text is at most 25
// characters and a terminating zero).
#define VDR_F64_STR_MAX 32

// ECMAScript ToUint32.
uint32_t vdr_to_uint32(double x);
// The shortest digits of a finite positive x that read back exactly, written
// zero-terminated into buf (at least 18 bytes); returns their count k and
// sets *point to n, so that x = 0.d1...dk * 10^n.
int vdr_f64_digits(char* buf, int* point, double x);
// ECMAScript Number::toString(10) of x into buf (VDR_F64_STR_MAX bytes);
// returns the text's length.
int vdr_f64_to_str(char* buf, double x);
// Returns a new reference: the same text.
vdr_str* vdr_f64_to_vdrstr(double x);

// Borrows s. ECMAScript parseInt.
double vdr_parse_int(const vdr_str* s, double radix);
// The value of a run of count valid digit characters of the radix.
double vdr_digits_to_double(const char* digits, uint64_t count, uint32_t radix);
// Borrows s. ECMAScript parseFloat.
double vdr_parse_float(const vdr_str* s);
// Borrows s. ECMAScript ToNumber of a string.
double vdr_string_to_number(const vdr_str* s);

// Returns a new reference: x.toFixed(digits), or null with a RangeError
// pending when digits is outside 0 to 100. May throw: test the pending
// exception.
vdr_str* vdr_num_to_fixed(double x, double digits);
// Returns a new reference: x.toFixed().
vdr_str* vdr_num_to_fixed0(double x);
// Returns a new reference: x.toExponential().
vdr_str* vdr_num_to_exponential(double x);
// Returns a new reference: the en-US locale text of x.
vdr_str* vdr_intl_num_format_en_us(double x);

// Number predicates.
bool vdr_num_is_finite(double x);
bool vdr_num_is_nan(double x);
bool vdr_num_is_integer(double x);
bool vdr_num_is_safe_integer(double x);
bool vdr_num_same_value(double a, double b);

// Bit operators: every operand goes through ToUint32, shift counts use their
// low 5 bits.
double vdr_bit_and(double a, double b);
double vdr_bit_or(double a, double b);
double vdr_bit_xor(double a, double b);
double vdr_bit_shl(double a, double b);
double vdr_bit_shr(double a, double b);
double vdr_bit_ushr(double a, double b);
double vdr_bit_not(double a);

}  // extern "C"
