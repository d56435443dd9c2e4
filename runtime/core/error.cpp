/*
 * Builds script error objects, turns them into text, throws them and frees them. Records made here
 * come from alloc_error, which picks the block size and class descriptor from the kind; the throw
 * functions then fill in the strings and finish in throw_error_object. Release goes the other way,
 * through the descriptor's drop function to free_error. The flag vdr_error_traced is read again at
 * allocation, retain, release and free, so it must not change while an error exists.
 */
#include "runtime/core/error.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/core/cyc.h"
#include "runtime/core/exc.h"

namespace {

VDR_STR_LITERAL(lit_error, "Error");
VDR_STR_LITERAL(lit_type_error, "TypeError");
VDR_STR_LITERAL(lit_range_error, "RangeError");
VDR_STR_LITERAL(lit_syntax_error, "SyntaxError");
// No error kind matches this name: vdr_throw_error_named gives such an error the plain Error kind
// and keeps the name for display.
VDR_STR_LITERAL(lit_reference_error, "ReferenceError");

vdr_str* const NAME_STRINGS[VDR_ERR_KINDS] = {lit_error, lit_type_error, lit_range_error, lit_syntax_error,
                                              lit_error};

vdr_str* retained(vdr_str* s) { return s ? static_cast<vdr_str*>(vdr_str_retain_v(s)) : nullptr; }

vdr_str* str_of(const char* text) { return vdr_str_new(text, std::strlen(text)); }

// Pieces of a text built by concat.
struct Piece {
  const char* bytes;
  uint64_t len;
};

// A null string becomes an empty piece, so concat needs no null checks. Pieces only borrow their
// bytes, which must stay alive until concat returns.
Piece piece(const vdr_str* s) { return s ? Piece{s->text, s->len} : Piece{"", 0}; }
Piece piece(const char* text) { return Piece{text, std::strlen(text)}; }

// Sums the lengths first, then copies into one block: "TypeError", ": " and "bad" give 9 + 2 + 3 =
// 14 bytes. The closing zero goes just past those and is not counted in the length.
vdr_str* concat(std::initializer_list<Piece> pieces) {
  uint64_t len = 0;
  for (const Piece& p : pieces) len += p.len;
  vdr_str* s = vdr_str_alloc_raw(len, len);
  char* at = s->text;
  for (const Piece& p : pieces) {
    if (p.len) std::memcpy(at, p.bytes, p.len);
    at += p.len;
  }
  *at = 0;
  return s;
}

bool empty(const vdr_str* s) { return !s || s->len == 0; }

// A zeroed record of the kind, count 1, announced to the allocation hook.
vdr_error* alloc_error(uint32_t kind) {
  // A DOMException takes 64 bytes against 40 for the other kinds, so its extra fields may be
  // touched only on records allocated with that kind.
  uint64_t size = kind == VDR_ERR_DOMEX ? sizeof(vdr_domex) : sizeof(vdr_error);
  void* block;
  if (vdr_error_traced) {
    // The collector calls this free function directly, without the descriptor's drop, so the
    // DOMException variant has to be chosen here for the cause to be dropped.
    block = vdr_cyc_alloc(size, vdr_error_trace, kind == VDR_ERR_DOMEX ? vdr_domex_gcfree : vdr_error_gcfree);
  } else {
    // Zeroing matters: callers that never set a code rely on it being null, and a DOMException
    // starts with legacy code 0 and no cause.
    block = std::calloc(1, size);
    if (!block) vdr_arr_oom();
  }
  auto* e = static_cast<vdr_error*>(block);
  e->rc = 1;
  e->vt = &vdr_error_vts[kind];
  vdr_obj_alloc_note(e);
  return e;
}

// Kinds of 5 and above fall back to Error, which keeps the table lookups by kind in range.
uint32_t valid_kind(uint32_t kind) { return kind < VDR_ERR_KINDS ? kind : (uint32_t)VDR_ERR_ERROR; }

void throw_error_object(vdr_error* e) {
  vdr_throw_obj(e, vdr_error_retain_v, vdr_error_release_v, vdr_error_trace_arg());
}

// Releases what an error owns and frees its block, as the mode in force
// says.
void free_error(vdr_error* e) {
  vdr_str_release(e->name);
  vdr_str_release(e->message);
  vdr_str_release(e->code);
  vdr_obj_free_note();
  // Must match the allocator alloc_error used: a tracked value sits behind a collector header, so
  // its address is not the start of the block.
  if (vdr_error_traced) {
    vdr_cyc_free(e);
  } else {
    std::free(e);
  }
}

void drop_cause(vdr_domex* d) {
  if (d->cause && vdr_domex_cause_drop) vdr_domex_cause_drop(d);
}

}  // namespace

