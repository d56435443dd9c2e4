/*
 * Searches, slices, trims, pads, splits, compares and builds strings whose text is UTF-8 but whose
 * positions are counted in UTF-16 units. Methods that take or return positions translate them
 * through the index of sidx.h and do the work itself on bytes. UTF-8 cannot hold half of a
 * surrogate pair, so where a result would cut a pair, U+FFFD stands for the half. An index entry
 * is valid only until the next call into the index, so it is fetched again before a second
 * translation. Empty and one-byte ASCII pieces are shared literals rather than new blocks.
 */
#include "runtime/core/str_ops.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/builtins/num.h"
#include "runtime/core/arr.h"
#include "runtime/core/bytes.h"
#include "runtime/core/lib.h"
#include "runtime/core/sidx.h"

namespace {

constexpr char kFffd[] = "\xEF\xBF\xBD";
constexpr uint64_t kFffdLen = 3;

const unsigned char* bytes_of(const vdr_str* s) { return reinterpret_cast<const unsigned char*>(s->text); }

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Judges by the lead byte alone, so b must not be a continuation byte: 0x80 would count as 2.
uint64_t char_bytes(unsigned char b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// NaN is 0, then truncation toward zero.
double to_int(double x) { return std::isnan(x) ? 0.0 : std::trunc(x); }

uint64_t utf16_len(const vdr_str* s) { return static_cast<uint64_t>(vdr_str_utf16_len(s)); }

// A relative position of slice: negative counts from the end, limited to
// [0, len].
uint64_t relative(double x, uint64_t len) {
  const double v = to_int(x);
  const double l = static_cast<double>(len);
  // The limits are tested before the cast because converting an out-of-range double is undefined.
  // With len 5, -2 gives 3, -9 gives 0 and 7 gives 5.
  if (v < 0) return v + l <= 0 ? 0 : static_cast<uint64_t>(v + l);
  return v >= l ? len : static_cast<uint64_t>(v);
}

// A position clamped to [0, len].
uint64_t clamped(double x, uint64_t len) {
  const double v = to_int(x);
  // Negative positions become 0 here instead of counting from the end: with len 5, -2 gives 0.
  if (v <= 0) return 0;
  return v >= static_cast<double>(len) ? len : static_cast<uint64_t>(v);
}

// The code point of the character at byte offset at (a boundary), and its
// byte length in *n; a sequence cut by the end of the text is read only up
// to the end.
uint32_t decode(const unsigned char* t, uint64_t len, uint64_t at, uint64_t* n) {
  // Reads before any length check, so at must be below len.
  const unsigned char b = t[at];
  uint64_t k = char_bytes(b);
  if (k > len - at) k = len - at;
  *n = k;
  if (b < 0x80) return b;
  uint32_t cp = b < 0xE0 ? b & 0x1F : b < 0xF0 ? b & 0x0F : b & 0x07;
  // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
  for (uint64_t i = 1; i < k; ++i) cp = cp << 6 | (t[at + i] & 0x3F);
  return cp;
}

// The boundary before the character that ends at byte offset at (> 0).
uint64_t prev_boundary(const unsigned char* t, uint64_t at) {
  uint64_t b = at - 1;
  while (b > 0 && is_cont(t[b])) --b;
  return b;
}

// A result piece: the empty literal, a one-byte ASCII literal or a new
// string.
vdr_str* piece(const char* p, uint64_t n) {
  if (n == 0) return vdr_lit_empty;
  if (n == 1 && static_cast<unsigned char>(p[0]) < 0x80) return vdr_ascii1[static_cast<unsigned char>(p[0])];
  return vdr_str_new(p, n);
}

// a + b with overflow ending in the out-of-memory trap.
uint64_t add_or_oom(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) vdr_arr_oom();
  return r;
}

uint64_t mul_or_oom(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) vdr_arr_oom();
  return r;
}

