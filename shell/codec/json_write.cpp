/*
 * Appends JSON tokens and base64 text to a caller's string, and turns base64 back into bytes. The
 * append functions leave what the string already holds, so a document is built by successive
 * calls. base64Append and base64Decode mirror each other: three bytes form a 24-bit value that is
 * split into four digits of 6 bits.
 */
#include "shell/codec/json_write.h"

#include <charconv>
#include <cmath>

namespace tarvo {
namespace {

// The position of a character is its digit value; base64Digit is the inverse and must agree with
// it.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void jsonAppendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    // JSON has no notation for NaN or the infinities.
    out += "null";
    return;
  }
  // The plain shortest form of to_chars picks fixed or exponent notation,
  // whichever is shorter, and never looks at the locale.
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer always suffices and
  // the error code needs no check.
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

void jsonAppendQuoted(std::string& out, const char* text) {
  // A string_view must not be built from a null pointer, so null is written as an empty string.
  jsonAppendQuoted(out, text != nullptr ? std::string_view(text) : std::string_view());
}

void jsonAppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c; break;
    }
  }
  out += '"';
}

void base64Append(std::string& out, const uint8_t* bytes, uint64_t count) {
  if (bytes == nullptr || count == 0) return;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + static_cast<size_t>((count + 2) / 3 * 4));
  uint64_t i = 0;
  for (; i + 3 <= count; i += 3) {
    // The bytes of "Man", 0x4D616E, split into 19, 22, 5 and 46, which gives "TWFu".
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  const uint64_t rest = count - i;
  if (rest == 1) {
    // The missing bytes count as zero bits: a lone 0x4D gives 19 and 16, hence "TQ==".
    const uint32_t v = uint32_t{bytes[i]} << 16;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
}

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool base64Decode(std::string_view text, std::vector<uint8_t>& out, uint64_t maxBytes) {
  const size_t length = text.size();
  if (length % 4 != 0) return false;
  if (length == 0) {
    out.clear();
    return true;
  }

  // Computes the exact output size from the length and padding: 8 characters ending in "==" give 6
  // - 2 = 4 bytes.
  uint64_t size = static_cast<uint64_t>(length) / 4 * 3;
  if (text[length - 1] == '=') {
    --size;
    if (text[length - 2] == '=') --size;
  }
  // Tested before anything is cleared or reserved, so an oversized text allocates nothing and
  // leaves `out` as it was.
  if (size > maxBytes) return false;
  out.clear();
  out.reserve(static_cast<size_t>(size));

  for (size_t g = 0; g < length; g += 4) {
    const bool last = g + 4 == length;
    const int a = base64Digit(text[g]);
    const int b = base64Digit(text[g + 1]);
    if (a < 0 || b < 0) return false;
    int c = base64Digit(text[g + 2]);
    int d = base64Digit(text[g + 3]);
    if (c < 0) {
      // base64Digit gives -1 for the padding sign too; it is accepted only in the final group and
      // then counts as zero bits.
      if (!last || text[g + 2] != '=') return false;
      c = 0;
    }
    if (d < 0) {
      if (!last || text[g + 3] != '=') return false;
      d = 0;
    }
    const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    const uint8_t group[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    for (uint8_t byte : group) {
      // Drops the bytes that padding produced: "TQ==" decodes to 0x4D, 0, 0, but size is 1, so
      // only the first is kept.
      if (out.size() < size) out.push_back(byte);
    }
  }
  return true;
}

}  // namespace tarvo
