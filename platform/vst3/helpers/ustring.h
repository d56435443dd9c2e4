// UString: a view on a caller's UTF-16 buffer of fixed capacity, with the
// plain conversions the interfaces' text fields use.
//
// Copies never run past the capacity and always leave the last unit zero,
// so a 128-unit field holds at most 127 characters. 8-bit text is widened
// byte by byte as signed chars (ASCII is exact) and narrowed by keeping the
// low byte of each unit.
#pragma once

#include "platform/vst3/abi/base_types.h"

// A UTF-16 literal for the interfaces' TChar texts.
#define STR16(text) u##text

namespace Steinberg {

class UString {
public:
  UString(char16* buffer, int32 size) : buffer(buffer), capacity(size) {}

  int32 getSize() const { return capacity; }
  operator const char16*() const { return buffer; }
  char16* data() { return buffer; }

  // Units before the first zero, at most the capacity.
  int32 getLength() const;

  // srcSize < 0: the source is zero-terminated.
  UString& assign(const char16* src, int32 srcSize = -1);
  UString& append(const char16* src, int32 srcSize = -1);
  const UString& copyTo(char16* dst, int32 dstSize) const;

  UString& fromAscii(const char* src, int32 srcSize = -1);
  UString& assign(const char* src, int32 srcSize = -1) { return fromAscii(src, srcSize); }
  const UString& toAscii(char* dst, int32 dstSize) const;

  // Fixed-point with `precision` decimals in the C locale of the process.
  bool printFloat(double value, int32 precision = 4);
  bool printInt(int64 value);
  // One number the scanf way (leading space skipped, trailing text ignored).
  bool scanFloat(double& value) const;
  bool scanInt(int64& value) const;

private:
  char16* buffer;
  int32 capacity;
};

template <int32 N>
class UStringBuffer : public UString {
public:
  UStringBuffer() : UString(storage, N) { storage[0] = 0; }
  explicit UStringBuffer(const char16* text) : UStringBuffer() { assign(text); }
  explicit UStringBuffer(const char* text) : UStringBuffer() { fromAscii(text); }

private:
  char16 storage[N];
};

using UString128 = UStringBuffer<128>;
using UString256 = UStringBuffer<256>;

// Zero-terminated UTF-16 helpers.
int32 strlen16(const char16* text);
// Exact, unit by unit; negative, 0 or positive like strcmp. Null sorts first.
int32 strcmp16(const char16* a, const char16* b);
// Copies at most dstSize - 1 units and terminates; a null source gives "".
void strncpy16(char16* dst, const char16* src, int32 dstSize);

// Bounded 8-bit copy into a fixed field: at most dstSize - 1 bytes, the
// rest zero, always terminated. A null source leaves the field all zero.
void strncpy8(char8* dst, const char8* src, int32 dstSize);

// UTF-16 to UTF-8; false (and `out` untouched) for an unpaired surrogate.
bool utf16ToUtf8(const char16* text, int32 length, char* out, int32 outSize);

}  // namespace Steinberg
