// Arrays of one element kind: a contiguous block of 8-byte slots, its growth
// policy, the array operations with their bounds, join, Math.max and
// Math.min over number arrays, and String.raw.
//
// Out-of-range indexes and removal from an empty array are faults of the
// compiled code and trap; the language-level checks that give undefined are
// the compiler's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/str.h"
#include "runtime/core/value.h"

extern "C" {

struct vdr_bytes;

// Element kinds.
enum {
  VDR_ARR_F64 = 0,
  VDR_ARR_BOOL = 1,   // 0 or 1 per slot
  VDR_ARR_STR = 2,
  VDR_ARR_ARR = 3,
  VDR_ARR_BYTES = 4,
  VDR_ARR_REF = 5,    // a type only the compiled code knows: the callbacks
};

// One 8-byte slot: a number, a boolean (0 or 1) or a pointer. Boxes and
// unions hold their value in the same shape.
union vdr_slot {
  double f64;
  uint64_t b;
  void* ref;
};
static_assert(sizeof(vdr_slot) == 8, "slot is 8 bytes");

// The array owns one reference to each element of kinds 2 to 5. Only kind 5
// arrays can be tracked; a tracked array is allocated by the collector and
// every element is a tracked value or null.
struct vdr_arr {
  int64_t rc;
  uint64_t len;            // elements
  uint64_t cap;            // slots
  int32_t kind;            // VDR_ARR_*
  vdr_retain_fn retain;    // kind 5 only
  vdr_release_fn release;  // kind 5 only
  uint64_t tracked;        // non-zero when collector-tracked
  vdr_slot* data;          // cap slots, null while cap is 0
};
static_assert(offsetof(vdr_arr, len) == 8, "array layout");
static_assert(offsetof(vdr_arr, cap) == 16, "array layout");
static_assert(offsetof(vdr_arr, kind) == 24, "array layout");
static_assert(offsetof(vdr_arr, retain) == 32, "array layout");
static_assert(offsetof(vdr_arr, release) == 40, "array layout");
static_assert(offsetof(vdr_arr, tracked) == 48, "array layout");
static_assert(offsetof(vdr_arr, data) == 56, "array layout");
static_assert(sizeof(vdr_arr) == 64, "array layout");

// Construction and lifetime.
// Returns a new reference: an empty array of kind 0 to 4. A capacity n > 0
// allocates the smallest power of two that is at least 4 and at least n.
vdr_arr* vdr_arr_new(int32_t kind, uint64_t capacity);
// Returns a new reference: an empty kind 5 array with the element callbacks,
// collector-tracked when tracked is true.
vdr_arr* vdr_arr_new_ref(vdr_retain_fn retain, vdr_release_fn release, bool tracked, uint64_t capacity);
// Borrows array (non-null); returns a new reference to it.
void* vdr_arr_retain_v(void* array);
// Takes over array (null-safe). At zero the elements are released in index
// order.
void vdr_arr_release(vdr_arr* array);
void vdr_arr_release_v(void* array);
// Collector callbacks of tracked arrays: the trace visits every element; the
// free function frees the block and the record without releasing elements.
void vdr_arr_trace_v(void* array, vdr_visit_fn visitor, void* ctx);
void vdr_arr_gc_free(void* array);
// Borrows array.
double vdr_arr_len(const vdr_arr* array);

// Element access. get needs an integer index in [0, length), set one in
// [0, length] (length appends); anything else traps with
// "vandric: RangeError: array index ... out of bounds ...".
// Borrow array.
double vdr_arr_get_f64(const vdr_arr* array, double index);
bool vdr_arr_get_bool(const vdr_arr* array, double index);
// Borrows array; returns a new reference to the element.
void* vdr_arr_get_ref(const vdr_arr* array, double index);
// Borrow array; set_ref takes over value and releases the replaced element.
void vdr_arr_set_f64(vdr_arr* array, double index, double value);
void vdr_arr_set_bool(vdr_arr* array, double index, bool value);
void vdr_arr_set_ref(vdr_arr* array, double index, void* value);
// Append; return the new length. Borrow array; push_ref takes over value.
double vdr_arr_push_f64(vdr_arr* array, double value);
double vdr_arr_push_bool(vdr_arr* array, bool value);
double vdr_arr_push_ref(vdr_arr* array, void* value);
// Insert at index 0; return the new length. Borrow array; unshift_ref takes
// over value.
double vdr_arr_unshift_f64(vdr_arr* array, double value);
double vdr_arr_unshift_bool(vdr_arr* array, bool value);
double vdr_arr_unshift_ref(vdr_arr* array, void* value);
// Borrows both: inserts other's elements at the front, in order, each
// retained (other may be array itself); returns the new length.
double vdr_arr_unshift_spread(vdr_arr* array, const vdr_arr* other);
// Remove the last element and return it; trap on an empty array. Borrow
// array; pop_ref hands the array's reference to the caller.
double vdr_arr_pop_f64(vdr_arr* array);
bool vdr_arr_pop_bool(vdr_arr* array);
void* vdr_arr_pop_ref(vdr_arr* array);
// Remove the first element and return it; trap on an empty array. Borrow
// array; shift_ref hands the array's reference to the caller.
double vdr_arr_shift_f64(vdr_arr* array);
bool vdr_arr_shift_bool(vdr_arr* array);
void* vdr_arr_shift_ref(vdr_arr* array);

// Whole-array operations.
// Borrows array: reverses it in place; returns it as a new reference.
vdr_arr* vdr_arr_reverse(vdr_arr* array);
// Borrows array; returns a new reference: the removed range (start is
// relative, count limited to what follows start), its elements moved over
// without count changes.
vdr_arr* vdr_arr_splice(vdr_arr* array, double start, double count);
// Borrows array; returns a new reference: a copy of the relative range
// [start, end), each element retained.
vdr_arr* vdr_arr_slice(const vdr_arr* array, double start, double end);
// Borrow array and value. index_of is strict equality (NaN never found),
// includes is SameValueZero (NaN found); string arrays compare contents,
// other reference kinds identity.
double vdr_arr_index_of_f64(const vdr_arr* array, double value);
double vdr_arr_index_of_bool(const vdr_arr* array, bool value);
double vdr_arr_index_of_ref(const vdr_arr* array, const void* value);
bool vdr_arr_includes_f64(const vdr_arr* array, double value);
bool vdr_arr_includes_bool(const vdr_arr* array, bool value);
bool vdr_arr_includes_ref(const vdr_arr* array, const void* value);
// Borrows array and separator; returns a new reference. Traps for arrays of
// kinds 3 to 5 that are not empty.
vdr_str* vdr_arr_join(const vdr_arr* array, const vdr_str* separator);

// Math.max and Math.min of a number array (borrowed): -Infinity and
// +Infinity for an empty one, the first NaN met, +0 above -0.
double vdr_math_max_arr(const vdr_arr* array);
double vdr_math_min_arr(const vdr_arr* array);

// String.raw: borrows both string arrays; returns a new reference.
vdr_str* vdr_str_raw(const vdr_arr* strings, const vdr_arr* substitutions);

}  // extern "C"
