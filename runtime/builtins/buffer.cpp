/*
 * Implements byte-level operations on views, measuring wider element kinds in bytes through
 * size_of. Optional arguments arrive as doubles with a count of those given; they pass
 * vdr_bytes_validate_off or are clamped before they become unsigned offsets. A failed check leaves
 * an error pending and returns before any byte of a view changes. The fill variants differ only in
 * how they obtain a pattern and share vdr_bytes_fill_core, while the number search wraps its byte
 * in a view and uses the general search.
 */
#include "runtime/builtins/buffer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/builtins/enc.h"
#include "runtime/builtins/enc_names.h"
#include "runtime/builtins/num.h"
#include "runtime/core/error.h"
#include "runtime/core/sidx.h"

namespace {

using vdr_enc::Encoding;

constexpr double kMaxSafe = 9007199254740991.0;  // 2^53 - 1

uint64_t size_of(const vdr_bytes* v) { return v->len * vdr_bytes_elem_size(v->kind); }

// A negative n, as snprintf returns on failure, becomes an empty message rather than a huge
// unsigned length.
void throw_coded(uint32_t kind, const char* message, int n, const char* code) {
  vdr_throw_error_msg_code(kind, message, n < 0 ? 0 : (uint64_t)n, code);
}

// A double known to be an integer in [0, 2^64) as a count; larger ones are
// limited to it (callers bound them first).
uint64_t to_count(double x, uint64_t limit) { return x >= (double)limit ? limit : x > 0 ? (uint64_t)x : 0; }

// Sets bytes [from, to) of data by repeating the pattern from its first
// byte; doubling copies keep a long range fast.
void repeat_into(uint8_t* data, uint64_t from, uint64_t to, const uint8_t* pattern, uint64_t plen) {
  // An end at or before the start is an empty range, which also keeps the subtraction below from
  // wrapping.
  if (to <= from) return;
  const uint64_t n = to - from;
  uint8_t* p = data + from;
  if (plen == 1) {
    std::memset(p, pattern[0], n);
    return;
  }
  // Needs plen > 0, or done would stay 0 and the loop would not end. Each copy doubles the
  // finished part, so source and destination never overlap and the pattern stays in phase: with
  // plen 3 and n 10, done goes 3, 6, 10.
  uint64_t done = plen < n ? plen : n;
  std::memcpy(p, pattern, done);
  while (done < n) {
    const uint64_t chunk = done < n - done ? done : n - done;
    std::memcpy(p + done, p, chunk);
    done += chunk;
  }
}

// The range of a fill by the optional arguments given; false with the
// RangeError pending when an argument is bad.
bool fill_range(const vdr_bytes* view, double count, double offset, double end, uint64_t* from, uint64_t* to) {
  const uint64_t size = size_of(view);
  *from = 0;
  *to = size;
  // The offset may lie past the view and is then limited to its size, which leaves nothing to
  // fill, whereas an end past the size is an error.
  if (count >= 1) {
    if (!vdr_bytes_validate_off("offset", offset, kMaxSafe)) return false;
    *from = to_count(offset, size);
  }
  if (count >= 2) {
    if (!vdr_bytes_validate_off("end", end, (double)size)) return false;
    *to = (uint64_t)end;
  }
  return true;
}

// Fills with a pattern the caller owns (vdr_bytes_fill_core).
vdr_bytes* vdr_bytes_fill_core(vdr_bytes* view, const uint8_t* pattern, uint64_t plen, double count, double offset,
                               double end) {
  uint64_t from, to;
  if (!fill_range(view, count, offset, end, &from, &to)) return nullptr;
  const uint8_t zero = 0;
  // An empty pattern fills with zeros. Only the string variant can bring one here, because
  // vdr_bytes_fill refuses an empty value first.
  if (!plen) {
    pattern = &zero;
    plen = 1;
  }
  repeat_into(view->data, from, to, pattern, plen);
  return static_cast<vdr_bytes*>(vdr_bytes_retain_v(view));
}

}  // namespace

