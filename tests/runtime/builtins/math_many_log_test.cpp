/*
 * Checks that vdr_math_log_many returns, bit for bit, what vdr_math_log returns for each argument.
 * The tests feed it seeded random ranges, hand-picked edge values, many array lengths, in-place
 * calls and a run with the lanes turned off. Results are compared through bitsOf because == would
 * treat 0.0 and -0.0 as equal and a NaN as different from itself. The lane switch is state that
 * outlives a call, so the test that turns it off must turn it on again before it can return.
 */
#include <gtest/gtest.h>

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

// The number of arguments whose batched result differs in any bit from
// vdr_math_log's, all of them in one call, reporting the first few.
size_t countDifferences(const std::vector<double>& x) {
  return math_many_test::manyDifferences(vdr_math_log_many, vdr_math_log, x, "log", 0);
}

TEST(MathManyLog, SameBitsAsScalarOverRandomArguments) {
  // The fixed seed repeats the same arguments on every run. It must not be zero: the shifts and
  // xors of next() would then yield zero forever.
  Random random{0x9E3779B97F4A7C15ull};
  struct Range {
    const char* name;
    std::vector<double> args;
  };
  std::vector<Range> ranges;
  const size_t count = 600000;

  Range kernel{"sample magnitudes in [1e-12, 2]", {}};
  for (size_t i = 0; i < count; i++) kernel.args.push_back(random.uniform(1e-12, 2));
  ranges.push_back(kernel);

  // Drawing the logarithm uniformly gives each binade an equal share. The plain uniform draw above
  // puts about half its arguments in [1, 2] and hardly any near 1e-12.
  Range quiet{"magnitudes log-uniform in [1e-12, 2]", {}};
  for (size_t i = 0; i < count; i++) quiet.args.push_back(std::exp(random.uniform(std::log(1e-12), std::log(2.0))));
  ranges.push_back(quiet);

  Range nearOne{"within 2^-8 of 1, and within a few hundred ulps", {}};
  for (size_t i = 0; i < count / 2; i++) nearOne.args.push_back(1 + random.uniform(-0x1p-8, 0x1p-8));
  for (size_t i = 0; i < count / 2; i++) {
    // The offset runs from -300 to 299 steps in the bit pattern, so it crosses 1.0, below which
    // the doubles lie twice as close together.
    nearOne.args.push_back(fromBits(bitsOf(1.0) + (random.next() % 600) - 300));
  }
  ranges.push_back(nearOne);

  Range normals{"every positive normal binade", {}};
  for (size_t i = 0; i < count; i++) {
    // Exponent fields 1 to 2046 leave out 0 (zero and subnormals) and 2047 (infinities and NaNs).
    // The sign bit stays clear.
    uint64_t exponent = 1 + random.next() % 2046;
    normals.args.push_back(fromBits(exponent << 52 | (random.next() & 0x000FFFFFFFFFFFFFull)));
  }
  ranges.push_back(normals);

  Range anyBits{"any bit pattern", {}};
  for (size_t i = 0; i < count / 2; i++) anyBits.args.push_back(fromBits(random.next()));
  ranges.push_back(anyBits);

  for (const Range& range : ranges) {
    // The failures reported inside carry the same label, "log", for every range, so the range is
    // named here.
    EXPECT_EQ(countDifferences(range.args), 0u) << range.name;
  }
}

TEST(MathManyLog, SameBitsAsScalarOnEdgeArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> edges = {
      0.0, -0.0, -1.0, -1e-300, -inf, inf, nan, -nan, fromBits(0x7FF0000000000001ull) /* signalling */,
      std::numeric_limits<double>::denorm_min(), fromBits(0x000FFFFFFFFFFFFFull) /* largest subnormal */,
      std::numeric_limits<double>::min(), fromBits(0x0010000000000001ull), std::numeric_limits<double>::max(),
      -std::numeric_limits<double>::min(), 1.0 /* log is exactly 0 */, std::nextafter(1.0, 0.0),
      std::nextafter(1.0, 2.0), 2.0, 0.5, 4.0, 0x1p-1022, 0x1p1023, 1e-12, 2.718281828459045, 10.0, 0.1,
  };
  // The reduction's boundaries and both neighbours of each: the edges of the
  // mantissa range [0.75, 1.5) and of the table intervals in it, in a few
  // binades.
  for (double scale : {1.0, 0.5, 2.0, 0x1p-40, 0x1p-1000, 0x1p1000}) {
    std::vector<double> bounds;
    // Steps of 1/512 cover [0.75, 1] and steps of 1/256 cover [1, 1.5]; j = 64 gives 0.875 here
    // and 1.25 below.
    for (int j = 0; j <= 128; j++) bounds.push_back(0.75 + j / 512.0);
    for (int j = 0; j <= 128; j++) bounds.push_back(1 + j / 256.0);
    for (double b : bounds) {
      // Scaling by a power of two is exact here, so v still lies right on the boundary.
      double v = b * scale;
      edges.push_back(v);
      edges.push_back(std::nextafter(v, 0.0));
      edges.push_back(std::nextafter(v, inf));
    }
  }
  EXPECT_EQ(countDifferences(edges), 0u);
  // Each alone too, so that it also meets the partial group's filler.
  for (double x : edges) {
    // No finite double has a logarithm above about 710, so an output left unwritten cannot pass
    // for a result.
    double out = 12345;
    vdr_math_log_many(&x, &out, 1);
    EXPECT_EQ(bitsOf(out), bitsOf(vdr_math_log(x))) << show(x);
  }
}

