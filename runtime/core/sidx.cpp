#include "runtime/core/sidx.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/lib.h"

extern "C" {

vdr_sidx_entry vdr_sidx_cursor_tab[4];
uint32_t vdr_sidx_cursor_clock;
vdr_sidx_entry vdr_sidx_sparse_tab[4];
uint32_t vdr_sidx_sparse_clock;
uint8_t vdr_sidx_cleanup_registered;

}  // extern "C"

namespace {

void clear_entry(vdr_sidx_entry* e) {
  std::free(e->points);
  std::memset(e, 0, sizeof *e);
}

template <typename Fn>
void for_each_entry(Fn fn) {
  for (vdr_sidx_entry& e : vdr_sidx_cursor_tab) fn(&e);
  for (vdr_sidx_entry& e : vdr_sidx_sparse_tab) fn(&e);
}

}  // namespace

namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// The number of bytes of x with bit 7 set, when no other bit is set: one
// multiply gathers them in the top byte (no population-count instruction
// is assumed of the processor).
inline uint64_t count_high_bits(uint64_t x) { return ((x >> 7) * 0x0101010101010101ull) >> 56; }

// Bytes and UTF-16 units of the character whose lead byte is b.
uint64_t char_bytes(unsigned char b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }
uint64_t char_units(unsigned char b) { return b >= 0xF0 ? 2 : 1; }

const unsigned char* text_of(const vdr_str* s) { return reinterpret_cast<const unsigned char*>(s->text); }

// The end of a scan step from start: VDR_SIDX_STEP bytes on, moved past the
// continuation bytes of a character it would cut, never beyond the text.
uint64_t step_end(const vdr_str* s, uint64_t start) {
  const unsigned char* t = text_of(s);
  uint64_t end = s->len - start > VDR_SIDX_STEP ? start + VDR_SIDX_STEP : s->len;
  while (end < s->len && is_cont(t[end])) ++end;
  return end;
}

// UTF-16 units of the bytes [p, end): every byte that is not a continuation
// byte counts 1, a lead byte of a 4-byte character 1 more. *ascii is set
// when no byte has its high bit.
uint64_t count_units(const unsigned char* p, const unsigned char* end, bool* ascii) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t units = 0;
  uint64_t seen = 0;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    p += 8;
    if (!(w & kHigh)) {
      units += 8;
      continue;
    }
    seen |= w;
    // Per byte: bit 7 set and bit 6 clear marks a continuation byte; bits 7
    // to 4 all set a 4-byte lead. The shifts stay within each byte once
    // masked to bit 7.
    const uint64_t cont = w & ~(w << 1) & kHigh;
    const uint64_t lead4 = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
    units += 8 - count_high_bits(cont) + count_high_bits(lead4);
  }
  for (; p < end; ++p) {
    seen |= *p;
    if (!is_cont(*p)) units += 1 + (*p >= 0xF0);
  }
  *ascii = !(seen & kHigh);
  return units;
}

// Room for one more checkpoint: capacity 16, doubling. Sets the failed flag
// and returns false when the list cannot grow.
bool reserve_point(vdr_sidx_entry* e) {
  if (e->failed) return false;
  if (e->npoints < e->points_cap) return true;
  if (e->npoints >= (uint64_t{1} << 59)) {
    e->failed = 1;
    return false;
  }
  const uint64_t cap = e->points_cap ? e->points_cap * 2 : 16;
  auto* grown = static_cast<vdr_sidx_pos*>(std::realloc(e->points, cap * sizeof(vdr_sidx_pos)));
  if (!grown) {
    e->failed = 1;
    return false;
  }
  if (!vdr_sidx_cleanup_registered) {
    vdr_sidx_cleanup_registered = 1;
    vdr_library_register_reset(vdr_sidx_reset_all);
  }
  e->points = grown;
  e->points_cap = cap;
  return true;
}

