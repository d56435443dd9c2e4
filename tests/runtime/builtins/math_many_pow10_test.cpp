#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runtime/builtins/math.h"
#include "runtime/builtins/math_many.h"
#include "tests/runtime/builtins/math_many_support.h"

namespace {

using math_many_test::bitsOf;
using math_many_test::fromBits;
using math_many_test::Random;
using math_many_test::show;

// The scalar function the many form stands for.
double scalar(double y) { return vdr_math_pow(10, y); }

// The number of arguments whose many-form result differs in any bit from the
// scalar function's, in blocks of the kernel's size; the first few are
// reported.
size_t differences(const std::vector<double>& args, const char* what) {
  return math_many_test::manyDifferences(vdr_math_pow10_many, scalar, args, what);
}

TEST(MathManyPow10, SameBitsAsScalarOverRandomArguments) {
  struct Range {
    const char* what;
    double lo, hi;
    size_t count;
  };
  const Range ranges[] = {
      {"compressor gains", -4, 4, 1000000},
      {"gains near unity", -0.05, 0.05, 250000},
      {"whole fast domain", -290, 300, 500000},
      {"around the domain edges", -300, -280, 100000},
      {"up to overflow", 295, 310, 100000},
      {"down to underflow", -330, -300, 100000},
  };
  Random random{0x9E3779B97F4A7C15};
  for (const Range& range : ranges) {
    std::vector<double> args(range.count);
    for (double& y : args) y = random.uniform(range.lo, range.hi);
    EXPECT_EQ(differences(args, range.what), 0u) << range.what;
  }
  // The compressor's own arguments: makeup minus a single-precision
  // envelope in decibels, over twenty.
  std::vector<double> gains(1000000);
  for (double& y : gains) {
    double makeup = random.uniform(0, 24);
    double envelope = static_cast<float>(random.uniform(-240, 30));
    y = (makeup - envelope) / 20;
  }
  EXPECT_EQ(differences(gains, "makeup minus envelope"), 0u);
  // Any bit pattern: NaNs, infinities, subnormals and huge values.
  std::vector<double> patterns(500000);
  for (double& y : patterns) y = fromBits(random.next());
  EXPECT_EQ(differences(patterns, "bit patterns"), 0u);
}

// Arguments at the reduction's rounding points: y log2(10) * 128 at and just
// beside k + 1/2 (where the table index changes) and at k itself.
std::vector<double> reductionPoints() {
  std::vector<double> out;
  const double log2Of10 = 3.321928094887362;
  for (long k : {-127000L, -4000L, -129L, -128L, -65L, -64L, -2L, -1L, 0L, 1L, 2L, 63L, 64L, 127L, 128L, 129L, 1000L,
                 38000L}) {
    for (double offset : {0.0, 0.5}) {
      double y = (k + offset) / 128 / log2Of10;
      out.push_back(y);
      out.push_back(std::nextafter(y, -INFINITY));
      out.push_back(std::nextafter(y, INFINITY));
    }
  }
  return out;
}

TEST(MathManyPow10, SameBitsAsScalarOnEdgeArguments) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> edges = {
      0.0, -0.0, 1, -1, 0.5, -0.5, 2, 22, 23, -22, 0.30102999566398120,  // log10(2)
      INFINITY, -INFINITY, nan, -nan, fromBits(0x7FF0000000000001),      // signalling NaN
      fromBits(0x7FF8DEADBEEF0001),                                      // NaN with a payload
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(), DBL_MIN, -DBL_MIN,
      DBL_MAX, -DBL_MAX, 1e-300, -1e-300, 0x1p-60, -0x1p-60, 1e-17, -1e-17,
      // The fast domain's ends and their neighbours outside.
      -290, std::nextafter(-290.0, -INFINITY), std::nextafter(-290.0, 0.0), 300, std::nextafter(300.0, INFINITY),
      std::nextafter(300.0, 0.0),
      // Overflow, the subnormal results and underflow to zero.
      308.2547155599167, 308.25471555991675, 308.3, 309, 1000, -307.6, -308, -315, -323.3, -323.6, -324, -400, -1000,
      1e300, -1e300,
  };
  for (int k = -22; k <= 22; k++) edges.push_back(k);
  for (double y : reductionPoints()) edges.push_back(y);