extern "C" {

// Process-wide error state: unlocked, since calls never overlap.
vdr_error_vt vdr_error_vts[VDR_ERR_KINDS] = {
    {0, 4, vdr_error_reld},
    {1, 1, vdr_error_reld},
    {2, 2, vdr_error_reld},
    {3, 3, vdr_error_reld},
    {4, 4, vdr_domex_reld},
};

const char* const vdr_error_names[VDR_ERR_KINDS] = {"Error", "TypeError", "RangeError", "SyntaxError", "Error"};

const vdr_domex_code_row vdr_domex_codes[VDR_DOMEX_CODES] = {
    {"IndexSizeError", 1},
    {"DOMStringSizeError", 2},
    {"HierarchyRequestError", 3},
    {"WrongDocumentError", 4},
    {"InvalidCharacterError", 5},
    {"NoDataAllowedError", 6},
    {"NoModificationAllowedError", 7},
    {"NotFoundError", 8},
    {"NotSupportedError", 9},
    {"InUseAttributeError", 10},
    {"InvalidStateError", 11},
    {"SyntaxError", 12},
    {"InvalidModificationError", 13},
    {"NamespaceError", 14},
    {"InvalidAccessError", 15},
    {"ValidationError", 16},
    {"TypeMismatchError", 17},
    {"SecurityError", 18},
    {"NetworkError", 19},
    {"AbortError", 20},
    {"URLMismatchError", 21},
    {"QuotaExceededError", 22},
    {"TimeoutError", 23},
    {"InvalidNodeTypeError", 24},
    {"DataCloneError", 25},
};

uint8_t vdr_error_traced;
vdr_domex_cause_drop_fn vdr_domex_cause_drop;

// Construction and queries.

vdr_error* vdr_error_new(uint32_t kind, vdr_str* message) {
  // alloc_error indexes the descriptor table unchecked, so the kind is clamped first.
  kind = valid_kind(kind);
  vdr_error* e = alloc_error(kind);
  vdr_error_init(e, kind, message);
  return e;
}

// Writes only name and message, without releasing what was there; count, descriptor and code stay
// the caller's job.
void vdr_error_init(vdr_error* error, uint32_t kind, vdr_str* message) {
  error->name = NAME_STRINGS[valid_kind(kind)];
  error->message = message ? retained(message) : vdr_lit_empty;
}

bool vdr_error_is(const void* value) {
  if (!value) return false;
  const vdr_error* e = static_cast<const vdr_error*>(value);
  if (!e->vt) return false;
  // Ids are read from the table at each call because the compiled program may write them. With the
  // load values 0 to 4, a TypeError (1) passes and a class with id 7 does not.
  uint64_t id = e->vt->class_id;
  return id >= vdr_error_vts[VDR_ERR_ERROR].class_id && id <= vdr_error_vts[VDR_ERR_ERROR].last_id;
}

vdr_str* vdr_error_to_string(const vdr_error* error) {
  if (empty(error->name)) return error->message ? retained(error->message) : vdr_lit_empty;
  const vdr_str* code = error->code;
  // Only codes starting with ERR_ are shown; an errno name such as ENOENT is left out of the text.
  // This test precedes the empty-message one, so a coded error without a message still ends in "]:
  // ".
  if (code && code->len >= 4 && std::memcmp(code->text, "ERR_", 4) == 0)
    return concat({piece(error->name), piece(" ["), piece(code), piece("]: "), piece(error->message)});
  if (empty(error->message)) return retained(error->name);
  return concat({piece(error->name), piece(": "), piece(error->message)});
}

vdr_str* vdr_error_code(const vdr_error* error) { return retained(error->code); }

void vdr_error_set_code(vdr_error* error, const char* text) {
  vdr_str_release(error->code);
  error->code = str_of(text);
}

vdr_trace_fn vdr_error_trace_arg(void) { return vdr_error_traced ? vdr_error_trace : nullptr; }

void vdr_error_set_traced(void) { vdr_error_traced = 1; }

// Retain and release.

vdr_error* vdr_error_retain(vdr_error* error) {
  if (!error || error->rc == VDR_RC_IMMORTAL) return error;
  ++error->rc;
  // A pass keeps only purple candidates, so turning black here takes a buffered error out of the
  // next examination.
  if (vdr_error_traced) vdr_cyc_hdr(error)->colour = VDR_BLACK;
  return error;
}

void* vdr_error_retain_v(void* error) { return vdr_error_retain(static_cast<vdr_error*>(error)); }

void vdr_error_release(vdr_error* error) {
  if (!error || error->rc == VDR_RC_IMMORTAL) return;
  error->vt->drop(error);
}

void vdr_error_release_v(void* error) { vdr_error_release(static_cast<vdr_error*>(error)); }

void vdr_error_reld(void* error) {
  auto* e = static_cast<vdr_error*>(error);
  // Going from 2 to 1 makes a traced error a possible cycle root, and that call may run a whole
  // pass. Going from 1 to 0 removes it from the root buffer before its block is freed, so no stale
  // pointer stays there.
  if (--e->rc > 0) {
    if (vdr_error_traced) vdr_cyc_on_release(e);
    return;
  }
  if (vdr_error_traced) vdr_cyc_on_dead(e);
  free_error(e);
}

void vdr_domex_reld(void* exception) {
  auto* d = static_cast<vdr_domex*>(exception);
  // Tested before the decrement, since vdr_error_reld frees the block on the last release; at
  // count 2 the cause stays.
  if (d->rc == 1) drop_cause(d);
  vdr_error_reld(d);
}

void vdr_error_trace(void*, vdr_visit_fn, void*) {}

void vdr_error_gcfree(void* error) { free_error(static_cast<vdr_error*>(error)); }

void vdr_domex_gcfree(void* exception) {
  drop_cause(static_cast<vdr_domex*>(exception));
  free_error(static_cast<vdr_error*>(exception));
}

// DOMException.

vdr_domex* vdr_domex_alloc(void) { return reinterpret_cast<vdr_domex*>(alloc_error(VDR_ERR_DOMEX)); }

double vdr_domex_code_of(const vdr_str* name) {
  if (!name) return 0;
  for (const vdr_domex_code_row& row : vdr_domex_codes) {
    // Comparing lengths first keeps memcmp within both texts and makes the match exact:
    // "AbortError" gives 20, "Abort" gives 0.
    if (std::strlen(row.name) == name->len && std::memcmp(row.name, name->text, name->len) == 0) return row.code;
  }
  return 0;
}

double vdr_domex_code(const vdr_domex* exception) { return exception->legacy_code; }

bool vdr_domex_has_cause(const vdr_domex* exception) { return exception->has_cause != 0; }

void vdr_domex_install_cause_drop(vdr_domex_cause_drop_fn fn) { vdr_domex_cause_drop = fn; }

// Throw functions.

void vdr_throw_error(uint32_t kind, vdr_str* message) {
  vdr_error* e = vdr_error_new(kind, message);
  // The error holds its own reference to the message by now, so this gives up the one the caller
  // handed over.
  vdr_str_release(message);
  throw_error_object(e);
}

void vdr_throw_error_msg(uint32_t kind, const char* bytes, uint64_t len) {
  vdr_str* message = vdr_str_new(bytes, len);
  vdr_throw_error(kind, message);
}

void vdr_throw_error_msg_code(uint32_t kind, const char* bytes, uint64_t len, const char* code) {
  vdr_str* message = vdr_str_new(bytes, len);
  vdr_error* e = vdr_error_new(kind, message);
  vdr_str_release(message);
  // Assigned directly, as a fresh record has no earlier code to release.
  e->code = str_of(code);
  throw_error_object(e);
}

void vdr_throw_node_coded(vdr_str* code, vdr_str* message, double kind) {
  // The range is tested before the cast because converting an out-of-range double is undefined.
  // 2.9 becomes 2 (RangeError), while -1, 5 and NaN become Error.
  uint32_t k = kind >= 0 && kind < (double)VDR_ERR_KINDS ? (uint32_t)kind : (uint32_t)VDR_ERR_ERROR;
  vdr_error* e = vdr_error_new(k, message);
  if (!empty(code)) e->code = retained(code);
  throw_error_object(e);
}

void vdr_throw_error_named(vdr_str* name, vdr_str* message) {
  uint32_t kind = VDR_ERR_ERROR;
  for (uint32_t k = VDR_ERR_TYPE; k <= VDR_ERR_SYNTAX; k++) {
    if (name && vdr_str_eq(name, NAME_STRINGS[k])) kind = k;
  }
  vdr_error* e = alloc_error(kind);
  // Both references move into the record without a retain, unlike in vdr_error_new, which borrows
  // its message.
  e->name = name;
  e->message = message ? message : vdr_lit_empty;
  throw_error_object(e);
}

void vdr_undef_global_read(const vdr_str* identifier) {
  vdr_throw_error_named(lit_reference_error, concat({piece(identifier), piece(" is not defined")}));
}

void vdr_record_key_miss(const vdr_str* key) {
  vdr_str* message = concat({piece("Cannot add property '"), piece(key), piece("' to a fixed-shape object")});
  vdr_throw_error(VDR_ERR_TYPE, message);
}

void vdr_throw_domex(const char* name, const char* message) { vdr_throw_domex_str(name, str_of(message)); }

void vdr_throw_domex_str(const char* name, vdr_str* message) {
  auto* d = reinterpret_cast<vdr_domex*>(alloc_error(VDR_ERR_DOMEX));
  d->name = str_of(name);
  d->message = message ? message : vdr_lit_empty;
  // Looked up from the name just stored, so it must follow that assignment: "TimeoutError" gives
  // 23, a name outside the table 0.
  d->legacy_code = vdr_domex_code_of(d->name);
  throw_error_object(reinterpret_cast<vdr_error*>(d));
}

}  // extern "C"