void add_point(vdr_sidx_entry* e, uint64_t u16, uint64_t byte) {
  if (e->npoints && e->points[e->npoints - 1].byte == byte) return;
  if (!reserve_point(e)) return;
  e->points[e->npoints++] = {u16, byte};
}

void free_points(vdr_sidx_entry* e) {
  std::free(e->points);
  e->points = nullptr;
  e->npoints = 0;
  e->points_cap = 0;
}

void claim(vdr_sidx_entry* e, const vdr_str* s) {
  clear_entry(e);
  e->owner = s;
  e->u16_len = -1;
}

bool identity(const vdr_str* s, const vdr_sidx_entry* e) {
  return e->u16_len >= 0 && static_cast<uint64_t>(e->u16_len) == s->len;
}

void scan_through(const vdr_str* s, vdr_sidx_entry* e) {
  while (e->scanned < s->len) vdr_sidx_extend_one(s, e);
}

void finish_if_scanned(const vdr_str* s, vdr_sidx_entry* e) {
  if (e->scanned >= s->len) vdr_sidx_finish(s, e);
}

// Checkpoints for an all-ASCII prefix that was scanned without them.
void prepare_for_ascii_prefix(const vdr_str* s, vdr_sidx_entry* e) {
  if (e->npoints == 0 && e->scanned > 0 && e->units == e->scanned) vdr_sidx_prepare_points(s, e);
}

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The position nearest to target among the start, the checkpoints around it
// (by bisection), the cursor and the known end; key picks the coordinate
// (UTF-16 index or byte offset) that is compared.
template <typename Key>
vdr_sidx_pos nearest(const vdr_str* s, const vdr_sidx_entry* e, uint64_t target, Key key) {
  vdr_sidx_pos best{0, 0};
  uint64_t best_d = target;
  auto consider = [&](vdr_sidx_pos p) {
    const uint64_t d = distance(key(p), target);
    if (d < best_d) {
      best = p;
      best_d = d;
    }
  };
  if (e->npoints) {
    uint64_t lo = 0, hi = e->npoints;  // first checkpoint with key >= target
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (key(e->points[mid]) < target) lo = mid + 1;
      else hi = mid;
    }
    if (lo < e->npoints) consider(e->points[lo]);
    if (lo > 0) consider(e->points[lo - 1]);
  }
  if (e->cursor.byte <= s->len) consider(e->cursor);
  if (e->u16_len >= 0) consider({static_cast<uint64_t>(e->u16_len), s->len});
  return best;
}

// One character back from the boundary at p (p > 0).
void step_back(const unsigned char* t, vdr_sidx_pos* p) {
  uint64_t b = p->byte - 1;
  while (b > 0 && is_cont(t[b])) --b;
  p->u16 -= char_units(t[b]);
  p->byte = b;
}

// One character forward from the boundary at p, never past len.
void step_forward(const unsigned char* t, uint64_t len, vdr_sidx_pos* p) {
  const unsigned char lead = t[p->byte];
  const uint64_t n = char_bytes(lead);
  p->u16 += char_units(lead);
  p->byte = len - p->byte > n ? p->byte + n : len;
}

// UTF-16 units that the bytes of w contribute: one per byte that is not a
// continuation byte, one more per 4-byte lead.
// Branch-free: in mixed text a test for all-ASCII words would mispredict.
inline uint64_t word_units(uint64_t w) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t cont = w & ~(w << 1) & kHigh;
  const uint64_t lead4 = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
  return 8 - count_high_bits(cont) + count_high_bits(lead4);
}