// A new string of n bytes whose text the caller writes (terminated here).
vdr_str* new_block(uint64_t n) {
  vdr_str* s = vdr_str_alloc_raw(n, n);
  s->text[n] = 0;
  return s;
}

// First byte offset at or after from where search (non-empty) matches; -1.
int64_t find_forward(const vdr_str* s, const vdr_str* search, uint64_t from) {
  // Keeps the subtraction below from wrapping.
  if (search->len > s->len) return -1;
  const uint64_t last = s->len - search->len;
  const char first = search->text[0];
  for (uint64_t i = from; i <= last;) {
    // Looks only at starts where the whole of search still fits, so the memcmp stays inside the
    // text.
    const void* hit = std::memchr(s->text + i, first, last - i + 1);
    if (!hit) return -1;
    i = static_cast<uint64_t>(static_cast<const char*>(hit) - s->text);
    if (std::memcmp(s->text + i, search->text, search->len) == 0) return static_cast<int64_t>(i);
    ++i;
  }
  return -1;
}

// Last byte offset where search (non-empty) matches; -1.
int64_t find_backward(const vdr_str* s, const vdr_str* search) {
  if (search->len > s->len) return -1;
  const char first = search->text[0];
  // Starts one past the last possible match; decrementing inside the test lets offset 0 be tried
  // and ends the loop without wrapping.
  for (uint64_t i = s->len - search->len + 1; i-- > 0;) {
    if (s->text[i] == first && std::memcmp(s->text + i, search->text, search->len) == 0)
      return static_cast<int64_t>(i);
  }
  return -1;
}

// ECMAScript WhiteSpace and LineTerminator.
bool is_space(uint32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  switch (cp) {
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

vdr_str* trim_impl(const vdr_str* s, bool front, bool back) {
  const unsigned char* t = bytes_of(s);
  uint64_t begin = 0, end = s->len;
  uint64_t n;
  if (front)
    while (begin < end && is_space(decode(t, end, begin, &n))) begin += n;
  if (back) {
    // Steps back one whole character at a time. If the front pass consumed everything, end equals
    // begin and the result is the empty literal.
    while (end > begin) {
      const uint64_t b = prev_boundary(t, end);
      if (b < begin || !is_space(decode(t, end, b, &n))) break;
      end = b;
    }
  }
  return piece(s->text + begin, end - begin);
}

// The first UTF-16 unit of a code point.
uint32_t first_unit(uint32_t cp) { return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10); }

// Lengths and the target are in UTF-16 units, while the block is sized in bytes. The padding is
// whole copies of filler, then a prefix of it, then U+FFFD if the next character is a pair with
// only one unit of space left.
vdr_str* pad_impl(const vdr_str* s, const vdr_str* filler, double target, bool at_start) {
  const uint64_t len = utf16_len(s);
  const double t = to_int(target);
  // Nothing to add gives s itself with one more reference. Rejecting an empty filler also keeps
  // flen from being zero in the division below.
  if (!(t > static_cast<double>(len)) || filler->len == 0) return static_cast<vdr_str*>(vdr_str_retain_v(const_cast<vdr_str*>(s)));
  if (t > 4611686018427387904.0) vdr_arr_oom();  // 2^62 units
  const uint64_t need = static_cast<uint64_t>(t) - len;
  const uint64_t flen = utf16_len(filler);
  // With 5 units missing and the filler "xyz", whole is 1 and rest is 2, which gives "xyzxy".
  const uint64_t whole = need / flen;
  uint64_t rest = need % flen;

  // The partial filler: whole characters from its start while they fit.
  const unsigned char* f = bytes_of(filler);
  uint64_t part = 0;
  bool half = false;
  while (rest > 0 && part < filler->len) {
    // A lead byte of 0xF0 or more starts a 4-byte character, which takes two units.
    const uint64_t units = f[part] >= 0xF0 ? 2 : 1;
    if (units > rest) {
      half = true;
      break;
    }
    rest -= units;
    part += char_bytes(f[part]);
  }
  if (part > filler->len) part = filler->len;

  // With 3 units missing and U+1F600 as filler, this is one 4-byte copy plus a 3-byte U+FFFD, 7
  // bytes in all.
  const uint64_t fill = add_or_oom(mul_or_oom(whole, filler->len), part + (half ? kFffdLen : 0));
  vdr_str* r = new_block(add_or_oom(fill, s->len));
  char* out = r->text;
  if (!at_start) {
    std::memcpy(out, s->text, s->len);
    out += s->len;
  }
  for (uint64_t i = 0; i < whole; ++i, out += filler->len) std::memcpy(out, filler->text, filler->len);
  std::memcpy(out, filler->text, part);
  out += part;
  if (half) {
    std::memcpy(out, kFffd, kFffdLen);
    out += kFffdLen;
  }
  if (at_start) std::memcpy(out, s->text, s->len);
  return r;
}

// Appends a split element.
void push_str(vdr_arr* a, vdr_str* s) { vdr_arr_push_ref(a, s); }

}  // namespace

