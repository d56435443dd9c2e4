// Small helpers shared by the text, URI and Buffer tests: strings and views
// from hex or text, their bytes back as hex, and the pending exception as
// text.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/bytes.h"
#include "runtime/core/error.h"
#include "runtime/core/exc.h"
#include "runtime/core/str.h"

namespace text_test {

// Hex pairs to bytes; "-" is empty.
inline std::string unhex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string hex(const void* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  if (!n) return "-";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

inline std::string hex(const vdr_str* s) { return hex(s->text, s->len); }
inline std::string hex(const vdr_bytes* v) { return hex(v->data, v->len); }

inline vdr_str* str(const std::string& text) { return vdr_str_new(text.data(), text.size()); }
inline std::string text(const vdr_str* s) { return std::string(s->text, s->len); }

inline vdr_bytes* view(const std::string& bytes) {
  return vdr_bytes_from_data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Takes over s: its text, "null" for null.
inline std::string take(vdr_str* s) {
  if (!s) return "null";
  std::string t = text(s);
  vdr_str_release(s);
  return t;
}

// The pending exception as "Name [CODE]: message" (its text form), or "ok"
// when nothing is pending; the exception is taken and dropped.
inline std::string pending() {
  if (!vdr_exc_pending()) return "ok";
  vdr_caught* c = vdr_exc_take();
  vdr_str* s = vdr_caught_to_string(c);
  std::string t = text(s);
  vdr_str_release(s);
  vdr_caught_release(c);
  return t;
}

// The pending error's name, code and message, each in its own field.
struct thrown {
  std::string name, code, message;
};

inline thrown take_error() {
  thrown t;
  if (!vdr_exc_pending()) return t;
  vdr_exc_cell* cell = vdr_exc_current_cell();
  if (cell->kind == VDR_EXC_OBJECT) {
    auto* e = static_cast<vdr_error*>(cell->value);
    t.name = text(e->name);
    t.message = text(e->message);
    if (e->code) t.code = text(e->code);
  }
  vdr_exc_clear();
  return t;
}

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) out.push_back(item);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

}  // namespace text_test
