// The encoding names shared by the text conversions and Buffer: the
// canonical names, the normalisation table of the validating conversions
// and the names Buffer.isEncoding accepts. Internal to the runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/core/str.h"

namespace vdr_enc {

enum class Encoding { utf8, utf16le, latin1, ascii, hex, base64, base64url };

struct canonical_name {
  const char* name;
  Encoding enc;
};

inline constexpr canonical_name kCanonical[] = {
    {"utf8", Encoding::utf8},     {"utf16le", Encoding::utf16le}, {"latin1", Encoding::latin1},
    {"ascii", Encoding::ascii},   {"hex", Encoding::hex},         {"base64", Encoding::base64},
    {"base64url", Encoding::base64url},
};

// A script's name, ASCII letters lowered, to its canonical name.
inline constexpr const char* kNormalize[][2] = {
    {"utf8", "utf8"},         {"utf-8", "utf8"},       {"hex", "hex"},
    {"base64", "base64"},     {"base64url", "base64url"}, {"latin1", "latin1"},
    {"binary", "latin1"},     {"ascii", "ascii"},      {"utf16le", "utf16le"},
    {"utf-16le", "utf16le"},  {"ucs2", "utf16le"},     {"ucs-2", "utf16le"},
};

// The names Buffer.isEncoding accepts, in its order.
inline constexpr const char* kIsEncoding[] = {"utf8",  "utf-8", "ascii",   "latin1",   "binary",   "base64",
                                              "hex",   "ucs2",  "ucs-2",   "utf16le",  "utf-16le", "base64url"};

// A canonical name compared byte for byte; any other name is UTF-8.
inline Encoding canonical(const vdr_str* name) {
  for (const canonical_name& c : kCanonical) {
    const size_t n = std::strlen(c.name);
    if (name->len == n && std::memcmp(name->text, c.name, n) == 0) return c.enc;
  }
  return Encoding::utf8;
}

inline bool equal_lowered(const char* text, uint64_t len, const char* lower) {
  const size_t n = std::strlen(lower);
  if (len != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The canonical name of a script's name, or null when the table has none.
inline const char* normalize(const char* text, uint64_t len) {
  for (const auto& row : kNormalize) {
    if (equal_lowered(text, len, row[0])) return row[1];
  }
  return nullptr;
}

inline bool is_encoding(const char* text, uint64_t len) {
  if (len < 3 || len > 9) return false;
  for (const char* name : kIsEncoding) {
    if (equal_lowered(text, len, name)) return true;
  }
  return false;
}

}  // namespace vdr_enc
