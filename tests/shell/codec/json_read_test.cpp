/*
 * Exercises the low-level JSON reader: strings, numbers, skipping of whole values, and the
 * readObject and readArray loops that hand each member to a callback. A Reader is a cursor with
 * position and end, and each call moves it forward, so the tests check both the value and how many
 * bytes are left. The helpers copy the text into an ExactInput first, which has to outlive the
 * Reader pointing into it. The reader is laxer than strict JSON in numbers and escapes but strict
 * about commas, closing brackets and nesting depth.
 */
#include "shell/codec/json_read.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

using tarvo::Reader;

// The input in a heap block of exactly its size, so that the sanitizer
// build catches any read past the end.
struct ExactInput {
  // An empty text still gets a block of one byte, but size stays 0, so the Reader sees an empty
  // range.
  explicit ExactInput(const std::string& text) : bytes(new char[text.size() ? text.size() : 1]), size(text.size()) {
    std::memcpy(bytes.get(), text.data(), text.size());
  }
  Reader reader() const { return Reader(bytes.get(), size); }
  std::unique_ptr<char[]> bytes;
  size_t size;
};

// Stores the number of unread bytes in rest if asked, whether or not the string could be read.
bool readString(const std::string& text, std::string& out, size_t* rest = nullptr) {
  ExactInput input(text);
  Reader r = input.reader();
  const bool ok = tarvo::parseString(r, &out);
  if (rest) *rest = static_cast<size_t>(r.end - r.position);
  return ok;
}

bool readNumber(const std::string& text, double& value, size_t* rest = nullptr) {
  ExactInput input(text);
  Reader r = input.reader();
  const bool ok = tarvo::parseNumber(r, &value);
  if (rest) *rest = static_cast<size_t>(r.end - r.position);
  return ok;
}

// Skips one value and then demands the end of the input.
bool skipsWhole(const std::string& text, int32_t level = 1) {
  // A successful skip is not enough, since skipValue stops right after the value; atDocumentEnd
  // then refuses leftovers such as the x of "truex".
  ExactInput input(text);
  Reader r = input.reader();
  return tarvo::skipValue(r, level) && tarvo::atDocumentEnd(r);
}

std::string nested(int depth, const char* open, const char* close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonReaderStrings, EscapesAndRawBytes) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"\"plain\"", "plain"},
      {"  \t\r\n\"ws\"", "ws"},
      {"\"\\u00e9\"", "?"},
      {"\"\\ud83d\\ude00\"", "??"},
      {"\"\\uZZZZ!\"", "?!"},  // the four bytes need not be hexadecimal
      {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
      {"\"\\q\\\"\\\\\\/\"", "q\"\\/"},
      {"\"a\tb\x01" "c\xc3\xa9\"", "a\tb\x01" "c\xc3\xa9"},
      {std::string("\"a\0b\"", 5), std::string("a\0b", 3)},
      {"\"\"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    size_t rest = 99;
    EXPECT_TRUE(readString(c.text, out, &rest)) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
    EXPECT_EQ(rest, 0u) << c.text;
  }
}

TEST(JsonReaderStrings, UnterminatedOrMissingStringsFail) {
  for (const std::string text : {"", "   ", "abc", "'x'", "\"abc", "\"abc\\", "\"\\u12", "\"\\u12\"", "\"\\u\"",
                                 "\f\"x\"", "\v\"x\""}) {
    std::string out;
    EXPECT_FALSE(readString(text, out)) << text;
  }
}

// With a null target nothing is stored, but escapes are still followed: the escaped quote does not
// end the string, and the cursor comes to rest before the space and comma.
TEST(JsonReaderStrings, SkippedStringMovesTheCursorOnly) {
  ExactInput input("\"a\\\"b\" ,");
  Reader r = input.reader();
  ASSERT_TRUE(tarvo::parseString(r, nullptr));
  EXPECT_TRUE(tarvo::expectByte(r, ','));
}

