// Buffer reads and writes of numbers at a byte offset: the fixed-size types
// and integers of 1 to 6 bytes, with Node.js's checks and messages.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/builtins/buffer.h"
#include "runtime/builtins/num.h"
#include "runtime/core/error.h"

namespace {

uint64_t size_of(const vdr_bytes* v) { return v->len * vdr_bytes_elem_size(v->kind); }

// Bytes of the fixed-size types VDR_DV_U8 to VDR_DV_F64.
uint64_t type_size(uint32_t type) {
  static const uint8_t sizes[] = {1, 1, 2, 2, 4, 4, 4, 8};
  return type < sizeof sizes ? sizes[type] : 8;
}

// The unsigned integers give false, and so do the two float types, though the write path handles
// those before it asks.
bool type_signed(uint32_t type) { return type == VDR_DV_I8 || type == VDR_DV_I16 || type == VDR_DV_I32; }

void throw_range(const char* message, int n, const char* code) {
  // snprintf returns the length the full text would have had, so a cut message is limited to the
  // characters that are in the buffer, and a negative result becomes an empty message.
  if (n >= VDR_BUFFER_MSG_MAX) n = VDR_BUFFER_MSG_MAX - 1;
  vdr_throw_error_msg_code(VDR_ERR_RANGE, message, n < 0 ? 0 : (uint64_t)n, code);
}

// Node's integer test for offsets and byte lengths: floor(v) == v (NaN
// fails, the infinities pass and then fail the range).
bool integral(double v) { return std::floor(v) == v; }

// True when n bytes from offset fit the view; otherwise the bounds error
// is thrown.
bool check_offset(const vdr_bytes* view, double offset, uint64_t n) {
  // The subtraction is done in doubles so that a view shorter than n gives a negative limit
  // instead of a wrapped unsigned one. An 8-byte view and a 4-byte type give 4, the last usable
  // offset; a 2-byte view gives -2, which no offset can meet and which selects the out-of-bounds
  // message.
  const double limit = (double)size_of(view) - (double)n;
  if (integral(offset) && offset >= 0 && offset <= limit) return true;
  vdr_bytes_bounds_error(nullptr, offset, limit);
  return false;
}

// Must run before byte_length is cast to an integer or used to work out the offset limit.
bool check_byte_length(double byte_length) {
  if (integral(byte_length) && byte_length >= 1 && byte_length <= 6) return true;
  vdr_bytes_bounds_error("byteLength", byte_length, 6);
  return false;
}

uint64_t load(const uint8_t* p, uint64_t n, bool little_endian) {
  uint64_t bits = 0;
  // Byte i of the result has weight 8 * i bits; big-endian data is walked from its last byte. The
  // bytes 12 34 (hex) read big-endian take 34 first and then 12 shifted by 8, giving 0x1234.
  for (uint64_t i = 0; i < n; ++i) bits |= (uint64_t)p[little_endian ? i : n - 1 - i] << (8 * i);
  return bits;
}

void store(uint8_t* p, uint64_t n, bool little_endian, uint64_t bits) {
  for (uint64_t i = 0; i < n; ++i) p[little_endian ? i : n - 1 - i] = (uint8_t)(bits >> (8 * i));
}

// The low bytes of an integer value already checked to fit 48 bits (NaN is
// 0), truncated toward zero.
uint64_t int_bits(double value) {
  if (std::isnan(value)) return 0;
  // The step through int64_t is needed because converting a negative double straight to an
  // unsigned type is undefined. For -2.7 the result is -2 in two's complement, and store then
  // keeps only the low bytes, 0xFE for one byte.
  return (uint64_t)(int64_t)std::trunc(value);
}

// A value read from n bytes with its top bit extended.
double sign_extend(uint64_t bits, uint64_t n) {
  const uint64_t top = uint64_t{1} << (8 * n - 1);
  // Flipping the top bit and subtracting it again carries the sign upward. With n = 1, 0xFF
  // becomes 0x7F and then -1, while 0x7F becomes 0xFF and then 127 again. It relies on load
  // leaving the bits above n bytes zero.
  return (double)(int64_t)((bits ^ top) - top);
}

}  // namespace

