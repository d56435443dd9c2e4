/*
 * Implements the token rules on a shared cursor: each function first skips whitespace, then looks
 * at or takes what follows. The nextIs functions only peek past whitespace, while the others
 * advance the cursor over what they accept. skipValue picks a branch by the first byte and
 * recurses through skipArray and skipObject, passing the nesting level down. After a failed read
 * the cursor may already have moved, so callers give up on the document instead of trying another
 * rule.
 */
#include "shell/codec/json_read.h"

#include <locale.h>
#include <stdlib.h>

#include <cstring>

namespace tarvo {
namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that the text-to-double conversion can take: digits, signs, the
// point, the letters of exponents, hexadecimal digits, inf and nan, and the
// parentheses and underscore of "nan(...)". The conversion runs over a
// zero-terminated copy of such a run, so it never sees past the input.
bool mayBelongToNumber(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.' || c == '(' || c == ')' || c == '_';
}

// Created once on first use and kept for the life of the process; initialisation of a local static
// is thread-safe, so readers on several threads can share it.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool skipArray(Reader& reader, int32_t level) {
  return readArray(reader, [&] { return skipValue(reader, level + 1); });
}

// Has its own loop instead of using readObject, so that keys are passed over without being stored
// in a string.
bool skipObject(Reader& reader, int32_t level) {
  if (!expectByte(reader, '{')) return false;
  if (nextIs(reader, '}')) {
    ++reader.position;
    return true;
  }
  for (;;) {
    if (!parseString(reader, nullptr)) return false;
    if (!expectByte(reader, ':')) return false;
    if (!skipValue(reader, level + 1)) return false;
    skipWhitespace(reader);
    if (reader.position == reader.end) return false;
    const char c = *reader.position++;
    if (c == '}') return true;
    if (c != ',') return false;
  }
}

}  // namespace

void skipWhitespace(Reader& reader) {
  while (reader.position != reader.end && isWhitespace(*reader.position)) ++reader.position;
}

bool nextIs(Reader& reader, char c) {
  skipWhitespace(reader);
  return reader.position != reader.end && *reader.position == c;
}

bool expectByte(Reader& reader, char c) {
  if (!nextIs(reader, c)) return false;
  ++reader.position;
  return true;
}

bool nextIsWord(Reader& reader, const char* word) {
  skipWhitespace(reader);
  const size_t length = std::strlen(word);
  // The length test must come first, as it keeps memcmp from reading beyond the end of the input.
  return static_cast<size_t>(reader.end - reader.position) >= length &&
         std::memcmp(reader.position, word, length) == 0;
}

bool takeBooleanWord(Reader& reader, bool* value) {
  if (nextIsWord(reader, "true")) {
    reader.position += 4;
    if (value) *value = true;
    return true;
  }
  if (nextIsWord(reader, "false")) {
    reader.position += 5;
    if (value) *value = false;
    return true;
  }
  return false;
}

bool nextIsNumberToken(Reader& reader) {
  skipWhitespace(reader);
  if (reader.position == reader.end) return false;
  const char c = *reader.position;
  if (c == '"' || c == '[' || c == '{') return false;
  // Other words pass, since the conversion accepts some of them, such as "nan" and "inf"; the rest
  // fail later in parseNumber.
  return !nextIsWord(reader, "true") && !nextIsWord(reader, "false") && !nextIsWord(reader, "null");
}

bool parseString(Reader& reader, std::string* out) {
  if (!expectByte(reader, '"')) return false;
  // Works on a local copy, so the cursor moves past the text only once the closing quote is found.
  const char* p = reader.position;
  const char* const end = reader.end;
  while (p != end) {
    const char c = *p++;
    if (c == '"') {
      reader.position = p;
      return true;
    }
    if (c != '\\') {
      if (out) *out += c;
      continue;
    }
    if (p == end) return false;
    const char e = *p++;
    // The byte after the backslash stands for itself unless a case below replaces it, which covers
    // the escaped quote, backslash and slash.
    char decoded = e;
    switch (e) {
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u':
        // Four bytes follow, whatever they are; no code point is decoded.
        if (end - p < 4) return false;
        p += 4;
        decoded = '?';
        break;
      default: break;
    }
    if (out) *out += decoded;
  }
  return false;
}

bool parseNumber(Reader& reader, double* value) {
  skipWhitespace(reader);
  const char* run = reader.position;
  while (run != reader.end && mayBelongToNumber(*run)) ++run;
  const size_t length = static_cast<size_t>(run - reader.position);
  if (length == 0) return false;

  char small[128];
  std::string large;
  char* copy = small;
  // Strictly less, to leave room for the zero: 127 bytes still fit on the stack, while 128 go to
  // the string, whose data is zero-terminated as well.
  if (length < sizeof small) {
    std::memcpy(small, reader.position, length);
    small[length] = '\0';
  } else {
    large.assign(reader.position, length);
    copy = large.data();
  }
  char* stop = nullptr;
  const double converted = strtod_l(copy, &stop, cLocale());
  // The conversion may stop before the end of the run, and only the converted bytes are taken. For
  // "12abc" it yields 12 and uses 2, so the caller next meets the "a" and rejects it as a
  // separator.
  const size_t used = static_cast<size_t>(stop - copy);
  if (used == 0) return false;
  reader.position += used;
  if (value) *value = converted;
  return true;
}

bool skipValue(Reader& reader, int32_t level) {
  skipWhitespace(reader);
  // Bounds the recursion, so deeply nested input cannot exhaust the stack: level 32 is read, level
  // 33 fails.
  if (level > kJsonMaxSkipLevel || reader.position == reader.end) return false;
  switch (*reader.position) {
    case '"': return parseString(reader, nullptr);
    case '[': return skipArray(reader, level);
    case '{': return skipObject(reader, level);
    default: break;
  }
  if (nextIsWord(reader, "true") || nextIsWord(reader, "null")) {
    reader.position += 4;
    return true;
  }
  if (nextIsWord(reader, "false")) {
    reader.position += 5;
    return true;
  }
  return parseNumber(reader, nullptr);
}

bool atDocumentEnd(Reader& reader) {
  skipWhitespace(reader);
  return reader.position == reader.end;
}

}  // namespace tarvo
