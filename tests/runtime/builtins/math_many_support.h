// Shared pieces of the tests of Math over many arguments: bit views of
// doubles, a small deterministic random source, and the comparison of a
// many-form function with its scalar function.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace math_many_test {

inline uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double fromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// A double as hexadecimal floating point and as its bits.
inline std::string show(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (%016llx)", x, static_cast<unsigned long long>(bitsOf(x)));
  return buf;
}

struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
};

using ManyFunction = void (*)(const double*, double*, size_t);
using ScalarFunction = double (*)(double);

// The number of arguments whose many-form result differs in any bit from
// the scalar function's, the first few reported as failures. The many form
// takes the arguments in blocks of block (the kernel's is 128), or in one
// call when block is 0.
inline size_t manyDifferences(ManyFunction many, ScalarFunction scalar, const std::vector<double>& args,
                              const char* what, size_t block = 128) {
  std::vector<double> out(args.size());
  const size_t step = block == 0 ? (args.empty() ? 1 : args.size()) : block;
  for (size_t i = 0; i < args.size(); i += step) {
    many(args.data() + i, out.data() + i, args.size() - i < step ? args.size() - i : step);
  }
  size_t differ = 0;
  for (size_t i = 0; i < args.size(); i++) {
    double want = scalar(args[i]);
    if (bitsOf(out[i]) != bitsOf(want)) {
      if (differ < 5) {
        ADD_FAILURE() << what << ": " << show(args[i]) << " gives " << show(out[i]) << ", scalar " << show(want);
      }
      differ++;
    }
  }
  return differ;
}

}  // namespace math_many_test
