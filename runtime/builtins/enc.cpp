/*
 * Converts between raw bytes and UTF-8 strings in the supported encodings, for whole views, byte
 * ranges and streams cut into chunks. Most conversions to text end in decode, which allocates for
 * the longest possible result, fills it and lets finish set the real length; UTF-8 goes to the
 * lossy converter instead. The validating entry points first turn a script's name into a canonical
 * one and then call the plain forms. The streaming functions keep no object: unfinished bytes
 * travel in a number that the caller passes back with the next chunk.
 */
#include "runtime/builtins/enc.h"

#include <cstdlib>
#include <cstring>

#include "runtime/builtins/enc_names.h"
#include "runtime/core/error.h"
#include "runtime/core/lib.h"
#include "runtime/core/utf8.h"

namespace {

using vdr_enc::Encoding;

const char kHexDigits[] = "0123456789abcdef";
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void null_span(void) { vdr_trap("vandric: native callback passed a NULL span with nonzero length\n"); }

// Header, text and terminating zero of a string of n * per bytes must fit a
// 64-bit size.
uint64_t checked_size(uint64_t n, uint64_t per) {
  // The limit is divided by per rather than n multiplied, so the test itself cannot overflow. The
  // product is computed only once it is known to fit.
  if (per && n > (UINT64_MAX - sizeof(vdr_str) - 2) / per) vdr_arr_oom();
  return n * per;
}

// Sets the length of a string the writer filled (made by vdr_str_alloc_raw
// with room for the longest text), and cuts its block down when it is far
// larger than the text.
vdr_str* finish(vdr_str* s, uint64_t n) {
  s->len = n;
  s->text[n] = 0;
  // Text from 1000 ASCII units in UTF-16LE has room for 3000 bytes but uses 1000; the 2000 spare
  // exceed 1064, so the block is cut. The string can be a different block afterwards, so callers
  // must use the returned pointer.
  if (s->cap - n > n + 64) s = vdr_str_regrow(s, n);
  return s;
}

uint64_t view_size(const vdr_bytes* view) { return view->len * vdr_bytes_elem_size(view->kind); }

uint64_t utf16le_into(const uint8_t* data, uint64_t len, char* out) {
  const uint64_t units = len / 2;
  uint64_t o = 0;
  for (uint64_t i = 0; i < units; ++i) {
    uint32_t u = data[2 * i] | (uint32_t)data[2 * i + 1] << 8;
    // A high surrogate is joined only with a complete unit after it; the bound on i + 1 keeps the
    // look-ahead inside the data.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const uint32_t lo = data[2 * i + 2] | (uint32_t)data[2 * i + 3] << 8;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Each half supplies 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra step of i then skips the low half, which would otherwise be written again as a
        // lone surrogate.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    o += (uint64_t)vdr_utf8::put(out + o, u);  // a lone surrogate writes U+FFFD
  }
  return o;
}

uint64_t b64_into(const uint8_t* data, uint64_t len, bool url, char* out) {
  const char* alphabet = url ? kB64Url : kB64;
  uint64_t o = 0;
  uint64_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t g = (uint32_t)data[i] << 16 | (uint32_t)data[i + 1] << 8 | data[i + 2];
    out[o++] = alphabet[g >> 18];
    out[o++] = alphabet[(g >> 12) & 63];
    out[o++] = alphabet[(g >> 6) & 63];
    out[o++] = alphabet[g & 63];
  }
  // One byte left over fills two digits, with the low 4 bits of the second zero: the byte 4D gives
  // "TQ==", or "TQ" in the URL form.
  if (len - i == 1) {
    const uint32_t g = (uint32_t)data[i] << 16;
    out[o++] = alphabet[g >> 18];
    out[o++] = alphabet[(g >> 12) & 63];
    if (!url) {
      out[o++] = '=';
      out[o++] = '=';
    }
  } else if (len - i == 2) {
    const uint32_t g = (uint32_t)data[i] << 16 | (uint32_t)data[i + 1] << 8;
    out[o++] = alphabet[g >> 18];
    out[o++] = alphabet[(g >> 12) & 63];
    out[o++] = alphabet[(g >> 6) & 63];
    if (!url) out[o++] = '=';
  }
  return o;
}

// Rounds up to whole groups of four, so 5 bytes reserve 8 characters. The URL form may use fewer,
// and finish sets the length actually written.
uint64_t b64_length(uint64_t len) { return checked_size(len / 3 + (len % 3 ? 1 : 0), 4); }