extern "C" {

void vdr_bytes_bounds_error(const char* name, double value, double limit) {
  const char* shown = name ? name : "offset";
  char received[VDR_F64_STR_MAX];
  vdr_num_received(received, value);
  char message[VDR_BUFFER_MSG_MAX];
  // Tested first, so a fraction or NaN is reported as a non-integer even when the view is too
  // small for any offset.
  if (!integral(value)) {
    const int n = std::snprintf(message, sizeof message,
                                "The value of \"%s\" is out of range. It must be an integer. Received %s", shown,
                                received);
    throw_range(message, n, "ERR_OUT_OF_RANGE");
    return;
  }
  if (limit < 0) {
    static const char kOutside[] = "Attempt to access memory outside buffer bounds";
    throw_range(kOutside, (int)sizeof kOutside - 1, "ERR_BUFFER_OUT_OF_BOUNDS");
    return;
  }
  char bound[VDR_F64_STR_MAX];
  vdr_f64_to_str(bound, limit);
  const int n = std::snprintf(message, sizeof message,
                              "The value of \"%s\" is out of range. It must be >= %d and <= %s. Received %s", shown,
                              name ? 1 : 0, bound, received);
  throw_range(message, n, "ERR_OUT_OF_RANGE");
}

bool vdr_bytes_check_int(const vdr_bytes* view, double n, bool is_signed, double value, double offset) {
  // Any width outside 1 to 6 is taken as 6 bytes, so a caller with a width from a script checks it
  // first.
  const int bytes = n >= 1 && n <= 6 ? (int)n : 6;
  const int bits = 8 * bytes;
  // The bounds are exact in a double, since they need at most 48 bits. One byte gives -128 to 127
  // signed and 0 to 255 unsigned.
  const double min = is_signed ? -std::ldexp(1.0, bits - 1) : 0;
  const double max = is_signed ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
  // The value is compared before truncation, so 255.5 fails for an unsigned byte while 1.9 passes
  // and is stored as 1. NaN fails neither comparison and is later written as 0.
  if (value < min || value > max) {
    char received[VDR_F64_STR_MAX];
    vdr_num_received(received, value);
    char message[VDR_BUFFER_MSG_MAX];
    int len;
    // Up to 4 bytes the message prints the bounds themselves; wider types print powers of two,
    // such as -(2 ** 47) and 2 ** 47 for 6 signed bytes.
    if (bytes <= 4) {
      char lo[VDR_F64_STR_MAX], hi[VDR_F64_STR_MAX];
      vdr_f64_to_str(lo, min);
      vdr_f64_to_str(hi, max);
      len = std::snprintf(message, sizeof message,
                          "The value of \"value\" is out of range. It must be >= %s and <= %s. Received %s", lo, hi,
                          received);
    } else if (is_signed) {
      len = std::snprintf(message, sizeof message,
                          "The value of \"value\" is out of range. It must be >= -(2 ** %zu) and < 2 ** %zu. "
                          "Received %s",
                          (size_t)(bits - 1), (size_t)(bits - 1), received);
    } else {
      len = std::snprintf(message, sizeof message,
                          "The value of \"value\" is out of range. It must be >= 0 and < 2 ** %zu. Received %s",
                          (size_t)bits, received);
    }
    throw_range(message, len, "ERR_OUT_OF_RANGE");
    return false;
  }
  return check_offset(view, offset, (uint64_t)bytes);
}

// Returns 0 after throwing, which is also an ordinary result, so only the pending exception tells
// the two apart.
double vdr_bytes_read_num(const vdr_bytes* view, uint32_t type, bool little_endian, double offset) {
  const uint64_t n = type_size(type);
  if (!check_offset(view, offset, n)) return 0;
  // The cast is exact because check_offset has accepted only whole, non-negative offsets inside
  // the view.
  const uint64_t bits = load(view->data + (uint64_t)offset, n, little_endian);
  switch (type) {
    case VDR_DV_I8:
    case VDR_DV_I16:
    case VDR_DV_I32:
      return sign_extend(bits, n);
    case VDR_DV_F32: {
      const uint32_t b = (uint32_t)bits;
      float f;
      std::memcpy(&f, &b, 4);
      return f;
    }
    case VDR_DV_F64: {
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default:
      return (double)bits;
  }
}

double vdr_bytes_write_num(vdr_bytes* view, uint32_t type, bool little_endian, double value, double offset) {
  const uint64_t n = type_size(type);
  uint64_t bits;
  if (type == VDR_DV_F32) {
    if (!check_offset(view, offset, n)) return 0;
    // Floats have no range check on the value, only rounding to single precision: 0.1 reads back
    // as about 0.100000001.
    const float f = (float)value;
    uint32_t b;
    std::memcpy(&b, &f, 4);
    bits = b;
  } else if (type == VDR_DV_F64) {
    if (!check_offset(view, offset, n)) return 0;
    std::memcpy(&bits, &value, 8);
  } else {
    // This checks the value before the offset, so when both are bad the error names the value.
    // Nothing is stored unless both pass.
    if (!vdr_bytes_check_int(view, (double)n, type_signed(type), value, offset)) return 0;
    bits = int_bits(value);
  }
  store(view->data + (uint64_t)offset, n, little_endian, bits);
  // The result is the offset just past the written bytes, so writes can be chained: 4 bytes at
  // offset 8 return 12.
  return offset + (double)n;
}

double vdr_bytes_read_var(const vdr_bytes* view, bool is_signed, bool little_endian, double offset,
                          double byte_length) {
  if (!check_byte_length(byte_length)) return 0;
  const uint64_t n = (uint64_t)byte_length;
  if (!check_offset(view, offset, n)) return 0;
  const uint64_t bits = load(view->data + (uint64_t)offset, n, little_endian);
  return is_signed ? sign_extend(bits, n) : (double)bits;
}

double vdr_bytes_write_var(vdr_bytes* view, bool is_signed, bool little_endian, double value, double offset,
                           double byte_length) {
  if (!check_byte_length(byte_length)) return 0;
  // The byte length has to be checked before this call, which would otherwise treat a bad width as
  // 6.
  if (!vdr_bytes_check_int(view, byte_length, is_signed, value, offset)) return 0;
  const uint64_t n = (uint64_t)byte_length;
  store(view->data + (uint64_t)offset, n, little_endian, int_bits(value));
  return offset + byte_length;
}

}  // extern "C"