extern "C" {

// Checks and their texts.

int vdr_num_received(char* buf, double x) {
  char digits[VDR_F64_STR_MAX];
  const int n = vdr_f64_to_str(digits, x);
  // Exponent forms are left alone, since counting digits in threes would make no sense across an
  // "e".
  const bool grouped = std::isfinite(x) && x == std::trunc(x) && std::fabs(x) > 4294967296.0 &&
                       std::strchr(digits, 'e') == nullptr;
  if (!grouped) {
    std::memcpy(buf, digits, (size_t)n + 1);
    return n;
  }
  const int sign = digits[0] == '-' ? 1 : 0;
  const int count = n - sign;
  int o = 0;
  if (sign) buf[o++] = '-';
  // A separator goes before each digit that has a multiple of three digits left, counting itself:
  // 4294967297 has ten digits, so they fall at i = 1, 4 and 7 and give 4_294_967_297. The sign is
  // left out of the count.
  for (int i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0) buf[o++] = '_';
    buf[o++] = digits[sign + i];
  }
  buf[o] = 0;
  return o;
}

bool vdr_bytes_validate_off(const char* name, double value, double max) {
  // NaN and the infinities count as non-integers, so they get the integer message and never reach
  // a conversion to uint64_t.
  const bool integer = std::isfinite(value) && value == std::trunc(value);
  if (integer && value >= 0 && (max < 0 || value <= max)) return true;
  char received[VDR_F64_STR_MAX];
  vdr_num_received(received, value);
  char message[VDR_BUFFER_MSG_MAX];
  int n;
  if (!integer) {
    n = std::snprintf(message, sizeof message,
                      "The value of \"%s\" is out of range. It must be an integer. Received %s", name, received);
  } else if (max < 0) {
    n = std::snprintf(message, sizeof message, "The value of \"%s\" is out of range. It must be >= 0. Received %s",
                      name, received);
  } else {
    char bound[VDR_F64_STR_MAX];
    vdr_f64_to_str(bound, max);
    n = std::snprintf(message, sizeof message,
                      "The value of \"%s\" is out of range. It must be >= 0 && <= %s. Received %s", name, bound,
                      received);
  }
  // snprintf returns the length the whole text would have had, so a cut message must be limited to
  // what the buffer really holds.
  if (n >= (int)sizeof message) n = (int)sizeof message - 1;
  throw_coded(VDR_ERR_RANGE, message, n, "ERR_OUT_OF_RANGE");
  return false;
}

// Comparing and searching.

bool vdr_bytes_equals(const vdr_bytes* a, const vdr_bytes* b) {
  // Sizes are compared in bytes, so views of different element kinds are equal when their bytes
  // are. The n == 0 test keeps memcmp away from a data pointer that may be null.
  const uint64_t n = size_of(a);
  return n == size_of(b) && (n == 0 || std::memcmp(a->data, b->data, n) == 0);
}

double vdr_bytes_compare(const vdr_bytes* source, const vdr_bytes* target, double count, double target_start,
                         double target_end, double source_start, double source_end) {
  const uint64_t tlen = size_of(target);
  const uint64_t slen = size_of(source);
  double ts = 0, te = (double)tlen, ss = 0, se = (double)slen;
  if (count >= 1) {
    // Starts may exceed the view and then give an empty range, but ends must lie within it. The 0
    // returned on failure looks like equality, so the caller has to test the pending exception.
    if (!vdr_bytes_validate_off("targetStart", target_start, kMaxSafe)) return 0;
    ts = target_start;
  }
  if (count >= 2) {
    if (!vdr_bytes_validate_off("targetEnd", target_end, (double)tlen)) return 0;
    te = target_end;
  }
  if (count >= 3) {
    if (!vdr_bytes_validate_off("sourceStart", source_start, kMaxSafe)) return 0;
    ss = source_start;
  }
  if (count >= 4) {
    if (!vdr_bytes_validate_off("sourceEnd", source_end, (double)slen)) return 0;
    se = source_end;
  }
  // Empty ranges are settled before any conversion: two are equal, and an empty one sorts before a
  // non-empty one. Past these tests each start is below its end, and each end is within its view.
  if (ts >= te) return ss >= se ? 0 : 1;
  if (ss >= se) return -1;
  const uint64_t t0 = to_count(ts, tlen), t1 = (uint64_t)te;
  const uint64_t s0 = to_count(ss, slen), s1 = (uint64_t)se;
  const uint64_t tn = t1 > t0 ? t1 - t0 : 0;
  const uint64_t sn = s1 > s0 ? s1 - s0 : 0;
  const uint64_t n = tn < sn ? tn : sn;
  // Bytes compare as unsigned values over the shorter length, and a tie goes to the shorter range:
  // "ab" against "abc" matches for two bytes, then gives -1.
  const int c = n ? std::memcmp(source->data + s0, target->data + t0, n) : 0;
  if (c) return c < 0 ? -1 : 1;
  return sn < tn ? -1 : sn > tn ? 1 : 0;
}