// The text of len bytes in a canonical encoding.
vdr_str* decode(const uint8_t* data, uint64_t len, Encoding enc) {
  switch (enc) {
    case Encoding::hex: {
      vdr_str* s = vdr_str_alloc_raw(0, checked_size(len, 2));
      for (uint64_t i = 0; i < len; ++i) {
        s->text[2 * i] = kHexDigits[data[i] >> 4];
        s->text[2 * i + 1] = kHexDigits[data[i] & 15];
      }
      return finish(s, 2 * len);
    }
    case Encoding::ascii: {
      vdr_str* s = vdr_str_alloc_raw(0, len);
      // The top bit is dropped rather than replaced, so C1 becomes 41, the letter A, and the
      // output length equals the input length.
      for (uint64_t i = 0; i < len; ++i) s->text[i] = (char)(data[i] & 0x7F);
      return finish(s, len);
    }
    case Encoding::latin1: {
      // Bytes from 80 up take two bytes in UTF-8, E9 becoming C3 A9, hence twice the input size.
      vdr_str* s = vdr_str_alloc_raw(0, checked_size(len, 2));
      uint64_t o = 0;
      for (uint64_t i = 0; i < len; ++i) o += (uint64_t)vdr_utf8::put(s->text + o, data[i]);
      return finish(s, o);
    }
    case Encoding::base64:
    case Encoding::base64url: {
      vdr_str* s = vdr_str_alloc_raw(0, b64_length(len));
      return finish(s, b64_into(data, len, enc == Encoding::base64url, s->text));
    }
    case Encoding::utf16le: {
      // Three bytes per unit is enough: a single unit needs at most three, and a surrogate pair
      // needs four for its two units. A final odd byte is left out by the division.
      vdr_str* s = vdr_str_alloc_raw(0, checked_size(len / 2, 3));
      return finish(s, utf16le_into(data, len, s->text));
    }
    default:
      return vdr_str_from_utf8_lossy(data, len);
  }
}

// Clamps a range bound to [0, size]: NaN and negative values are 0,
// fractions truncated.
uint64_t clamp_bound(double x, uint64_t size) {
  // Written as a negated comparison so that NaN also lands here. The test against size below comes
  // before the cast, because converting infinity or a huge double to an integer is undefined.
  if (!(x > 0)) return 0;
  return x >= (double)size ? size : (uint64_t)x;
}

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both alphabets: "+" and "-" are 62, "/" and "_" 63; -1 for any other byte.
int b64_value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

vdr_bytes* new_u8(uint64_t n) {
  // Strings are far below 2^53 bytes, so the view can always be made.
  return vdr_bytes_new(VDR_BYTES_U8, (double)n);
}

// StringDecoder state: the count of carried bytes (at most 3) and the bytes.
struct carry {
  uint8_t n;
  uint8_t bytes[3];
};

carry unpack(double state) {
  // The state is an unsigned 32-bit integer; anything else reads as 0.
  const uint32_t bits = state >= 0 && state < 4294967296.0 ? (uint32_t)state : 0;
  carry c;
  c.n = (uint8_t)(bits & 0xFF);
  // Keeps a made-up state from sending later copies past the three-byte array.
  if (c.n > 3) c.n = 3;
  c.bytes[0] = (uint8_t)(bits >> 8);
  c.bytes[1] = (uint8_t)(bits >> 16);
  c.bytes[2] = (uint8_t)(bits >> 24);
  return c;
}

// Inverse of unpack; n must be at most 3. The carried bytes E2 82 become 0x0082E202: the count in
// the lowest byte, then the bytes in order. A double holds any 32-bit integer exactly.
double pack(const uint8_t* bytes, uint8_t n) {
  uint32_t bits = n;
  for (uint8_t i = 0; i < n; ++i) bits |= (uint32_t)bytes[i] << (8 * (i + 1));
  return (double)bits;
}

// The carried bytes followed by the new ones, in one block the caller frees
// (vdr_strdec_combined).
struct joined {
  uint8_t* data;
  uint64_t len;
};

joined vdr_strdec_combined(const carry& c, const uint8_t* data, uint64_t len) {
  joined j;
  j.len = c.n + len;
  // The sum has wrapped if it is smaller than one of its parts.
  if (j.len < len) vdr_arr_oom();
  // Asks for at least one byte, because malloc(0) may return null without being out of memory.
  j.data = static_cast<uint8_t*>(std::malloc(j.len ? j.len : 1));
  if (!j.data) vdr_arr_oom();
  std::memcpy(j.data, c.bytes, c.n);
  if (len) std::memcpy(j.data + c.n, data, len);
  return j;
}