inline uint64_t load_word(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Long walks go 8 bytes at a time, counting as the scan counts: the units
// of the bytes before any offset, even one inside a character (its lead byte
// already counted, its continuation bytes adding none). Words are taken
// while the target is far enough that none can carry past it (a word adds at
// most 9 units), and the offset is moved on to the next character boundary
// once at the end. The last stretch goes character by character.
void skip_words_to_unit(const unsigned char* t, uint64_t len, vdr_sidx_pos* p, uint64_t u) {
  const uint64_t from = p->byte;
  uint64_t b = from, n = p->u16;
  if (n < u) {
    while (len - b >= 8 && u - n >= 9) {
      n += word_units(load_word(t + b));
      b += 8;
    }
    while (b < len && is_cont(t[b])) ++b;
  } else {
    while (b >= 8 && n - u >= 10) {
      b -= 8;
      n -= word_units(load_word(t + b));
    }
    while (b < from && is_cont(t[b])) ++b;
  }
  *p = {n, b};
}

void skip_words_to_byte(const unsigned char* t, vdr_sidx_pos* p, uint64_t target) {
  const uint64_t from = p->byte;
  uint64_t b = from, n = p->u16;
  if (b < target) {
    while (target - b >= 8) {
      n += word_units(load_word(t + b));
      b += 8;
    }
    while (b < target && is_cont(t[b])) ++b;
  } else {
    while (b - target >= 8) {
      b -= 8;
      n -= word_units(load_word(t + b));
    }
    while (b < from && is_cont(t[b])) ++b;
  }
  *p = {n, b};
}

}  // namespace

