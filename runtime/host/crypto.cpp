/*
 * Turns raw bytes into new runtime strings: random values, digests and facts read from a
 * certificate. The digest entry points reduce a string or view to a pointer and a byte count, hash
 * into a stack buffer and encode the result as hex or Base64. The certificate entry points go
 * through with_der, which finds the DER form, runs one reader over it and then frees any decoded
 * buffer, so a reader must return a copy and never a pointer into its input.
 */
#include "runtime/host/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/builtins/enc.h"
#include "runtime/builtins/num.h"
#include "runtime/core/error.h"
#include "runtime/host/date.h"
#include "runtime/host/sysfacts.h"

namespace {

const char kLowerHex[] = "0123456789abcdef";
const char kUpperHex[] = "0123456789ABCDEF";

// Names must match exactly, in lower case. Null for any other name becomes a length of 0 in the
// raw digest and HMAC functions.
const EVP_MD* md_of(const char* algorithm) {
  if (std::strcmp(algorithm, "sha256") == 0) return EVP_sha256();
  if (std::strcmp(algorithm, "sha1") == 0) return EVP_sha1();
  if (std::strcmp(algorithm, "md5") == 0) return EVP_md5();
  return nullptr;
}

// Comparing lengths first keeps memcmp inside both texts and stops a string with an embedded zero
// byte from matching by its prefix.
bool is(const vdr_str* s, const char* text) {
  return s->len == std::strlen(text) && std::memcmp(s->text, text, s->len) == 0;
}

// Writes the high nibble first, so 0xAF gives "af", and sets the terminating zero itself. With n 0
// the result is empty.
vdr_str* hex_of(const uint8_t* bytes, size_t n) {
  vdr_str* out = vdr_str_alloc_raw(2 * n, 2 * n);
  for (size_t i = 0; i < n; ++i) {
    out->text[2 * i] = kLowerHex[bytes[i] >> 4];
    out->text[2 * i + 1] = kLowerHex[bytes[i] & 15];
  }
  out->text[2 * n] = 0;
  return out;
}

void throw_no_start_line() {
  static const char kMsg[] = "error:0480006C:PEM routines::no start line";
  vdr_throw_error_msg_code(VDR_ERR_ERROR, kMsg, sizeof kMsg - 1, "ERR_OSSL_PEM_NO_START_LINE");
}

// Searches by length, not as a C string, because DER input may hold zero bytes.
const uint8_t* find(const uint8_t* hay, const uint8_t* end, const char* needle) {
  const size_t n = std::strlen(needle);
  if (static_cast<size_t>(end - hay) < n) return nullptr;
  return static_cast<const uint8_t*>(memmem(hay, static_cast<size_t>(end - hay), needle, n));
}

int b64_value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The lenient body decoder: characters outside the alphabet are skipped.
uint64_t b64_decode(const uint8_t* p, const uint8_t* end, uint8_t* out) {
  // acc gathers 6 bits per digit, and four digits make three bytes: "TWFu" has the values 19, 22,
  // 5 and 46, which give 0x4D616E, "Man".
  uint64_t n = 0;
  uint32_t acc = 0;
  int have = 0;
  for (; p < end; ++p) {
    const int v = b64_value(*p);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out[n++] = static_cast<uint8_t>(acc >> 16);
      out[n++] = static_cast<uint8_t>(acc >> 8);
      out[n++] = static_cast<uint8_t>(acc);
      acc = 0;
      have = 0;
    }
  }
  // Padding was skipped like any other foreign character, so the digits left over decide the tail.
  // Two hold 12 bits, whose top 8 make one byte; three hold 18, whose top 16 make two. A single
  // one holds less than a byte and is dropped.
  if (have == 2) {
    out[n++] = static_cast<uint8_t>(acc >> 4);
  } else if (have == 3) {
    out[n++] = static_cast<uint8_t>(acc >> 10);
    out[n++] = static_cast<uint8_t>(acc >> 2);
  }
  return n;
}

