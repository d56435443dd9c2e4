/*
 * Compares the text appended by the number, string and base64 writers with exact expected text,
 * and feeds base64 text back through the decoder. Three helpers start from an empty string and
 * return what one append call leaves there, so the cases can be plain tables of input and output.
 * The number table is used twice, once in the process's starting locale and once under a
 * comma-decimal locale selected by a fixture. Fixed-seed random loops reach values and lengths
 * that the tables don't name.
 */
#include "shell/codec/json_write.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string number(double v) {
  std::string out;
  tarvo::jsonAppendNumber(out, v);
  return out;
}

std::string quoted(const char* text) {
  std::string out;
  tarvo::jsonAppendQuoted(out, text);
  return out;
}

std::string base64(const std::string& bytes) {
  std::string out;
  tarvo::base64Append(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return out;
}

const struct {
  double value;
  const char* text;
} kNumberCases[] = {
    {0.5, "0.5"},
    {1, "1"},
    {120, "120"},
    {0.001, "0.001"},
    {0.0001, "1e-04"},
    {10000, "10000"},
    {100000, "1e+05"},
    {123400000, "123400000"},
    {1234000000, "1.234e+09"},
    {0.1, "0.1"},
    {-0.0, "-0"},
    {1e21, "1e+21"},
    {1e-7, "1e-07"},
    {std::numeric_limits<double>::denorm_min(), "5e-324"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {-2.5, "-2.5"},
    {0.30000000000000004, "0.30000000000000004"},
    {48000, "48000"},
    {44100.5, "44100.5"},
    {std::numeric_limits<double>::quiet_NaN(), "null"},
    {std::numeric_limits<double>::infinity(), "null"},
    {-std::numeric_limits<double>::infinity(), "null"},
};

TEST(JsonNumber, ShortestFormPicksTheShorterNotationAndWritesNonFiniteAsNull) {
  for (const auto& c : kNumberCases) EXPECT_EQ(number(c.value), c.text) << c.text;
}

TEST(JsonNumber, AppendsToWhatTheStringHolds) {
  std::string out = "[";
  tarvo::jsonAppendNumber(out, 2);
  out += ',';
  tarvo::jsonAppendNumber(out, std::nan(""));
  EXPECT_EQ(out, "[2,null");
}

TEST(JsonNumber, EveryWrittenNumberReadsBackExactly) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    // Random bit patterns reach subnormals, extreme exponents and both signs. NaN and infinity
    // patterns are skipped because they are written as null, which can't read back as a number.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string text = number(v);
    double back = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << text;
    // from_chars stops without an error at the first character it can't use, so the end pointer
    // must be checked to rule out trailing junk.
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    // Comparing bytes also tells -0 from 0, which == treats as equal.
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
  }
}

// A host may run with a comma-decimal locale; numbers must not change.
class CommaLocale : public ::testing::Test {
protected:
  void SetUp() override {
    // A null name only queries the locale. The result is copied because a later setlocale call may
    // overwrite the string it points to.
    saved_ = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && isComma()) return;
    }
    // None installed: compile one into a private folder with localedef.
    char dir[] = "/tmp/velmoranth-locale-XXXXXX";
    if (mkdtemp(dir) == nullptr) GTEST_SKIP() << "cannot make a folder for a comma-decimal locale";
    // Stored before localedef runs, because TearDown still runs after a skip in SetUp and needs
    // the name to remove the folder.
    localeDir_ = dir;
    const std::string command = "localedef -i de_DE -f UTF-8 " + localeDir_ + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      GTEST_SKIP() << "no comma-decimal locale is installed and localedef could not build de_DE.UTF-8";
    }
    const char* oldPath = std::getenv("LOCPATH");
    if (oldPath != nullptr) savedLocPath_ = oldPath;
    hadLocPath_ = oldPath != nullptr;
    // glibc searches LOCPATH for compiled locales, so it has to be set before the setlocale call
    // below.
    setenv("LOCPATH", localeDir_.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr || !isComma()) {
      GTEST_SKIP() << "the locale built by localedef could not be selected";
    }
  }

  void TearDown() override {
    std::setlocale(LC_ALL, saved_.c_str());
    if (hadLocPath_) {
      setenv("LOCPATH", savedLocPath_.c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
    if (!localeDir_.empty()) std::system(("rm -rf " + localeDir_).c_str());
  }

  static bool isComma() {
    const lconv* lc = std::localeconv();
    return lc != nullptr && std::strcmp(lc->decimal_point, ",") == 0;
  }

private:
  std::string saved_;
  std::string localeDir_;
  std::string savedLocPath_;
  bool hadLocPath_ = false;
};

TEST_F(CommaLocale, NumbersAreWrittenWithAPoint) {
  char probe[32];
  std::snprintf(probe, sizeof probe, "%g", 0.5);
  // snprintf follows the locale, so this proves the comma is in force. Otherwise the table below
  // could pass without testing anything new.
  ASSERT_STREQ(probe, "0,5") << "the locale is active for the C library";
  for (const auto& c : kNumberCases) EXPECT_EQ(number(c.value), c.text) << c.text;
}

// Control bytes without a short form, such as 0x01, are copied unchanged, and so are the slash,
// 0x7F and bytes that are not valid UTF-8.
TEST(JsonQuoted, EscapesQuoteBackslashAndTheFiveShortControlsOnly) {
  const struct {
    const char* text;
    const char* json;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\nb\tc", "\"a\\nb\\tc\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\b\f\r", "\"\\b\\f\\r\""},
      {"\x01\x1f\x7f", "\"\x01\x1f\x7f\""},
      {"a/b", "\"a/b\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xff\xfe", "\"\xff\xfe\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.json) << c.json;
  EXPECT_EQ(quoted(nullptr), "\"\"");
}

TEST(Base64, EncodesWithStandardAlphabetAndPadding) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"M", "TQ=="},
      {"Ma", "TWE="},
      {"Man", "TWFu"},
      {"Many", "TWFueQ=="},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64(c.bytes), c.text) << c.text;
}