TEST(JsonReaderNumbers, ConversionForms) {
  const struct {
    const char* text;
    double expected;
    size_t rest;
  } cases[] = {
      {"0", 0, 0},
      {"-2.5", -2.5, 0},
      {"1e5", 100000, 0},
      {"  \n12,", 12, 1},
      {"0x10", 16, 0},
      {"+3", 3, 0},
      {".5", 0.5, 0},
      {"5.", 5, 0},
      {"inf", INFINITY, 0},
      {"-Infinity", -INFINITY, 0},
      {"1e5x", 100000, 1},
      {"0.1}", 0.1, 1},
      {"1.7976931348623157e308", 1.7976931348623157e308, 0},
  };
  for (const auto& c : cases) {
    double v = 0;
    size_t rest = 99;
    EXPECT_TRUE(readNumber(c.text, v, &rest)) << c.text;
    EXPECT_EQ(v, c.expected) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  // NaN compares unequal to itself, so it cannot go in the table above.
  double v = 0;
  EXPECT_TRUE(readNumber("NaN", v));
  EXPECT_TRUE(std::isnan(v));
}

// A failed read leaves the target untouched, so the 7 must survive.
TEST(JsonReaderNumbers, NothingConvertibleFails) {
  for (const char* text : {"", " ", "-", "x", "\"1\"", "\f1", ",1", "e5"}) {
    double v = 7;
    EXPECT_FALSE(readNumber(text, v)) << text;
    EXPECT_EQ(v, 7) << text;
  }
}

TEST(JsonReaderNumbers, NumberAtTheVeryEndIsReadWithinTheInput) {
  // A digit run up to the last byte of an exactly sized block.
  double v = 0;
  size_t rest = 99;
  EXPECT_TRUE(readNumber("123456789", v, &rest));
  EXPECT_EQ(v, 123456789);
  EXPECT_EQ(rest, 0u);
  // Longer than any small buffer.
  const std::string longNumber = "0." + std::string(300, '0') + "1";
  EXPECT_TRUE(readNumber(longNumber, v, &rest));
  EXPECT_EQ(v, 1e-301);
  EXPECT_EQ(rest, 0u);
}

TEST(JsonReaderNumbers, CommaDecimalLocaleDoesNotChangeTheReading) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // A later setlocale call may overwrite the returned name, so it is copied before the locale
  // changes.
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  double v = 0;
  size_t rest = 99;
  // The comma must end the number even where the locale uses it as the decimal sign, leaving ",5"
  // unread. These checks are EXPECT, not ASSERT, so a failure still reaches the line that restores
  // the process-wide locale.
  EXPECT_TRUE(readNumber("0.25,5", v, &rest));
  EXPECT_EQ(v, 0.25);
  EXPECT_EQ(rest, 2u);
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(JsonReaderSkip, ValuesOfEveryKind) {
  for (const char* text : {"true", "false", "null", "12.5", "nan", "\"s\"", "[]", "{}", " [ 1 , \"a\" , [ ] ] ",
                           "{\"a\":{\"b\":[true,false,null]},\"c\":-1}", "{ }", "[ ]"}) {
    EXPECT_TRUE(skipsWhole(text)) << text;
  }
}

TEST(JsonReaderSkip, MalformedValuesFail) {
  for (const char* text : {"", "tru", "nul", "fals", "[1,]", "[1 2]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[",
                           "{\"a\":", "{\"a\":1", "]", "}", ","}) {
    EXPECT_FALSE(skipsWhole(text)) << text;
  }
}

TEST(JsonReaderSkip, LiteralsMatchByTheirLettersAlone) {
  ExactInput input("truex");
  Reader r = input.reader();
  EXPECT_TRUE(tarvo::skipValue(r, 1));
  EXPECT_EQ(r.end - r.position, 1);
  EXPECT_FALSE(tarvo::atDocumentEnd(r));
}

TEST(JsonReaderSkip, NestingBeyondThirtyTwoLevelsFails) {
  EXPECT_TRUE(skipsWhole(nested(32, "[", "]")));
  EXPECT_FALSE(skipsWhole(nested(33, "[", "]")));
  // Objects count like arrays: 16 objects holding 16 arrays are 32 levels.
  EXPECT_TRUE(skipsWhole(nested(16, "{\"k\":[", "]}")));
  // One more array around the 32 levels makes 33.
  std::string deeper = nested(16, "{\"k\":[", "]}");
  deeper.insert(deeper.begin(), '[');
  deeper.push_back(']');
  EXPECT_FALSE(skipsWhole(deeper));
  // A value counted from level 2 has one level less to spare.
  EXPECT_TRUE(skipsWhole(nested(31, "[", "]"), 2));
  EXPECT_FALSE(skipsWhole(nested(32, "[", "]"), 2));
  // The limit applies to the level itself, so even a plain number is refused at level 33.
  EXPECT_FALSE(skipsWhole("1", 33));
}

TEST(JsonReaderGrammar, ObjectsAndArraysTakeMembersInOrder) {
  ExactInput input(" { \"a\" : 1 , \"b\":[2, 3],\"a\":4 } ");
  Reader r = input.reader();
  std::string key;
  std::string seen;
  double sum = 0;
  // readObject deals with keys, colons and commas, while the callback must consume the value
  // through the same Reader. A repeated key is delivered each time it occurs, so seen becomes
  // "aba" and sum is 1 + 2 + 3 + 4 = 10.
  const bool ok = tarvo::readObject(r, key, [&](const std::string& name) {
    seen += name;
    if (name == "b") {
      return tarvo::readArray(r, [&] {
        double v = 0;
        if (!tarvo::parseNumber(r, &v)) return false;
        sum += v;
        return true;
      });
    }
    double v = 0;
    if (!tarvo::parseNumber(r, &v)) return false;
    sum += v;
    return true;
  });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(tarvo::atDocumentEnd(r));
  EXPECT_EQ(seen, "aba");
  EXPECT_EQ(sum, 10);
}

TEST(JsonReaderGrammar, TrailingCommasAndMissingSeparatorsFail) {
  auto readsObject = [](const char* text) {
    ExactInput input(text);
    Reader r = input.reader();
    std::string key;
    return tarvo::readObject(r, key, [&](const std::string&) { return tarvo::skipValue(r, 1); });
  };
  EXPECT_TRUE(readsObject("{}"));
  EXPECT_TRUE(readsObject("{\"a\":1}"));
  EXPECT_FALSE(readsObject("{\"a\":1,}"));
  EXPECT_FALSE(readsObject("{,}"));
  EXPECT_FALSE(readsObject("{\"a\":1 \"b\":2}"));
  EXPECT_FALSE(readsObject("{\"a\"}"));
  EXPECT_FALSE(readsObject("[]"));
  EXPECT_FALSE(readsObject("{\"a\":1"));
}

TEST(JsonReaderGrammar, NullInputIsAnEmptyRange) {
  // The length of 10 is disregarded for a null pointer, so the reader is at its end at once and
  // there is no value to skip.
  Reader r(nullptr, 10);
  EXPECT_TRUE(tarvo::atDocumentEnd(r));
  EXPECT_FALSE(tarvo::skipValue(r, 1));
}

}  // namespace