  // Each alone (a group of one and three fillers) and all together.
  for (double y : edges) {
    double out = 12345;
    vdr_math_pow10_many(&y, &out, 1);
    EXPECT_EQ(bitsOf(out), bitsOf(scalar(y))) << "y = " << show(y) << ": " << show(out);
  }
  EXPECT_EQ(differences(edges, "edge arguments"), 0u);
}

TEST(MathManyPow10, IntegerPowersUpTo22AreExact) {
  double powers[23];
  double exact = 1;
  for (int k = 0; k <= 22; k++) {
    powers[k] = k;
  }
  vdr_math_pow10_many(powers, powers, 23);
  for (int k = 0; k <= 22; k++) {
    EXPECT_EQ(powers[k], exact) << "10^" << k;
    exact *= 10;  // exact up to 10^22
  }
}

TEST(MathManyPow10, EveryLengthUpToNineAndInPlace) {
  Random random{12345};
  // A mix of taken lanes, lanes the library must settle and lanes outside
  // the domain.
  const double pool[] = {0.25, -1.5, 3.75, 0.0, NAN, 400, -0.125, 2, -330, 1e-5, 0.7, -2.2};
  for (size_t n = 0; n <= 9; n++) {
    for (int round = 0; round < 20; round++) {
      double args[9];
      for (size_t i = 0; i < n; i++) {
        args[i] = round % 2 ? pool[random.next() % 12] : random.uniform(-4, 4);
      }
      double out[10];
      for (double& v : out) v = -7;
      vdr_math_pow10_many(args, out, n);
      double inPlace[9];
      std::memcpy(inPlace, args, sizeof args);
      vdr_math_pow10_many(inPlace, inPlace, n);
      for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(bitsOf(out[i]), bitsOf(scalar(args[i]))) << "n = " << n << ", y = " << show(args[i]);
        EXPECT_EQ(bitsOf(inPlace[i]), bitsOf(out[i])) << "in place, n = " << n << ", y = " << show(args[i]);
      }
      for (size_t i = n; i < 10; i++) {
        EXPECT_EQ(out[i], -7) << "written past the end, n = " << n;
      }
    }
  }
}

TEST(MathManyPow10, LongArraysInPlaceAcrossRunsOf128) {
  Random random{4242};
  for (size_t n : {127u, 128u, 129u, 300u, 1000u}) {
    std::vector<double> args(n);
    for (size_t i = 0; i < n; i++) {
      args[i] = i % 5 == 0 ? fromBits(random.next()) : random.uniform(-4, 4);
    }
    std::vector<double> inPlace = args;
    vdr_math_pow10_many(inPlace.data(), inPlace.data(), n);
    for (size_t i = 0; i < n; i++) {
      ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(scalar(args[i]))) << "n = " << n << ", i = " << i << ", y = "
                                                             << show(args[i]);
    }
  }
}

TEST(MathManyPow10, SameBitsWithTheLanesTurnedOff) {
  Random random{777};
  std::vector<double> args(20000);
  for (size_t i = 0; i < args.size(); i++) {
    args[i] = i % 7 == 0 ? fromBits(random.next()) : random.uniform(-5, 5);
  }
  std::vector<double> on(args.size()), off(args.size());
  vdr_math_pow10_many(args.data(), on.data(), args.size());
  vdr_math_many_allow_lanes(0);
  EXPECT_EQ(vdr_math_many_uses_lanes(), 0);
  vdr_math_pow10_many(args.data(), off.data(), args.size());
  vdr_math_many_allow_lanes(1);
  for (size_t i = 0; i < args.size(); i++) {
    ASSERT_EQ(bitsOf(on[i]), bitsOf(off[i])) << "y = " << show(args[i]);
    ASSERT_EQ(bitsOf(off[i]), bitsOf(scalar(args[i]))) << "y = " << show(args[i]);
  }
}

}  // namespace