// How many trailing bytes of a UTF-8 run begin a character that the run
// cuts short (vdr_strdec_tail): 0 to 3.
uint64_t vdr_strdec_tail(const uint8_t* data, uint64_t len) {
  // Three bytes back are enough: the longest character has four, and a complete one has nothing to
  // carry.
  const uint64_t look = len < 3 ? len : 3;
  for (uint64_t back = 1; back <= look; ++back) {
    const uint8_t b = data[len - back];
    if ((b & 0xC0) == 0x80) continue;
    uint64_t need = 0;
    if (b >= 0xC0 && b <= 0xDF) need = 2;
    else if (b >= 0xE0 && b <= 0xEF) need = 3;
    else if (b >= 0xF0 && b <= 0xF7) need = 4;
    // The nearest byte that is not a continuation decides. E2 82 finds E2 two back, needs three
    // and carries 2; E2 82 AC finds it three back and carries 0. An ASCII byte has need 0, so
    // nothing is carried.
    return need > back ? back : 0;
  }
  // Only continuation bytes were seen, so no start of a character is waiting; they stay in the run
  // for the lossy conversion to deal with.
  return 0;
}

// The base64 step (vdr_strdec_b64): the whole groups of three are encoded,
// the rest carried.
vdr_str* vdr_strdec_b64(const joined& j, bool url, uint64_t* keep) {
  *keep = j.len % 3;
  return decode(j.data, j.len - *keep, url ? Encoding::base64url : Encoding::base64);
}

}  // namespace