double vdr_bytes_index_of(const vdr_bytes* view, const vdr_bytes* needle, bool forward, double offset, double unit) {
  const uint64_t len = size_of(view);
  const uint64_t n = size_of(needle);
  const uint64_t step = unit == 2 ? 2 : 1;
  // A NaN offset means the natural starting end, 0 forward or the length backward. Negative
  // offsets count from the end: in 10 bytes, -3 becomes 7, while -12 becomes -2, which starts a
  // forward search at 0 and makes a backward one fail.
  double o = std::isnan(offset) ? (forward ? 0 : (double)len) : std::trunc(offset);
  if (o < 0) {
    o += (double)len;
    if (o < 0) {
      if (!forward) return -1;
      o = 0;
    }
  }
  const uint64_t at = to_count(o, len);
  // An empty needle matches at the clamped offset. It must return here, because the loops below
  // read pin[0].
  if (n == 0) return (double)at;
  // Also keeps len - n from wrapping in the backward search.
  if (n > len) return -1;
  const uint8_t* hay = view->data;
  const uint8_t* pin = needle->data;
  if (forward) {
    uint64_t p = at;
    // Two-byte units are aligned to the start of the view, so an odd offset moves up to the next
    // unit here and down to the previous one in the backward search.
    if (step == 2 && (p & 1)) ++p;
    if (step == 1) {
      if (p + n > len) return -1;
      // The C library's search is linear in the view's length whatever the
      // needle (the glibc extension, declared by <cstring> on this platform).
      const void* hit = memmem(hay + p, len - p, pin, n);
      return hit ? (double)(static_cast<const uint8_t*>(hit) - hay) : -1;
    }
    for (; p + n <= len; p += step) {
      if (hay[p] == pin[0] && std::memcmp(hay + p, pin, n) == 0) return (double)p;
    }
    return -1;
  }
  // The last place where the needle fits whole caps the start: with 10 bytes, a needle of 3 and
  // offset 10, the search begins at 7.
  uint64_t p = at < len - n ? at : len - n;
  if (step == 2) p &= ~uint64_t{1};
  for (;;) {
    if (hay[p] == pin[0] && std::memcmp(hay + p, pin, n) == 0) return (double)p;
    // Tested before subtracting, because p is unsigned and would wrap below zero.
    if (p < step) return -1;
    p -= step;
  }
}

double vdr_bytes_index_of_num(const vdr_bytes* view, bool forward, double value, double offset) {
  // A one-byte view on the stack that borrows the local byte. This works because the search keeps
  // no reference to its needle.
  vdr_bytes one = {VDR_RC_IMMORTAL, 1, VDR_BYTES_U8, nullptr, nullptr};
  // Wraps modulo 256, so -1 searches for 255 and 257 for 1.
  uint8_t byte = (uint8_t)(vdr_to_uint32(value) & 0xFF);
  one.data = &byte;
  return vdr_bytes_index_of(view, &one, forward, offset, 1);
}

// Filling, copying, swapping, writing.

vdr_bytes* vdr_bytes_fill(vdr_bytes* view, const vdr_bytes* value, double count, double offset, double end) {
  const uint64_t plen = size_of(value);
  // Refused before offset and end are looked at, so this error wins when several arguments are
  // bad.
  if (!plen) {
    static const char kMessage[] = "The argument 'value' is invalid. Received <Buffer >";
    throw_coded(VDR_ERR_TYPE, kMessage, (int)sizeof kMessage - 1, "ERR_INVALID_ARG_VALUE");
    return nullptr;
  }
  // The value may share the view's block: the pattern is read whole first.
  uint8_t* pattern = static_cast<uint8_t*>(std::malloc(plen));
  if (!pattern) vdr_arr_oom();
  std::memcpy(pattern, value->data, plen);
  // May return null with a range error pending; the pattern is freed either way.
  vdr_bytes* out = vdr_bytes_fill_core(view, pattern, plen, count, offset, end);
  std::free(pattern);
  return out;
}