extern "C" {

double vdr_str_char_code_at(const vdr_str* s, double index) {
  const double i = to_int(index);
  // A string never has more UTF-16 units than bytes, so this rejects an index without touching the
  // UTF-16 index.
  if (!(i >= 0 && i < static_cast<double>(s->len))) return NAN;
  const uint64_t u = static_cast<uint64_t>(i);
  vdr_sidx_entry* e = vdr_sidx(s);
  // Equal unit and byte counts mean pure ASCII, where the unit index is the byte offset. An
  // unscanned string has u16_len -1 and takes the longer way.
  if (e->u16_len >= 0 && static_cast<uint64_t>(e->u16_len) == s->len) return static_cast<unsigned char>(s->text[u]);
  uint8_t second = 0;
  const uint64_t at = vdr_u16_to_byte_c(s, e, u, &second);
  // An index past the last unit can still be below the byte length: U+00E9 has two bytes but one
  // unit, so index 1 ends here.
  if (at >= s->len) return NAN;
  uint64_t n;
  const uint32_t cp = decode(bytes_of(s), s->len, at, &n);
  if (cp < 0x10000) return cp;
  // U+1F600 gives 0xD83D for its first unit and 0xDE00 for its second.
  return second ? 0xDC00 + (cp & 0x3FF) : 0xD800 + ((cp - 0x10000) >> 10);
}

}  // extern "C"

namespace {

// The character at a UTF-16 index: its byte offset and length, and whether
// the index is its second unit; false out of range.
bool char_covering(const vdr_str* s, double index, uint64_t* at, uint64_t* n) {
  const double i = to_int(index);
  if (!(i >= 0 && i < static_cast<double>(s->len))) return false;
  uint8_t second = 0;
  *at = vdr_u16_to_byte_c(s, vdr_sidx(s), static_cast<uint64_t>(i), &second);
  if (*at >= s->len) return false;
  // Called only for the byte length it stores in n.
  decode(bytes_of(s), s->len, *at, n);
  return true;
}

}  // namespace

