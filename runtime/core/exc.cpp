/*
 * Keeps a thrown value in the current cell until it is caught or reported. A throw drops what the
 * cell held and stores the new value; vdr_exc_take moves the value, reference included, into a
 * counted record, and vdr_rethrow puts it back with a reference of its own. At the end of an
 * export vdr_library_check_exc turns a value still pending into a trap text, while
 * vdr_exc_print_uncaught writes it to standard error. All of this goes through vdr_cur, so a swap
 * of cells redirects every later throw, test and catch.
 */
#include "runtime/core/exc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/builtins/num.h"
#include "runtime/core/error.h"
#include "runtime/core/lib.h"

extern "C" {

// The cells: process-wide, unlocked (calls never overlap).
vdr_exc_cell vdr_main_exc;
vdr_exc_cell* vdr_cur = &vdr_main_exc;

}  // extern "C"

namespace {

// Bytes of a thrown string or Error text the boundary keeps beside
// "Uncaught " and the line feed.
constexpr uint64_t kBoundaryText = 1013;

// Static, because the trap reads the text after the string it came from has been released.
char boundary_buf[VDR_EXC_BOUNDARY_MAX];
int64_t exit_code_hint;

// The one place where an Error object's text is produced. Returns false when
// the object is not an Error; otherwise sets *out to a new reference to the
// Error's message (message_only) or to its whole text.
bool error_text(void* object, bool message_only, vdr_str** out) {
  *out = nullptr;
  if (!vdr_error_is(object)) return false;
  const auto* error = static_cast<const vdr_error*>(object);
  // An Error without a message still gives true but leaves *out null, so a caller that wants the
  // message tests the pointer.
  if (!message_only) {
    *out = vdr_error_to_string(error);
  } else if (error->message) {
    *out = static_cast<vdr_str*>(vdr_str_retain_v(error->message));
  }
  return true;
}

// Releases by kind: references through their own callback, strings directly, while the other kinds
// own nothing. The number and boolean fields keep old contents, which mean nothing, since kind
// decides which field is read.
void drop_pending(vdr_exc_cell* cell) {
  if (cell->kind == VDR_EXC_REF || cell->kind == VDR_EXC_OBJECT) {
    if (cell->release) cell->release(cell->value);
  } else if (cell->kind == VDR_EXC_STRING) {
    vdr_str_release(static_cast<vdr_str*>(cell->value));
  }
  cell->kind = VDR_EXC_NONE;
  cell->value = nullptr;
  cell->retain = nullptr;
  cell->release = nullptr;
  cell->trace = nullptr;
}

// The caller's reference moves into the cell without a retain. It has to be separate from the
// cell's own reference, because the old value is released before the new one is stored.
void throw_ref_kind(uint32_t kind, void* value, vdr_retain_fn retain, vdr_release_fn release, vdr_trace_fn trace) {
  drop_pending(vdr_cur);
  vdr_cur->kind = kind;
  vdr_cur->value = value;
  vdr_cur->retain = retain;
  vdr_cur->release = release;
  vdr_cur->trace = trace;
}


// Writes the pending value's text as the boundary and the printer show it;
// limit caps strings and Error texts.
template <typename Put>
void pending_text(const vdr_exc_cell* cell, uint64_t limit, const char* nothing, Put put) {
  switch (cell->kind) {
    case VDR_EXC_NUMBER: {
      char num[VDR_F64_STR_MAX];
      const int n = vdr_f64_to_str(num, cell->number);
      put(num, static_cast<uint64_t>(n));
      return;
    }
    case VDR_EXC_BOOL:
      put(cell->boolean ? "true" : "false", cell->boolean ? 4 : 5);
      return;
    case VDR_EXC_STRING: {
      const auto* s = static_cast<const vdr_str*>(cell->value);
      put(s->text, s->len < limit ? s->len : limit);
      return;
    }
    case VDR_EXC_OBJECT: {
      vdr_str* text = nullptr;
      if (error_text(cell->value, false, &text)) {
        put(text->text, text->len < limit ? text->len : limit);
        vdr_str_release(text);
        return;
      }
      put("[object]", 8);
      return;
    }
    case VDR_EXC_REF:
      put("[object]", 8);
      return;
    default:
      put(nothing, std::strlen(nothing));
      return;
  }
}

}  // namespace

