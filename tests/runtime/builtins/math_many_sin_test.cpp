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

// The number of arguments whose many-form result differs in any bit from the
// scalar function's, in blocks of the kernel's size; the first few are
// reported.
size_t differences(const std::vector<double>& args, const char* what) {
  return math_many_test::manyDifferences(vdr_math_sin_many, vdr_math_sin, args, what);
}

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

TEST(MathManySin, SameBitsAsScalarOverRandomArguments) {
  Random random{0x9E3779B97F4A7C15};
  {
    // The vibrato's arguments: a single-precision phase in [0, 1) times 2 pi.
    std::vector<double> args(1000000);
    for (double& x : args) {
      x = static_cast<double>(static_cast<float>(random.unit())) * kTwoPi;
    }
    EXPECT_EQ(differences(args, "vibrato phases"), 0u);
  }
  struct Range {
    const char* what;
    double lo, hi;
    size_t count;
  };
  const Range ranges[] = {
      {"one period", 0, kTwoPi, 1000000},
      {"both signs, whole fast domain", -512, 512, 500000},
      {"around the top of the fast domain", 500, 530, 100000},
      {"beyond the fast domain", -1e6, 1e6, 100000},
  };
  for (const Range& range : ranges) {
    std::vector<double> args(range.count);
    for (double& x : args) {
      x = random.uniform(range.lo, range.hi);
    }
    EXPECT_EQ(differences(args, range.what), 0u) << range.what;
  }
  {
    // Magnitudes spread evenly over binades from 2^-40 to 2^12, both signs.
    std::vector<double> args(300000);
    for (double& x : args) {
      double magnitude = std::exp2(random.uniform(-40, 12));
      x = random.next() & 1 ? -magnitude : magnitude;
    }
    EXPECT_EQ(differences(args, "binades"), 0u);
  }
  {
    // Close to multiples of pi/2 (sin tiny or near +-1 and the reduction
    // cancelling most of its bits) and to the odd multiples of pi/4 where
    // the nearest multiple of pi/2 changes.
    std::vector<double> args;
    for (int j = -330; j <= 330; j++) {
      for (int k = 0; k < 300; k++) {
        args.push_back(j * kHalfPi + random.uniform(-1e-9, 1e-9));
        args.push_back((j + 0.5) * kHalfPi + random.uniform(-1e-9, 1e-9));
      }
    }
    EXPECT_EQ(differences(args, "near multiples of pi/4"), 0u);
  }
}

TEST(MathManySin, EdgeArgumentsGiveTheScalarBits) {
  std::vector<double> args = {
      0.0,
      -0.0,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
      fromBits(0x7FF0000000000001),  // signalling NaN
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(),
      fromBits(0x000FFFFFFFFFFFFF),  // largest subnormal
      DBL_MIN,
      -DBL_MIN,
      DBL_MAX,
      -DBL_MAX,
      1e-300,
      0x1p-27,
      0x1p-21,
      1.0,
      -1.0,
      kHalfPi,
      3.141592653589793,
      -3.141592653589793,
      4.71238898038469,
      kTwoPi,
      -kTwoPi,
      0.7853981633974483,   // pi/4
      2.356194490192345,    // 3 pi/4
      355.0,                 // 113 pi + 3e-5
      0x1.921fb54442d18p+8,  // 128 pi: 2^8 times the double nearest pi/2
      1e22,
      1e300,
  };
  // Each side of the fast domain's edges.
  for (double edge : {0x1p-20, 512.0}) {
    for (double x = edge, k = 0; k < 3; k++, x = std::nextafter(x, 0.0)) {
      args.push_back(x);
      args.push_back(-x);
    }
    for (double x = std::nextafter(edge, 1e9), k = 0; k < 3; k++, x = std::nextafter(x, 1e9)) {
      args.push_back(x);
      args.push_back(-x);
    }
  }
  // The doubles around each multiple of pi/2 and odd multiple of pi/4 in
  // the fast domain, a few ulps either way.
  for (int j = 1; j <= 326; j++) {
    for (double centre : {j * kHalfPi, (j - 0.5) * kHalfPi}) {
      double below = centre, above = centre;
      for (int k = 0; k < 4; k++) {
        args.push_back(below);
        args.push_back(-above);
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, 1e9);
      }
    }
  }
  std::vector<double> out(args.size());
  vdr_math_sin_many(args.data(), out.data(), args.size());
  for (size_t i = 0; i < args.size(); i++) {
    EXPECT_EQ(bitsOf(out[i]), bitsOf(vdr_math_sin(args[i]))) << "x = " << show(args[i]);
  }
}

TEST(MathManySin, EveryLengthAndInPlace) {
  Random random{12345};
  std::vector<double> source(9);
  for (size_t i = 0; i < source.size(); i++) {
    // A special value among ordinary ones, at a different place each time.
    source[i] = i == 4 ? std::numeric_limits<double>::quiet_NaN() : random.uniform(-7, 7);
  }
  const double sentinel = -12345.0;
  for (size_t n = 0; n <= source.size(); n++) {
    std::vector<double> out(source.size() + 1, sentinel);
    vdr_math_sin_many(source.data(), out.data(), n);
    std::vector<double> inPlace(source.begin(), source.begin() + n);
    vdr_math_sin_many(inPlace.data(), inPlace.data(), n);
    for (size_t i = 0; i < n; i++) {
      EXPECT_EQ(bitsOf(out[i]), bitsOf(vdr_math_sin(source[i]))) << "n = " << n << ", i = " << i;
      EXPECT_EQ(bitsOf(inPlace[i]), bitsOf(out[i])) << "in place, n = " << n << ", i = " << i;
    }
    for (size_t i = n; i < out.size(); i++) {
      EXPECT_EQ(out[i], sentinel) << "written past the end: n = " << n << ", i = " << i;
    }
  }
}

TEST(MathManySin, SameBitsWithTheLanesTurnedOff) {
  Random random{777};
  std::vector<double> args(20000);
  for (double& x : args) {
    x = random.uniform(-20, 20);
  }
  args[5] = std::numeric_limits<double>::infinity();
  args[6] = -0.0;
  std::vector<double> withLanes(args.size()), without(args.size());
  vdr_math_sin_many(args.data(), withLanes.data(), args.size());
  vdr_math_many_allow_lanes(0);
  EXPECT_EQ(vdr_math_many_uses_lanes(), 0);
  vdr_math_sin_many(args.data(), without.data(), args.size());
  vdr_math_many_allow_lanes(1);
  for (size_t i = 0; i < args.size(); i++) {
    ASSERT_EQ(bitsOf(without[i]), bitsOf(withLanes[i])) << "x = " << show(args[i]);
    ASSERT_EQ(bitsOf(without[i]), bitsOf(vdr_math_sin(args[i]))) << "x = " << show(args[i]);
  }
}

}  // namespace
