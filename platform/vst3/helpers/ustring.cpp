#include "platform/vst3/helpers/ustring.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace Steinberg {
namespace {

// The shared copy rule: units = destination capacity, or the source size
// when given and smaller; stop after copying a zero; terminate.
template <class From, class To, class Convert>
void boundedCopy(const From* src, int32 srcSize, To* dst, int32 dstSize, Convert convert) {
  if (!dst || dstSize <= 0) return;
  int32 count = dstSize;
  if (srcSize >= 0 && srcSize < count) count = srcSize;
  if (!src) {
    dst[0] = 0;
    return;
  }
  for (int32 i = 0; i < count; ++i) {
    dst[i] = convert(src[i]);
    if (src[i] == 0) break;
  }
  if (count > 0)
    dst[count - 1] = 0;
  else
    dst[0] = 0;
}

bool widen(const char* text, UString& target) {
  if (!text[0]) {
    target.assign(u"");
    return false;
  }
  target.fromAscii(text);
  return true;
}

}  // namespace

int32 UString::getLength() const {
  int32 n = 0;
  while (n < capacity && buffer[n]) ++n;
  return n;
}

UString& UString::assign(const char16* src, int32 srcSize) {
  boundedCopy(src, srcSize, buffer, capacity, [](char16 c) { return c; });
  return *this;
}

UString& UString::append(const char16* src, int32 srcSize) {
  const int32 length = getLength();
  if (length < capacity) boundedCopy(src, srcSize, buffer + length, capacity - length, [](char16 c) { return c; });
  return *this;
}

const UString& UString::copyTo(char16* dst, int32 dstSize) const {
  boundedCopy(buffer, capacity, dst, dstSize, [](char16 c) { return c; });
  return *this;
}

UString& UString::fromAscii(const char* src, int32 srcSize) {
  boundedCopy(src, srcSize, buffer, capacity,
              [](char c) { return static_cast<char16>(static_cast<int16>(static_cast<signed char>(c))); });
  return *this;
}

const UString& UString::toAscii(char* dst, int32 dstSize) const {
  boundedCopy(buffer, capacity, dst, dstSize, [](char16 c) { return static_cast<char>(c & 0xFF); });
  return *this;
}

bool UString::printFloat(double value, int32 precision) {
  char text[512];
  if (std::snprintf(text, sizeof text, "%.*f", static_cast<int>(precision), value) < 0) return false;
  return widen(text, *this);
}

bool UString::printInt(int64 value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return widen(text, *this);
}

bool UString::scanFloat(double& value) const {
  std::string utf8(static_cast<size_t>(getLength()) * 3 + 1, '\0');
  if (!utf16ToUtf8(buffer, getLength(), utf8.data(), static_cast<int32>(utf8.size()))) return false;
  return std::sscanf(utf8.c_str(), "%lf", &value) == 1;
}

bool UString::scanInt(int64& value) const {
  std::string utf8(static_cast<size_t>(getLength()) * 3 + 1, '\0');
  if (!utf16ToUtf8(buffer, getLength(), utf8.data(), static_cast<int32>(utf8.size()))) return false;
  return std::sscanf(utf8.c_str(), "%" SCNd64, &value) == 1;
}

int32 strlen16(const char16* text) {
  int32 n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

int32 strcmp16(const char16* a, const char16* b) {
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}

void strncpy16(char16* dst, const char16* src, int32 dstSize) {
  if (!dst || dstSize <= 0) return;
  int32 i = 0;
  if (src)
    for (; i < dstSize - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
}

void strncpy8(char8* dst, const char8* src, int32 dstSize) {
  if (!dst || dstSize <= 0) return;
  std::memset(dst, 0, static_cast<size_t>(dstSize));
  if (!src) return;
  for (int32 i = 0; i < dstSize - 1 && src[i]; ++i) dst[i] = src[i];
}

bool utf16ToUtf8(const char16* text, int32 length, char* out, int32 outSize) {
  std::string result;
  for (int32 i = 0; i < length; ++i) {
    uint32 cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      result += static_cast<char>(cp);
    } else if (cp < 0x800) {
      result += static_cast<char>(0xC0 | (cp >> 6));
      result += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      result += static_cast<char>(0xE0 | (cp >> 12));
      result += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (cp >> 18));
      result += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  if (static_cast<int32>(result.size()) + 1 > outSize) return false;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

}  // namespace Steinberg