extern "C" {

vdr_exc_cell* vdr_exc_swap_cell(vdr_exc_cell* cell) {
  vdr_exc_cell* previous = vdr_cur;
  vdr_cur = cell ? cell : &vdr_main_exc;
  return previous;
}

vdr_exc_cell* vdr_exc_current_cell(void) { return vdr_cur; }

bool vdr_exc_pending(void) { return vdr_cur->kind != VDR_EXC_NONE; }

void vdr_exc_clear(void) { drop_pending(vdr_cur); }

// Has the signature of vdr_library_reset_fn, so it can stand in the reset registry.
double vdr_exc_reset(void) {
  drop_pending(vdr_cur);
  return 0.0;
}

void vdr_throw_f64(double number) {
  drop_pending(vdr_cur);
  vdr_cur->kind = VDR_EXC_NUMBER;
  vdr_cur->number = number;
}

void vdr_throw_bool(bool flag) {
  drop_pending(vdr_cur);
  vdr_cur->kind = VDR_EXC_BOOL;
  vdr_cur->boolean = flag ? 1 : 0;
}

// Strings carry no callbacks, because drop_pending and vdr_caught_release release them by kind.
void vdr_throw_str(vdr_str* s) { throw_ref_kind(VDR_EXC_STRING, s, nullptr, nullptr, nullptr); }

void vdr_throw_ref(void* value, vdr_retain_fn retain, vdr_release_fn release, vdr_trace_fn trace) {
  throw_ref_kind(VDR_EXC_REF, value, retain, release, trace);
}

void vdr_throw_obj(void* value, vdr_retain_fn retain, vdr_release_fn release, vdr_trace_fn trace) {
  throw_ref_kind(VDR_EXC_OBJECT, value, retain, release, trace);
}

// With nothing pending this still returns a record, of kind VDR_EXC_NONE, which vdr_rethrow
// ignores.
vdr_caught* vdr_exc_take(void) {
  auto* record = static_cast<vdr_caught*>(std::malloc(sizeof(vdr_caught)));
  if (!record) vdr_arr_oom();
  const vdr_exc_cell* cell = vdr_cur;
  *record = {1, cell->kind, cell->number, cell->boolean, cell->value, cell->retain, cell->release, cell->trace};
  vdr_obj_alloc_note(record);
  // The reference moves to the record.
  vdr_cur->kind = VDR_EXC_NONE;
  vdr_cur->value = nullptr;
  vdr_cur->retain = nullptr;
  vdr_cur->release = nullptr;
  vdr_cur->trace = nullptr;
  return record;
}

void vdr_caught_retain(vdr_caught* record) {
  if (record) ++record->rc;
}

void vdr_caught_release(vdr_caught* record) {
  if (!record || --record->rc > 0) return;
  if (record->kind == VDR_EXC_REF || record->kind == VDR_EXC_OBJECT) {
    if (record->release) record->release(record->value);
  } else if (record->kind == VDR_EXC_STRING) {
    vdr_str_release(static_cast<vdr_str*>(record->value));
  }
  vdr_obj_free_note();
  std::free(record);
}

void vdr_rethrow(vdr_caught* record) {
  switch (record->kind) {
    case VDR_EXC_NUMBER:
      vdr_throw_f64(record->number);
      return;
    case VDR_EXC_BOOL:
      vdr_throw_bool(record->boolean != 0);
      return;
    case VDR_EXC_STRING:
      // The cell will release this reference later and the record will release its own; without
      // the retain one reference would be released twice.
      vdr_str_retain_v(record->value);
      vdr_throw_str(static_cast<vdr_str*>(record->value));
      return;
    case VDR_EXC_REF:
    case VDR_EXC_OBJECT:
      if (record->retain) record->retain(record->value);
      throw_ref_kind(record->kind, record->value, record->retain, record->release, record->trace);
      return;
    case VDR_EXC_NOVALUE:
      drop_pending(vdr_cur);
      vdr_cur->kind = VDR_EXC_NOVALUE;
      return;
    // A record taken from an empty cell throws nothing, and whatever is pending now stays pending.
    default:
      return;
  }
}

bool vdr_caught_instanceof(const vdr_caught* record, uint64_t low, uint64_t high) {
  // Other kinds are refused before their memory is read, since the layout below is assumed for
  // objects.
  if (!record || record->kind != VDR_EXC_OBJECT || !record->value) return false;
  // An instance is its count, then its class descriptor, whose first field
  // is the class id.
  struct instance_head {
    int64_t rc;
    const uint64_t* descriptor;
  };
  const auto* head = static_cast<const instance_head*>(record->value);
  if (!head->descriptor) return false;
  const uint64_t id = *head->descriptor;
  // Both ends count: with low 5 and high 8, id 8 matches and 9 does not.
  return id >= low && id <= high;
}

void* vdr_caught_check_obj(const vdr_caught* record, uint64_t low, uint64_t high, const char* class_name) {
  if (vdr_caught_instanceof(record, low, high)) {
    return record->retain ? record->retain(record->value) : record->value;
  }
  char message[160];
  const int n = std::snprintf(message, sizeof message, "caught value is not an instance of %s (checked cast)",
                              class_name ? class_name : "");
  // snprintf returns the length the full text would have had: a result of 200 is cut to 159, the
  // characters really in the buffer, and a failure gives an empty message.
  uint64_t len = n < 0 ? 0 : static_cast<uint64_t>(n);
  if (len > sizeof message - 1) len = sizeof message - 1;
  vdr_throw_error_msg(VDR_ERR_TYPE, message, len);
  return nullptr;
}

vdr_str* vdr_caught_to_string(const vdr_caught* record) {
  switch (record->kind) {
    case VDR_EXC_NUMBER:
      return vdr_f64_to_vdrstr(record->number);
    case VDR_EXC_BOOL:
      return vdr_bool_to_vdrstr(record->boolean != 0);
    case VDR_EXC_STRING:
      return static_cast<vdr_str*>(vdr_str_retain_v(record->value));
    case VDR_EXC_OBJECT: {
      vdr_str* text = nullptr;
      if (error_text(record->value, false, &text)) return text;
      return vdr_str_new("[object Object]", 15);
    }
    case VDR_EXC_REF:
      return vdr_str_new("[object Object]", 15);
    default:
      return vdr_lit_empty;
  }
}

void vdr_library_check_exc(void) {
  vdr_exc_cell* cell = vdr_cur;
  if (cell->kind == VDR_EXC_NONE) return;

  // A ready trap record travels as a string, or as an Error's message,
  // beginning with 0x01.
  vdr_str* ready = nullptr;
  if (cell->kind == VDR_EXC_STRING) {
    ready = static_cast<vdr_str*>(vdr_str_retain_v(cell->value));
  } else if (cell->kind == VDR_EXC_OBJECT) {
    // Asks for the message alone, as the marker has to be its first byte; for objects that are not
    // Errors ready stays null.
    error_text(cell->value, true, &ready);
  }
  if (ready) {
    if (ready->len > 0 && ready->text[0] == '\x01') {
      const uint64_t n = ready->len < VDR_EXC_BOUNDARY_MAX ? ready->len : VDR_EXC_BOUNDARY_MAX;
      std::memcpy(boundary_buf, ready->text, n);
      vdr_str_release(ready);
      // The bytes are in boundary_buf by now, so both references can go before the trap, which
      // does not return.
      drop_pending(cell);
      vdr_trap_len(boundary_buf, n);
    }
    vdr_str_release(ready);
  }

  uint64_t pos = 0;
  auto put = [&pos](const char* text, uint64_t len) {
    // After "Uncaught " pos is 9, so room is 1024 - 2 - 9 = 1013. A string of 5000 bytes fills
    // positions 9 to 1021, the line feed goes to 1022 and the NUL to 1023.
    const uint64_t room = VDR_EXC_BOUNDARY_MAX - 2 - pos;  // the line feed and the NUL
    if (len > room) len = room;
    std::memcpy(boundary_buf + pos, text, len);
    pos += len;
  };
  put("Uncaught ", 9);
  pending_text(cell, kBoundaryText, "(no exception)", put);
  boundary_buf[pos++] = '\n';
  boundary_buf[pos] = 0;
  drop_pending(cell);
  // The "Uncaught " at the start is what classify in lib.cpp matches to pick the trap code.
  vdr_trap(boundary_buf);
}

void vdr_exit_code_note(int64_t code) { exit_code_hint = code; }

int64_t vdr_exit_code_hint_get(void) { return exit_code_hint; }

void vdr_exc_print_uncaught(void) {
  exit_code_hint = 1;
  // Flushed first so that ordinary output appears before the error text when both streams go to
  // the same place.
  std::fflush(stdout);
  auto put = [](const char* text, uint64_t len) { std::fwrite(text, 1, len, stderr); };
  put("Uncaught ", 9);
  // UINT64_MAX means no cut: fwrite needs no buffer of fixed size here, and bytes after a NUL are
  // written too.
  pending_text(vdr_cur, UINT64_MAX, "(no exception)", put);
  put("\n", 1);
  std::fflush(stderr);
  drop_pending(vdr_cur);
}

}  // extern "C"
