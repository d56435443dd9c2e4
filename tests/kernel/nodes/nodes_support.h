// Shared by the node tests: module initialisation and test signals.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kernel/nodes/biquad.h"
#include "kernel/nodes/compressor.h"
#include "kernel/nodes/kernel_support.h"
#include "kernel/nodes/reverb.h"
#include "kernel/nodes/saturated_delay.h"
#include "kernel/nodes/stereo_width.h"
#include "kernel/nodes/tremolo.h"
#include "kernel/nodes/vibrato.h"
#include "kernel/nodes/waveshaper.h"

// Runs every node module's initialiser, as the library initialisation
// does before any node is used.
inline void initNodeModules() {
  vd_init_m1();
  vd_init_m2();
  vd_init_m3();
  vd_init_m4();
  vd_init_m6();
  vd_init_m7();
  vd_init_m8();
  vd_init_m9();
}

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override { initNodeModules(); }
};

// Deterministic white noise in [-amplitude, amplitude), each sample a
// single-precision value as the kernel's audio views deliver it.
class Noise {
 public:
  explicit Noise(uint64_t seed = 0x9E3779B97F4A7C15ull) : state_(seed) {}
  double next(double amplitude = 1) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    double unit = static_cast<double>(state_ >> 11) * 0x1p-53;
    return static_cast<double>(static_cast<float>((unit * 2 - 1) * amplitude));
  }

 private:
  uint64_t state_;
};

inline bool isSingle(double x) { return std::isnan(x) || static_cast<double>(static_cast<float>(x)) == x; }

inline double single(double x) { return static_cast<double>(static_cast<float>(x)); }
