/*
 * Compares the vdr_math_* functions with Node's results, read from a golden table of hex bit
 * patterns, and with short hand-written tables of special cases. Each golden row names a function;
 * the maps below turn that name into a function pointer and also decide whether a last-bit
 * difference is tolerated. Both kinds of check go through same(), which compares bits, so the sign
 * of zero matters while one NaN is as good as another. A final test samples the random source for
 * range, granularity and variation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "runtime/builtins/math.h"
#include "tests/runtime/golden_lines.h"

namespace {

using golden::bits_of;
using golden::from_bits;

// Same value, NaN matching any NaN and zeros matching only their own sign.
bool same(double a, double b) {
  // NaN has to be settled first: two NaNs may carry different payload bits, so the bit comparison
  // below could reject them. Plain == would not do for the rest either, because it takes 0.0 and
  // -0.0 as equal.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return bits_of(a) == bits_of(b);
}

// Distance in units in the last place between two finite doubles of the
// same sign.
uint64_t ulps(double a, double b) {
  // With the sign bit cleared, the bits of neighbouring doubles of one sign are consecutive
  // integers, so subtracting them counts the steps between. 1.0 is 0x3ff0000000000000 and the next
  // double 0x3ff0000000000001, which gives 1. Two huge values of opposite sign would overflow the
  // subtraction, hence the same-sign condition.
  auto ordered = [](double x) {
    int64_t i = (int64_t)(bits_of(x) & 0x7fffffffffffffffULL);
    return std::signbit(x) ? -i : i;
  };
  int64_t d = ordered(a) - ordered(b);
  return (uint64_t)(d < 0 ? -d : d);
}

// Seventeen significant digits identify a finite double uniquely, and the hex bits also tell NaN
// payloads apart. The longest result is 43 characters, so the buffer cannot truncate it.
std::string show(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g (%016llx)", x, (unsigned long long)bits_of(x));
  return buf;
}

using Unary = double (*)(double);
using Binary = double (*)(double, double);

// The keys are the names used in the golden rows. Functions in the two LIBM maps may be one step
// off on ordinary values; those in the two EXACT maps may not.
const std::map<std::string, Unary> LIBM_UNARY = {
    {"sin", vdr_math_sin},     {"cos", vdr_math_cos},     {"tan", vdr_math_tan},
    {"asin", vdr_math_asin},   {"acos", vdr_math_acos},   {"atan", vdr_math_atan},
    {"sinh", vdr_math_sinh},   {"cosh", vdr_math_cosh},   {"tanh", vdr_math_tanh},
    {"cbrt", vdr_math_cbrt},   {"exp", vdr_math_exp},     {"expm1", vdr_math_expm1},
    {"log", vdr_math_log},     {"log1p", vdr_math_log1p}, {"log2", vdr_math_log2},
    {"log10", vdr_math_log10}, {"asinh", vdr_math_asinh}, {"acosh", vdr_math_acosh},
    {"atanh", vdr_math_atanh},
};
const std::map<std::string, Binary> LIBM_BINARY = {
    {"pow", vdr_math_pow}, {"atan2", vdr_math_atan2}};
const std::map<std::string, Unary> EXACT_UNARY = {{"round", vdr_math_round}};
const std::map<std::string, Binary> EXACT_BINARY = {
    {"min", vdr_math_min}, {"max", vdr_math_max}, {"imul", vdr_math_imul}};

// The comparison with 0 is also true for -0.0.
bool special(double x) { return !std::isfinite(x) || x == 0; }

// The library functions may differ from Node's by one unit in the last
// place; every result that is NaN, infinite or zero, and every result for a
// non-finite or zero input, must be exact. Functions computed by the
// runtime's own rules must always be exact.
TEST(MathGolden, MatchesNodeWithinOneUlpAndExactlyOnSpecialCases) {
  std::vector<std::string> rows = golden::lines("math_golden.txt");
  ASSERT_FALSE(rows.empty()) << "golden table missing";

  struct Tally { int rows = 0, last_bit = 0; };
  std::map<std::string, Tally> tally;
  for (const std::string &line : rows) {
    std::istringstream fields(line);
    std::string name, a, b, c;
    // A row is a name, one or two inputs and the expected result. With only three fields the last
    // extraction fails and leaves c empty, which marks the row as unary and makes b the expected
    // value instead of the second input.
    fields >> name >> a >> b >> c;
    bool binary = !c.empty();
    double x = from_bits(std::stoull(a, nullptr, 16));
    double y = binary ? from_bits(std::stoull(b, nullptr, 16)) : 0;
    double want = from_bits(std::stoull(binary ? c : b, nullptr, 16));
    double got;
    bool exact;
    // Name and number of fields must both fit. A "sin" row with two inputs matches no branch and
    // is reported as unknown instead of being called with a misread argument.
    if (!binary && LIBM_UNARY.count(name)) {
      got = LIBM_UNARY.at(name)(x);
      exact = special(x);
    } else if (binary && LIBM_BINARY.count(name)) {
      got = LIBM_BINARY.at(name)(x, y);
      // A base of 1 or -1 makes pow give exactly 1, -1 or NaN, so no tolerance is due. The
      // condition looks only at x, so atan2 rows whose first argument is 1 or -1 are held to it
      // too.
      exact = special(x) || special(y) || std::fabs(x) == 1;
    } else if (!binary && EXACT_UNARY.count(name)) {
      got = EXACT_UNARY.at(name)(x);
      exact = true;
    } else if (binary && EXACT_BINARY.count(name)) {
      got = EXACT_BINARY.at(name)(x, y);
      exact = true;
    } else {
      ADD_FAILURE() << "unknown row: " << line;
      continue;
    }
    exact = exact || std::isnan(want) || std::isinf(want) || want == 0;
    // Counted before the comparison, so the tally covers matching rows as well; unknown rows have
    // already been skipped.
    Tally &t = tally[name];
    t.rows++;
    if (same(got, want)) continue;
    std::string where = name + "(" + show(x) + (binary ? ", " + show(y) : "") + ")";
    // same() has failed, so a NaN here means that a number was wanted. The sign test must stay
    // ahead of ulps(), which is meaningful only for operands of one sign.
    if (exact || std::isnan(got) || std::signbit(got) != std::signbit(want)) {
      ADD_FAILURE() << where << " = " << show(got) << ", Node gives " << show(want);
    } else if (ulps(got, want) > 1) {
      ADD_FAILURE() << where << " = " << show(got) << ", Node gives " << show(want) << ": "
                    << ulps(got, want) << " ulp apart";
    } else {
      t.last_bit++;
    }
  }
  // The maps hold 25 names. This catches a table that was cut short and no longer reaches most of
  // the functions.
  EXPECT_GT(tally.size(), 20u);
  for (const auto &[name, t] : tally)
    std::printf("math golden %-6s %4d rows, %3d differ in the last bit\n", name.c_str(), t.rows,
                t.last_bit);
}

const double INF = INFINITY;

// The name serves only the failure message; fn is what runs.
struct UnaryCase { const char *name; Unary fn; double x, want; };

TEST(MathSpecialCases, UnaryFunctionsFollowTheEcmascriptRules) {
  // Halves round towards positive infinity, so 2.5 gives 3 but -2.5 gives -2, and a negative input
  // that rounds to zero keeps its sign. The row 0.49999999999999994 catches an implementation by
  // floor(x + 0.5): that sum rounds to 1.0 and would give 1. At 4503599627370495.5, just under
  // 2^52, doubles still have room for a half.
  const UnaryCase cases[] = {
      {"round", vdr_math_round, 2.5, 3},
      {"round", vdr_math_round, -2.5, -2},
      {"round", vdr_math_round, -0.5, -0.0},
      {"round", vdr_math_round, -0.4, -0.0},
      {"round", vdr_math_round, 0.49999999999999994, 0},
      {"round", vdr_math_round, -0.0, -0.0},
      {"round", vdr_math_round, 4503599627370495.5, 4503599627370496},
      {"round", vdr_math_round, -4503599627370495.5, -4503599627370495},
      {"round", vdr_math_round, INF, INF},
      {"round", vdr_math_round, NAN, NAN},
      {"acosh", vdr_math_acosh, 1, 0},
      {"acosh", vdr_math_acosh, 0.5, NAN},
      {"acosh", vdr_math_acosh, INF, INF},
      {"acosh", vdr_math_acosh, -INF, NAN},
      // Just above 1, where sqrt(2(x - 1)) is already wrong in the tenth
      // digit; the values are Node's.
      {"acosh", vdr_math_acosh, 1.0000000000000002, 2.1073424255447017e-8},
      {"acosh", vdr_math_acosh, 1.0000000009313226, 0.00004315837287180596},
      {"acosh", vdr_math_acosh, 1.000000001, 0.000044721361396399915},
      {"acosh", vdr_math_acosh, 1.000000009, 0.00013416407913468883},
      {"atanh", vdr_math_atanh, 1, INF},
      {"atanh", vdr_math_atanh, -1, -INF},
      {"atanh", vdr_math_atanh, 1.5, NAN},
      {"atanh", vdr_math_atanh, -0.0, -0.0},
      {"asinh", vdr_math_asinh, -0.0, -0.0},
      {"asinh", vdr_math_asinh, -INF, -INF},
      {"exp", vdr_math_exp, 1, 2.718281828459045},
      {"exp", vdr_math_exp, -INF, 0},
      {"log", vdr_math_log, -0.0, -INF},
      {"log", vdr_math_log, -1, NAN},
      {"cbrt", vdr_math_cbrt, -8, -2},
      {"sin", vdr_math_sin, -0.0, -0.0},
      {"tan", vdr_math_tan, -0.0, -0.0},
      {"expm1", vdr_math_expm1, -0.0, -0.0},
      {"log1p", vdr_math_log1p, -1, -INF},
      {"log2", vdr_math_log2, 1024, 10},
      {"log10", vdr_math_log10, 1000, 3},
  };
  // There is no tolerance here: values such as exp(1) must match to the last bit.
  for (const auto &c : cases)
    EXPECT_TRUE(same(c.fn(c.x), c.want)) << c.name << "(" << show(c.x) << ") = " << show(c.fn(c.x));
}

struct BinaryCase { const char *name; Binary fn; double x, y, want; };

TEST(MathSpecialCases, BinaryFunctionsFollowTheEcmascriptRules) {
  // pow follows ECMAScript where C differs: C's pow(1, INFINITY) is 1, here it must be NaN. imul
  // reduces both operands to 32-bit integers and keeps the low 32 bits of the product: 4294967295
  // becomes -1, so times 5 gives -5; -3.9 is cut to -3 and gives -6; 65535 * 65537 is 4294967295,
  // which reads as -1.
  const BinaryCase cases[] = {
      {"min", vdr_math_min, 0.0, -0.0, -0.0},
      {"min", vdr_math_min, -0.0, 0.0, -0.0},
      {"max", vdr_math_max, 0.0, -0.0, 0.0},
      {"max", vdr_math_max, -0.0, 0.0, 0.0},
      {"max", vdr_math_max, -0.0, -0.0, -0.0},
      {"min", vdr_math_min, NAN, 1, NAN},
      {"min", vdr_math_min, 1, NAN, NAN},
      {"max", vdr_math_max, -INF, NAN, NAN},
      {"min", vdr_math_min, 3, -INF, -INF},
      {"pow", vdr_math_pow, NAN, 0.0, 1},
      {"pow", vdr_math_pow, NAN, -0.0, 1},
      {"pow", vdr_math_pow, 1, INF, NAN},
      {"pow", vdr_math_pow, 1, -INF, NAN},
      {"pow", vdr_math_pow, -1, INF, NAN},
      {"pow", vdr_math_pow, -1, -INF, NAN},
      {"pow", vdr_math_pow, 1, NAN, NAN},
      {"pow", vdr_math_pow, NAN, 1, NAN},
      {"pow", vdr_math_pow, -0.0, -1, -INF},
      {"pow", vdr_math_pow, -0.0, 3, -0.0},
      {"pow", vdr_math_pow, -8, 1.0 / 3, NAN},
      {"pow", vdr_math_pow, 2, 0.5, 1.4142135623730951},
      {"pow", vdr_math_pow, 0.5, -INF, INF},
      {"imul", vdr_math_imul, 4294967295.0, 5, -5},
      {"imul", vdr_math_imul, 2147483648.0, 2, 0},
      {"imul", vdr_math_imul, NAN, 3, 0},
      {"imul", vdr_math_imul, INF, 3, 0},
      {"imul", vdr_math_imul, -3.9, 2, -6},
      {"imul", vdr_math_imul, 65535, 65537, -1},
      {"imul", vdr_math_imul, 1e300, 7, 0},
      {"atan2", vdr_math_atan2, 0.0, -0.0, 3.141592653589793},
      {"atan2", vdr_math_atan2, -0.0, -0.0, -3.141592653589793},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(same(c.fn(c.x, c.y), c.want))
        << c.name << "(" << show(c.x) << ", " << show(c.y) << ") = " << show(c.fn(c.x, c.y));
}

TEST(MathRandom, StaysInTheUnitIntervalAndVaries) {
  // Later draws are compared with this one, so a source stuck on a single value fails.
  double first = vdr_math_random();
  bool varied = false;
  for (int i = 0; i < 1000; i++) {
    double r = vdr_math_random();
    ASSERT_GE(r, 0.0);
    // The upper bound is exclusive: a result rounded up to 1.0 is an error.
    ASSERT_LT(r, 1.0);
    // 53 bits: every value is a multiple of 2^-53.
    ASSERT_EQ(std::ldexp(r, 53), std::floor(std::ldexp(r, 53)));
    varied = varied || r != first;
  }
  EXPECT_TRUE(varied);
}

} // namespace
