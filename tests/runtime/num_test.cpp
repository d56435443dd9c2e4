/*
 * Checks the text of doubles in the forms JavaScript gives them, both the shortest form and the
 * fixed-point one. The helpers text and take turn the runtime's two kinds of result, a caller's
 * buffer and an owned string, into std::string.
 */
#include "runtime/builtins/num.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/core/exc.h"

namespace {

std::string text(double x) {
  char buf[VDR_F64_STR_MAX];
  const int n = vdr_f64_to_str(buf, x);
  return std::string(buf, static_cast<size_t>(n));
}

// Takes over s.
std::string take(vdr_str* s) {
  // The characters are copied before the release, which may free them.
  std::string out(s->text, s->len);
  vdr_str_release(s);
  return out;
}

TEST(NumberText, EdgeCasesOfNumberToString) {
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
  // The double nearest 1.005 lies slightly below it, so two digits give 1.00, while 2.5 is an
  // exact tie and goes away from zero.
  EXPECT_EQ(take(vdr_num_to_fixed(1.005, 2)), "1.00");
  EXPECT_EQ(take(vdr_num_to_fixed(2.5, 0)), "3");
  EXPECT_EQ(take(vdr_num_to_fixed(-2.5, 0)), "-3");
  EXPECT_EQ(take(vdr_num_to_fixed(1e21, 2)), "1e+21");
  EXPECT_EQ(take(vdr_num_to_fixed(-0.0001, 2)), "-0.00");
  EXPECT_EQ(take(vdr_num_to_fixed(0.5, 3)), "0.500");
  EXPECT_EQ(take(vdr_num_to_fixed(1152921504606846976.0, 0)), "1152921504606846976");
  EXPECT_EQ(take(vdr_num_to_fixed0(1152921504606846976.0)), "1152921504606846976");
  EXPECT_EQ(take(vdr_num_to_fixed0(-0.3)), "-0");
  // A refused digit count gives null and leaves an exception pending, which is cleared so that it
  // does not reach later tests.
  EXPECT_EQ(vdr_num_to_fixed(1, 101), nullptr);
  EXPECT_TRUE(vdr_exc_pending());
  vdr_exc_clear();
}

}  // namespace
