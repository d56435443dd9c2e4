/*
 * Runs the bank JSON reader on short documents and inspects the JsonValue it fills in, whose type
 * tells which of its fields holds the value. The reader is strict about structure, refusing
 * trailing commas and text after the document, but lenient about number forms, lone surrogates and
 * raw control bytes. parse keeps the value for inspection, while parses reports only whether the
 * text was accepted.
 */
#include "shell/banks/bank_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using tarvo::JsonValue;

bool parse(const std::string& text, JsonValue& v) { return tarvo::parseJsonDocument(text, v); }
bool parses(const std::string& text) {
  JsonValue v;
  return parse(text, v);
}

// For example, nested(2, "1") is "[[1]]".
std::string nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The nested rows pin the depth limit: a value may sit inside at most 32 containers. With 33
// brackets the innermost empty array sits inside 32 and passes, but a 1 within it would sit inside
// 33 and is refused.
TEST(BankJsonReader, AcceptsAndRefusesDocuments) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {"[]", true},
      {" \t\r\n{\"a\":[1,2,{}]} \n", true},
      {"", false},
      {"   ", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{,}", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"[1 2]", false},
      {"{} x", false},
      {"truex", false},
      {"[truex]", false},
      {"\"open", false},
      {"\"bad \\q escape\"", false},
      {"\"\\u12g4\"", false},
      {"\"\\u12\"", false},
      {"\"ends in backslash\\", false},
      {nested(33, ""), true},
      {nested(33, "1"), false},
      {nested(32, "1"), true},
      {nested(40, ""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parses(c.text), c.ok) << c.text;
}

TEST(BankJsonReader, NumbersTakeEveryFormStrtodTakes) {
  // Several of these forms are not standard JSON, such as the plus sign, hexadecimal and leading
  // zeros. A number too large for a double, like 1e400, becomes infinity and is not an error.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"+5", 5.0}, {"0x10", 16.0}, {"007", 7.0}, {".5", 0.5}, {"3.", 3.0}, {"-1e2", -100.0},
      {"1e400", HUGE_VAL}, {"-infinity", -HUGE_VAL}, {"INF", HUGE_VAL},
  };
  for (const auto& c : cases) {
    JsonValue v;
    ASSERT_TRUE(parse(c.text, v)) << c.text;
    EXPECT_EQ(v.type, JsonValue::Number);
    EXPECT_EQ(v.number, c.value) << c.text;
  }
  // NaN is unequal to itself, so it cannot go through the table's EXPECT_EQ and is tested apart.
  JsonValue v;
  ASSERT_TRUE(parse("[nan]", v));
  EXPECT_TRUE(std::isnan(v.items[0].number));
  EXPECT_FALSE(parses("-"));
  EXPECT_FALSE(parses("[x]"));
}

TEST(BankJsonReader, EscapesBecomeUtf8) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      {"\"\\ud83d\"", "\xED\xA0\xBD"},
      {"\"\\uDE00\"", "\xED\xB8\x80"},
      {"\"\\uD83Dx\\uDE00\"", "\xED\xA0\xBDx\xED\xB8\x80"},
      {"\"\\uD83D\\u0041\"", "\xED\xA0\xBD" "A"},
      {"\"\\u00e9\\u0041\"", "\xC3\xA9" "A"},
      {"\"\\u0000\"", std::string(1, '\0')},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"raw \x01\xff\"", "raw \x01\xff"},
  };
  for (const auto& c : cases) {
    JsonValue v;
    ASSERT_TRUE(parse(c.text, v)) << c.text;
    EXPECT_EQ(v.type, JsonValue::Text);
    EXPECT_EQ(v.text, c.bytes) << c.text;
  }
}

TEST(BankJsonReader, ObjectsKeepTheLastOfRepeatedNamesInByteOrder) {
  JsonValue v;
  ASSERT_TRUE(parse("{\"b\":1,\"ab\":2,\"a\":3,\"b\":\"last\",\"B\":null}", v));
  ASSERT_EQ(v.type, JsonValue::Object);
  std::string order;
  // Members come out sorted by byte value and not in document order: "B" is 0x42 and precedes "a"
  // at 0x61, and "a" precedes the longer "ab". The repeated "b" appears once.
  for (const auto& [name, value] : v.members) order += name + ",";
  EXPECT_EQ(order, "B,a,ab,b,");
  EXPECT_EQ(v.str("b"), "last");
  EXPECT_EQ(v.str("a", "fallback"), "fallback");  // a number is no text
  EXPECT_EQ(v.str("missing", "fallback"), "fallback");
  ASSERT_NE(v.find("B"), nullptr);
  EXPECT_EQ(v.find("B")->type, JsonValue::Null);
  EXPECT_EQ(v.find("c"), nullptr);
  EXPECT_EQ(v.find("a")->find("x"), nullptr);  // not an object
}

TEST(BankJsonReader, LiteralsAndArraysKeepTheirOrder) {
  JsonValue v;
  ASSERT_TRUE(parse("[true,false,null,\"x\",[],{}]", v));
  // The size is asserted first because the lines below index up to items[5].
  ASSERT_EQ(v.items.size(), 6u);
  EXPECT_EQ(v.items[0].type, JsonValue::Boolean);
  EXPECT_TRUE(v.items[0].boolean);
  EXPECT_FALSE(v.items[1].boolean);
  EXPECT_EQ(v.items[2].type, JsonValue::Null);
  EXPECT_EQ(v.items[3].text, "x");
  EXPECT_EQ(v.items[4].type, JsonValue::Array);
  EXPECT_EQ(v.items[5].type, JsonValue::Object);
}

TEST(BankJsonReader, ReadsNothingPastTheEndOfTheBytes) {
  // The bytes end inside a number and inside a literal; the reader must
  // stop at the end, not at whatever follows in memory.
  const std::string backing = "[12345678]";
  JsonValue v;
  // Four bytes are "[123", an array that never closes. The next call sees just "123" and must give
  // 123, although more digits follow in memory that an unbounded strtod would take in.
  EXPECT_FALSE(tarvo::parseJsonDocument(reinterpret_cast<const uint8_t*>(backing.data()), 4, v));
  ASSERT_TRUE(tarvo::parseJsonDocument(reinterpret_cast<const uint8_t*>(backing.data()) + 1, 3, v));
  EXPECT_EQ(v.number, 123.0);
  const std::string literal = "truefalse";
  // Three bytes are "tru"; the "e" that would complete the literal lies just past the given
  // length.
  EXPECT_FALSE(tarvo::parseJsonDocument(reinterpret_cast<const uint8_t*>(literal.data()), 3, v));
}

}  // namespace