vdr_bytes* vdr_bytes_fill_str(vdr_bytes* view, const vdr_str* value, const vdr_str* encoding, double count,
                              double offset, double end) {
  vdr_bytes* pattern = vdr_bytes_from_str(value, encoding);
  vdr_bytes* out = vdr_bytes_fill_core(view, pattern->data, pattern->len, count, offset, end);
  vdr_bytes_release(pattern);
  return out;
}

vdr_bytes* vdr_bytes_fill_num(vdr_bytes* view, double value, double count, double offset, double end) {
  const uint8_t byte = (uint8_t)(vdr_to_uint32(value) & 0xFF);
  return vdr_bytes_fill_core(view, &byte, 1, count, offset, end);
}

double vdr_bytes_copy_into(const vdr_bytes* source, vdr_bytes* target, double count, double target_start,
                           double source_start, double source_end) {
  const uint64_t slen = size_of(source);
  const uint64_t tlen = size_of(target);
  double ts = 0, ss = 0, se = (double)slen;
  if (count >= 1) {
    // Truncation comes before the check, so 1.9 counts as 1 and -0.5 passes as zero, while NaN and
    // the infinities still fail.
    ts = std::trunc(target_start);
    if (!vdr_bytes_validate_off("targetStart", ts, -1)) return 0;
  }
  if (count >= 2) {
    ss = std::trunc(source_start);
    // Unlike the other two offsets, sourceStart has an upper bound. A target start past the end
    // copies nothing, and a source end past the end is lowered to the source length.
    if (!vdr_bytes_validate_off("sourceStart", ss, (double)slen)) return 0;
  }
  if (count >= 3) {
    se = std::trunc(source_end);
    if (!vdr_bytes_validate_off("sourceEnd", se, -1)) return 0;
  }
  if (ts >= (double)tlen) return 0;
  if (se > (double)slen) se = (double)slen;
  if (ss >= se) return 0;
  // The conversions are exact and in range, because the tests above have put ts below tlen and ss
  // below se, with se at most slen.
  const uint64_t t0 = (uint64_t)ts, s0 = (uint64_t)ss, s1 = (uint64_t)se;
  const uint64_t room = tlen - t0;
  const uint64_t n = room < s1 - s0 ? room : s1 - s0;
  // Source and target may be views of the same memory, so the ranges can overlap and memcpy would
  // not do.
  std::memmove(target->data + t0, source->data + s0, n);
  return (double)n;
}

vdr_bytes* vdr_bytes_swap(vdr_bytes* view, double size) {
  // Any size other than 8 or 4 is treated as 2.
  const uint64_t group = size == 8 ? 8 : size == 4 ? 4 : 2;
  const uint64_t len = size_of(view);
  // Checked before the first swap, so a failed call leaves the bytes as they were. An empty view
  // passes and is returned unchanged.
  if (len % group) {
    char message[64];
    const int n = std::snprintf(message, sizeof message, "Buffer size must be a multiple of %zu-bits", (size_t)(group * 8));
    throw_coded(VDR_ERR_RANGE, message, n, "ERR_INVALID_BUFFER_SIZE");
    return nullptr;
  }
  uint8_t* p = view->data;
  for (uint64_t g = 0; g < len; g += group) {
    // Two indices close in from the ends of the group: bytes 1 2 3 4 become 4 3 2 1 after two
    // exchanges.
    for (uint64_t i = 0, j = group - 1; i < j; ++i, --j) {
      const uint8_t t = p[g + i];
      p[g + i] = p[g + j];
      p[g + j] = t;
    }
  }
  return static_cast<vdr_bytes*>(vdr_bytes_retain_v(view));
}