TEST(MathManyLog, EveryLengthAndInPlaceGiveTheScalarBits) {
  // Specials mixed with ordinary arguments, so that every length meets lanes
  // taken from the evaluation and lanes sent to the scalar function.
  const double pool[] = {0.3, 1.0, -2.0, 1.7, std::numeric_limits<double>::quiet_NaN(), 1e-9, 0.0,
                         std::nextafter(1.0, 2.0), 5e-324, 0.999, 1.25, 1e300, 0.75};
  const size_t poolSize = sizeof pool / sizeof pool[0];
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 9; n++) lengths.push_back(n);
  for (size_t n : {63, 64, 65, 67, 128, 131}) lengths.push_back(n);
  const double sentinel = -12345.0;
  for (size_t n : lengths) {
    std::vector<double> x(n), want(n);
    for (size_t i = 0; i < n; i++) {
      // 7 and the pool's 13 entries share no factor, so any 13 consecutive i visit every entry,
      // and n shifts the start: n = 1 takes entries 1, 8, 2. The factor makes repeats of an
      // ordinary value differ slightly.
      x[i] = pool[(i * 7 + n) % poolSize] * (1 + i * 0x1p-20);
      want[i] = vdr_math_log(x[i]);
    }
    std::vector<double> out(n + 2, sentinel);
    vdr_math_log_many(x.data(), out.data(), n);
    for (size_t i = 0; i < n; i++) {
      EXPECT_EQ(bitsOf(out[i]), bitsOf(want[i])) << "length " << n << " index " << i << " x " << show(x[i]);
    }
    EXPECT_EQ(out[n], sentinel) << "length " << n << " wrote past the end";
    EXPECT_EQ(out[n + 1], sentinel) << "length " << n << " wrote past the end";

    std::vector<double> inPlace = x;
    // An element's result must not be stored before its argument has been read for the last time.
    // The expected values come from x, which stays untouched.
    vdr_math_log_many(inPlace.data(), inPlace.data(), n);
    for (size_t i = 0; i < n; i++) {
      EXPECT_EQ(bitsOf(inPlace[i]), bitsOf(want[i])) << "in place, length " << n << " index " << i;
    }
  }
}

TEST(MathManyLog, LanesOffGiveTheSameBits) {
  Random random{12345};
  std::vector<double> x;
  for (int i = 0; i < 20000; i++) x.push_back(random.uniform(1e-12, 2));
  x.push_back(1.0);
  x.push_back(-0.0);
  x.push_back(std::numeric_limits<double>::infinity());
  std::vector<double> withLanes(x.size()), without(x.size());
  vdr_math_log_many(x.data(), withLanes.data(), x.size());
  vdr_math_many_allow_lanes(0);
  EXPECT_EQ(vdr_math_many_uses_lanes(), 0);
  vdr_math_log_many(x.data(), without.data(), x.size());
  // Restored ahead of the ASSERTs below, which leave the test on failure and would otherwise keep
  // the lanes off for later tests in the process.
  vdr_math_many_allow_lanes(1);
  for (size_t i = 0; i < x.size(); i++) {
    ASSERT_EQ(bitsOf(withLanes[i]), bitsOf(without[i])) << show(x[i]);
    ASSERT_EQ(bitsOf(without[i]), bitsOf(vdr_math_log(x[i]))) << show(x[i]);
  }
  // Allowing lanes is not enough to get them: the processor must have both AVX2 and FMA, or the
  // expected answer stays 0.
  EXPECT_EQ(vdr_math_many_uses_lanes(),
            __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? 1 : 0);
}

}  // namespace