extern "C" {

vdr_str* vdr_bytes_decode_utf8(const uint8_t* data, uint64_t len) { return vdr_str_from_utf8_lossy(data, len); }

vdr_str* vdr_bytes_decode_utf16le(const uint8_t* data, uint64_t len) {
  if (!data && len) null_span();
  return decode(data, len, Encoding::utf16le);
}

vdr_str* vdr_bytes_encode_b64(const uint8_t* data, uint64_t len, bool url) {
  if (!data && len) null_span();
  return decode(data, len, url ? Encoding::base64url : Encoding::base64);
}

vdr_str* vdr_text_decode(const vdr_bytes* view) {
  const uint8_t* data = view->data;
  uint64_t len = view_size(view);
  // The length test comes first so that short views are not read past their end. Only one leading
  // mark is removed; a second one stays in the text.
  if (len >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    data += 3;
    len -= 3;
  }
  return vdr_str_from_utf8_lossy(data, len);
}

bool vdr_enc_is(const vdr_str* name, const char* text) {
  const size_t n = std::strlen(text);
  return name->len == n && std::memcmp(name->text, text, n) == 0;
}

vdr_str* vdr_bytes_normalize_encoding(const vdr_str* name) {
  const char* canonical = vdr_enc::normalize(name->text, name->len);
  if (canonical) return vdr_str_new(canonical, std::strlen(canonical));
  static const char kPrefix[] = "Unknown encoding: ";
  // The message is passed by length and has no terminating zero, so n counts just the prefix and
  // the name's bytes.
  const uint64_t n = sizeof kPrefix - 1 + checked_size(name->len, 1);
  char* message = static_cast<char*>(std::malloc(n));
  if (!message) vdr_arr_oom();
  std::memcpy(message, kPrefix, sizeof kPrefix - 1);
  std::memcpy(message + sizeof kPrefix - 1, name->text, name->len);
  vdr_throw_error_msg_code(VDR_ERR_TYPE, message, n, "ERR_UNKNOWN_ENCODING");
  std::free(message);
  return nullptr;
}

bool vdr_bytes_is_encoding(const vdr_str* name) { return vdr_enc::is_encoding(name->text, name->len); }

vdr_str* vdr_bytes_to_str(const vdr_bytes* view, const vdr_str* encoding) {
  return decode(view->data, view_size(view), vdr_enc::canonical(encoding));
}

vdr_str* vdr_bytes_to_str_range(const vdr_bytes* view, double start, double end, const vdr_str* encoding) {
  const uint64_t size = view_size(view);
  const uint64_t s = clamp_bound(start, size);
  const uint64_t e = clamp_bound(end, size);
  // A range whose end is not after its start becomes length 0 instead of a wrapped unsigned
  // difference.
  return decode(view->data + s, e > s ? e - s : 0, vdr_enc::canonical(encoding));
}

vdr_str* vdr_bytes_to_str_checked(const vdr_bytes* view, const vdr_str* encoding) {
  if (view_size(view) == 0) return vdr_str_new(nullptr, 0);
  // The plain form compares names byte for byte and takes unknown ones as UTF-8, so "HEX" or
  // "binary" must be normalised before it is called. The canonical name is a new reference,
  // released once the text is made.
  vdr_str* canonical = vdr_bytes_normalize_encoding(encoding);
  if (!canonical) return nullptr;
  vdr_str* s = vdr_bytes_to_str(view, canonical);
  vdr_str_release(canonical);
  return s;
}

vdr_str* vdr_bytes_to_str_checked_range(const vdr_bytes* view, double start, double end,
                                        const vdr_str* encoding) {
  const uint64_t size = view_size(view);
  // Compares the clamped bounds, so a range wholly past the end counts as empty too.
  if (clamp_bound(end, size) <= clamp_bound(start, size)) return vdr_str_new(nullptr, 0);
  vdr_str* canonical = vdr_bytes_normalize_encoding(encoding);
  if (!canonical) return nullptr;
  vdr_str* s = vdr_bytes_to_str_range(view, start, end, canonical);
  vdr_str_release(canonical);
  return s;
}

vdr_bytes* vdr_bytes_from_str(const vdr_str* s, const vdr_str* encoding) {
  const uint8_t* text = reinterpret_cast<const uint8_t*>(s->text);
  const uint64_t len = s->len;
  switch (vdr_enc::canonical(encoding)) {
    case Encoding::hex: {
      // Conversion stops at the first pair that is not two hex digits, and a single last digit is
      // dropped: "4a5" and "4azz" both give the one byte 4A. Counting first lets the view be made
      // at its exact size.
      uint64_t pairs = 0;
      while (2 * pairs + 1 < len && hex_value(text[2 * pairs]) >= 0 && hex_value(text[2 * pairs + 1]) >= 0) ++pairs;
      vdr_bytes* v = new_u8(pairs);
      for (uint64_t i = 0; i < pairs; ++i)
        v->data[i] = (uint8_t)(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
      return v;
    }
    case Encoding::latin1:
    case Encoding::ascii:
    case Encoding::utf16le: {
      const bool wide = vdr_enc::canonical(encoding) == Encoding::utf16le;
      // Every character is at least one byte and gives at most two units.
      uint8_t* units = static_cast<uint8_t*>(std::malloc(checked_size(len ? len : 1, wide ? 4 : 2)));
      // The size asked for is not zero even for an empty string, so null here means that memory
      // ran out.
      if (!units) vdr_arr_oom();
      uint64_t n = 0;
      for (uint64_t at = 0; at < len;) {
        uint32_t cp = vdr_utf8::next(text, len, &at);
        uint32_t pair[2] = {cp, 0};
        int count = 1;
        // Characters above FFFF are split into two surrogates: 1F600 less 10000 is F600, giving
        // D83D and DE00 (all hex).
        if (cp >= 0x10000) {
          pair[0] = 0xD800 + ((cp - 0x10000) >> 10);
          pair[1] = 0xDC00 + ((cp - 0x10000) & 0x3FF);
          count = 2;
        }
        for (int k = 0; k < count; ++k) {
          // Low byte first, which is little-endian order. The narrow encodings keep only this
          // byte, so a character above FF loses its high bits and a split one leaves two bytes.
          units[n++] = (uint8_t)pair[k];
          if (wide) units[n++] = (uint8_t)(pair[k] >> 8);
        }
      }
      vdr_bytes* v = new_u8(n);
      if (n) std::memcpy(v->data, units, n);
      std::free(units);
      return v;
    }
    case Encoding::base64:
    case Encoding::base64url: {
      uint64_t accepted = 0;
      for (uint64_t i = 0; i < len; ++i) accepted += b64_value(text[i]) >= 0;
      const uint64_t rest = accepted % 4;
      // Must match exactly what the loop and its tail write. "TWE=" has 3 accepted digits: no full
      // group, and a rest of 3 gives 2 bytes. A single leftover digit holds only 6 bits and gives
      // none.
      vdr_bytes* v = new_u8(accepted / 4 * 3 + (rest > 1 ? rest - 1 : 0));
      uint64_t o = 0;
      uint32_t group = 0;
      uint32_t have = 0;
      for (uint64_t i = 0; i < len; ++i) {
        const int d = b64_value(text[i]);
        // Padding, spaces and any other foreign byte are skipped wherever they stand, so decoding
        // continues past a "=".
        if (d < 0) continue;
        group = group << 6 | (uint32_t)d;
        if (++have == 4) {
          v->data[o++] = (uint8_t)(group >> 16);
          v->data[o++] = (uint8_t)(group >> 8);
          v->data[o++] = (uint8_t)group;
          group = 0;
          have = 0;
        }
      }
      // Two digits hold 12 bits, of which the low 4 are dropped; three hold 18, of which the low 2
      // are dropped.
      if (have == 2) {
        v->data[o++] = (uint8_t)(group >> 4);
      } else if (have == 3) {
        v->data[o++] = (uint8_t)(group >> 10);
        v->data[o++] = (uint8_t)(group >> 2);
      }
      return v;
    }
    default: {
      vdr_bytes* v = new_u8(len);
      if (len) std::memcpy(v->data, text, len);
      return v;
    }
  }
}

// Joins the carried bytes to the new ones, converts the part that is complete and returns the rest
// as the next state. In each branch that joins, the rest is packed before the block is freed,
// since it is read from that block.
double vdr_strdec_step(const vdr_str* encoding, const vdr_bytes* view, double state, vdr_str** text) {
  const Encoding enc = vdr_enc::canonical(encoding);
  const uint8_t* data = view->data;
  const uint64_t len = view_size(view);
  // Here every byte is converted on its own, so nothing is carried and the incoming state is
  // ignored.
  if (enc == Encoding::hex || enc == Encoding::ascii || enc == Encoding::latin1) {
    if (text) *text = decode(data, len, enc);
    return 0;
  }
  const carry c = unpack(state);
  if (enc == Encoding::base64 || enc == Encoding::base64url) {
    joined j = vdr_strdec_combined(c, data, len);
    // With 2 carried and 5 new bytes, 7 % 3 keeps 1 and encodes 6. Encoding only whole groups
    // keeps padding out of the middle of a stream.
    uint64_t keep = j.len % 3;
    if (text) *text = vdr_strdec_b64(j, enc == Encoding::base64url, &keep);
    const double next = pack(j.data + j.len - keep, (uint8_t)keep);
    std::free(j.data);
    return next;
  }
  if (enc == Encoding::utf16le) {
    // The carried bytes and the new ones are read as one run; carried on
    // are a final odd byte and a high surrogate whose partner has not come
    // yet (both together when the odd byte follows it). The text therefore
    // never depends on where the chunks were cut: a pair stays whole
    // whichever of its bytes a chunk ends after.
    joined j = vdr_strdec_combined(c, data, len);
    uint64_t keep = j.len % 2;
    // For 3D D8 00 the odd byte gives keep = 1; the last whole unit has high byte D8, so keep
    // becomes 3 and no text comes out yet. When DE arrives, the four bytes form one pair. Three is
    // also the most a state can hold.
    if (j.len - keep >= 2) {
      const uint8_t high = j.data[j.len - keep - 1];
      if (high >= 0xD8 && high <= 0xDB) keep += 2;
    }
    if (text) *text = decode(j.data, j.len - keep, Encoding::utf16le);
    const double next = pack(j.data + j.len - keep, (uint8_t)keep);
    std::free(j.data);
    return next;
  }
  joined j = vdr_strdec_combined(c, data, len);
  const uint64_t keep = vdr_strdec_tail(j.data, j.len);
  if (text) *text = vdr_str_from_utf8_lossy(j.data, j.len - keep);
  const double next = pack(j.data + j.len - keep, (uint8_t)keep);
  std::free(j.data);
  return next;
}

vdr_str* vdr_strdec_write(const vdr_str* encoding, const vdr_bytes* view, double state) {
  vdr_str* text = nullptr;
  vdr_strdec_step(encoding, view, state, &text);
  return text;
}

// The null text pointer skips the conversion, so only the carried bytes are worked out.
double vdr_strdec_next(const vdr_str* encoding, const vdr_bytes* view, double state) {
  return vdr_strdec_step(encoding, view, state, nullptr);
}

vdr_str* vdr_strdec_end(const vdr_str* encoding, double state) {
  const Encoding enc = vdr_enc::canonical(encoding);
  if (enc == Encoding::hex || enc == Encoding::ascii || enc == Encoding::latin1) return vdr_str_new(nullptr, 0);
  const carry c = unpack(state);
  // Leftover base64 bytes become a last, shorter group, padded unless it is the URL form. In
  // UTF-16LE a waiting high surrogate becomes U+FFFD and an odd byte gives nothing.
  if (enc == Encoding::base64 || enc == Encoding::base64url || enc == Encoding::utf16le) return decode(c.bytes, c.n, enc);
  return vdr_str_from_utf8_lossy(c.bytes, c.n);
}

}  // extern "C"