double vdr_bytes_write_str(vdr_bytes* view, const vdr_str* s, const vdr_str* encoding, bool length_given,
                           double offset, double length) {
  const uint64_t size = size_of(view);
  // An offset equal to the size is allowed and leaves no room, so the write returns 0 without an
  // error.
  if (!vdr_bytes_validate_off("offset", offset, (double)size)) return 0;
  const uint64_t at = (uint64_t)offset;
  uint64_t room = size - at;
  if (length_given) {
    // The length is checked against the whole view, not the space after offset: with size 10,
    // offset 8 and length 5 it passes, and room stays 2.
    if (!vdr_bytes_validate_off("length", length, (double)size)) return 0;
    if ((uint64_t)length < room) room = (uint64_t)length;
  }
  vdr_bytes* bytes = vdr_bytes_from_str(s, encoding);
  uint64_t n = bytes->len;
  if (n > room) {
    switch (vdr_enc::canonical(encoding)) {
      case Encoding::utf16le:
        // Rounds down to whole 16-bit units, so 5 bytes of room take 4.
        n = room & ~uint64_t{1};
        break;
      case Encoding::utf8:
        // Before the first character that does not fit whole.
        n = room;
        while (n > 0 && (bytes->data[n] & 0xC0) == 0x80) --n;
        break;
      default:
        n = room;
        break;
    }
  }
  if (n) std::memcpy(view->data + at, bytes->data, n);
  vdr_bytes_release(bytes);
  return (double)n;
}

// Concatenation.

vdr_bytes* vdr_bytes_concat(const vdr_arr* list) {
  uint64_t total = 0;
  // Each element must hold a view, as the cast is unchecked. Sizes are summed first so that one
  // allocation fits the whole result.
  for (uint64_t i = 0; i < list->len; ++i) total += size_of(static_cast<const vdr_bytes*>(list->data[i].ref));
  vdr_bytes* out = vdr_bytes_new(VDR_BYTES_U8, (double)total);
  uint64_t at = 0;
  for (uint64_t i = 0; i < list->len; ++i) {
    const vdr_bytes* v = static_cast<const vdr_bytes*>(list->data[i].ref);
    const uint64_t n = size_of(v);
    if (n) std::memcpy(out->data + at, v->data, n);
    at += n;
  }
  return out;
}

vdr_bytes* vdr_bytes_concat_len(const vdr_arr* list, double length) {
  // An empty list returns before the length is checked, so even a bad length raises no error here.
  if (list->len == 0) return vdr_bytes_new(VDR_BYTES_U8, 0);
  if (!vdr_bytes_validate_off("length", length, kMaxSafe)) return nullptr;
  vdr_bytes* out = vdr_bytes_new(VDR_BYTES_U8, length);
  const uint64_t total = out->len;
  uint64_t at = 0;
  for (uint64_t i = 0; i < list->len && at < total; ++i) {
    const vdr_bytes* v = static_cast<const vdr_bytes*>(list->data[i].ref);
    uint64_t n = size_of(v);
    // Cuts the view that crosses the end: two views of 4 bytes into a length of 6 give 4 and then
    // 2, and the loop stops once at reaches total.
    if (n > total - at) n = total - at;
    if (n) std::memcpy(out->data + at, v->data, n);
    at += n;
  }
  return out;
}

double vdr_bytes_byte_length_str(const vdr_str* s, const vdr_str* encoding) {
  const Encoding enc = vdr_enc::canonical(encoding);
  // The string's len already counts its UTF-8 bytes; the other encodings start from its count of
  // UTF-16 units.
  if (enc == Encoding::utf8) return (double)s->len;
  const double units = vdr_str_utf16_len(s);
  switch (enc) {
    case Encoding::hex:
      // An odd last digit makes no byte, so 5 digits give 2.
      return std::floor(units / 2);
    case Encoding::utf16le:
      return 2 * units;
    case Encoding::base64:
    case Encoding::base64url: {
      // "=" is one byte, so the last characters are the last bytes.
      uint64_t k = (uint64_t)units;
      if (s->len > 0 && s->text[s->len - 1] == '=') {
        --k;
        // k > 1 means the string has at least three units, so the index len - 2 is valid.
        if (k > 1 && s->text[s->len - 2] == '=') --k;
      }
      // Four characters carry three bytes, and a partial group is rounded down: "TQ==" leaves k =
      // 2 and gives 2 * 3 / 4 = 1, while "TWE=" leaves 3 and gives 2.
      return (double)(k / 4 * 3 + k % 4 * 3 / 4);
    }
    default:
      return units;
  }
}

}  // extern "C"
