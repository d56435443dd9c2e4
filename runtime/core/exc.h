// Pending exceptions. A throw stores the value in the current exception cell
// and returns normally; the compiled code tests vdr_exc_pending() after every
// call that can throw and returns at once while it is true, up to a catch
// site (vdr_exc_take) or the end of the export, where vdr_library_check_exc
// turns what is still pending into an "Uncaught ..." trap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/str.h"
#include "runtime/core/value.h"

extern "C" {

// Kinds of a cell and of a caught record.
enum {
  VDR_EXC_NONE = 0,
  VDR_EXC_NUMBER = 1,
  VDR_EXC_BOOL = 2,
  VDR_EXC_STRING = 3,
  VDR_EXC_REF = 4,
  VDR_EXC_OBJECT = 5,
  VDR_EXC_NOVALUE = 6,  // pending without a value
};

// The cell owns one reference to value (kinds 3, 4 and 5); release drops it
// (kinds 4 and 5).
struct vdr_exc_cell {
  uint32_t kind;
  double number;
  uint8_t boolean;
  void* value;
  vdr_retain_fn retain;
  vdr_release_fn release;
  vdr_trace_fn trace;
};
static_assert(offsetof(vdr_exc_cell, number) == 8, "exception cell layout");
static_assert(offsetof(vdr_exc_cell, boolean) == 16, "exception cell layout");
static_assert(offsetof(vdr_exc_cell, value) == 24, "exception cell layout");
static_assert(offsetof(vdr_exc_cell, retain) == 32, "exception cell layout");
static_assert(offsetof(vdr_exc_cell, release) == 40, "exception cell layout");
static_assert(offsetof(vdr_exc_cell, trace) == 48, "exception cell layout");
static_assert(sizeof(vdr_exc_cell) == 56, "exception cell layout");

// A caught exception: a count (no immortal form), then the cell's fields.
// The record owns the reference the cell owned.
struct vdr_caught {
  int64_t rc;
  uint32_t kind;
  double number;
  uint8_t boolean;
  void* value;
  vdr_retain_fn retain;
  vdr_release_fn release;
  vdr_trace_fn trace;
};
static_assert(offsetof(vdr_caught, kind) == 8, "caught record layout");
static_assert(offsetof(vdr_caught, number) == 16, "caught record layout");
static_assert(offsetof(vdr_caught, value) == 32, "caught record layout");
static_assert(offsetof(vdr_caught, trace) == 56, "caught record layout");
static_assert(sizeof(vdr_caught) == 64, "caught record layout");

// Size of the buffer in which the exception boundary builds its message.
#define VDR_EXC_BOUNDARY_MAX 1024

// The process's default cell and the current one.
extern vdr_exc_cell vdr_main_exc;
extern vdr_exc_cell* vdr_cur;

// Cell.
// Makes cell current (null: vdr_main_exc); returns the previous one.
vdr_exc_cell* vdr_exc_swap_cell(vdr_exc_cell* cell);
vdr_exc_cell* vdr_exc_current_cell(void);
bool vdr_exc_pending(void);
// Drops the pending value and empties the cell.
void vdr_exc_clear(void);
// The same; returns 0.
double vdr_exc_reset(void);

// Throw: each drops what is pending first. Each takes over the value.
void vdr_throw_f64(double number);
void vdr_throw_bool(bool flag);
// Takes over s.
void vdr_throw_str(vdr_str* s);
// Take over value; release drops the cell's reference.
void vdr_throw_ref(void* value, vdr_retain_fn retain, vdr_release_fn release, vdr_trace_fn trace);
void vdr_throw_obj(void* value, vdr_retain_fn retain, vdr_release_fn release, vdr_trace_fn trace);

// Catch.
// Returns a new reference: the pending exception moved into a record; the
// cell is emptied without releasing anything.
vdr_caught* vdr_exc_take(void);
// Null-safe.
void vdr_caught_retain(vdr_caught* record);
// Takes over record (null-safe); at zero releases its value.
void vdr_caught_release(vdr_caught* record);
// Borrows record: makes its value pending again (the cell gets a new
// reference, the record keeps its own).
void vdr_rethrow(vdr_caught* record);
// Borrows record: kind 5 and its class id in [low, high].
bool vdr_caught_instanceof(const vdr_caught* record, uint64_t low, uint64_t high);
// Borrows record; returns a new reference to the caught object, or throws a
// TypeError and returns null. May throw: test the pending exception.
void* vdr_caught_check_obj(const vdr_caught* record, uint64_t low, uint64_t high, const char* class_name);
// Borrows record; returns a new reference: the caught value's text.
vdr_str* vdr_caught_to_string(const vdr_caught* record);

// Boundary and reporting.
// The end of every export: a pending exception becomes a trap.
void vdr_library_check_exc(void);
void vdr_exit_code_note(int64_t code);
int64_t vdr_exit_code_hint_get(void);
// Writes "Uncaught " and the pending value's text to standard error and
// clears the cell.
void vdr_exc_print_uncaught(void);

}  // extern "C"
