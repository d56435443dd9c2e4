// Error, TypeError, RangeError, SyntaxError and DOMException objects, the
// class descriptors that make instanceof a range test on class ids, the text
// form of an error, and the throw functions through which the runtime and
// the host library raise script exceptions. Errors are thrown as objects
// (VDR_EXC_OBJECT) into the exception cell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/str.h"
#include "runtime/core/value.h"

extern "C" {

// Error kinds.
enum {
  VDR_ERR_ERROR = 0,
  VDR_ERR_TYPE = 1,
  VDR_ERR_RANGE = 2,
  VDR_ERR_SYNTAX = 3,
  VDR_ERR_DOMEX = 4,
  VDR_ERR_KINDS = 5,
};

// Class descriptor of an error kind. The class and its subclasses have ids
// in [class_id, last_id]; drop is the release routine of its objects.
struct vdr_error_vt {
  uint64_t class_id;
  uint64_t last_id;
  void (*drop)(void* error);
};
static_assert(offsetof(vdr_error_vt, last_id) == 8, "error class descriptor layout");
static_assert(offsetof(vdr_error_vt, drop) == 16, "error class descriptor layout");

// An error owns its name, message and code.
struct vdr_error {
  int64_t rc;
  vdr_error_vt* vt;
  vdr_str* name;
  vdr_str* message;
  vdr_str* code;  // null, a Node.js-style code (ERR_OUT_OF_RANGE) or an errno name
};
static_assert(offsetof(vdr_error, vt) == 8, "error layout");
static_assert(offsetof(vdr_error, name) == 16, "error layout");
static_assert(offsetof(vdr_error, message) == 24, "error layout");
static_assert(offsetof(vdr_error, code) == 32, "error layout");
static_assert(sizeof(vdr_error) == 40, "error layout");

// A DOMException: an error record followed by its own fields.
struct vdr_domex {
  int64_t rc;
  vdr_error_vt* vt;
  vdr_str* name;
  vdr_str* message;
  vdr_str* code;
  double legacy_code;  // the DOM legacy code of the name, 0 when it has none
  uint8_t has_cause;
  void* cause;         // dropped through the installed cause-drop function
};
static_assert(offsetof(vdr_domex, name) == offsetof(vdr_error, name), "DOMException layout");
static_assert(offsetof(vdr_domex, code) == offsetof(vdr_error, code), "DOMException layout");
static_assert(offsetof(vdr_domex, legacy_code) == 40, "DOMException layout");
static_assert(offsetof(vdr_domex, has_cause) == 48, "DOMException layout");
static_assert(offsetof(vdr_domex, cause) == 56, "DOMException layout");
static_assert(sizeof(vdr_domex) == 64, "DOMException layout");

// Drops a DOMException's cause before the exception is freed.
typedef void (*vdr_domex_cause_drop_fn)(vdr_domex* exception);

// A row of the DOMException legacy code table.
struct vdr_domex_code_row {
  const char* name;
  double code;
};
#define VDR_DOMEX_CODES 25

// Process-wide error state.
// One descriptor per kind; the compiled program writes the ids at
// initialisation (they hold the same values from load on).
extern vdr_error_vt vdr_error_vts[VDR_ERR_KINDS];
// Names by kind ("Error" for the DOMException kind).
extern const char* const vdr_error_names[VDR_ERR_KINDS];
extern const vdr_domex_code_row vdr_domex_codes[VDR_DOMEX_CODES];
// When 1, new errors are collector-tracked. Switched on once, before the
// first error exists; this system never switches it on.
extern uint8_t vdr_error_traced;
// Null at load; nothing in this system installs one.
extern vdr_domex_cause_drop_fn vdr_domex_cause_drop;

// Construction and queries.
// Borrows message (null: empty); returns a new reference: an error of the
// kind with its name, no code. The DOMException kind makes a DOMException
// named "Error" with legacy code 0.
vdr_error* vdr_error_new(uint32_t kind, vdr_str* message);
// Borrows message: fills the name and message of an error record that the
// compiled code allocated itself.
void vdr_error_init(vdr_error* error, uint32_t kind, vdr_str* message);
// Borrows value (an instance of a compiled class or an error): true when its
// class id lies in Error's range.
bool vdr_error_is(const void* value);
// Borrows error; returns a new reference: "name: message",
// "name [ERR_...]: message", the name alone or the message alone.
vdr_str* vdr_error_to_string(const vdr_error* error);
// Borrows error; returns a new reference to the code, or null.
vdr_str* vdr_error_code(const vdr_error* error);
// Borrows error: replaces the code with a new string of the text.
void vdr_error_set_code(vdr_error* error, const char* text);
// The trace function to pass when throwing an error: null unless traced.
vdr_trace_fn vdr_error_trace_arg(void);
// Switches traced mode on for good.
void vdr_error_set_traced(void);

// Retain and release (all null-safe).
// Borrows error; returns it with its count raised (unless immortal).
vdr_error* vdr_error_retain(vdr_error* error);
void* vdr_error_retain_v(void* error);
// Take over error: through its class descriptor's drop function.
void vdr_error_release(vdr_error* error);
void vdr_error_release_v(void* error);
// Drop functions of the descriptors.
void vdr_error_reld(void* error);
void vdr_domex_reld(void* exception);
// Collector callbacks of traced mode: the trace visits nothing; the free
// functions release the cause, name, message and code.
void vdr_error_trace(void* error, vdr_visit_fn visitor, void* ctx);
void vdr_error_gcfree(void* error);
void vdr_domex_gcfree(void* exception);

// DOMException.
// Returns a new reference: a zeroed DOMException for the compiled code to
// fill.
vdr_domex* vdr_domex_alloc(void);
// Borrows name: its legacy code, 0 when it has none.
double vdr_domex_code_of(const vdr_str* name);
// Borrow exception.
double vdr_domex_code(const vdr_domex* exception);
bool vdr_domex_has_cause(const vdr_domex* exception);
void vdr_domex_install_cause_drop(vdr_domex_cause_drop_fn fn);

// Throw functions: each builds an error, throws it (replacing and releasing
// whatever was pending) and returns; the caller returns at once.
// Takes over message.
void vdr_throw_error(uint32_t kind, vdr_str* message);
// The message is a copy of len bytes.
void vdr_throw_error_msg(uint32_t kind, const char* bytes, uint64_t len);
// The same, with the code a copy of the NUL-terminated text.
void vdr_throw_error_msg_code(uint32_t kind, const char* bytes, uint64_t len, const char* code);
// Borrows code and message (the caller keeps its references); kind is
// truncated; an empty code string leaves the code null.
void vdr_throw_node_coded(vdr_str* code, vdr_str* message, double kind);
// Takes over name and message: a TypeError, RangeError or SyntaxError when
// the name is exactly that, else an Error; name and message kept as given.
void vdr_throw_error_named(vdr_str* name, vdr_str* message);
// Borrows identifier: throws the ReferenceError "<identifier> is not
// defined".
void vdr_undef_global_read(const vdr_str* identifier);
// Borrows key: throws the TypeError "Cannot add property '<key>' to a
// fixed-shape object".
void vdr_record_key_miss(const vdr_str* key);
// A DOMException with name and message made from the NUL-terminated texts.
void vdr_throw_domex(const char* name, const char* message);
// Takes over message: a DOMException named from the text.
void vdr_throw_domex_str(const char* name, vdr_str* message);

}  // extern "C"
