// Byte views: one record for every typed array, Buffer, ArrayBuffer and
// DataView. A view either owns a zero-initialised block (a root) or looks
// into the block of a root, its parent, which then stands for the shared
// ArrayBuffer. Chains never grow beyond one level: a view's parent is always
// a root.
//
// Invalid lengths and offsets are script errors: a RangeError is thrown into
// the exception cell and the call returns null or 0. Invalid element indexes
// are faults of the compiled code and trap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/value.h"

extern "C" {

struct vdr_arr;

// Element kinds.
enum {
  VDR_BYTES_U8 = 0,
  VDR_BYTES_U32 = 1,
  VDR_BYTES_F32 = 2,
  VDR_BYTES_I32 = 3,
  VDR_BYTES_F64 = 4,
};

// A root's block holds max(len, 1) elements. A view with a parent holds one
// reference to it; its data points into the parent's block.
struct vdr_bytes {
  int64_t rc;
  uint64_t len;       // in elements
  uint32_t kind;      // VDR_BYTES_*
  uint8_t* data;      // first element
  vdr_bytes* parent;  // null for a root
};
static_assert(offsetof(vdr_bytes, len) == 8, "byte view layout");
static_assert(offsetof(vdr_bytes, kind) == 16, "byte view layout");
static_assert(offsetof(vdr_bytes, data) == 24, "byte view layout");
static_assert(offsetof(vdr_bytes, parent) == 32, "byte view layout");
static_assert(sizeof(vdr_bytes) == 40, "byte view layout");

// DataView access types; every type above VDR_DV_F32 spans 8 bytes.
enum {
  VDR_DV_U8 = 0,
  VDR_DV_I8 = 1,
  VDR_DV_U16 = 2,
  VDR_DV_I16 = 3,
  VDR_DV_U32 = 4,
  VDR_DV_I32 = 5,
  VDR_DV_F32 = 6,
  VDR_DV_F64 = 7,
  VDR_DV_U64 = 8,
  VDR_DV_I64 = 9,
};

// Largest length and offset a view accepts: 2^53 - 1.
#define VDR_BYTES_MAX_LEN 9007199254740991.0

// Creation and lifetime.
// Returns a new reference: a root of the kind, length as a number (NaN is 0,
// truncated toward zero), all zero; null with a RangeError "Invalid typed
// array length: ..." pending when the length is below 0 or above 2^53 - 1.
// May throw: test the pending exception.
vdr_bytes* vdr_bytes_new(uint32_t kind, double length);
// Returns a new reference: a u8 root holding a copy of len bytes. Traps when
// data is null and len is not 0.
vdr_bytes* vdr_bytes_from_data(const uint8_t* data, uint64_t len);
// Borrows view; returns a new reference: a root of the same kind and length
// holding a copy of its elements.
vdr_bytes* vdr_bytes_copy(const vdr_bytes* view);
// Borrows array (an array of numbers); returns a new reference: a root of
// the kind holding its numbers, converted as vdr_bytes_set converts them.
vdr_bytes* vdr_bytes_from_arr(uint32_t kind, const vdr_arr* array);
// Borrows view (non-null); returns a new reference to it.
void* vdr_bytes_retain_v(void* view);
// Takes over view (null-safe). At zero a view releases its parent, a root
// frees its block.
void vdr_bytes_release(vdr_bytes* view);
void vdr_bytes_release_v(void* view);

// Queries; each borrows its views.
// Bytes per element of a kind: 1 for u8, 8 for f64, 4 for the others.
uint64_t vdr_bytes_elem_size(uint32_t kind);
double vdr_bytes_len(const vdr_bytes* view);
double vdr_bytes_byte_len(const vdr_bytes* view);
// Bytes from the root's data to the view's data; 0 for a root.
double vdr_bytes_byte_offset(const vdr_bytes* view);
// True when both share one root.
bool vdr_bytes_same_buffer(const vdr_bytes* a, const vdr_bytes* b);

// Elements. The index must be an integer in [0, length): anything else traps
// with "vandric: RangeError: typed array index ... out of bounds ...".
// Borrows view.
double vdr_bytes_get(const vdr_bytes* view, double index);
// Borrows view. Integer kinds store ToUint32 of the value (NaN and the
// infinities store 0), f32 the value rounded to single precision.
void vdr_bytes_set(vdr_bytes* view, double index, double value);
// Borrows both: copies every element; traps unless both have the same kind
// and length.
void vdr_bytes_copy_contents(vdr_bytes* target, const vdr_bytes* source);

// Ranges: start and end are relative (NaN is 0, truncated, negative counts
// from the end, limited to [0, length]); the range is empty when end <= start.
// Borrows view; returns a new reference: a root holding a copy of the range.
vdr_bytes* vdr_bytes_slice(const vdr_bytes* view, double start, double end);
// Borrows view; returns a new reference: a view of the range sharing the
// data; its parent is view's root.
vdr_bytes* vdr_bytes_subarray(vdr_bytes* view, double start, double end);
// Borrows view: stores value into each element of the range (nothing when
// end is NaN); returns view as a new reference.
vdr_bytes* vdr_bytes_fill_elem(vdr_bytes* view, double value, double start, double end);
// Borrows both: copies source's raw elements into target from element
// offset (NaN is 0, truncated); overlapping views of one root are handled.
// Throws a RangeError "offset is out of bounds" and copies nothing when the
// source does not fit. May throw: test the pending exception.
void vdr_bytes_set_from(vdr_bytes* target, const vdr_bytes* source, double offset);

// DataView.
// Borrows buffer; returns a new reference: a u8 view over buffer's root,
// from offset bytes into it, of length bytes (or to the end without a
// length); null with a RangeError pending when offset or length do not fit.
// May throw: test the pending exception.
vdr_bytes* vdr_dataview_new(vdr_bytes* buffer, bool has_length, double offset, double length);
// Borrows view: the value of the type at the byte offset; 0 with a RangeError
// "Offset is outside the bounds of the DataView" pending when it does not
// fit. May throw: test the pending exception.
double vdr_dataview_get(const vdr_bytes* view, uint32_t type, bool little_endian, double offset);
// Borrows view: writes the value as the type at the byte offset (the 64-bit
// integer types store the value truncated and reduced modulo 2^64, NaN and
// the infinities 0); writes nothing and throws as get does when it does not
// fit. May throw: test the pending exception.
void vdr_dataview_set(vdr_bytes* view, uint32_t type, bool little_endian, double offset, double value);

}  // extern "C"