extern "C" {

vdr_sidx_entry* vdr_sidx(const vdr_str* s) {
  if (s->len < VDR_SIDX_SPARSE_MIN) {
    for (vdr_sidx_entry& e : vdr_sidx_cursor_tab)
      if (e.owner == s) return &e;
    vdr_sidx_entry* e = &vdr_sidx_cursor_tab[vdr_sidx_cursor_clock++ % 4];
    claim(e, s);
    return e;
  }
  for (vdr_sidx_entry& e : vdr_sidx_sparse_tab)
    if (e.owner == s) return &e;
  vdr_sidx_entry* e = &vdr_sidx_sparse_tab[vdr_sidx_sparse_clock++ % 4];
  claim(e, s);
  for (vdr_sidx_entry& c : vdr_sidx_cursor_tab) {
    if (c.owner != s) continue;
    // Grown past the cursor table by in-place append: keep what was counted.
    *e = c;
    std::memset(&c, 0, sizeof c);
    break;
  }
  return e;
}

double vdr_str_utf16_len(const vdr_str* s) {
  vdr_sidx_entry* e = vdr_sidx(s);
  if (e->u16_len < 0) {
    scan_through(s, e);
    vdr_sidx_finish(s, e);
  }
  return static_cast<double>(e->u16_len);
}

void vdr_sidx_extend_one(const vdr_str* s, vdr_sidx_entry* e) {
  if (e->scanned >= s->len) return;
  const uint64_t end = step_end(s, e->scanned);
  bool ascii;
  const uint64_t units = count_units(text_of(s) + e->scanned, text_of(s) + end, &ascii);
  if (!(ascii && e->npoints == 0)) {
    if (e->npoints == 0) vdr_sidx_prepare_points(s, e);
    if (e->npoints && !e->failed) {
      e->units += units;
      e->scanned = end;
      add_point(e, e->units, end);
      return;
    }
  }
  e->units += units;
  e->scanned = end;
}

void vdr_sidx_prepare_points(const vdr_str* s, vdr_sidx_entry* e) {
  if (s->len < VDR_SIDX_SPARSE_MIN || e->failed || e->npoints) return;
  add_point(e, 0, 0);
  const bool ascii_prefix = e->units == e->scanned;
  if (e->scanned > 0) {
    if (ascii_prefix && e->scanned > VDR_SIDX_STEP)
      for (uint64_t k = VDR_SIDX_STEP; k < e->scanned; k += VDR_SIDX_STEP) add_point(e, k, k);
    add_point(e, e->units, e->scanned);
  }
  e->dense = ascii_prefix ? 1 : 0;
}

void vdr_sidx_finish(const vdr_str* s, vdr_sidx_entry* e) {
  if (e->scanned < s->len) return;
  e->u16_len = static_cast<int64_t>(e->units);
  if (e->units == s->len) {
    free_points(e);
    e->dense = 0;
    return;
  }
  if (s->len < VDR_SIDX_SPARSE_MIN || e->dense || e->failed) return;
  // The list has gaps (it began after a non-ASCII prefix): one checkpoint at
  // the end of every step over the whole string, built beside the old list
  // so that a failure keeps what was there.
  vdr_sidx_entry fresh{};
  add_point(&fresh, 0, 0);
  uint64_t units = 0;
  for (uint64_t at = 0; at < s->len && !fresh.failed;) {
    const uint64_t end = step_end(s, at);
    bool ascii;
    units += count_units(text_of(s) + at, text_of(s) + end, &ascii);
    add_point(&fresh, units, end);
    at = end;
  }
  if (fresh.failed) {
    free_points(&fresh);
    e->failed = 1;
    return;
  }
  free_points(e);
  e->points = fresh.points;
  e->npoints = fresh.npoints;
  e->points_cap = fresh.points_cap;
  e->dense = 1;
}

uint64_t vdr_byte_to_u16_c(const vdr_str* s, vdr_sidx_entry* e, uint64_t b) {
  if (b > s->len) b = s->len;
  if (identity(s, e)) return b;
  if (e->scanned < b) {
    while (e->scanned < b) vdr_sidx_extend_one(s, e);
    finish_if_scanned(s, e);
    if (identity(s, e)) return b;
  }
  prepare_for_ascii_prefix(s, e);
  const unsigned char* t = text_of(s);
  vdr_sidx_pos p = nearest(s, e, b, [](vdr_sidx_pos q) { return q.byte; });
  skip_words_to_byte(t, &p, b);
  while (p.byte > b) step_back(t, &p);
  while (p.byte < b) step_forward(t, s->len, &p);
  e->cursor = p;
  return p.u16;
}

uint64_t vdr_u16_to_byte_c(const vdr_str* s, vdr_sidx_entry* e, uint64_t u, uint8_t* in_pair) {
  *in_pair = 0;
  if (identity(s, e)) return u < s->len ? u : s->len;
  if (e->units < u) {
    while (e->units < u && e->scanned < s->len) {
      const uint64_t before = e->units;
      vdr_sidx_extend_one(s, e);
      if (e->units == before) break;
    }
    finish_if_scanned(s, e);
    if (identity(s, e)) return u < s->len ? u : s->len;
  }
  prepare_for_ascii_prefix(s, e);
  const unsigned char* t = text_of(s);
  vdr_sidx_pos p = nearest(s, e, u, [](vdr_sidx_pos q) { return q.u16; });
  skip_words_to_unit(t, s->len, &p, u);
  while (p.u16 > u && p.byte > 0) step_back(t, &p);
  while (p.u16 < u && p.byte < s->len) {
    if (p.u16 + char_units(t[p.byte]) > u) {
      *in_pair = 1;
      break;
    }
    step_forward(t, s->len, &p);
  }
  e->cursor = p;
  return p.byte;
}

}  // extern "C"

extern "C" {

void vdr_sidx_purge(const vdr_str* s) {
  for_each_entry([s](vdr_sidx_entry* e) {
    if (e->owner == s) clear_entry(e);
  });
}

void vdr_sidx_note_append(const vdr_str* s, uint64_t old_len) {
  // The prefix is unchanged, so the cursor and the checkpoints stay valid;
  // only the length and what was scanned beyond the old end are stale.
  for_each_entry([s, old_len](vdr_sidx_entry* e) {
    if (e->owner != s) return;
    e->u16_len = -1;
    if (e->scanned > old_len) e->scanned = old_len;
  });
}

double vdr_sidx_reset_all(void) {
  for_each_entry(clear_entry);
  vdr_sidx_cursor_clock = 0;
  vdr_sidx_sparse_clock = 0;
  return 0.0;
}

}  // extern "C"
