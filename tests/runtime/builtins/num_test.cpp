/*
 * Tests the runtime's conversions between numbers and text and the integer conversions behind the
 * bit operators. Hand-written rows pin the edge cases, and two tab-separated golden tables then
 * compare thousands of inputs with Node's output. Runtime strings are reference counted: take()
 * copies a result and releases it, while the parse wrappers create and release their own argument.
 * The golden tables carry doubles as hex bit patterns, so a wrong zero sign or last bit shows up.
 */
#include "runtime/builtins/num.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "runtime/core/exc.h"

namespace {

// The string is built from the returned length, so nothing depends on a terminator in buf.
std::string text(double x) {
  char buf[VDR_F64_STR_MAX];
  const int n = vdr_f64_to_str(buf, x);
  return std::string(buf, static_cast<size_t>(n));
}

// Takes over s.
std::string take(vdr_str* s) {
  // The copy must come before the release, which may free the text. s must not be null, so calls
  // expected to fail are compared with nullptr instead of passing through here.
  std::string out(s->text, s->len);
  vdr_str_release(s);
  return out;
}

TEST(NumberText, EdgeCasesOfNumberToString) {
  // The rows sit on both sides of the points where the notation changes: 0.000001 stays decimal
  // while 1e-7 takes an exponent, and 123456789012345680000 is written out while 1e21 is not.
  // Negative zero loses its sign in text.
  struct Row {
    double x;
    const char* want;
  } rows[] = {
      {1e21, "1e+21"},
      {123456789012345680000.0, "123456789012345680000"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5, "-1.5"},
      {9007199254740992.0, "9007199254740992"},
      {5e-324, "5e-324"},
      {-0.0, "0"},
      {std::nan(""), "NaN"},
      {-INFINITY, "-Infinity"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {100, "100"},
      {123e-20, "1.23e-18"},
  };
  for (const Row& r : rows) EXPECT_EQ(text(r.x), r.want) << r.want;
}

TEST(NumberText, ToFixedRoundsTheExactValue) {
  // The double nearest 1.005 lies slightly below it, so two digits give 1.00. 2.5 is an exact tie,
  // and ties go away from zero, giving 3 and -3.
  EXPECT_EQ(take(vdr_num_to_fixed(1.005, 2)), "1.00");
  EXPECT_EQ(take(vdr_num_to_fixed(2.5, 0)), "3");
  EXPECT_EQ(take(vdr_num_to_fixed(-2.5, 0)), "-3");
  // From 1e21 upwards the digits argument no longer matters and the ordinary text form is
  // returned.
  EXPECT_EQ(take(vdr_num_to_fixed(1e21, 2)), "1e+21");
  // The sign comes from the input, not from the rounded result, so it survives rounding to zero.
  EXPECT_EQ(take(vdr_num_to_fixed(-0.0001, 2)), "-0.00");
  EXPECT_EQ(take(vdr_num_to_fixed(0.5, 3)), "0.500");
  // 2^60 must appear with all its exact digits; the shortest text that reads back as the same
  // double would end in zeros.
  EXPECT_EQ(take(vdr_num_to_fixed(1152921504606846976.0, 0)), "1152921504606846976");
  EXPECT_EQ(take(vdr_num_to_fixed0(1152921504606846976.0)), "1152921504606846976");
  EXPECT_EQ(take(vdr_num_to_fixed0(-0.3)), "-0");
  // Each bad count must return null and leave a RangeError pending. Taking the exception in every
  // turn lets the next one start with nothing pending, so its check proves a new throw.
  for (double digits : {101.0, -1.0, static_cast<double>(INFINITY)}) {
    EXPECT_EQ(vdr_num_to_fixed(1, digits), nullptr);
    ASSERT_TRUE(vdr_exc_pending());
    vdr_caught* c = vdr_exc_take();
    EXPECT_EQ(take(vdr_caught_to_string(c)), "RangeError: toFixed() digits argument must be between 0 and 100");
    vdr_caught_release(c);
  }
  // The count is truncated before the range check, so 100.9 acts as 100: "1." and 100 zeros make
  // 102 characters. NaN acts as 0.
  EXPECT_EQ(take(vdr_num_to_fixed(1, 100.9)).size(), 102u);
  EXPECT_EQ(take(vdr_num_to_fixed(1, std::nan(""))), "1");
}


// A NaN radix stands for an omitted one. The length comes from strlen, so the text cannot hold a
// NUL byte.
double parse_int(const char* t, double radix) {
  vdr_str* s = vdr_str_new(t, std::strlen(t));
  const double v = vdr_parse_int(s, radix);
  vdr_str_release(s);
  return v;
}

double parse_float(const char* t) {
  vdr_str* s = vdr_str_new(t, std::strlen(t));
  const double v = vdr_parse_float(s);
  vdr_str_release(s);
  return v;
}

double to_number(const char* t) {
  vdr_str* s = vdr_str_new(t, std::strlen(t));
  const double v = vdr_string_to_number(s);
  vdr_str_release(s);
  return v;
}

// NaN equals NaN and the two zeros differ, which the parser rows need; the Predicates test checks
// both properties directly.
bool same(double a, double b) { return vdr_num_same_value(a, b); }

TEST(NumberText, IntegerConversionsBehindTheBitOperators) {
  // Values are truncated and then reduced modulo 2^32. -1 wraps to 4294967295, and -4294967297.9
  // becomes -4294967297, which is again -1 modulo 2^32. 1e300 is a multiple of 2^32 and gives 0.
  EXPECT_EQ(vdr_to_uint32(-1), 4294967295u);
  EXPECT_EQ(vdr_to_uint32(4294967296.5), 0u);
  EXPECT_EQ(vdr_to_uint32(std::nan("")), 0u);
  EXPECT_EQ(vdr_to_uint32(INFINITY), 0u);
  EXPECT_EQ(vdr_to_uint32(-4294967297.9), 4294967295u);
  EXPECT_EQ(vdr_to_uint32(1e300), 0u);
  EXPECT_EQ(vdr_bit_shr(-8, 1), -4);
  // The unsigned shift returns its result as unsigned even for a count of 0, so -8 turns into 2^32
  // - 8.
  EXPECT_EQ(vdr_bit_ushr(-8, 0), 4294967288.0);
  // Only the low five bits of the count are used: 33 acts as 1.
  EXPECT_EQ(vdr_bit_shl(1, 33), 2);
  EXPECT_EQ(vdr_bit_shl(1, 31), -2147483648.0);
  EXPECT_EQ(vdr_bit_not(0), -1);
  EXPECT_EQ(vdr_bit_and(-1, 4294967295.0), -1);
  EXPECT_EQ(vdr_bit_or(2147483648.0, 0), -2147483648.0);
  EXPECT_EQ(vdr_bit_xor(5, 3), 6);
}

TEST(NumberText, Predicates) {
  // 2^53 - 1 is the last safe integer. 2^53 is not safe, because 2^53 + 1 rounds to the same
  // double.
  EXPECT_TRUE(vdr_num_is_safe_integer(9007199254740991.0));
  EXPECT_FALSE(vdr_num_is_safe_integer(9007199254740992.0));
  EXPECT_TRUE(vdr_num_is_integer(-0.0));
  EXPECT_FALSE(vdr_num_is_integer(INFINITY));
  EXPECT_FALSE(vdr_num_is_finite(std::nan("")));
  EXPECT_TRUE(vdr_num_is_nan(std::nan("")));
  EXPECT_TRUE(same(std::nan(""), std::nan("")));
  EXPECT_FALSE(same(0.0, -0.0));
}

TEST(NumberText, ParserEdgeCases) {
  const double nan = std::nan("");
  // Each text goes through three parsers that differ in strictness. For "-0x1F", parseInt reads
  // the hex digits and gives -31, parseFloat stops at the x and gives -0, and Number rejects a
  // signed prefix. Blank text is NaN for the first two but 0 for Number. U+00A0 and U+FEFF are
  // skipped as white space, whereas U+180E is not. Radix 37 lies outside 2 to 36 and gives NaN.
  struct Row {
    const char* text;
    double radix;
    double int_want, float_want, number_want;
  } rows[] = {
      {"  0x1A", nan, 26, 0, 26},
      {"0x", nan, nan, 0, nan},
      {"12", 37, nan, 12, 12},
      {"-0", nan, -0.0, -0.0, -0.0},
      {"123abc", 10, 123, 123, nan},
      {"-Infinityx", nan, nan, -INFINITY, nan},
      {".5e", nan, nan, 0.5, nan},
      {"e5", nan, nan, nan, nan},
      {"   ", nan, nan, nan, 0},
      {"", nan, nan, nan, 0},
      {"0x1F", nan, 31, 0, 31},
      {"-0x1F", nan, -31, -0.0, nan},
      {"1e", nan, 1, 1, nan},
      {"5.", nan, 5, 5, 5},
      {"Infinity", nan, nan, INFINITY, INFINITY},
      {"infinity", nan, nan, nan, nan},
      {"0b101", nan, 0, 0, 5},
      {"0o17", nan, 0, 0, 15},
      {"0B2", nan, 0, 0, nan},
      {"\xC2\xA0 42 \xEF\xBB\xBF", nan, 42, 42, 42},
      {"\xE1\xA0\x8E" "1", nan, nan, nan, nan},
      {"ff", 16, 255, nan, nan},
      {"zz", 36, 1295, nan, nan},
      {"1e400", nan, 1, INFINITY, INFINITY},
      {"-1e-400", nan, -1, -0.0, -0.0},
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(same(parse_int(r.text, r.radix), r.int_want)) << "parseInt " << r.text;
    EXPECT_TRUE(same(parse_float(r.text), r.float_want)) << "parseFloat " << r.text;
    EXPECT_TRUE(same(to_number(r.text), r.number_want)) << "Number " << r.text;
  }
}

TEST(NumberText, LongDigitRunsConvertExactly) {
  // 2^64 + 1 and a run far past 64 bits: the nearest double, ties to even.
  EXPECT_EQ(parse_int("18446744073709551617", 10), 18446744073709551616.0);
  // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2, and the tie goes down to the even neighbour.
  // 2^53 + 3 is halfway too, but there the even neighbour is 2^53 + 4. The hex rows repeat both
  // cases.
  EXPECT_EQ(parse_int("9007199254740993", 10), 9007199254740992.0);
  EXPECT_EQ(parse_int("9007199254740995", 10), 9007199254740996.0);
  EXPECT_EQ(parse_int("20000000000001", 16), 9007199254740992.0);
  EXPECT_EQ(parse_int("20000000000003", 16), 9007199254740996.0);
  // A tie at 2^64 broken upwards by the lowest bit; without it, to even.
  EXPECT_EQ(parse_int("200000000000010000000000000001", 16), std::ldexp(1.0, 117) + std::ldexp(1.0, 65));
  // This is 2^117 + 2^64. Doubles at 2^117 are 2^65 apart, so it is an exact tie and goes to
  // 2^117; one more unit at the far end has to push the result up, so dropped digits must still be
  // remembered.
  EXPECT_EQ(parse_int("200000000000010000000000000000", 16), std::ldexp(1.0, 117));
  std::string big(400, '9');
  EXPECT_EQ(parse_int(big.c_str(), 10), INFINITY);
  // The 1 stands at the 101st decimal place, so leading zeros must not use up the parser's digit
  // limit.
  std::string long_literal = "0." + std::string(100, '0') + "1";
  EXPECT_EQ(to_number(long_literal.c_str()), 1e-101);
}

TEST(NumberText, ToExponentialAndEnUsFormat) {
  EXPECT_EQ(take(vdr_num_to_exponential(123456)), "1.23456e+5");
  EXPECT_EQ(take(vdr_num_to_exponential(0.001)), "1e-3");
  EXPECT_EQ(take(vdr_num_to_exponential(-0.0)), "0e+0");
  // At most three fraction digits are kept. The double 1.0005 lies slightly below its decimal
  // text, yet the result is 1.001: rounding here starts from the shortest decimal digits, unlike
  // toFixed, which rounds the exact binary value. 999999.9996 shows that a carry can add a group
  // separator.
  EXPECT_EQ(take(vdr_intl_num_format_en_us(1234567.891)), "1,234,567.891");
  EXPECT_EQ(take(vdr_intl_num_format_en_us(0.0004)), "0");
  EXPECT_EQ(take(vdr_intl_num_format_en_us(-0.0004)), "-0");
  EXPECT_EQ(take(vdr_intl_num_format_en_us(0.9996)), "1");
  EXPECT_EQ(take(vdr_intl_num_format_en_us(1.0005)), "1.001");
  EXPECT_EQ(take(vdr_intl_num_format_en_us(0.0005)), "0.001");
  EXPECT_EQ(take(vdr_intl_num_format_en_us(-INFINITY)), "-\xE2\x88\x9E");
  EXPECT_EQ(take(vdr_intl_num_format_en_us(999999.9996)), "1,000,000");
}

TEST(NumberText, DoesNotFollowTheProcessLocale) {
  // The locale is process-wide and is set back at the end. The checks in between use EXPECT, not
  // ASSERT, because an early return would leave the German locale to the tests that run
  // afterwards.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
    GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/setup.sh generates it)";
  // Proves that the locale really took effect; otherwise the checks below would pass without
  // testing anything.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5") << "the locale should use a decimal comma";
  EXPECT_EQ(text(1.5), "1.5");
  EXPECT_EQ(text(1e-7), "1e-7");
  EXPECT_EQ(take(vdr_num_to_exponential(1.25)), "1.25e+0");
  EXPECT_EQ(take(vdr_num_to_fixed(1.25, 3)), "1.250");
  EXPECT_EQ(take(vdr_intl_num_format_en_us(1234.5)), "1,234.5");
  EXPECT_EQ(parse_float("1.5"), 1.5);
  EXPECT_EQ(to_number(" 2.25e1 "), 22.5);
  EXPECT_TRUE(std::isnan(to_number("1,5")));
  std::setlocale(LC_ALL, "C");
}

}  // namespace

