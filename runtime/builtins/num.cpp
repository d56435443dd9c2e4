#include "runtime/builtins/num.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "runtime/core/error.h"
#include "runtime/core/exc.h"
#include "runtime/core/lib.h"

namespace {

constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo53 = 9007199254740992.0;

// Shortest decimal digits of a finite positive x that read back exactly:
// writes them (no trailing zeros) into digits and returns their count; *exp10
// receives the exponent of the last digit (x = digits * 10^exp10).
int shortest_digits(double x, char* digits, int* exp10) {
  char text[40];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
  int k = 0;
  const char* p = text;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  int e = 0;
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
  while (k > 1 && digits[k - 1] == '0') {
    --k;
    ++e;
  }
  *exp10 = e - (k - 1);
  return k;
}

// The "C" locale, for conversions that must not follow the process locale.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Converts a validated decimal literal (sign, digits, point, exponent).
double decimal_to_double(const char* text, uint64_t len) {
  char local[64];
  char* buf = local;
  if (len >= sizeof local) {
    if (len > UINT64_MAX - 1) vdr_arr_oom();
    buf = static_cast<char*>(std::malloc(len + 1));
    if (!buf) vdr_arr_oom();
  }
  std::memcpy(buf, text, len);
  buf[len] = 0;
  const double value = strtod_l(buf, nullptr, c_locale());
  if (buf != local) std::free(buf);
  return value;
}


vdr_str* new_str(const char* text, uint64_t len) { return vdr_str_new(text, len); }

// Byte length of a whitespace or line terminator code point at p, or 0.
uint64_t space_at(const unsigned char* p, const unsigned char* end) {
  const uint64_t left = static_cast<uint64_t>(end - p);
  if (left == 0) return 0;
  const unsigned char b = p[0];
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  if (b == 0xC2) return left >= 2 && p[1] == 0xA0 ? 2 : 0;
  if (left < 3) return 0;
  const unsigned c1 = p[1], c2 = p[2];
  switch (b) {
    case 0xE1:
      return c1 == 0x9A && c2 == 0x80 ? 3 : 0;
    case 0xE2:
      if (c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return c2 >= 0x80 ? 3 : 0;
      return c1 == 0x81 && c2 == 0x9F ? 3 : 0;
    case 0xE3:
      return c1 == 0x80 && c2 == 0x80 ? 3 : 0;
    case 0xEF:
      return c1 == 0xBB && c2 == 0xBF ? 3 : 0;
    default:
      return 0;
  }
}

const unsigned char* skip_space(const unsigned char* p, const unsigned char* end) {
  while (uint64_t n = space_at(p, end)) p += n;
  return p;
}

// The end of the text without its trailing whitespace.
const unsigned char* trim_end(const unsigned char* p, const unsigned char* end) {
  const unsigned char* last = p;
  while (p < end) {
    if (uint64_t n = space_at(p, end)) {
      p += n;
      continue;
    }
    // Step over one character by its lead byte.
    const unsigned char b = *p;
    p += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (p > end) p = end;
    last = p;
  }
  return last;
}

int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Length of the longest decimal literal prefix of [p, end): digits, optional
// point and digits (at least one digit in all), then an exponent when one is
// complete. 0 when no digit.
uint64_t decimal_prefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  bool any = false;
  while (q < end && is_digit(*q)) ++q, any = true;
  if (q < end && *q == '.') {
    ++q;
    while (q < end && is_digit(*q)) ++q, any = true;
  }
  if (!any) return 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    const unsigned char* r = q + 1;
    if (r < end && (*r == '+' || *r == '-')) ++r;
    if (r < end && is_digit(*r)) {
      while (r < end && is_digit(*r)) ++r;
      q = r;
    }
  }
  return static_cast<uint64_t>(q - p);
}

