// Conventions shared by every kernel module: how a kernel record is
// allocated and freed, the out-of-memory trap, the single-precision store,
// the clamp, and checked element access of single-precision byte views.
//
// A kernel record is a plain struct: a signed 64-bit reference count (1 at
// construction, -1 immortal, plain non-atomic arithmetic), then one 64-bit
// field per declared field in the record type's order. Number fields hold
// doubles, also for integral values and booleans (0 or 1); reference fields
// hold runtime values or other kernel records, and a record owns them.
//
// Arithmetic: every operation is rounded to double by itself (the kernel is
// built without fused multiply-add) and evaluated in the written order.
// Values the kernel holds in single precision go through roundToSingle when
// they are stored; the field still holds a double.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/builtins/math.h"
#include "runtime/core/arr.h"
#include "runtime/core/bytes.h"
#include "runtime/core/exc.h"
#include "runtime/core/lib.h"
#include "runtime/core/value.h"

extern "C" {

// The out-of-memory trap of compiled code: "vandric: out of memory\n".
// Never returns.
[[noreturn]] void vd_oom(void);

// Module m0, imported by the biquad, compressor and waveshaper modules: it
// has no globals, only its loaded flag.
extern uint8_t vd_loaded_m0;
void vd_init_m0(void);
void vd_clear_m0(void);

}  // extern "C"

// A new kernel record of the given size: zero-filled, from the system
// allocator, count 1, announced to the runtime's allocation hook. Never
// returns null: a failed allocation is the out-of-memory trap.
template <typename Record>
static inline Record* kernelRecordNew() {
  void* block = std::calloc(1, sizeof(Record));
  if (block == nullptr) {
    vd_oom();
  }
  Record* record = static_cast<Record*>(block);
  record->rc = 1;
  vdr_obj_alloc_note(record);
  return record;
}

// Frees a record whose count reached zero, after its owned references were
// released.
static inline void kernelRecordFree(void* record) {
  vdr_obj_free_note();
  std::free(record);
}

// Drops one reference of a record; true when the count reached zero and
// the caller must release the record's references and free it. Null and
// immortal records are left alone.
static inline bool kernelRecordDrop(void* record) {
  if (record == nullptr) {
    return false;
  }
  int64_t* count = vdr_rc(record);
  if (*count == VDR_RC_IMMORTAL) {
    return false;
  }
  *count -= 1;
  return *count == 0;
}

// The single-precision store: x rounded to the nearest float, held as a
// double.
static inline double roundToSingle(double x) {
  return static_cast<double>(static_cast<float>(x));
}

// clamp(x, lo, hi): first the upper bound, then the lower; a NaN passes
// through unchanged.
static inline double clampNumber(double x, double lo, double hi) {
  double upper = x > hi ? hi : x;
  return upper < lo ? lo : upper;
}

// Math.floor, inline.
static inline double mathFloor(double x) { return std::floor(x); }

// Math.ceil, inline.
static inline double mathCeil(double x) { return std::ceil(x); }

// The length of a view in elements, as a script number (a view never
// holds more than 2^53 - 1 elements).
static inline double viewLength(const vdr_bytes* view) {
  return static_cast<double>(static_cast<int64_t>(view->len));
}

// Element access of a single-precision view. The index must be an integer
// with 0 <= index < length; any other index ends in the runtime's own
// element read, which traps. In range, the conversion to an integer is
// exact, so converting back tells whether the index was integral.
static inline bool viewIndex(const vdr_bytes* view, double index, size_t* element) {
  if (__builtin_expect(index >= 0 && index < viewLength(view), 1)) {
    int64_t whole = static_cast<int64_t>(index);
    if (__builtin_expect(static_cast<double>(whole) == index, 1)) {
      *element = static_cast<size_t>(whole);
      return true;
    }
  }
  return false;
}

// The failing check: the runtime's element read traps on it.
[[gnu::cold, gnu::noinline]] static inline double viewIndexFault(vdr_bytes* view, double index) {
  return vdr_bytes_get(view, index);
}

// The element at index, widened to double.
static inline double viewGet(vdr_bytes* view, double index) {
  size_t element;
  if (!viewIndex(view, index, &element)) {
    return viewIndexFault(view, index);
  }
  return static_cast<double>(reinterpret_cast<const float*>(view->data)[element]);
}

// Stores value rounded to single precision at index.
static inline void viewSetSingle(vdr_bytes* view, double index, double value) {
  size_t element;
  if (!viewIndex(view, index, &element)) {
    viewIndexFault(view, index);
    return;
  }
  reinterpret_cast<float*>(view->data)[element] = static_cast<float>(value);
}

// The element at index, for a read and a write at the same index with one
// check: a failing check traps as viewGet does.
static inline float* viewSlot(vdr_bytes* view, double index) {
  size_t element;
  if (!viewIndex(view, index, &element)) {
    viewIndexFault(view, index);
    __builtin_unreachable();
  }
  return reinterpret_cast<float*>(view->data) + element;
}

// Sets every element of a single-precision view to 0. Every index below
// the length passes the element check, so the elements are cleared in one
// go; the result is the element-by-element loop's.
static inline void viewZero(vdr_bytes* view) {
  std::memset(view->data, 0, static_cast<size_t>(view->len) * sizeof(float));
}

// A new zero-filled single-precision view of length elements; null with an
// exception pending when the length is not valid.
static inline vdr_bytes* newSingleView(double length) { return vdr_bytes_new(VDR_BYTES_F32, length); }

// A new single-precision view built from a list of count numbers (an array
// of doubles, as constant tables are built), each element rounded to single
// precision. Returns a new reference.
static inline vdr_bytes* newSingleViewFromList(const double* values, size_t count) {
  vdr_arr* list = vdr_arr_new(VDR_ARR_F64, count);
  for (size_t i = 0; i < count; i++) {
    vdr_arr_push_f64(list, values[i]);
  }
  vdr_bytes* view = vdr_bytes_from_arr(VDR_BYTES_F32, list);
  vdr_arr_release(list);
  return view;
}