namespace {

// Empty fields are kept, also at the end of the line, so n tabs always give n + 1 fields. The
// column counts asserted by the golden tests depend on that.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The inverse of hex_bits(). Copying the bytes keeps the exact pattern, including NaN payloads and
// the sign of zero.
double from_hex(const std::string& h) {
  const uint64_t b = std::stoull(h, nullptr, 16);
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

std::string hex_bits(double x) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits_of(x)));
  return buf;
}

// Without the environment variable the path is relative to the working directory. An unreadable
// file records a failure and yields no rows, and the callers' row-count assertion then stops the
// test.
std::vector<std::vector<std::string>> golden_rows(const char* name) {
  const char* dir = std::getenv("VELMORANTH_SOURCE_DIR");
  std::string path = std::string(dir ? dir : ".") + "/tests/runtime/golden/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "missing golden table " << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') rows.push_back(split_tabs(line));
  return rows;
}

// Same bits, or both NaN.
bool same_number(double got, double want) {
  return (std::isnan(got) && std::isnan(want)) || bits_of(got) == bits_of(want);
}

TEST(NumberTextGolden, FormatsAgreeWithNode) {
  const auto rows = golden_rows("num_format.txt");
  ASSERT_GT(rows.size(), 20000u);
  int failures = 0;
  for (const auto& r : rows) {
    // Columns: the input's bits, its String text, toExponential, en-US format, toFixed without
    // argument, a digit count, toFixed with that count, x|0 and x>>>0.
    ASSERT_EQ(r.size(), 9u);
    const double x = from_hex(r[0]);
    const std::string& s = r[1];
    // "=" abbreviates a column whose text equals the String column.
    auto want = [&s](const std::string& f) { return f == "=" ? s : f; };
    const std::string d = r[5];
    std::string got[6] = {text(x), take(vdr_num_to_exponential(x)), take(vdr_intl_num_format_en_us(x)),
                          take(vdr_num_to_fixed0(x)), take(vdr_num_to_fixed(x, std::stod(d))),
                          std::to_string(static_cast<int32_t>(vdr_bit_or(x, 0)))};
    // A "*" in the en-US column sets that comparison aside by comparing the result with itself.
    const std::string expect[6] = {s, want(r[2]), r[3] == "*" ? got[2] : want(r[3]), want(r[4]), want(r[6]), r[7]};
    const char* what[6] = {"String", "toExponential", "en-US", "toFixed()", "toFixed(d)", "x|0"};
    for (int i = 0; i < 6; ++i) {
      // The increment runs only on a mismatch. Messages stop after 40, but counting goes on, and
      // the check after the loop fails on any mismatch.
      if (got[i] != expect[i] && ++failures <= 40)
        ADD_FAILURE() << what[i] << " of " << r[0] << " (" << s << ", d=" << d << "): got " << got[i] << " want "
                      << expect[i];
    }
    EXPECT_EQ(std::to_string(vdr_to_uint32(x)), r[8]) << r[0];
  }
  EXPECT_EQ(failures, 0);
}