bool starts_with(const unsigned char* p, const unsigned char* end, const char* word) {
  const uint64_t n = std::strlen(word);
  return static_cast<uint64_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// A fixed-size unsigned integer of 32-bit limbs, least significant first,
// wide enough for every toFixed scaling (below 2^768).
struct fixed_big {
  static constexpr int kLimbs = 24;
  uint32_t limb[kLimbs] = {};
  int n = 0;  // limbs in use

  void set(uint64_t v) {
    n = 0;
    while (v) {
      limb[n++] = static_cast<uint32_t>(v);
      v >>= 32;
    }
  }
  void mul_small(uint32_t m) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t t = static_cast<uint64_t>(limb[i]) * m + carry;
      limb[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) limb[n++] = static_cast<uint32_t>(carry);
  }
  void shift_left(int bits) {
    const int whole = bits / 32, part = bits % 32;
    if (n == 0) return;
    uint32_t out[kLimbs + 2] = {};
    for (int i = 0; i < n; ++i) {
      const uint64_t t = static_cast<uint64_t>(limb[i]) << part;
      out[i + whole] |= static_cast<uint32_t>(t);
      out[i + whole + 1] |= static_cast<uint32_t>(t >> 32);
    }
    n = n + whole + 1;
    std::memcpy(limb, out, sizeof limb);
    while (n > 0 && limb[n - 1] == 0) --n;
  }
  bool bit(int index) const {
    const int i = index / 32;
    return i < n && ((limb[i] >> (index % 32)) & 1);
  }
  // Shifts right by bits, rounding half up by the first discarded bit.
  void shift_right_round(int bits) {
    const bool round_up = bits > 0 && bit(bits - 1);
    const int whole = bits / 32, part = bits % 32;
    if (whole >= n) {
      n = 0;
    } else {
      for (int i = 0; i + whole < n; ++i) {
        uint64_t t = limb[i + whole] >> part;
        if (part && i + whole + 1 < n) t |= static_cast<uint64_t>(limb[i + whole + 1]) << (32 - part);
        limb[i] = static_cast<uint32_t>(t);
      }
      n -= whole;
      while (n > 0 && limb[n - 1] == 0) --n;
    }
    if (round_up) add_one();
  }
  void add_one() {
    for (int i = 0; i < n; ++i)
      if (++limb[i] != 0) return;
    limb[n++] = 1;
  }
  uint32_t div_small(uint32_t d) {
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      const uint64_t t = (rem << 32) | limb[i];
      limb[i] = static_cast<uint32_t>(t / d);
      rem = t % d;
    }
    while (n > 0 && limb[n - 1] == 0) --n;
    return static_cast<uint32_t>(rem);
  }
  // Decimal digits, most significant first, in groups of nine; "0" for zero.
  int to_decimal(char* out) {
    char rev[kLimbs * 10 + 1];
    int k = 0;
    while (n > 0) {
      uint32_t group = div_small(1000000000);
      for (int i = 0; i < 9; ++i) {
        rev[k++] = static_cast<char>('0' + group % 10);
        group /= 10;
      }
    }
    while (k > 1 && rev[k - 1] == '0') --k;
    if (k == 0) rev[k++] = '0';
    for (int i = 0; i < k; ++i) out[i] = rev[k - 1 - i];
    return k;
  }
};

// The exact integer value of a non-negative integral double below 2^70 in
// decimal.
int exact_integer_digits(double v, char* out) {
  int e = 0;
  const double m = std::frexp(v, &e);  // v = m * 2^e, 0.5 <= m < 1
  fixed_big big;
  big.set(static_cast<uint64_t>(std::ldexp(m, 53)));
  if (e >= 53) big.shift_left(e - 53);
  else big.shift_right_round(53 - e);
  return big.to_decimal(out);
}

// A growable unsigned integer of 32-bit limbs for long digit runs.
struct big_acc {
  uint32_t* limb = nullptr;
  uint64_t n = 0;
  uint64_t cap = 0;

