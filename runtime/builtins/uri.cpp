/*
 * Escapes and unescapes UTF-8 text one byte at a time, so a multi-byte character becomes one
 * escape per byte. All encoders go through one routine, which picks one of two bitmaps built at
 * compile time, measures the result and then writes it. Decoding is a single pass that also checks
 * that escaped bytes form valid UTF-8, and it reports bad input as null. The throwing decoder only
 * wraps that pass and turns null into a pending URIError.
 */
#include "runtime/builtins/uri.h"

#include <cstring>

#include "runtime/core/error.h"

namespace {

const char kUpperHex[] = "0123456789ABCDEF";

// Bit c of row (c >> 6) is set for a byte c that stays unescaped.
struct keep_set {
  uint64_t rows[2];
};

// Only ASCII characters may be passed in extra, since two rows of 64 bits cover codes 0 to 127.
// For example 'a' is 97, which lands in row 1 at bit 33.
constexpr keep_set make_set(const char* extra) {
  keep_set k{};
  auto add = [&k](unsigned c) { k.rows[c >> 6] |= uint64_t{1} << (c & 63); };
  for (unsigned c = 'A'; c <= 'Z'; ++c) add(c);
  for (unsigned c = 'a'; c <= 'z'; ++c) add(c);
  for (unsigned c = '0'; c <= '9'; ++c) add(c);
  for (const char* p = "-_.!~*'()"; *p; ++p) add((unsigned char)*p);
  for (const char* p = extra; *p; ++p) add((unsigned char)*p);
  return k;
}

constexpr keep_set kComponent = make_set("");
constexpr keep_set kUri = make_set(";/?:&=+$,#@");

// The range test has to come first: a byte of 128 or more would index past the two rows. It also
// means that every byte of a non-ASCII character gets escaped.
bool kept(const keep_set& k, uint8_t c) { return c < 128 && (k.rows[c >> 6] >> (c & 63) & 1); }

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the escape at text[i] ("%" and two hex digits), or -1.
int escape_at(const uint8_t* text, uint64_t len, uint64_t i) {
  // Checking len < 3 first keeps the unsigned len - 3 from wrapping around. With len 5, the last
  // index where an escape fits is 2.
  if (len < 3 || i > len - 3) return -1;
  if (text[i] != '%') return -1;
  const int hi = hex_value(text[i + 1]);
  const int lo = hex_value(text[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

}  // namespace

extern "C" {

vdr_str* vdr_encode_uri_impl(vdr_str* s, uint32_t flag) {
  const keep_set& set = flag == 1 ? kUri : kComponent;
  const uint8_t* text = reinterpret_cast<const uint8_t*>(s->text);
  uint64_t n = 0;
  // Counts the exact output size, so "a b" needs 1 + 3 + 1 = 5 bytes. An escape adds two bytes, so
  // an unchanged total means nothing needs escaping.
  for (uint64_t i = 0; i < s->len; ++i) n += kept(set, text[i]) ? 1 : 3;
  if (n == s->len) return static_cast<vdr_str*>(vdr_str_retain_v(s));
  vdr_str* out = vdr_str_alloc_raw(n, n);
  char* o = out->text;
  for (uint64_t i = 0; i < s->len; ++i) {
    const uint8_t c = text[i];
    if (kept(set, c)) {
      *o++ = (char)c;
    } else {
      *o++ = '%';
      *o++ = kUpperHex[c >> 4];
      *o++ = kUpperHex[c & 15];
    }
  }
  *o = 0;
  return out;
}

vdr_str* vdr_encode_uri_component(vdr_str* s) { return vdr_encode_uri_impl(s, 0); }

vdr_str* vdr_str_encode_uri_component(vdr_str* s) { return vdr_encode_uri_impl(s, 0); }

vdr_str* vdr_encode_uri(vdr_str* s) { return vdr_encode_uri_impl(s, 1); }

vdr_str* vdr_str_decode_uri_component_try(const vdr_str* s) {
  const uint8_t* text = reinterpret_cast<const uint8_t*>(s->text);
  const uint64_t len = s->len;
  // Three input bytes of an escape give one output byte and other bytes are copied one to one, so
  // a capacity of len is enough.
  vdr_str* out = vdr_str_alloc_raw(0, len);
  uint64_t o = 0;
  uint64_t i = 0;
  while (i < len) {
    if (text[i] != '%') {
      out->text[o++] = (char)text[i++];
      continue;
    }
    const int lead = escape_at(text, len, i);
    if (lead < 0) goto malformed;
    i += 3;
    if (lead < 0x80) {
      out->text[o++] = (char)lead;
      continue;
    }
    {
      int need;
      // These bounds apply to the first continuation byte only, then widen back to 80..BF. The
      // narrowed cases reject overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
      // (F4).
      int lo = 0x80;
      int hi = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
      } else {
        goto malformed;
      }
      out->text[o++] = (char)lead;
      for (int k = 0; k < need; ++k) {
        const int b = escape_at(text, len, i);
        // A missing or broken escape comes back as -1, which is below lo, so this one test also
        // rejects truncated sequences and continuation bytes that were not escaped.
        if (b < lo || b > hi) goto malformed;
        out->text[o++] = (char)b;
        i += 3;
        lo = 0x80;
        hi = 0xBF;
      }
    }
  }
  out->len = o;
  out->text[o] = 0;
  return out;

malformed:
  out->len = 0;
  out->text[0] = 0;
  vdr_str_release(out);
  return nullptr;
}

vdr_str* vdr_str_decode_uri_component(const vdr_str* s) {
  vdr_str* out = vdr_str_decode_uri_component_try(s);
  if (out) return out;
  static const char kName[] = "URIError";
  static const char kMessage[] = "URI malformed";
  vdr_throw_error_named(vdr_str_new(kName, sizeof kName - 1), vdr_str_new(kMessage, sizeof kMessage - 1));
  return nullptr;
}

}  // extern "C"
