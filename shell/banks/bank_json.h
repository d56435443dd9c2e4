// The bank loader's JSON reader: one complete value tree per document, which
// the loader then queries by member name ("bank.json", instrument and kit
// documents, preset documents).
//
// Unlike the shell's cursor readers (shell/codec/json_read.h) this one keeps
// every member: objects are maps ordered by member name, byte by byte, the
// last of repeated names winning; "\u" escapes and surrogate pairs become
// UTF-8. Containers nest at most 33 deep (the innermost then empty). Numbers
// are whatever strtod takes, in the "C" locale. Used only during a bank load,
// on the main thread; no state is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

struct JsonValue {
  enum Type : uint8_t { Null = 0, Boolean = 1, Number = 2, Text = 3, Array = 4, Object = 5 };

  uint8_t type = Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;  // std::less<std::string>: byte order, a prefix first

  // The member's value, or null when this is no object or has no such member.
  const JsonValue* find(std::string_view name) const;
  // The member's text when it exists and is a text, else `fallback`.
  std::string str(std::string_view name, std::string_view fallback = {}) const;
};

// The deepest level a value may stand at: the top-level value is at 0, the
// items and member values of a container one deeper than it.
inline constexpr int32_t kBankJsonMaxDepth = 32;

// Reads one whole document: a value, then only whitespace. False for the
// empty document and for any malformed one; `value` is then of no meaning.
bool parseJsonDocument(const uint8_t* bytes, size_t length, JsonValue& value);
bool parseJsonDocument(std::string_view bytes, JsonValue& value);

}  // namespace tarvo