  explicit big_acc(uint64_t initial) : cap(initial) {
    limb = static_cast<uint32_t*>(std::calloc(cap, sizeof(uint32_t)));
    if (!limb) vdr_arr_oom();
  }
  ~big_acc() { std::free(limb); }
  big_acc(const big_acc&) = delete;
  big_acc& operator=(const big_acc&) = delete;
  void set_from(uint64_t v) {
    n = 0;
    while (v) {
      if (n == cap) grow();
      limb[n++] = static_cast<uint32_t>(v);
      v >>= 32;
    }
  }
  void grow() {
    if (cap > UINT64_MAX / 8) vdr_arr_oom();
    auto* grown = static_cast<uint32_t*>(std::realloc(limb, cap * 2 * sizeof(uint32_t)));
    if (!grown) vdr_arr_oom();
    limb = grown;
    cap *= 2;
  }
  // this = this * m + a
  void mul_add(uint32_t m, uint32_t a) {
    uint64_t carry = a;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t t = static_cast<uint64_t>(limb[i]) * m + carry;
      limb[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) {
      if (n == cap) grow();
      limb[n++] = static_cast<uint32_t>(carry);
    }
  }
  uint64_t bit_length() const {
    if (n == 0) return 0;
    return (n - 1) * 32 + (32 - static_cast<uint64_t>(__builtin_clz(limb[n - 1])));
  }
  bool bit(uint64_t index) const { return (limb[index / 32] >> (index % 32)) & 1; }
  bool any_below(uint64_t index) const {
    for (uint64_t i = 0; i < index / 32; ++i)
      if (limb[i]) return true;
    return index % 32 && (limb[index / 32] & ((uint32_t{1} << (index % 32)) - 1));
  }
  // Nearest double, ties to even.
  double to_double() const {
    const uint64_t bits = bit_length();
    if (bits <= 64) {
      uint64_t v = 0;
      for (uint64_t i = n; i-- > 0;) v = (v << 32) | limb[i];
      return static_cast<double>(v);
    }
    // The top 54 bits, rounded to 53 with the bits below as sticky.
    const uint64_t low = bits - 54;
    uint64_t top = 0;
    for (uint64_t i = 0; i < 54; ++i) top = (top << 1) | (bit(bits - 1 - i) ? 1 : 0);
    const bool sticky = any_below(low);
    uint64_t mant = top >> 1;
    const bool half = top & 1;
    if (half && (sticky || (mant & 1))) ++mant;
    if (low + 1 > 2000) return INFINITY;
    return std::ldexp(static_cast<double>(mant), static_cast<int>(low + 1));
  }
};

bool power_of_two_radix(uint32_t radix) { return radix == 2 || radix == 4 || radix == 8 || radix == 16 || radix == 32; }

int put_word(char* buf, const char* word) {
  const size_t n = std::strlen(word);
  std::memcpy(buf, word, n + 1);
  return static_cast<int>(n);
}

vdr_str* text_of(double x) { return vdr_f64_to_vdrstr(x); }

}  // namespace