// Checks nothing: the time printer has already tested that these are digits.
int two(const uint8_t* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// Runs f over the DER of the input, freeing a decoded body afterwards.
template <typename F>
vdr_str* with_der(const uint8_t* bytes, uint64_t length, F f) {
  const uint8_t* der;
  uint64_t der_len;
  uint8_t* owned = nullptr;
  if (!vdr_x509_der(bytes, length, &der, &der_len, &owned)) return nullptr;
  vdr_str* out = f(der, der_len);
  std::free(owned);
  return out;
}

const uint8_t* view_bytes(const vdr_bytes* view) { return view->data; }
// len counts elements, but hashing and parsing need bytes: 3 elements of 4 bytes give 12.
uint64_t view_length(const vdr_bytes* view) { return view->len * vdr_bytes_elem_size(view->kind); }
const uint8_t* str_bytes(const vdr_str* s) { return reinterpret_cast<const uint8_t*>(s->text); }

vdr_str* validity(const uint8_t* bytes, uint64_t length, int which) {
  return with_der(bytes, length,
                  [which](const uint8_t* der, uint64_t n) { return vdr_x509_validity_raw(der, n, which); });
}

}  // namespace

extern "C" {

vdr_str* vdr_crypto_random_uuid(void) {
  uint8_t b[16];
  vdr_host_random(b, sizeof b);
  // Marks a version 4 UUID: the high nibble of byte 6 becomes 4 and the top two bits of byte 8
  // become 10. 0xAB turns into 0x4B and 0xFF into 0xBF; the other 122 bits stay random.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  char text[36];
  int at = 0;
  for (int i = 0; i < 16; ++i) {
    // Gives the 8-4-4-4-12 grouping. The 32 digits and 4 dashes fill text exactly, with no
    // terminating zero.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kLowerHex[b[i] >> 4];
    text[at++] = kLowerHex[b[i] & 15];
  }
  return vdr_str_new(text, 36);
}

vdr_str* vdr_crypto_random_string(const vdr_str* encoding, double size) {
  // The range test is negated so that NaN, which fails both comparisons, is refused too.
  if (!(size >= 0 && size <= 2147483647.0)) {
    char num[VDR_F64_STR_MAX];
    const int k = vdr_f64_to_str(num, size);
    char msg[128];
    int n =
        std::snprintf(msg, sizeof msg,
                      "The value of \"size\" is out of range. It must be >= 0 && <= 2147483647. Received %.*s", k, num);
    // snprintf returns the length it wanted, so for a cut message n is clamped to the characters
    // really written.
    if (n >= (int)sizeof msg) n = sizeof msg - 1;
    vdr_throw_error_msg_code(VDR_ERR_RANGE, msg, static_cast<uint64_t>(n), "ERR_OUT_OF_RANGE");
    return nullptr;
  }
  const auto n = static_cast<size_t>(vdr_host_sat_i64(size, 0, INT32_MAX, 0));
  // malloc(0) may return null, which would be taken for lack of memory, so an empty request asks
  // for one byte.
  auto* bytes = static_cast<uint8_t*>(std::malloc(n ? n : 1));
  if (!bytes) vdr_arr_oom();
  vdr_host_random(bytes, n);
  vdr_str* out = is(encoding, "hex") ? hex_of(bytes, n) : vdr_bytes_encode_b64(bytes, n, false);
  std::free(bytes);
  return out;
}

uint64_t vdr_crypto_digest_raw(const char* algorithm, const uint8_t* bytes, uint64_t length, uint8_t* out) {
  const EVP_MD* md = md_of(algorithm);
  if (!md) return 0;
  unsigned int n = 0;
  // Empty input may come with a null pointer; libcrypto then gets this byte's address with length
  // 0.
  static const uint8_t kNothing = 0;
  if (EVP_Digest(length ? bytes : &kNothing, length, out, &n, md, nullptr) != 1) return 0;
  return n;
}

uint64_t vdr_crypto_hmac_raw(const char* algorithm, const uint8_t* key, uint64_t key_length, const uint8_t* data,
                             uint64_t data_length, uint8_t* out) {
  const EVP_MD* md = md_of(algorithm);
  // HMAC takes the key length as an int, so longer keys are refused before the cast.
  if (!md || key_length > INT32_MAX) return 0;
  static const uint8_t kNothing = 0;
  unsigned int n = 0;
  if (!HMAC(md, key_length ? key : &kNothing, static_cast<int>(key_length), data_length ? data : &kNothing, data_length,
            out, &n)) {
    return 0;
  }
  return n;
}

vdr_str* vdr_hash_digest_raw(const vdr_str* algorithm, const uint8_t* bytes, uint64_t length, const vdr_str* encoding) {
  // Settles on a name md_of knows. The buffer fits SHA-256, the longest of the three, and n
  // decides how much of it is encoded.
  const char* name = is(algorithm, "sha1") ? "sha1" : is(algorithm, "md5") ? "md5" : "sha256";
  uint8_t digest[32];
  const uint64_t n = vdr_crypto_digest_raw(name, bytes, length, digest);
  return is(encoding, "hex") ? hex_of(digest, n) : vdr_bytes_encode_b64(digest, n, false);
}

vdr_str* vdr_crypto_hash_digest_str(const vdr_str* algorithm, const vdr_str* text, const vdr_str* encoding) {
  return vdr_hash_digest_raw(algorithm, str_bytes(text), text->len, encoding);
}

vdr_str* vdr_crypto_hash_digest_bytes(const vdr_str* algorithm, const vdr_bytes* view, const vdr_str* encoding) {
  return vdr_hash_digest_raw(algorithm, view_bytes(view), view_length(view), encoding);
}

bool vdr_x509_der(const uint8_t* bytes, uint64_t length, const uint8_t** data, uint64_t* data_length, uint8_t** owned) {
  *owned = nullptr;
  const uint8_t* end = bytes + length;
  static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
  const uint8_t* begin = length ? find(bytes, end, kBegin) : nullptr;
  if (begin) {
    const uint8_t* body = begin + sizeof kBegin - 1;
    const uint8_t* close = find(body, end, "-----END CERTIFICATE-----");
    const uint8_t* body_end = close ? close : end;
    const uint64_t body_len = static_cast<uint64_t>(body_end - body);
    // Each four digits give three bytes and a tail at most two, so the buffer suffices even if the
    // whole body is digits: 7 characters get 9 bytes and need 5.
    auto* buf = static_cast<uint8_t*>(std::malloc(body_len / 4 * 3 + 6));
    if (!buf) vdr_arr_oom();
    *data_length = b64_decode(body, body_end, buf);
    *data = buf;
    *owned = buf;
    return true;
  }
  // 0x30 is the SEQUENCE tag that opens a DER certificate. The result points into the caller's
  // bytes, and owned stays null, so the later free does nothing.
  if (length > 0 && bytes[0] == 0x30) {
    *data = bytes;
    *data_length = length;
    return true;
  }
  throw_no_start_line();
  return false;
}

bool vdr_der_tl(const uint8_t** position, const uint8_t* end, uint8_t* tag, uint64_t* length) {
  // Works on a copy, so a failed read leaves *position and *length alone, though *tag may be set.
  // On success *position is at the content, which the caller steps over itself.
  const uint8_t* p = *position;
  if (end - p < 2) return false;
  *tag = p[0];
  const uint8_t first = p[1];
  p += 2;
  uint64_t len;
  // Below 0x80 the byte is the length itself; 0x81 to 0x88 tell how many big-endian length bytes
  // follow, so 0x82 0x01 0x0A means 266. The indefinite form 0x80 and lengths too wide for 64 bits
  // are refused.
  if (first < 0x80) {
    len = first;
  } else if (first >= 0x81 && first <= 0x88) {
    const int count = first - 0x80;
    if (end - p < count) return false;
    len = 0;
    for (int i = 0; i < count; ++i) len = (len << 8) | p[i];
    p += count;
  } else {
    return false;
  }
  // Compared with the bytes left, since adding a huge length to p could overflow.
  if (len > static_cast<uint64_t>(end - p)) return false;
  *length = len;
  *position = p;
  return true;
}

vdr_str* vdr_x509_fingerprint_raw(const uint8_t* bytes, uint64_t length) {
  uint8_t digest[20];
  vdr_crypto_digest_raw("sha1", bytes, length, digest);
  char text[59];
  for (int i = 0; i < 20; ++i) {
    text[3 * i] = kUpperHex[digest[i] >> 4];
    text[3 * i + 1] = kUpperHex[digest[i] & 15];
    if (i < 19) text[3 * i + 2] = ':';
  }
  return vdr_str_new(text, 59);
}

bool vdr_x509_time_print(uint8_t tag, const uint8_t* bytes, uint64_t length, char* buffer) {
  const uint64_t want = tag == 23 ? 13 : tag == 24 ? 15 : 0;
  if (want == 0 || length != want || bytes[length - 1] != 'Z') return false;
  for (uint64_t i = 0; i + 1 < length; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return false;
  }
  int year;
  const uint8_t* p = bytes;
  if (tag == 23) {
    year = two(p);
    // Two-digit years turn at 50: 49 is 2049 and 50 is 1950.
    year += year < 50 ? 2000 : 1900;
    p += 2;
  } else {
    year = two(p) * 100 + two(p + 2);
    p += 4;
  }
  const int month = two(p);
  if (month < 1 || month > 12) return false;
  // A one-digit day is padded with a blank, as in "Jan  5 12:00:00 2024 GMT"; the date parser
  // accepts that double space.
  std::snprintf(buffer, 32, "%s %2d %02d:%02d:%02d %d GMT", vdr_month_names[month - 1], two(p + 2), two(p + 4),
                two(p + 6), two(p + 8), year);
  return true;
}

vdr_str* vdr_x509_validity_raw(const uint8_t* bytes, uint64_t length, int which) {
  static const char kBad[] = "Bad time value";
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + length;
  uint8_t tag;
  uint64_t len;
  auto bad = [] { return vdr_str_new(kBad, sizeof kBad - 1); };
  if (!vdr_der_tl(&p, end, &tag, &len) || tag != 0x30 || len <= 1) return bad();
  const uint8_t* cert_end = p + len;
  if (!vdr_der_tl(&p, cert_end, &tag, &len) || tag != 0x30) return bad();
  const uint8_t* tbs_end = p + len;
  int element = 0;
  for (;;) {
    if (!vdr_der_tl(&p, tbs_end, &tag, &len)) return bad();
    // Numbers the fields of the certificate body. The optional version has tag 0xA0; without it
    // counting starts at 2, so the serial number is 2 and the validity 5 either way. The loop
    // breaks before skipping field 5, which leaves p at its content.
    element = element == 0 ? (tag == 0xA0 ? 1 : 2) : element + 1;
    if (element == 5) break;
    p += len;
  }
  if (tag != 0x30 || len <= 1) return bad();
  const uint8_t* validity_end = p + len;
  if (!vdr_der_tl(&p, validity_end, &tag, &len)) return bad();
  if (which == 1) {
    p += len;
    if (!vdr_der_tl(&p, validity_end, &tag, &len)) return bad();
  }
  char text[32];
  if (!vdr_x509_time_print(tag, p, len, text)) return bad();
  return vdr_str_new(text, std::strlen(text));
}

vdr_str* vdr_crypto_x509_fingerprint(const vdr_bytes* view) {
  return with_der(view_bytes(view), view_length(view), vdr_x509_fingerprint_raw);
}

vdr_str* vdr_crypto_x509_fingerprint_str(const vdr_str* text) {
  return with_der(str_bytes(text), text->len, vdr_x509_fingerprint_raw);
}

vdr_str* vdr_crypto_x509_valid_from(const vdr_bytes* view) { return validity(view_bytes(view), view_length(view), 0); }
vdr_str* vdr_crypto_x509_valid_from_str(const vdr_str* text) { return validity(str_bytes(text), text->len, 0); }
vdr_str* vdr_crypto_x509_valid_to(const vdr_bytes* view) { return validity(view_bytes(view), view_length(view), 1); }
vdr_str* vdr_crypto_x509_valid_to_str(const vdr_str* text) { return validity(str_bytes(text), text->len, 1); }

}  // extern "C"
