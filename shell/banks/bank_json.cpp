/*
 * Reads a JSON document into a tree of JsonValue by recursive descent. parseJsonDocument copies
 * the bytes, runs one JsonReader over the copy and accepts the result when nothing but whitespace
 * is left. Inside the reader, value() picks the kind from the first character and calls array() or
 * object(), which call value() again one level deeper. They all move one shared cursor, and the
 * first false ends the whole parse, so a partly filled tree can be left behind. The queries find()
 * and str() work on the finished tree alone.
 */
#include "shell/banks/bank_json.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <utility>

namespace tarvo {

namespace {

// The handle is made on first use and kept for the life of the process. Passing it to strtod_l
// keeps "0.5" readable when the process locale uses a decimal comma.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The -1 for a character that is no hex digit is what makes hex4() fail.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes. For example 0x20AC takes the third branch: 0xE0 |
// 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. The largest value string() can pass is 0x10FFFF,
// so four bytes suffice.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The cursor over a private copy of the document followed by one zero byte,
// so that strtod always stops inside the copy.
class JsonReader {
public:
  JsonReader(const char* begin, const char* end) : cursor_(begin), end_(end) {}

  bool atEnd() {
    skipWhitespace();
    return cursor_ == end_;
  }

  bool value(JsonValue& v, int32_t depth) {
    // This bounds the recursion, and with it the stack a hostile nesting could use. A container at
    // depth 32 passes, but an item in it would stand at 33 and fail.
    if (depth > kBankJsonMaxDepth) return false;
    skipWhitespace();
    if (cursor_ == end_) return false;
    const char c = *cursor_;
    if (c == '"') {
      v.type = JsonValue::Text;
      return string(v.text);
    }
    if (c == '[') return array(v, depth);
    if (c == '{') return object(v, depth);
    // Literals match as a prefix. In "truex" the "x" stays under the cursor, and the enclosing
    // container or atEnd() then fails on it.
    if (literal("true")) {
      v.type = JsonValue::Boolean;
      v.boolean = true;
      return true;
    }
    if (literal("false")) {
      v.type = JsonValue::Boolean;
      v.boolean = false;
      return true;
    }
    if (literal("null")) {
      v.type = JsonValue::Null;
      return true;
    }
    char* stop = nullptr;
    const double number = strtod_l(cursor_, &stop, cLocale());
    // strtod may skip a form feed or vertical tab but never the zero byte
    // after the copy, so `stop` stays within [cursor_, end_].
    if (stop == cursor_ || stop > end_) return false;
    v.type = JsonValue::Number;
    v.number = number;
    cursor_ = stop;
    return true;
  }

  bool string(std::string& out) {
    // object() calls this without having looked at the character, so the opening quote is checked
    // here.
    if (cursor_ == end_ || *cursor_ != '"') return false;
    ++cursor_;
    out.clear();
    while (cursor_ != end_) {
      const char c = *cursor_++;
      if (c == '"') return true;
      if (c != '\\') {
        // Other bytes are copied as they stand, so UTF-8 text passes through unchanged.
        out += c;
        continue;
      }
      if (cursor_ == end_) return false;
      const char e = *cursor_++;
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t unit = 0;
          if (!hex4(cursor_, unit)) return false;
          cursor_ += 4;
          // A high surrogate needs six more characters for its partner's escape. For D83D and DE00
          // the sum is 65536 + 61 * 1024 + 512 = 128512, which is 0x1F600. If the next escape is
          // no low surrogate, the cursor stays before it and the loop reads it on its own.
          if (unit >= 0xD800 && unit <= 0xDBFF && end_ - cursor_ >= 6 && cursor_[0] == '\\' &&
              cursor_[1] == 'u') {
            uint32_t low = 0;
            if (hex4(cursor_ + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
              cursor_ += 6;
              appendUtf8(out, 0x10000 + (unit - 0xD800) * 1024 + (low - 0xDC00));
              break;
            }
          }
          appendUtf8(out, unit);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool literal(const char* text) {
    const size_t n = std::strlen(text);
    // The length is compared first, so memcmp stays inside the copy.
    if (static_cast<size_t>(end_ - cursor_) < n || std::memcmp(cursor_, text, n) != 0) return false;
    cursor_ += n;
    return true;
  }

private:
  void skipWhitespace() {
    while (cursor_ != end_ && (*cursor_ == ' ' || *cursor_ == '\t' || *cursor_ == '\n' || *cursor_ == '\r'))
      ++cursor_;
  }

  // Reads four hex digits without moving the cursor, so that string() can look ahead at a second
  // escape and still leave it unread.
  bool hex4(const char* at, uint32_t& unit) const {
    if (end_ - at < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexValue(at[i]);
      if (d < 0) return false;
      unit = unit * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  bool array(JsonValue& v, int32_t depth) {
    v.type = JsonValue::Array;
    ++cursor_;
    skipWhitespace();
    // The empty array is handled apart from the loop. After a comma the loop demands an item, so
    // "[1,]" fails: value() finds no number at "]".
    if (cursor_ != end_ && *cursor_ == ']') {
      ++cursor_;
      return true;
    }
    for (;;) {
      JsonValue item;
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      skipWhitespace();
      if (cursor_ == end_) return false;
      const char c = *cursor_++;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool object(JsonValue& v, int32_t depth) {
    v.type = JsonValue::Object;
    ++cursor_;
    skipWhitespace();
    if (cursor_ != end_ && *cursor_ == '}') {
      ++cursor_;
      return true;
    }
    std::string name;
    for (;;) {
      skipWhitespace();
      // Names must be quoted, and a "}" straight after a comma fails here.
      if (!string(name)) return false;
      skipWhitespace();
      if (cursor_ == end_ || *cursor_ != ':') return false;
      ++cursor_;
      JsonValue member;
      if (!value(member, depth + 1)) return false;
      v.members.insert_or_assign(name, std::move(member));
      skipWhitespace();
      if (cursor_ == end_) return false;
      const char c = *cursor_++;
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  const char* cursor_;
  const char* end_;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view name) const {
  if (type != Object) return nullptr;
  // The map compares std::string keys, so the view is copied into one for the lookup.
  const auto it = members.find(std::string(name));
  return it == members.end() ? nullptr : &it->second;
}

std::string JsonValue::str(std::string_view name, std::string_view fallback) const {
  const JsonValue* member = find(name);
  if (member != nullptr && member->type == Text) return member->text;
  return std::string(fallback);
}

bool parseJsonDocument(const uint8_t* bytes, size_t length, JsonValue& value) {
  if (length == 0) return false;
  std::string copy(reinterpret_cast<const char*>(bytes), length);  // keeps one zero byte after the text
  // The reader points into `copy`, while the tree holds strings of its own and so outlives it.
  JsonReader reader(copy.data(), copy.data() + copy.size());
  value = JsonValue();
  if (!reader.value(value, 0)) return false;
  return reader.atEnd();
}

bool parseJsonDocument(std::string_view bytes, JsonValue& value) {
  return parseJsonDocument(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), value);
}

}  // namespace tarvo