extern "C" {

uint32_t vdr_to_uint32(double x) {
  if (!std::isfinite(x)) return 0;
  const double t = std::trunc(x);
  const double q = std::trunc(t / kTwo32);
  double r = std::fma(-q, kTwo32, t);
  if (r < 0) r += kTwo32;
  return static_cast<uint32_t>(r);
}

int vdr_f64_digits(char* buf, int* point, double x) {
  int k = 0;
  int exp10 = 0;
  if (x >= 1 && x < kTwo53 && std::trunc(x) == x) {
    uint64_t v = static_cast<uint64_t>(x);
    while (v % 10 == 0) {
      v /= 10;
      ++exp10;
    }
    char rev[20];
    while (v) {
      rev[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    for (int i = 0; i < k; ++i) buf[i] = rev[k - 1 - i];
  } else {
    k = shortest_digits(x, buf, &exp10);
  }
  buf[k] = 0;
  *point = k + exp10;
  return k;
}

int vdr_f64_to_str(char* buf, double x) {
  if (std::isnan(x)) return put_word(buf, "NaN");
  if (x == 0) return put_word(buf, "0");
  if (std::isinf(x)) return put_word(buf, x > 0 ? "Infinity" : "-Infinity");
  char* out = buf;
  if (x < 0) {
    *out++ = '-';
    x = -x;
  }
  char d[20];
  int n = 0;
  const int k = vdr_f64_digits(d, &n, x);
  if (k <= n && n <= 21) {
    std::memcpy(out, d, static_cast<size_t>(k));
    out += k;
    for (int i = k; i < n; ++i) *out++ = '0';
  } else if (0 < n && n <= 21) {
    std::memcpy(out, d, static_cast<size_t>(n));
    out += n;
    *out++ = '.';
    std::memcpy(out, d + n, static_cast<size_t>(k - n));
    out += k - n;
  } else if (-6 < n && n <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -n; ++i) *out++ = '0';
    std::memcpy(out, d, static_cast<size_t>(k));
    out += k;
  } else {
    *out++ = d[0];
    if (k > 1) {
      *out++ = '.';
      std::memcpy(out, d + 1, static_cast<size_t>(k - 1));
      out += k - 1;
    }
    *out++ = 'e';
    *out++ = n >= 1 ? '+' : '-';
    const int e = n - 1 < 0 ? 1 - n : n - 1;
    out = std::to_chars(out, buf + VDR_F64_STR_MAX - 1, e).ptr;
  }
  *out = 0;
  return static_cast<int>(out - buf);
}

vdr_str* vdr_f64_to_vdrstr(double x) {
  char buf[VDR_F64_STR_MAX];
  const int n = vdr_f64_to_str(buf, x);
  return new_str(buf, static_cast<uint64_t>(n));
}

double vdr_digits_to_double(const char* digits, uint64_t count, uint32_t radix) {
  const auto* p = reinterpret_cast<const unsigned char*>(digits);
  if (radix == 10 || power_of_two_radix(radix)) {
    uint64_t acc = 0;
    uint64_t i = 0;
    for (; i < count; ++i) {
      const uint64_t d = static_cast<uint64_t>(digit_value(p[i]));
      if (acc > (UINT64_MAX - d) / radix) break;
      acc = acc * radix + d;
    }
    if (i == count) return static_cast<double>(acc);
    big_acc big(3 * count / 16 + 4);
    big.set_from(acc);
    for (; i < count; ++i) big.mul_add(radix, static_cast<uint32_t>(digit_value(p[i])));
    return big.to_double();
  }
  // Other radices: groups whose power of the radix fits 32 bits.
  constexpr uint32_t kMaxMultiplier = 119304647;
  double x = 0;
  uint32_t part = 0, multiplier = 1;
  for (uint64_t i = 0; i < count; ++i) {
    if (static_cast<uint64_t>(multiplier) * radix > kMaxMultiplier) {
      x = std::fma(x, multiplier, part);
      part = 0;
      multiplier = 1;
    }
    part = part * radix + static_cast<uint32_t>(digit_value(p[i]));
    multiplier *= radix;
  }
  return std::fma(x, multiplier, part);
}

double vdr_parse_int(const vdr_str* s, double radix_arg) {
  const auto* p = reinterpret_cast<const unsigned char*>(s->text);
  const unsigned char* end = p + s->len;
  int32_t radix = static_cast<int32_t>(vdr_to_uint32(radix_arg));
  p = skip_space(p, end);
  double sign = 1;
  if (p < end && (*p == '-' || *p == '+')) sign = *p++ == '-' ? -1 : 1;
  bool strip_prefix = true;
  if (radix == 0) {
    radix = 10;
  } else if (radix != 16) {
    strip_prefix = false;
  }
  if (radix < 2 || radix > 36) return NAN;
  if (strip_prefix && end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    radix = 16;
  }
  const unsigned char* q = p;
  while (q < end && digit_value(*q) < radix) ++q;
  if (q == p) return NAN;
  while (p < q && *p == '0') ++p;
  if (p == q) return sign * 0.0;
  return sign * vdr_digits_to_double(reinterpret_cast<const char*>(p), static_cast<uint64_t>(q - p),
                                     static_cast<uint32_t>(radix));
}

double vdr_parse_float(const vdr_str* s) {
  const auto* begin = reinterpret_cast<const unsigned char*>(s->text);
  const unsigned char* end = begin + s->len;
  const unsigned char* start = skip_space(begin, end);
  const unsigned char* p = start;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (starts_with(p, end, "Infinity")) return negative ? -INFINITY : INFINITY;
  const uint64_t n = decimal_prefix(p, end);
  if (n == 0) return NAN;
  return decimal_to_double(reinterpret_cast<const char*>(start), static_cast<uint64_t>(p - start) + n);
}

double vdr_string_to_number(const vdr_str* s) {
  const auto* begin = reinterpret_cast<const unsigned char*>(s->text);
  const unsigned char* p = skip_space(begin, begin + s->len);
  const unsigned char* end = trim_end(p, begin + s->len);
  if (p == end) return 0;
  const uint64_t len = static_cast<uint64_t>(end - p);

  if (len >= 2 && p[0] == '0') {
    uint32_t radix = 0;
    switch (p[1]) {
      case 'b': case 'B': radix = 2; break;
      case 'o': case 'O': radix = 8; break;
      case 'x': case 'X': radix = 16; break;
      default: break;
    }
    if (radix) {
      const unsigned char* q = p + 2;
      if (q == end) return NAN;
      for (const unsigned char* r = q; r < end; ++r)
        if (digit_value(*r) >= static_cast<int>(radix)) return NAN;
      while (q < end && *q == '0') ++q;
      if (q == end) return 0;
      return vdr_digits_to_double(reinterpret_cast<const char*>(q), static_cast<uint64_t>(end - q), radix);
    }
  }

  const unsigned char* body = p;
  bool negative = false;
  if (*body == '-' || *body == '+') negative = *body++ == '-';
  if (static_cast<uint64_t>(end - body) == 8 && std::memcmp(body, "Infinity", 8) == 0)
    return negative ? -INFINITY : INFINITY;
  const uint64_t n = decimal_prefix(body, end);
  if (n == 0 || body + n != end) return NAN;
  // An exponent marker that was not taken as a complete exponent.
  return decimal_to_double(reinterpret_cast<const char*>(p), len);
}

vdr_str* vdr_num_to_fixed(double x, double digits_arg) {
  const double dt = std::isnan(digits_arg) ? 0 : std::trunc(digits_arg);
  if (!(dt >= 0 && dt <= 100)) {
    static const char kMessage[] = "toFixed() digits argument must be between 0 and 100";
    vdr_throw_error_msg(VDR_ERR_RANGE, kMessage, sizeof kMessage - 1);
    return nullptr;
  }
  const int d = static_cast<int>(dt);
  if (!std::isfinite(x) || std::fabs(x) >= 1e21) return text_of(x);

  const double a = std::fabs(x);
  fixed_big big;
  char digits[fixed_big::kLimbs * 10 + 2];
  int k;
  if (a == 0) {
    digits[0] = '0';
    k = 1;
  } else {
    int e = 0;
    const double m = std::frexp(a, &e);  // a = m * 2^e
    big.set(static_cast<uint64_t>(std::ldexp(m, 53)));
    const int shift = e - 53 + d;  // a * 10^d = mant * 5^d * 2^shift
    for (int i = 0; i < d; ++i) big.mul_small(5);
    if (shift >= 0) big.shift_left(shift);
    else big.shift_right_round(-shift);
    k = big.to_decimal(digits);
  }

  char out[fixed_big::kLimbs * 10 + 8];
  int o = 0;
  if (x < 0) out[o++] = '-';
  const int total = k > d + 1 ? k : d + 1;
  int src = 0;
  for (int i = 0; i < total; ++i) {
    if (i == total - d) out[o++] = '.';
    out[o++] = i < total - k ? '0' : digits[src++];
  }
  return new_str(out, static_cast<uint64_t>(o));
}

vdr_str* vdr_num_to_fixed0(double x) {
  if (std::isnan(x)) return new_str("NaN", 3);
  const double a = std::fabs(x);
  if (a >= 1e21) return text_of(x);
  double r = std::floor(a);
  if (a - r >= 0.5) r += 1;
  // Integers from 2^53 on are written with their exact digits, as toFixed
  // writes them, not in the shortest form that reads back.
  char out[32];
  int o = 0;
  if (x < 0) out[o++] = '-';
  if (r >= kTwo53) {
    o += exact_integer_digits(r, out + o);
  } else {
    o += vdr_f64_to_str(out + o, r);
  }
  return new_str(out, static_cast<uint64_t>(o));
}

vdr_str* vdr_num_to_exponential(double x) {
  if (std::isnan(x)) return new_str("NaN", 3);
  if (std::isinf(x)) return x > 0 ? new_str("Infinity", 8) : new_str("-Infinity", 9);
  if (x == 0) return new_str("0e+0", 4);
  char out[40];
  int o = 0;
  if (x < 0) out[o++] = '-';
  char d[20];
  int n = 0;
  const int k = vdr_f64_digits(d, &n, std::fabs(x));
  out[o++] = d[0];
  if (k > 1) {
    out[o++] = '.';
    std::memcpy(out + o, d + 1, static_cast<size_t>(k - 1));
    o += k - 1;
  }
  out[o++] = 'e';
  out[o++] = n >= 1 ? '+' : '-';
  const int e = n - 1 < 0 ? 1 - n : n - 1;
  o = static_cast<int>(std::to_chars(out + o, out + sizeof out, e).ptr - out);
  return new_str(out, static_cast<uint64_t>(o));
}

vdr_str* vdr_intl_num_format_en_us(double x) {
  if (std::isnan(x)) return new_str("NaN", 3);
  if (std::isinf(x)) return x > 0 ? new_str("\xE2\x88\x9E", 3) : new_str("-\xE2\x88\x9E", 4);
  const bool negative = std::signbit(x);
  if (x == 0) return negative ? new_str("-0", 2) : new_str("0", 1);

  // Rounded on the shortest digits, half away from zero, to three fraction
  // digits.
  char d[24];
  int n = 0;
  int k = vdr_f64_digits(d + 1, &n, std::fabs(x));
  char* digits = d + 1;
  const int keep = n + 3;  // digits up to the third fraction digit
  if (k > keep) {
    const bool up = keep >= 0 && digits[keep] >= '5';
    k = keep;
    if (up) {
      int i = k - 1;
      while (i >= 0 && digits[i] == '9') --i;
      if (i < 0) {
        // All nines (or nothing kept): a single 1 one place higher.
        digits[0] = '1';
        k = 1;
        ++n;
      } else {
        ++digits[i];
        k = i + 1;
      }
    }
    while (k > 0 && digits[k - 1] == '0') --k;
    if (k == 0) return negative ? new_str("-0", 2) : new_str("0", 1);
  }

  char out[512];
  int o = 0;
  if (negative) out[o++] = '-';
  if (n <= 0) {
    out[o++] = '0';
  } else {
    for (int i = 0; i < n; ++i) {
      if (i > 0 && (n - i) % 3 == 0) out[o++] = ',';
      out[o++] = i < k ? digits[i] : '0';
    }
  }
  char frac[3];
  int nf = 0;
  for (int i = 0; i < 3; ++i) {
    const int idx = n + i;
    frac[i] = idx >= 0 && idx < k ? digits[idx] : '0';
  }
  nf = 3;
  while (nf > 0 && frac[nf - 1] == '0') --nf;
  if (nf > 0) {
    out[o++] = '.';
    for (int i = 0; i < nf; ++i) out[o++] = frac[i];
  }
  return new_str(out, static_cast<uint64_t>(o));
}

bool vdr_num_is_finite(double x) { return std::isfinite(x); }

bool vdr_num_is_nan(double x) { return std::isnan(x); }

bool vdr_num_is_integer(double x) { return std::isfinite(x) && std::trunc(x) == x; }

bool vdr_num_is_safe_integer(double x) { return vdr_num_is_integer(x) && std::fabs(x) <= kTwo53 - 1; }

bool vdr_num_same_value(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return a == b && std::signbit(a) == std::signbit(b);
}

double vdr_bit_and(double a, double b) {
  return static_cast<int32_t>(vdr_to_uint32(a) & vdr_to_uint32(b));
}

double vdr_bit_or(double a, double b) { return static_cast<int32_t>(vdr_to_uint32(a) | vdr_to_uint32(b)); }

double vdr_bit_xor(double a, double b) { return static_cast<int32_t>(vdr_to_uint32(a) ^ vdr_to_uint32(b)); }

double vdr_bit_shl(double a, double b) {
  return static_cast<int32_t>(vdr_to_uint32(a) << (vdr_to_uint32(b) & 31));
}

double vdr_bit_shr(double a, double b) {
  return static_cast<int32_t>(vdr_to_uint32(a)) >> (vdr_to_uint32(b) & 31);
}

double vdr_bit_ushr(double a, double b) { return vdr_to_uint32(a) >> (vdr_to_uint32(b) & 31); }

double vdr_bit_not(double a) { return static_cast<int32_t>(~vdr_to_uint32(a)); }

}  // extern "C"