TEST(Base64, DigitMapsTheAlphabetAndRefusesEverythingElse) {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) EXPECT_EQ(tarvo::base64Digit(alphabet[i]), i);
  // The explicit length 8 keeps the final zero byte in the string, so it is tested too.
  for (char c : std::string("=-_ \n\t.\0", 8)) EXPECT_EQ(tarvo::base64Digit(c), -1) << int(c);
  EXPECT_EQ(tarvo::base64Digit(static_cast<char>(0xC3)), -1);
}

// Padding may stand only at the end of the last group of four, and the length must be a multiple
// of four. For QR== the digits are 16 and 17, or 010000 010001; the first eight bits give 0x41,
// which is "A", and the last four are dropped.
TEST(Base64, DecodeAcceptsOnlyWellFormedTextWithinTheLimit) {
  const struct {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"TQ==", true, "M"},
      {"TWE=", true, "Ma"},
      {"TWFu", true, "Man"},
      {"TWFueQ==", true, "Many"},
      {"QR==", true, "A"},  // pad bits below the last byte are ignored
      {"QQ==", true, "A"},
      {"+/+/", true, std::string("\xfb\xff\xbf", 3)},
      {"TQ=", false, ""},
      {"TQ", false, ""},
      {"TQ==TQ==", false, ""},
      {"TW=uTWFu", false, ""},
      {"T===", false, ""},
      {"====", false, ""},
      {"TW!u", false, ""},
      {"TW u", false, ""},
      {"TWFu\n", false, ""},
      {"-_-_", false, ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty so that a decoder which appended instead of replacing would fail the
    // comparison.
    std::vector<uint8_t> out{9, 9};
    EXPECT_EQ(tarvo::base64Decode(c.text, out, 1 << 20), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
  }
}

TEST(Base64, DecodeRefusesOutputAboveTheLimitBeforeDecoding) {
  // 1,398,104 characters would give 1,048,578 bytes; 4 fewer give 1,048,575.
  std::vector<uint8_t> out;
  EXPECT_FALSE(tarvo::base64Decode(std::string(1398104, 'A'), out, 1048576));
  EXPECT_TRUE(tarvo::base64Decode(std::string(1398100, 'A'), out, 1048576));
  EXPECT_EQ(out.size(), 1048575u);

  std::vector<uint8_t> exact;
  EXPECT_TRUE(tarvo::base64Decode("TWFu", exact, 3));
  EXPECT_FALSE(tarvo::base64Decode("TWFu", exact, 2));
  // Padding counts against the size before the limit is applied: four characters stand for three
  // bytes, less two pads, which leaves one.
  EXPECT_TRUE(tarvo::base64Decode("TQ==", exact, 1));
}

TEST(Base64, EveryLengthRoundTrips) {
  std::mt19937 rng(7);
  for (size_t n = 0; n < 40; ++n) {
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const std::string text = base64(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    std::vector<uint8_t> out;
    ASSERT_TRUE(tarvo::base64Decode(text, out, n));
    EXPECT_EQ(std::string(out.begin(), out.end()), bytes);
  }
}

}  // namespace
