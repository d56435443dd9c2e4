// The 64-bit integer DataView types store a number as the integer a BigInt
// of it would hold, reduced modulo 2^64. Expected bytes from Node.js
// (BigInt.asUintN(64, BigInt(Math.trunc(v))) stored big-endian).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/core/bytes.h"
#include "runtime/core/exc.h"

namespace {

// Reads exactly 8 bytes in memory order, high nibble first, so a number stored big-endian comes
// out as its usual hex digits.
std::string hex8(const uint8_t* p) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; i++) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

TEST(DataView64, StoresTheTruncatedValueModulo2To64) {
  // 18446744073709555712 is 2^64 + 4096, so the reduction leaves 4096, hex 1000. 1e300 is a
  // multiple of 2^64 as a double and leaves 0.
  const struct {
    double value;
    const char* big_endian;
  } rows[] = {
      {0, "0000000000000000"},
      {1, "0000000000000001"},
      {-1, "ffffffffffffffff"},
      {1.9, "0000000000000001"},
      {-1.9, "ffffffffffffffff"},
      {9007199254740994.0, "0020000000000002"},
      {-9007199254740992.0, "ffe0000000000000"},
      {9223372036854775808.0, "8000000000000000"},
      {-9223372036854775808.0, "8000000000000000"},
      {18446744073709551616.0, "0000000000000000"},
      {18446744073709555712.0, "0000000000001000"},
      {-18446744073709555712.0, "fffffffffffff000"},
      {1e300, "0000000000000000"},
      {NAN, "0000000000000000"},
      {INFINITY, "0000000000000000"},
  };
  // Both types share the expected strings, because modulo 2^64 the signed and unsigned bit
  // patterns are the same.
  for (uint32_t type : {VDR_DV_U64, VDR_DV_I64}) {
    for (const auto& r : rows) {
      vdr_bytes* buf = vdr_bytes_new(VDR_BYTES_U8, 16);
      // The non-zero fill exposes a byte the setter fails to write, which the all-zero rows would
      // otherwise miss.
      std::memset(buf->data, 0xAA, 16);
      vdr_bytes* dv = vdr_dataview_new(buf, false, 0, 0);
      vdr_dataview_set(dv, type, false, 0, r.value);
      vdr_dataview_set(dv, type, true, 8, r.value);
      EXPECT_FALSE(vdr_exc_pending());
      EXPECT_EQ(hex8(buf->data), r.big_endian) << type << " " << r.value;
      uint8_t reversed[8];
      // Reads bytes 15 down to 8, undoing the little-endian order so that the same string serves
      // both halves.
      for (int i = 0; i < 8; i++) reversed[i] = buf->data[15 - i];
      EXPECT_EQ(hex8(reversed), r.big_endian) << "little-endian " << type << " " << r.value;
      vdr_bytes_release(dv);
      vdr_bytes_release(buf);
    }
  }
}

TEST(DataView64, SafeIntegersReadBackUnchanged) {
  vdr_bytes* buf = vdr_bytes_new(VDR_BYTES_U8, 8);
  vdr_bytes* dv = vdr_dataview_new(buf, false, 0, 0);
  // 4294967297 is 2^32 + 1, which needs both 32-bit halves; 9007199254740991 is 2^53 - 1.
  for (double v : {0.0, 1.0, 4294967297.0, 9007199254740991.0}) {
    vdr_dataview_set(dv, VDR_DV_U64, true, 0, v);
    EXPECT_EQ(vdr_dataview_get(dv, VDR_DV_U64, true, 0), v);
  }
  for (double v : {-1.0, -4294967297.0, -9007199254740991.0, 9007199254740991.0}) {
    vdr_dataview_set(dv, VDR_DV_I64, false, 0, v);
    EXPECT_EQ(vdr_dataview_get(dv, VDR_DV_I64, false, 0), v);
  }
  // Outside the view: the error, and nothing written.
  vdr_dataview_set(dv, VDR_DV_I64, true, 1, 7);
  // Eight bytes from offset 1 would end at 9, one past the 8-byte buffer.
  EXPECT_TRUE(vdr_exc_pending());
  vdr_exc_clear();
  vdr_bytes_release(dv);
  vdr_bytes_release(buf);
}

}  // namespace
