/*
 * Checks a text in two passes, first its bytes as UTF-8 and then its structure by skipping one
 * value with the shared reader, storing nothing.
 */
#include "shell/codec/json_object_check.h"

#include <cstdint>

#include "shell/codec/json_read.h"

namespace tarvo {

bool isValidUtf8(const char* text, size_t length) {
  if (text == nullptr) return length == 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < length) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are excluded because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;   // no overlong form
      if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;   // no overlong form
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // The sequence needs extra + 1 bytes. A three-byte lead with two bytes left gives 2 <= 2 and
    // fails before anything past the end is read.
    if (length - i <= extra) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (size_t k = 2; k <= extra; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += extra + 1;
  }
  return true;
}

bool isOneJsonObject(const char* text, size_t length) {
  if (text == nullptr || !isValidUtf8(text, length)) return false;
  Reader reader(text, length);
  if (!nextIs(reader, '{')) return false;
  // The outer object is level 0, so its members' values are level 1, as skipValue counts them.
  if (!skipValue(reader, 0)) return false;
  return atDocumentEnd(reader);
}

}  // namespace tarvo