// A field is either "t:" and the literal text, or a two-character prefix and hex pairs, which can
// carry tabs and line breaks without upsetting the table. The caller owns the result.
vdr_str* golden_text(const std::string& field) {
  if (field.rfind("t:", 0) == 0) return vdr_str_new(field.data() + 2, field.size() - 2);
  std::string bytes;
  for (size_t i = 2; i + 1 < field.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16)));
  return vdr_str_new(bytes.data(), bytes.size());
}

TEST(NumberTextGolden, ParsersAgreeWithNode) {
  const auto rows = golden_rows("num_parse.txt");
  ASSERT_GT(rows.size(), 5000u);
  int failures = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 5u);
    vdr_str* s = golden_text(r[0]);
    // "u" marks an undefined radix, passed on as NaN.
    const double radix = r[1] == "u" ? std::nan("") : from_hex(r[1]);
    const double got[3] = {vdr_parse_int(s, radix), vdr_parse_float(s), vdr_string_to_number(s)};
    const char* what[3] = {"parseInt", "parseFloat", "Number"};
    // Radices other than 10 and the powers of two accumulate groups of
    // digits with a fused multiply-add; Node on this machine multiplies and
    // adds apart, so beyond 2^53 the two may differ in the last bits.
    const uint32_t r32 = std::isnan(radix) ? 0 : vdr_to_uint32(radix);
    // Zero counts as exact because parseInt then chooses 10 or 16 itself.
    const bool exact_radix = r32 == 0 || r32 == 2 || r32 == 4 || r32 == 8 || r32 == 10 || r32 == 16 || r32 == 32;
    // The negated comparison is also true when the expected value is NaN; the isfinite test below
    // keeps such rows, and infinite ones, out of the tolerance.
    const bool approximate = !exact_radix && !(std::fabs(from_hex(r[2])) < 9007199254740992.0);
    for (int i = 0; i < 3; ++i) {
      const double want = from_hex(r[2 + i]);
      if (same_number(got[i], want)) continue;
      // Such a parseInt still lands within a few units in the last place.
      if (i == 0 && approximate && std::isfinite(want) && std::fabs(got[i] - want) <= 1e-15 * std::fabs(want))
        continue;
      if (++failures <= 40)
        ADD_FAILURE() << what[i] << " of " << r[0] << " radix " << r[1] << ": got " << hex_bits(got[i]) << " want "
                      << r[2 + i];
    }
    vdr_str_release(s);
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
