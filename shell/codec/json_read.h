// The shell's JSON reader: one cursor over a byte range and the token rules
// that the state, CC-map, pad-override and page-message readers share.
//
// Those readers are small recursive-descent functions written for their own
// keys; they take the members they know, skip every other one and never
// build a tree. Nothing here looks at a byte at or beyond the end of the
// range (the input need not end with a zero byte), and nothing allocates
// except the strings that receive text. Numbers are read in the "C" locale
// whatever locale the host has set. Any thread may use a reader of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvo {

// The cursor: the current position and one past the last byte.
struct Reader {
  const char* position = nullptr;
  const char* end = nullptr;

  Reader() = default;
  Reader(const char* text, size_t length) : position(text), end(text + (text ? length : 0)) {}
};

// Values of unrecognised members are skipped up to this many levels deep.
inline constexpr int32_t kJsonMaxSkipLevel = 32;

// Skips space, tab, line feed and carriage return (and nothing else).
void skipWhitespace(Reader& reader);

// Skips whitespace and tells whether the next byte is `c`, without taking it.
bool nextIs(Reader& reader, char c);

// Skips whitespace and takes the byte `c`; false when another byte or the
// end comes first.
bool expectByte(Reader& reader, char c);

// Skips whitespace and tells whether the next bytes spell `word` (matched
// by its letters alone, so "truex" starts with "true"), without taking them.
bool nextIsWord(Reader& reader, const char* word);

// Skips whitespace and, when the next bytes spell "true" or "false", takes
// them, stores the value and returns true; otherwise takes nothing.
bool takeBooleanWord(Reader& reader, bool* value);

// Skips whitespace and tells whether the next value would be read as a
// number token: it does not begin with a quote, "[" or "{" and does not
// spell true, false or null. The token itself may still be malformed.
bool nextIsNumberToken(Reader& reader);

// Reads one string token. "\b", "\f", "\n", "\r", "\t" give their control
// bytes, "\u" and any four bytes after it give one '?', a backslash before
// any other byte gives that byte; every other byte is taken as it is. The
// text is appended to `out`, or only skipped when `out` is null. False when
// the next token is no string or the input ends before its closing quote.
bool parseString(Reader& reader, std::string* out);

// Reads one number token with the C library's text-to-double conversion in
// the "C" locale (so also hexadecimal constants, inf, nan, a leading plus
// or a bare point), stores it in `value` when given and moves past it.
// False when nothing converts. No range check.
bool parseNumber(Reader& reader, double* value);

// Reads and discards one value of any kind. `level` is the nesting level of
// the value: a skipped member's value is level 1, and each array or object
// inside adds one. False for a malformed value or one deeper than
// kJsonMaxSkipLevel.
bool skipValue(Reader& reader, int32_t level);

// True when only whitespace is left.
bool atDocumentEnd(Reader& reader);

// Reads one object: "{", then "}" at once or members `"key": value`
// separated by commas, then "}" (no trailing comma). For each member the
// key is read into `key` and `member(key)` is called with the cursor before
// the value; it must take the value and return false on a fault. `key` is
// reused from member to member, so one buffer serves a whole object.
template <typename MemberFn>
bool readObject(Reader& reader, std::string& key, MemberFn&& member) {
  if (!expectByte(reader, '{')) return false;
  if (nextIs(reader, '}')) {
    ++reader.position;
    return true;
  }
  for (;;) {
    key.clear();
    if (!parseString(reader, &key)) return false;
    if (!expectByte(reader, ':')) return false;
    skipWhitespace(reader);
    if (!member(static_cast<const std::string&>(key))) return false;
    skipWhitespace(reader);
    if (reader.position == reader.end) return false;
    const char c = *reader.position++;
    if (c == '}') return true;
    if (c != ',') return false;
  }
}

// Reads one array: "[", then "]" at once or values separated by commas,
// then "]" (no trailing comma). `element()` is called with the cursor
// before each value; it must take the value and return false on a fault.
template <typename ElementFn>
bool readArray(Reader& reader, ElementFn&& element) {
  if (!expectByte(reader, '[')) return false;
  if (nextIs(reader, ']')) {
    ++reader.position;
    return true;
  }
  for (;;) {
    skipWhitespace(reader);
    if (!element()) return false;
    skipWhitespace(reader);
    if (reader.position == reader.end) return false;
    const char c = *reader.position++;
    if (c == ']') return true;
    if (c != ',') return false;
  }
}

}  // namespace tarvo
