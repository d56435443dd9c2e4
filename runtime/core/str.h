// Strings: reference-counted blocks of well-formed UTF-8 with the byte
// length and capacity in front, immortal literals, the spare block, and
// concatenation with its in-place path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/value.h"

extern "C" {

// One allocation: this header, then capacity + 1 bytes of text. The text
// occupies the first len bytes and a zero byte always follows it. A string's
// bytes never change while more than one reference to it exists.
struct vdr_str {
  int64_t rc;     // -1: immortal literal
  uint64_t len;   // bytes of UTF-8 text
  uint64_t cap;   // text bytes the block can hold, terminating zero not counted
  char text[];
};
static_assert(offsetof(vdr_str, len) == 8, "string header layout");
static_assert(offsetof(vdr_str, cap) == 16, "string header layout");
static_assert(offsetof(vdr_str, text) == 24, "string header layout");
static_assert(sizeof(vdr_str) == 24, "string header layout");

// Blocks of this capacity or more are kept in the spare slot when freed.
#define VDR_STR_SPARE_MIN 512

// Immortal literals in constant storage (count -1, len == cap).
extern vdr_str* const vdr_ascii1[128];  // entry c: the single byte c
extern vdr_str* const vdr_lit_fffd;     // U+FFFD
extern vdr_str* const vdr_lit_true;     // "true"
extern vdr_str* const vdr_lit_false;    // "false"
extern vdr_str* const vdr_lit_empty;    // ""

// The spare slot: at most one freed block of capacity VDR_STR_SPARE_MIN or
// more, kept for the next allocation that fits. Process-wide.
extern vdr_str* vdr_str_spare;

// Returns a new reference: count 1, capacity = len, a copy of the bytes.
// bytes may be null when len is 0.
vdr_str* vdr_str_new(const char* bytes, uint64_t len);
// Returns a new reference: a block of the given length with capacity at
// least cap (from the spare when it fits); the caller writes the text and
// its terminating zero.
vdr_str* vdr_str_alloc_raw(uint64_t len, uint64_t cap);
// Takes over s, returns it (possibly moved) with capacity cap; length and
// text unchanged. Requires a uniquely owned s and cap >= len.
vdr_str* vdr_str_regrow(vdr_str* s, uint64_t cap);
// Takes over s (null and literals are harmless).
void vdr_str_release(vdr_str* s);
// Callback forms. retain_v borrows s (non-null) and returns a new reference
// to it; release_v takes over s (null-safe).
void* vdr_str_retain_v(void* s);
void vdr_str_release_v(void* s);
// Borrows a and b; returns a new reference to a followed by b. May return a
// itself (appended in place when a is uniquely owned and has room).
vdr_str* vdr_str_concat(vdr_str* a, vdr_str* b);
// Borrows a and b.
bool vdr_str_eq(const vdr_str* a, const vdr_str* b);
// Returns a new reference (a literal).
vdr_str* vdr_bool_to_vdrstr(bool flag);
// Traps with "vandric: out of memory\n". Shared by arrays, maps and number
// parsing.
[[noreturn]] void vdr_arr_oom(void);

}  // extern "C"

// The record of an immortal literal of n - 1 bytes; a vdr_str in layout.
template <size_t N>
struct vdr_str_literal {
  int64_t rc;
  uint64_t len;
  uint64_t cap;
  char text[N];
};

// Defines an immortal literal string: VDR_STR_LITERAL(vd_lit_3, "abc")
// defines vdr_str* const vd_lit_3 (declare it extern first to share it
// between files). The text may hold zero bytes.
#define VDR_STR_LITERAL(name, literal)                                        \
  static const vdr_str_literal<sizeof(literal)> name##_record = {             \
      VDR_RC_IMMORTAL, sizeof(literal) - 1, sizeof(literal) - 1, literal};   \
  vdr_str* const name = reinterpret_cast<vdr_str*>(                           \
      const_cast<vdr_str_literal<sizeof(literal)>*>(&name##_record))
