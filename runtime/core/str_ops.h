// String operations: the String.prototype methods of the compiled code and
// String.fromCharCode over arrays and byte views. Indexes and lengths count
// UTF-16 units (translated through the index cache); where ECMAScript would
// produce a lone surrogate, the result holds U+FFFD instead, so text stays
// well-formed UTF-8. Empty results are vdr_lit_empty and most one-character
// ASCII results vdr_ascii1 entries.
//
// Numeric arguments go through the integer conversion: NaN is 0, then
// truncation toward zero (infinities stay infinite). Out-of-range indexes
// give NaN or the empty string and unmatched searches -1 or false; only
// repeat with a negative or infinite count and lack of memory trap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/str.h"

extern "C" {

struct vdr_arr;
struct vdr_bytes;

// Characters at an index. Borrow s.
// The UTF-16 code unit at index (a surrogate for either half of a 4-byte
// character); NaN out of range.
double vdr_str_char_code_at(const vdr_str* s, double index);
// Return a new reference: the one-unit string at index (U+FFFD for either
// half of a 4-byte character); the whole character covering index (both
// halves give the 4-byte character). The empty string out of range.
vdr_str* vdr_str_char_at(const vdr_str* s, double index);
vdr_str* vdr_str_cp_at(const vdr_str* s, double index);

// Searches. Borrow s and search.
// UTF-16 index of the first match at or after position, -1 if none.
double vdr_str_index_of(const vdr_str* s, const vdr_str* search, double position);
// UTF-16 index of the last match, -1 if none.
double vdr_str_last_index_of(const vdr_str* s, const vdr_str* search);
bool vdr_str_includes(const vdr_str* s, const vdr_str* search);
bool vdr_str_starts_with(const vdr_str* s, const vdr_str* search);
bool vdr_str_ends_with(const vdr_str* s, const vdr_str* search);

// Substrings and building. Each borrows its strings and returns a new
// reference.
// ECMAScript slice: negative positions count from the end.
vdr_str* vdr_str_slice(const vdr_str* s, double start, double end);
// ECMAScript substring: positions clamped to [0, length], swapped when
// start > end.
vdr_str* vdr_str_substring(const vdr_str* s, double start, double end);
// Traps with "vandric: RangeError: Invalid count value\n" for a negative or
// infinite count.
vdr_str* vdr_str_repeat(const vdr_str* s, double count);
vdr_str* vdr_str_trim(const vdr_str* s);
vdr_str* vdr_str_trim_start(const vdr_str* s);
vdr_str* vdr_str_trim_end(const vdr_str* s);
// s itself (retained) when target is not above its length or filler is
// empty.
vdr_str* vdr_str_pad_start(const vdr_str* s, const vdr_str* filler, double target);
vdr_str* vdr_str_pad_end(const vdr_str* s, const vdr_str* filler, double target);
// Return a new reference: a string array of the pieces between matches of
// separator (one element per UTF-16 unit when separator is empty), at most
// ToUint32(limit) of them. split has no limit (4294967295).
vdr_arr* vdr_str_split_limit(const vdr_str* s, const vdr_str* separator, double limit);
vdr_arr* vdr_str_split(const vdr_str* s, const vdr_str* separator);

// Comparisons. Borrow a and b.
// Negative, 0 or positive by code point (byte) order.
int32_t vdr_str_cmp(const vdr_str* a, const vdr_str* b);
// -1, 0 or 1 by UTF-16 code unit order (ECMAScript's < on strings).
int32_t vdr_str_cmp_u16(const vdr_str* a, const vdr_str* b);
// Borrows s: always true, since every string is well-formed.
bool vdr_str_is_well_formed(const vdr_str* s);
// Borrows s; returns a new reference to s itself.
vdr_str* vdr_str_to_well_formed(vdr_str* s);

// String.fromCharCode. Each element becomes ToUint32 of its number, low 16
// bits; a lone surrogate becomes U+FFFD.
// Reads unit i of a source (borrowed).
typedef uint16_t (*vdr_fcc_unit_fn)(const void* source, uint64_t i);
uint16_t vdr_fcc_arr_unit(const void* array, uint64_t i);
uint16_t vdr_fcc_bytes_unit(const void* view, uint64_t i);
// Borrows source; returns a new reference: the string of count units read
// by unit.
vdr_str* vdr_str_from_units(const void* source, uint64_t count, vdr_fcc_unit_fn unit);
// Borrows array (numbers) / view; return a new reference.
vdr_str* vdr_str_from_char_code(const vdr_arr* array);
vdr_str* vdr_str_from_char_code_bytes(const vdr_bytes* view);

}  // extern "C"
