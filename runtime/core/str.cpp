/*
 * Allocates, shares, joins and frees reference-counted UTF-8 strings. Blocks come from malloc or
 * from the one-block spare slot, which release fills when a large string's count reaches zero.
 * Concatenation writes into its left operand when that has a single reference and enough room, and
 * otherwise builds a new block, often with space for later appends. The UTF-16 index knows strings
 * by address, so it is told before a block is freed, parked or moved, and after an append in
 * place.
 */
#include "runtime/core/str.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/lib.h"
#include "runtime/core/sidx.h"

namespace {

// Header, text and terminating zero must fit a 64-bit size.
constexpr uint64_t kMaxCap = UINT64_MAX - sizeof(vdr_str) - 1;

// The record of a one-byte literal.
struct ascii1_record {
  // The fields must lie as in vdr_str, because rows are handed out through a cast to it.
  int64_t rc;
  uint64_t len;
  uint64_t cap;
  char text[2];
};

struct ascii1_table {
  ascii1_record rows[128];
};

constexpr ascii1_table make_ascii1() {
  ascii1_table t{};
  for (int c = 0; c < 128; ++c) t.rows[c] = {VDR_RC_IMMORTAL, 1, 1, {static_cast<char>(c), 0}};
  return t;
}

constexpr ascii1_table kAscii1 = make_ascii1();

vdr_str* block_alloc(uint64_t cap) {
  if (cap > kMaxCap) vdr_arr_oom();
  auto* s = static_cast<vdr_str*>(std::malloc(sizeof(vdr_str) + cap + 1));
  if (!s) vdr_arr_oom();
  s->cap = cap;
  return s;
}

// The spare block when it fits a need of n bytes (at least n, and n at least
// a quarter of its capacity), emptying the slot; null otherwise.
vdr_str* take_spare(uint64_t n) {
  vdr_str* s = vdr_str_spare;
  // A 2048-byte spare serves needs of 512 to 2048 bytes; a smaller need leaves it in the slot.
  if (!s || s->cap < n || n < s->cap / 4) return nullptr;
  vdr_str_spare = nullptr;
  return s;
}

}  // namespace

// The cast drops const, but retain and release leave an immortal count alone and so do not write
// to the row.
#define VDR_ASCII1(c) reinterpret_cast<vdr_str*>(const_cast<ascii1_record*>(&kAscii1.rows[c]))
#define VDR_ASCII1_X8(c)                                                                   \
  VDR_ASCII1(c), VDR_ASCII1(c + 1), VDR_ASCII1(c + 2), VDR_ASCII1(c + 3), VDR_ASCII1(c + 4), \
      VDR_ASCII1(c + 5), VDR_ASCII1(c + 6), VDR_ASCII1(c + 7)
#define VDR_ASCII1_X32(c) VDR_ASCII1_X8(c), VDR_ASCII1_X8(c + 8), VDR_ASCII1_X8(c + 16), VDR_ASCII1_X8(c + 24)

extern "C" {

vdr_str* const vdr_ascii1[128] = {VDR_ASCII1_X32(0), VDR_ASCII1_X32(32), VDR_ASCII1_X32(64),
                                  VDR_ASCII1_X32(96)};
VDR_STR_LITERAL(vdr_lit_fffd, "\xEF\xBF\xBD");
VDR_STR_LITERAL(vdr_lit_true, "true");
VDR_STR_LITERAL(vdr_lit_false, "false");
VDR_STR_LITERAL(vdr_lit_empty, "");

vdr_str* vdr_str_spare;

vdr_str* vdr_str_new(const char* bytes, uint64_t len) {
  vdr_str* s = block_alloc(len);
  s->rc = 1;
  s->len = len;
  if (len) std::memcpy(s->text, bytes, len);
  s->text[len] = 0;
  return s;
}

vdr_str* vdr_str_alloc_raw(uint64_t len, uint64_t cap) {
  if (cap < len) cap = len;
  vdr_str* s = take_spare(cap);
  if (!s) s = block_alloc(cap);
  s->rc = 1;
  s->len = len;
  return s;
}

vdr_str* vdr_str_regrow(vdr_str* s, uint64_t cap) {
  if (cap < s->len) cap = s->len;
  if (cap > kMaxCap) vdr_arr_oom();
  vdr_sidx_purge(s);
  auto* grown = static_cast<vdr_str*>(std::realloc(s, sizeof(vdr_str) + cap + 1));
  if (!grown) vdr_arr_oom();
  grown->cap = cap;
  return grown;
}

void vdr_str_release(vdr_str* s) {
  if (!s || s->rc == VDR_RC_IMMORTAL) return;
  if (--s->rc > 0) return;
  // A parked block can come back as another string at the same address, where an old index entry
  // would describe the wrong text.
  vdr_sidx_purge(s);
  if (s->cap >= VDR_STR_SPARE_MIN) {
    // The most recently freed large block is the one kept.
    std::free(vdr_str_spare);
    vdr_str_spare = s;
    return;
  }
  std::free(s);
}

void* vdr_str_retain_v(void* s) {
  auto* str = static_cast<vdr_str*>(s);
  if (str->rc != VDR_RC_IMMORTAL) ++str->rc;
  return s;
}

void vdr_str_release_v(void* s) { vdr_str_release(static_cast<vdr_str*>(s)); }

vdr_str* vdr_str_concat(vdr_str* a, vdr_str* b) {
  // Subtracting keeps the test itself from overflowing.
  if (a->len > kMaxCap - b->len) vdr_arr_oom();
  const uint64_t n = a->len + b->len;

  // With a == b the append would also change the borrowed b.
  if (a != b && a->rc == 1 && a->cap >= n) {
    const uint64_t old_len = a->len;
    std::memcpy(a->text + old_len, b->text, b->len);
    a->len = n;
    a->text[n] = 0;
    vdr_sidx_note_append(a, old_len);
    // The caller's reference and the returned one.
    a->rc = 2;
    return a;
  }

  uint64_t cap;
  if (a->rc == 1) {
    uint64_t grown;
    if (__builtin_add_overflow(a->cap, a->cap / 2 + 16, &grown)) grown = kMaxCap;
    // An owned block of capacity 100 that is too small grows to 166, or to n if that is more.
    cap = n > grown ? n : grown;
  } else if (n < VDR_STR_SPARE_MIN) {
    cap = n;
  } else {
    // Below this bound n + n / 2 fits 64 bits; 600 bytes get a capacity of 900.
    cap = n > (uint64_t{1} << 63) - 13 ? n : n + n / 2;
  }
  if (cap > kMaxCap) cap = n;

  // Asks for n, not cap, so a reused block may have less room to grow.
  vdr_str* s = take_spare(n);
  if (!s) s = block_alloc(cap);
  s->rc = 1;
  s->len = n;
  std::memcpy(s->text, a->text, a->len);
  std::memcpy(s->text + a->len, b->text, b->len);
  s->text[n] = 0;
  return s;
}

bool vdr_str_eq(const vdr_str* a, const vdr_str* b) {
  if (a == b) return true;
  return a->len == b->len && std::memcmp(a->text, b->text, a->len) == 0;
}

vdr_str* vdr_bool_to_vdrstr(bool flag) { return flag ? vdr_lit_true : vdr_lit_false; }

void vdr_arr_oom(void) { vdr_trap("vandric: out of memory\n"); }

}  // extern "C"
