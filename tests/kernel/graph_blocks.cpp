// The block forms of the biquad and waveshaper ticks against the ticks
// themselves: every output and every state bit equal, over blocks of every
// awkward length, after resets, and through inputs outside the audio range
// (infinities, NaN, subnormal and huge values). A NaN is compared as a NaN
// only: which operand's NaN an operation passes on depends on the order in
// which the compiler placed the operands of a commutative operation.
#include <cstring>
#include <limits>
#include <vector>

#include "kernel/graph/chain_blocks.h"
#include "tests/kernel/nodes_support.h"

namespace {

uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The same number: equal bits, or both NaN.
bool same(double a, double b) { return bitsOf(a) == bitsOf(b) || (a != a && b != b); }

// A test signal: noise at several levels with special values mixed in.
std::vector<double> signal(size_t count, uint64_t seed) {
  Noise noise(seed);
  const double specials[] = {0.0,
                             -0.0,
                             1e-42,
                             -1e-300,
                             5,
                             -40,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  std::vector<double> out(count);
  for (size_t i = 0; i < count; i++) {
    out[i] = noise.next(i % 700 < 350 ? 0.9 : 0.01);
    if (i % 997 == 500) {
      out[i] = specials[(i / 997) % 9];
    }
  }
  return out;
}

const int kLengths[] = {128, 1, 2, 3, 4, 5, 7, 8, 63, 64, 127, 0, 31, 128, 9, 100, 6};

using ChainBlocks = NodeTest;

void expectSameWaveshaper(const OversampledWaveshaperNode* a, const OversampledWaveshaperNode* b, int block) {
  ASSERT_TRUE(same(a->previousInput, b->previousInput)) << block;
  ASSERT_EQ(a->historyIndex, b->historyIndex) << block;
  ASSERT_EQ(a->initialised, b->initialised) << block;
  for (int i = 0; i < 32; i++) {
    ASSERT_TRUE(same(vdr_bytes_get(a->history, i), vdr_bytes_get(b->history, i))) << block << " " << i;
  }
}

TEST_F(ChainBlocks, WaveshaperBlockMatchesItsTickBitForBit) {
  struct Setting {
    double drive, mix, gainDb;
  };
  const Setting settings[] = {{0.15, 1, 0}, {1, 1, 0}, {0, 0.7, -3}, {0.6, 0.25, 6}};
  for (const Setting& setting : settings) {
    OversampledWaveshaperNode* ticked = vd_f__x25_m3_initOversampledWaveshaperNode(48000);
    OversampledWaveshaperNode* blocked = vd_f__x25_m3_initOversampledWaveshaperNode(48000);
    for (OversampledWaveshaperNode* node : {ticked, blocked}) {
      vd_f__x25_m3_setOversampledWaveshaperDrive(node, setting.drive);
      vd_f__x25_m3_setOversampledWaveshaperMix(node, setting.mix);
      vd_f__x25_m3_setOversampledWaveshaperOutputGain(node, setting.gainDb);
    }
    std::vector<double> input = signal(40000, static_cast<uint64_t>(setting.drive * 1000) + 11);
    size_t at = 0;
    for (int block = 0; at < input.size(); block++) {
      int length = kLengths[block % (sizeof kLengths / sizeof kLengths[0])];
      if (at + length > input.size()) {
        length = static_cast<int>(input.size() - at);
      }
      if (block % 50 == 49) {
        vd_f__x25_m3_resetOversampledWaveshaperNode(ticked);
        vd_f__x25_m3_resetOversampledWaveshaperNode(blocked);
      }
      std::vector<double> samples(input.begin() + at, input.begin() + at + length);
      waveshaperBlock(blocked, samples.data(), length);
      for (int i = 0; i < length; i++) {
        double expected = vd_f__x25_m3_oversampledWaveshaperNodeTick(ticked, input[at + i]);
        ASSERT_TRUE(same(samples[i], expected)) << "block " << block << " sample " << i;
      }
      expectSameWaveshaper(ticked, blocked, block);
      at += length;
    }
    releaseOversampledWaveshaperNode(ticked);
    releaseOversampledWaveshaperNode(blocked);
  }
}

TEST_F(ChainBlocks, BiquadPairBlockMatchesTheTicksBitForBit) {
  BiquadNode* nodes[4];
  for (BiquadNode*& node : nodes) {
    node = newBiquadNode(48000);
  }
  vd_f__x25_m10_configureBiquad(nodes[0], vd_g_m1_BIQUAD_PEAKING, 1500, 2.5, 5.6);
  vd_f__x25_m10_configureBiquad(nodes[1], vd_g_m1_BIQUAD_LOWSHELF, 200, 0.7071, 1.6);
  vd_f__x25_m10_configureBiquad(nodes[2], vd_g_m1_BIQUAD_PEAKING, 1500, 2.5, 5.6);
  vd_f__x25_m10_configureBiquad(nodes[3], vd_g_m1_BIQUAD_LOWSHELF, 200, 0.7071, 1.6);
  std::vector<double> left = signal(30000, 3);
  std::vector<double> right = signal(30000, 4);
  size_t at = 0;
  for (int block = 0; at < left.size(); block++) {
    int length = kLengths[block % (sizeof kLengths / sizeof kLengths[0])];
    if (at + length > left.size()) {
      length = static_cast<int>(left.size() - at);
    }
    std::vector<double> l(left.begin() + at, left.begin() + at + length);
    std::vector<double> r(right.begin() + at, right.begin() + at + length);
    biquadPairBlock(nodes[2], nodes[3], l.data(), r.data(), length);
    for (int i = 0; i < length; i++) {
      ASSERT_TRUE(same(l[i], vd_f__x25_m1_biquadNodeTick(nodes[0], left[at + i]))) << block << " " << i;
      ASSERT_TRUE(same(r[i], vd_f__x25_m1_biquadNodeTick(nodes[1], right[at + i]))) << block << " " << i;
    }
    for (int k = 0; k < 2; k++) {
      ASSERT_TRUE(same(nodes[k]->z1, nodes[k + 2]->z1)) << block;
      ASSERT_TRUE(same(nodes[k]->z2, nodes[k + 2]->z2)) << block;
    }
    at += length;
  }
  for (BiquadNode* node : nodes) {
    vd_rrelease_r0(node);
  }
}

}  // namespace