extern "C" {

vdr_str* vdr_str_char_at(const vdr_str* s, double index) {
  uint64_t at, n;
  if (!char_covering(s, index, &at, &n)) return vdr_lit_empty;
  // Either index of a surrogate pair gives U+FFFD, since one half has no UTF-8 form.
  if (static_cast<unsigned char>(s->text[at]) >= 0xF0) return vdr_lit_fffd;
  return piece(s->text + at, n);
}

// Unlike vdr_str_char_at, returns the whole 4-byte character for either index of a pair.
vdr_str* vdr_str_cp_at(const vdr_str* s, double index) {
  uint64_t at, n;
  if (!char_covering(s, index, &at, &n)) return vdr_lit_empty;
  return piece(s->text + at, n);
}

double vdr_str_index_of(const vdr_str* s, const vdr_str* search, double position) {
  const uint64_t len = utf16_len(s);
  const uint64_t pos = clamped(position, len);
  // An empty search matches at the clamped position; it must not reach find_forward, which needs a
  // first byte.
  if (search->len == 0) return static_cast<double>(pos);
  vdr_sidx_entry* e = vdr_sidx(s);
  uint8_t second = 0;
  uint64_t from = vdr_u16_to_byte_c(s, e, pos, &second);
  // A start on the second unit of a pair moves past that character, because a match cannot begin
  // inside it.
  if (second) from = from + 4 < s->len ? from + 4 : s->len;
  const int64_t hit = find_forward(s, search, from);
  if (hit < 0) return -1.0;
  // Well-formed UTF-8 matches only at character boundaries, which the translation back requires.
  return static_cast<double>(vdr_byte_to_u16_c(s, vdr_sidx(s), static_cast<uint64_t>(hit)));
}

double vdr_str_last_index_of(const vdr_str* s, const vdr_str* search) {
  // An empty search is found at the very end, so the answer is the length in units.
  if (search->len == 0) return static_cast<double>(utf16_len(s));
  const int64_t hit = find_backward(s, search);
  if (hit < 0) return -1.0;
  return static_cast<double>(vdr_byte_to_u16_c(s, vdr_sidx(s), static_cast<uint64_t>(hit)));
}

bool vdr_str_includes(const vdr_str* s, const vdr_str* search) {
  return search->len == 0 || find_forward(s, search, 0) >= 0;
}

bool vdr_str_starts_with(const vdr_str* s, const vdr_str* search) {
  // The length test must come first, so that memcmp does not read past s.
  return search->len <= s->len && std::memcmp(s->text, search->text, search->len) == 0;
}

bool vdr_str_ends_with(const vdr_str* s, const vdr_str* search) {
  return search->len <= s->len && std::memcmp(s->text + (s->len - search->len), search->text, search->len) == 0;
}

// Translates both ends to bytes and copies the range between them. For "a", U+1F600, "b" (4 units,
// 6 bytes), slice(2, 4) starts on the second half: b0 moves from 1 to 5 and the result is U+FFFD
// followed by "b".
vdr_str* vdr_str_slice(const vdr_str* s, double start, double end) {
  const uint64_t len = utf16_len(s);
  const uint64_t from = relative(start, len);
  const uint64_t to = relative(end, len);
  if (from >= to) return vdr_lit_empty;
  vdr_sidx_entry* e = vdr_sidx(s);
  uint8_t from_half = 0, to_half = 0;
  uint64_t b0 = vdr_u16_to_byte_c(s, e, from, &from_half);
  const uint64_t b1 = vdr_u16_to_byte_c(s, vdr_sidx(s), to, &to_half);
  if (!from_half && !to_half) return piece(s->text + b0, b1 - b0);
  // A cut surrogate pair: the lone half becomes U+FFFD.
  if (from_half) b0 = b0 + 4 < b1 ? b0 + 4 : b1;
  // When the end cuts a pair, b1 is the offset of that character, so the body leaves it out and
  // U+FFFD is added after the body.
  const uint64_t body = b1 - b0;
  vdr_str* r = new_block(body + (from_half ? kFffdLen : 0) + (to_half ? kFffdLen : 0));
  char* out = r->text;
  if (from_half) {
    std::memcpy(out, kFffd, kFffdLen);
    out += kFffdLen;
  }
  std::memcpy(out, s->text + b0, body);
  out += body;
  if (to_half) std::memcpy(out, kFffd, kFffdLen);
  return r;
}

vdr_str* vdr_str_substring(const vdr_str* s, double start, double end) {
  const uint64_t len = utf16_len(s);
  uint64_t a = clamped(start, len), b = clamped(end, len);
  // Reversed ends are swapped, so (3, 1) gives the same text as (1, 3). Both are already within
  // [0, len], so slice does not count them from the end.
  if (a > b) {
    const uint64_t t = a;
    a = b;
    b = t;
  }
  return vdr_str_slice(s, static_cast<double>(a), static_cast<double>(b));
}

vdr_str* vdr_str_repeat(const vdr_str* s, double count) {
  const double n = to_int(count);
  // Tested after truncation, so -0.5 counts as 0 and gives the empty literal, while an infinite
  // count traps even for an empty s.
  if (n < 0 || std::isinf(n)) vdr_trap("vandric: RangeError: Invalid count value\n");
  if (n == 0 || s->len == 0) return vdr_lit_empty;
  // 2^64 is the first value the cast below cannot hold.
  if (n >= 18446744073709551616.0) vdr_arr_oom();
  const uint64_t total = mul_or_oom(s->len, static_cast<uint64_t>(n));
  vdr_str* r = new_block(total);
  std::memcpy(r->text, s->text, s->len);
  // Doubles the finished part each round: "ab" five times fills 2, 4, 8, then 10 bytes. k is never
  // more than done, so source and target do not overlap.
  for (uint64_t done = s->len; done < total;) {
    const uint64_t k = done < total - done ? done : total - done;
    std::memcpy(r->text + done, r->text, k);
    done += k;
  }
  return r;
}

vdr_str* vdr_str_trim(const vdr_str* s) { return trim_impl(s, true, true); }
vdr_str* vdr_str_trim_start(const vdr_str* s) { return trim_impl(s, true, false); }
vdr_str* vdr_str_trim_end(const vdr_str* s) { return trim_impl(s, false, true); }

vdr_str* vdr_str_pad_start(const vdr_str* s, const vdr_str* filler, double target) {
  return pad_impl(s, filler, target, true);
}

vdr_str* vdr_str_pad_end(const vdr_str* s, const vdr_str* filler, double target) {
  return pad_impl(s, filler, target, false);
}

vdr_arr* vdr_str_split_limit(const vdr_str* s, const vdr_str* separator, double limit) {
  const uint64_t lim = vdr_to_uint32(limit);
  vdr_arr* a = vdr_arr_new(VDR_ARR_STR, 0);
  if (lim == 0) return a;
  const unsigned char* t = bytes_of(s);
  // An empty separator splits into UTF-16 units, and an empty s then gives an empty array.
  if (separator->len == 0) {
    for (uint64_t at = 0, n; at < s->len && a->len < lim; at += n) {
      decode(t, s->len, at, &n);
      if (t[at] < 0xF0) {
        push_str(a, piece(s->text + at, n));
        continue;
      }
      push_str(a, vdr_lit_fffd);
      // A pair counts as two elements, so the limit can fall between its halves.
      if (a->len < lim) push_str(a, vdr_lit_fffd);
    }
    return a;
  }
  uint64_t at = 0;
  // "a,b," split at "," gives "a", "b" and "": after the last separator at equals the length, the
  // search fails and the empty rest is pushed. Once the limit is reached, the remaining text is
  // dropped.
  while (a->len < lim) {
    const int64_t hit = find_forward(s, separator, at);
    if (hit < 0) {
      push_str(a, piece(s->text + at, s->len - at));
      break;
    }
    push_str(a, piece(s->text + at, static_cast<uint64_t>(hit) - at));
    at = static_cast<uint64_t>(hit) + separator->len;
  }
  return a;
}

vdr_arr* vdr_str_split(const vdr_str* s, const vdr_str* separator) {
  return vdr_str_split_limit(s, separator, 4294967295.0);
}

// Compares bytes as unsigned values, which for UTF-8 is code point order; if one string is a
// prefix of the other, the shorter comes first.
int32_t vdr_str_cmp(const vdr_str* a, const vdr_str* b) {
  const uint64_t n = a->len < b->len ? a->len : b->len;
  const int c = std::memcmp(a->text, b->text, n);
  if (c) return c < 0 ? -1 : 1;
  return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
}

// Orders by UTF-16 units, which differs from vdr_str_cmp when a pair meets a character from U+E000
// to U+FFFF: U+1F600 starts with 0xD83D and so sorts before U+FF5E.
int32_t vdr_str_cmp_u16(const vdr_str* a, const vdr_str* b) {
  const unsigned char* ta = bytes_of(a);
  const unsigned char* tb = bytes_of(b);
  uint64_t i = 0, j = 0;
  while (i < a->len && j < b->len) {
    uint64_t na, nb;
    const uint32_t ca = decode(ta, a->len, i, &na);
    const uint32_t cb = decode(tb, b->len, j, &nb);
    if (ca != cb) {
      const uint32_t ua = first_unit(ca), ub = first_unit(cb);
      if (ua != ub) return ua < ub ? -1 : 1;
      // Equal first units mean two pairs that differ only in the second unit, which rises with the
      // code point.
      return ca < cb ? -1 : 1;
    }
    i += na;
    j += nb;
  }
  // At least one string is used up here, so whichever has text left is the greater.
  if (i < a->len) return 1;
  if (j < b->len) return -1;
  return 0;
}

bool vdr_str_is_well_formed(const vdr_str* s) {
  (void)s;
  // Strings hold well-formed UTF-8, which has no encoding for a lone surrogate.
  return true;
}

vdr_str* vdr_str_to_well_formed(vdr_str* s) { return static_cast<vdr_str*>(vdr_str_retain_v(s)); }

uint16_t vdr_fcc_arr_unit(const void* array, uint64_t i) {
  // Does not check i or the element type: i must be below the array's length and the element must
  // be a number. Only the low 16 bits remain, so 65601 becomes 65.
  return static_cast<uint16_t>(vdr_to_uint32(static_cast<const vdr_arr*>(array)->data[i].f64));
}

uint16_t vdr_fcc_bytes_unit(const void* view, uint64_t i) {
  return static_cast<uint16_t>(vdr_to_uint32(vdr_bytes_get(static_cast<const vdr_bytes*>(view), static_cast<double>(i))));
}

// Encodes count units, read through the callback, as UTF-8 in a temporary buffer, then copies them
// into a string of exact size. The callback may be asked twice for the same index, when a high
// surrogate is not followed by a low one, so it must give the same answer both times.
vdr_str* vdr_str_from_units(const void* source, uint64_t count, vdr_fcc_unit_fn unit) {
  if (count == 0) return vdr_lit_empty;
  // One unit needs at most 3 bytes and a pair 4 for its two units, so the buffer cannot overflow.
  const uint64_t room = add_or_oom(mul_or_oom(count, 3), 1);
  auto* buf = static_cast<unsigned char*>(std::malloc(room));
  if (!buf) vdr_arr_oom();
  uint64_t n = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t cp = unit(source, i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count) {
      const uint32_t lo = unit(source, i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // 0xD83D and 0xDE00 combine to 0x1F600. Without a low surrogate after it, i stays put and
        // the next unit is handled on its own.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    // A surrogate still present here has no partner; replacing it keeps the text well-formed.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) {
      buf[n++] = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
      buf[n++] = static_cast<unsigned char>(0xC0 | cp >> 6);
      buf[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      buf[n++] = static_cast<unsigned char>(0xE0 | cp >> 12);
      buf[n++] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
      buf[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      buf[n++] = static_cast<unsigned char>(0xF0 | cp >> 18);
      buf[n++] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
      buf[n++] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
      buf[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
  }
  vdr_str* s = vdr_str_new(reinterpret_cast<const char*>(buf), n);
  std::free(buf);
  return s;
}

vdr_str* vdr_str_from_char_code(const vdr_arr* array) { return vdr_str_from_units(array, array->len, vdr_fcc_arr_unit); }

vdr_str* vdr_str_from_char_code_bytes(const vdr_bytes* view) {
  return vdr_str_from_units(view, view->len, vdr_fcc_bytes_unit);
}

}  // extern "C"
