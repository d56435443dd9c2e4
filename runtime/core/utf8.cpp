#include "runtime/core/utf8.h"

#include <cstring>

#include "runtime/core/lib.h"

namespace {

const char kReplacement[3] = {'\xEF', '\xBF', '\xBD'};

// The allowed range of the first continuation byte after a lead byte, and
// the number of continuation bytes it needs (0: not a lead byte).
struct lead_rule {
  uint8_t need;
  uint8_t lo;
  uint8_t hi;
};

lead_rule rule_of(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b >= 0xE0 && b <= 0xEF) return {2, uint8_t(b == 0xE0 ? 0xA0 : 0x80), uint8_t(b == 0xED ? 0x9F : 0xBF)};
  if (b >= 0xF0 && b <= 0xF4) return {3, uint8_t(b == 0xF0 ? 0x90 : 0x80), uint8_t(b == 0xF4 ? 0x8F : 0xBF)};
  return {0, 0, 0};
}

// The length of the well-formed character at data[i], or 0 when the bytes
// from i (up to len) do not begin one.
uint64_t char_at(const uint8_t* data, uint64_t len, uint64_t i) {
  const uint8_t b = data[i];
  if (b < 0x80) return 1;
  const lead_rule r = rule_of(b);
  if (!r.need || len - i <= r.need) return 0;
  if (data[i + 1] < r.lo || data[i + 1] > r.hi) return 0;
  for (uint64_t k = 2; k <= r.need; ++k) {
    if ((data[i + k] & 0xC0) != 0x80) return 0;
  }
  return r.need + 1u;
}

}  // namespace

namespace vdr_utf8 {

uint64_t valid_prefix(const uint8_t* data, uint64_t len) {
  uint64_t i = 0;
  while (i < len) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= len) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= len) break;
    const uint64_t n = char_at(data, len, i);
    if (!n) return i;
    i += n;
  }
  return len;
}

uint64_t decode_lossy(const uint8_t* data, uint64_t len, char* out) {
  uint64_t o = 0;
  uint64_t i = 0;
  while (i < len) {
    const uint64_t good = valid_prefix(data + i, len - i);
    std::memcpy(out + o, data + i, good);
    o += good;
    i += good;
    if (i >= len) break;
    // One maximal invalid subpart: a lead byte and the continuation bytes
    // inside its allowed ranges, cut short; or a byte that leads nothing.
    const lead_rule r = rule_of(data[i]);
    ++i;
    if (r.need && i < len && data[i] >= r.lo && data[i] <= r.hi) {
      ++i;
      for (uint64_t k = 2; k <= r.need && i < len && (data[i] & 0xC0) == 0x80; ++k) ++i;
    }
    std::memcpy(out + o, kReplacement, 3);
    o += 3;
  }
  return o;
}

uint32_t next(const uint8_t* text, uint64_t len, uint64_t* at) {
  uint64_t i = *at;
  const uint8_t b = text[i];
  uint64_t n = (uint64_t)lead_length(b);
  if (n > len - i) n = len - i;
  uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
  for (uint64_t k = 1; k < n; ++k) cp = (cp << 6) | (text[i + k] & 0x3Fu);
  *at = i + n;
  return cp;
}

int put(char* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace vdr_utf8

extern "C" {

vdr_str* vdr_str_from_utf8_lossy(const uint8_t* data, uint64_t len) {
  if (!data && len) vdr_trap("vandric: native callback passed a NULL span with nonzero length\n");
  const uint64_t good = len ? vdr_utf8::valid_prefix(data, len) : 0;
  if (good == len) return vdr_str_new(reinterpret_cast<const char*>(data), len);
  if (len > (UINT64_MAX - sizeof(vdr_str) - 2) / 3) vdr_arr_oom();
  vdr_str* s = vdr_str_alloc_raw(0, 3 * len);
  const uint64_t n = vdr_utf8::decode_lossy(data, len, s->text);
  s->len = n;
  s->text[n] = 0;
  // A block far larger than its text is cut down to the text.
  if (s->cap - n > n + 64) s = vdr_str_regrow(s, n);
  return s;
}

}  // extern "C"
