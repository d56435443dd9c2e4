// The UTF-16 index cache: per string, a cursor, and checkpoints for long
// strings. This file holds the tables and the rules that keep them
// consistent with string release, regrowth and in-place append.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/str.h"

extern "C" {

// A position at a character boundary.
struct vdr_sidx_pos {
  uint64_t u16;   // UTF-16 index
  uint64_t byte;  // byte offset
};

// One cache entry. owner is not a counted reference: the entry is cleared
// before its string's block is freed or moved.
struct vdr_sidx_entry {
  const vdr_str* owner;
  int64_t u16_len;        // -1 until the whole string has been scanned
  vdr_sidx_pos cursor;    // the position last translated
  vdr_sidx_pos* points;   // checkpoints
  uint64_t npoints;
  uint64_t points_cap;
  uint64_t units;         // UTF-16 units in the scanned prefix
  uint64_t scanned;       // bytes of the scanned prefix
  uint8_t failed;         // checkpoint storage failed to grow
  uint8_t dense;          // a checkpoint at every scan step from the start
};
static_assert(offsetof(vdr_sidx_entry, u16_len) == 8, "index entry layout");
static_assert(offsetof(vdr_sidx_entry, points) == 32, "index entry layout");
static_assert(offsetof(vdr_sidx_entry, units) == 56, "index entry layout");
static_assert(offsetof(vdr_sidx_entry, failed) == 72, "index entry layout");

// Strings shorter than this use the cursor table, longer ones the sparse one.
#define VDR_SIDX_SPARSE_MIN 65536

// Process-wide tables, each with the counter that picks the next slot.
extern vdr_sidx_entry vdr_sidx_cursor_tab[4];
extern uint32_t vdr_sidx_cursor_clock;
extern vdr_sidx_entry vdr_sidx_sparse_tab[4];
extern uint32_t vdr_sidx_sparse_clock;
extern uint8_t vdr_sidx_cleanup_registered;

// Returns s's entry (borrows s; the entry is valid until the next call into
// the index), claiming a slot of the table for s's size when s has none.
vdr_sidx_entry* vdr_sidx(const vdr_str* s);
// Borrows s: its length in UTF-16 code units. Scans the rest of s once, then
// answers from the entry.
double vdr_str_utf16_len(const vdr_str* s);
// Borrows s and e (s's entry): the UTF-16 index of byte offset b, which must
// be a character boundary (an offset beyond the text counts as its end).
uint64_t vdr_byte_to_u16_c(const vdr_str* s, vdr_sidx_entry* e, uint64_t b);
// Borrows s and e (s's entry): the byte offset of UTF-16 index u; the byte
// length for an index beyond the length. *in_pair becomes 1 when u is the
// second unit of a surrogate pair (the offset is then that of the 4-byte
// character), 0 otherwise.
uint64_t vdr_u16_to_byte_c(const vdr_str* s, vdr_sidx_entry* e, uint64_t u, uint8_t* in_pair);
// Borrow s and e (s's entry): one scan step of up to 4096 bytes from the
// scanned prefix; the checkpoints of a long string; the finishing step once
// the whole of s is scanned.
void vdr_sidx_extend_one(const vdr_str* s, vdr_sidx_entry* e);
void vdr_sidx_prepare_points(const vdr_str* s, vdr_sidx_entry* e);
void vdr_sidx_finish(const vdr_str* s, vdr_sidx_entry* e);

// Bytes per scan step, and so the largest gap between checkpoints.
#define VDR_SIDX_STEP 4096

// Borrows s: clears every entry that belongs to s and frees its checkpoints.
void vdr_sidx_purge(const vdr_str* s);
// Borrows s: after an in-place append to s whose text was old_len bytes long,
// marks its entries' UTF-16 length unknown and lowers their scanned prefix
// to old_len.
void vdr_sidx_note_append(const vdr_str* s, uint64_t old_len);
// Clears all entries, frees their checkpoints, zeroes both counters;
// returns 0.
double vdr_sidx_reset_all(void);

}  // extern "C"
