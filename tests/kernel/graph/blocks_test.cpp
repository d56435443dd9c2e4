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
#include "tests/kernel/nodes/nodes_support.h"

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

// Runs two channels through a pair form (nodes[2] left, nodes[3] right) and
// through the tick of two ticked copies (nodes[0], nodes[1]) in blocks of
// awkward lengths, comparing every output. `between(block, at)` runs before
// each block (resets, lone ticks that move one channel away from the other);
// `check(block)` compares both sides' state after it. Inputs are scaled by
// `scale`.
template <typename Node, typename Tick, typename Pair, typename Between, typename Check>
void runPairAgainstTicks(Node* const* nodes, const std::vector<double>& left, const std::vector<double>& right,
                         double scale, Tick tick, Pair pair, Between between, Check check) {
  size_t at = 0;
  for (int block = 0; at < left.size(); block++) {
    int length = kLengths[block % (sizeof kLengths / sizeof kLengths[0])];
    if (at + length > left.size()) {
      length = static_cast<int>(left.size() - at);
    }
    between(block, at);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
    std::vector<double> l(length), r(length);
    for (int i = 0; i < length; i++) {
      l[i] = left[at + i] * scale;
      r[i] = right[at + i] * scale;
    }
    pair(nodes[2], nodes[3], l.data(), r.data(), length);
    for (int i = 0; i < length; i++) {
      ASSERT_TRUE(same(l[i], tick(nodes[0], left[at + i] * scale))) << "block " << block << " sample " << i;
      ASSERT_TRUE(same(r[i], tick(nodes[1], right[at + i] * scale))) << "block " << block << " sample " << i;
    }
    check(block);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
    at += length;
  }
}

// One sample through a ticked and a blocked copy alone.
template <typename Node, typename Tick, typename Block>
void loneTick(Node* ticked, Node* blocked, Tick tick, Block block, double x) {
  double y = tick(ticked, x);
  std::vector<double> one{x};
  block(blocked, one.data(), 1);
  ASSERT_TRUE(same(one[0], y));
}

void noReset(int, size_t) {}

void waveshaperPairAgainstTicks() {
  // Four nodes: a ticked and a blocked copy per channel. The channels take
  // different settings, and resets at different blocks leave their ring
  // positions and first-sample flags apart.
  struct Setting {
    double drive, mix, gainDb;
  };
  const Setting settings[2] = {{0.15, 1, 0}, {0.9, 0.3, -4}};
  OversampledWaveshaperNode* nodes[4];
  for (int n = 0; n < 4; n++) {
    nodes[n] = vd_f__x25_m3_initOversampledWaveshaperNode(48000);
    const Setting& setting = settings[n % 2];
    vd_f__x25_m3_setOversampledWaveshaperDrive(nodes[n], setting.drive);
    vd_f__x25_m3_setOversampledWaveshaperMix(nodes[n], setting.mix);
    vd_f__x25_m3_setOversampledWaveshaperOutputGain(nodes[n], setting.gainDb);
  }
  std::vector<double> left = signal(30000, 21);
  std::vector<double> right = signal(30000, 22);
  runPairAgainstTicks(
      nodes, left, right, 1, vd_f__x25_m3_oversampledWaveshaperNodeTick, waveshaperPairBlock,
      [&](int block, size_t at) {
        if (block % 37 == 36) {
          vd_f__x25_m3_resetOversampledWaveshaperNode(nodes[0]);
          vd_f__x25_m3_resetOversampledWaveshaperNode(nodes[2]);
        }
        if (block % 53 == 52) {
          vd_f__x25_m3_resetOversampledWaveshaperNode(nodes[1]);
          vd_f__x25_m3_resetOversampledWaveshaperNode(nodes[3]);
        }
        if (block % 41 == 40) {
          // One sample through the right channel alone moves its ring
          // position away from the left one's.
          loneTick(nodes[1], nodes[3], vd_f__x25_m3_oversampledWaveshaperNodeTick, waveshaperBlock, right[at]);
        }
      },
      [&](int block) {
        expectSameWaveshaper(nodes[0], nodes[2], block);
        expectSameWaveshaper(nodes[1], nodes[3], block);
      });
  for (OversampledWaveshaperNode* node : nodes) {
    releaseOversampledWaveshaperNode(node);
  }
}

// Turns the four-double forms off for a scope.
struct TwoDoubleFormsOnly {
  TwoDoubleFormsOnly() { chainBlocksAllowAvx(false); }
  ~TwoDoubleFormsOnly() { chainBlocksAllowAvx(true); }
};

// Where the processor has four-double registers the pair form runs four
// frames of a channel at once; without them (or with them turned off) it
// runs the two channels in the two lanes. Both keep the ticks' bits.
TEST_F(ChainBlocks, WaveshaperPairBlockMatchesTwoTicksBitForBit) { waveshaperPairAgainstTicks(); }

TEST_F(ChainBlocks, WaveshaperPairBlockInTwoLanesMatchesTwoTicksBitForBit) {
  TwoDoubleFormsOnly only;
  ASSERT_FALSE(chainBlocksUseAvx());
  waveshaperPairAgainstTicks();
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
  runPairAgainstTicks(nodes, left, right, 1, vd_f__x25_m1_biquadNodeTick, biquadPairBlock, noReset, [&](int block) {
    for (int k = 0; k < 2; k++) {
      ASSERT_TRUE(same(nodes[k]->z1, nodes[k + 2]->z1)) << block;
      ASSERT_TRUE(same(nodes[k]->z2, nodes[k + 2]->z2)) << block;
    }
  });
  for (BiquadNode* node : nodes) {
    vd_rrelease_r0(node);
  }
}

// Runs the same signal through a ticked and a blocked copy of a node in
// blocks of awkward lengths, comparing every output and, after each block,
// the whole state.
template <typename Node, typename Tick, typename Block, typename Same>
void runAgainstTicks(Node* ticked, Node* blocked, Tick tick, Block block, Same sameState, uint64_t seed,
                     double amplitude = 1) {
  std::vector<double> input = signal(30000, seed);
  size_t at = 0;
  for (int b = 0; at < input.size(); b++) {
    int length = kLengths[b % (sizeof kLengths / sizeof kLengths[0])];
    if (at + length > input.size()) {
      length = static_cast<int>(input.size() - at);
    }
    std::vector<double> samples(length);
    for (int i = 0; i < length; i++) {
      samples[i] = input[at + i] * amplitude;
    }
    std::vector<double> expected(samples);
    block(blocked, samples.data(), length);
    for (int i = 0; i < length; i++) {
      expected[i] = tick(ticked, expected[i]);
      ASSERT_TRUE(same(samples[i], expected[i])) << "block " << b << " sample " << i;
    }
    ASSERT_TRUE(sameState(ticked, blocked)) << "block " << b;
    at += length;
  }
}

bool sameView(vdr_bytes* a, vdr_bytes* b) {
  if (a->len != b->len) {
    return false;
  }
  for (uint64_t i = 0; i < a->len; i++) {
    if (!same(vdr_bytes_get(a, static_cast<double>(i)), vdr_bytes_get(b, static_cast<double>(i)))) {
      return false;
    }
  }
  return true;
}

TEST_F(ChainBlocks, CompressorBlockMatchesItsTick) {
  struct Setting {
    double threshold, ratio, knee, attack, release, makeup;
  };
  const Setting settings[] = {
      {-23.6, 6.4, 12, 0.004, 0.18, 0}, {-10, 0.5, 0, 0.001, 0.5, 3}, {-40, 30, 60, 0, 0, -2}, {0, 1, 5, 2, 1, 0}};
  for (const Setting& c : settings) {
    CompressorNode* nodes[2];
    for (CompressorNode*& node : nodes) {
      node = vd_f__x25_m2_initCompressorNode(48000);
      node->thresholdDb = c.threshold;
      node->ratio = c.ratio;
      node->kneeDb = c.knee;
      node->makeupDb = c.makeup;
      vd_f__x25_m2_setCompressorAttack(node, c.attack);
      vd_f__x25_m2_setCompressorRelease(node, c.release);
    }
    runAgainstTicks(
        nodes[0], nodes[1], vd_f__x25_m2_compressorNodeTick, compressorBlock,
        [](CompressorNode* a, CompressorNode* b) { return same(a->reductionDb, b->reductionDb); }, 5);
    releaseCompressorNode(nodes[0]);
    releaseCompressorNode(nodes[1]);
  }
}

TEST_F(ChainBlocks, CompressorPairBlockMatchesTwoTicks) {
  CompressorNode* nodes[4];
  for (CompressorNode*& node : nodes) {
    node = vd_f__x25_m2_initCompressorNode(48000);
  }
  // Different settings per channel: each side must keep its own.
  for (int copy = 0; copy < 2; copy++) {
    nodes[copy * 2]->thresholdDb = -23.6;
    nodes[copy * 2]->ratio = 6.4;
    nodes[copy * 2]->kneeDb = 12;
    vd_f__x25_m2_setCompressorAttack(nodes[copy * 2], 0.004);
    vd_f__x25_m2_setCompressorRelease(nodes[copy * 2], 0.18);
    nodes[copy * 2 + 1]->makeupDb = 2;
  }
  std::vector<double> left = signal(20000, 12);
  std::vector<double> right = signal(20000, 13);
  runPairAgainstTicks(nodes, left, right, 1, vd_f__x25_m2_compressorNodeTick, compressorPairBlock, noReset,
                      [&](int block) {
                        ASSERT_TRUE(same(nodes[0]->reductionDb, nodes[2]->reductionDb)) << block;
                        ASSERT_TRUE(same(nodes[1]->reductionDb, nodes[3]->reductionDb)) << block;
                      });
  for (CompressorNode* node : nodes) {
    releaseCompressorNode(node);
  }
}

TEST_F(ChainBlocks, ShelfPairBlockMatchesFourTicks) {
  BiquadNode* nodes[8];
  for (BiquadNode*& node : nodes) {
    node = newBiquadNode(48000);
  }
  for (int copy = 0; copy < 2; copy++) {
    vd_f__x25_m10_configureBiquad(nodes[copy * 4 + 0], vd_g_m1_BIQUAD_LOWSHELF, 200, 0.7071, 4);
    vd_f__x25_m10_configureBiquad(nodes[copy * 4 + 1], vd_g_m1_BIQUAD_LOWSHELF, 200, 0.7071, -2);
    vd_f__x25_m10_configureBiquad(nodes[copy * 4 + 2], vd_g_m1_BIQUAD_HIGHSHELF, 2600, 0.7071, -8);
    vd_f__x25_m10_configureBiquad(nodes[copy * 4 + 3], vd_g_m1_BIQUAD_HIGHSHELF, 2600, 0.7071, 1);
  }
  std::vector<double> left = signal(20000, 8);
  std::vector<double> right = signal(20000, 9);
  size_t at = 0;
  for (int block = 0; at < left.size(); block++) {
    int length = kLengths[block % (sizeof kLengths / sizeof kLengths[0])];
    if (at + length > left.size()) {
      length = static_cast<int>(left.size() - at);
    }
    std::vector<double> l(left.begin() + at, left.begin() + at + length);
    std::vector<double> r(right.begin() + at, right.begin() + at + length);
    shelfPairBlock(nodes[4], nodes[5], nodes[6], nodes[7], l.data(), r.data(), length);
    for (int i = 0; i < length; i++) {
      double el = vd_f__x25_m1_biquadNodeTick(nodes[2], vd_f__x25_m1_biquadNodeTick(nodes[0], left[at + i]));
      double er = vd_f__x25_m1_biquadNodeTick(nodes[3], vd_f__x25_m1_biquadNodeTick(nodes[1], right[at + i]));
      ASSERT_TRUE(same(l[i], el)) << block << " " << i;
      ASSERT_TRUE(same(r[i], er)) << block << " " << i;
    }
    for (int k = 0; k < 4; k++) {
      ASSERT_TRUE(same(nodes[k]->z1, nodes[k + 4]->z1)) << block;
      ASSERT_TRUE(same(nodes[k]->z2, nodes[k + 4]->z2)) << block;
    }
    at += length;
  }
  for (BiquadNode* node : nodes) {
    vd_rrelease_r0(node);
  }
}

TEST_F(ChainBlocks, TremoloBlockMatchesItsTickAtEveryDepth) {
  struct Setting {
    double rate, depth, phase;
  };
  const Setting settings[] = {{3.8, 0, 0}, {3.8, 0, 0.99}, {20, 0.5, 0.25}, {0.1, 1, 0}, {7, 1e-9, 0.5}};
  for (const Setting& c : settings) {
    TremoloNode* nodes[2] = {newTremoloNode(48000), newTremoloNode(48000)};
    for (TremoloNode* node : nodes) {
      vd_f__x25_m4_setTremoloRate(node, c.rate);
      vd_f__x25_m4_setTremoloDepth(node, c.depth);
      node->phase = c.phase;
    }
    runAgainstTicks(
        nodes[0], nodes[1], vd_f__x25_m4_tremoloNodeTick, tremoloBlock,
        [](TremoloNode* a, TremoloNode* b) { return same(a->phase, b->phase); }, 6);
    releaseTremoloNode(nodes[0]);
    releaseTremoloNode(nodes[1]);
  }
}

TEST_F(ChainBlocks, TremoloPairBlockMatchesTwoTicks) {
  // Per channel its own rate and start phase; a depth above 0 on either
  // side sends both to their own block forms, or, with the same rate and
  // phase on both sides (a NaN phase too), to one set of sines for both;
  // a phase or a rate a hair apart keeps the sines apart.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Setting {
    double leftDepth, rightDepth, leftPhase, rightPhase, leftRate, rightRate;
  };
  const Setting settings[] = {{0, 0, 0, 0.99, 3.8, 20},         {0, 0, 0.999999, -0.0, 3.8, 20},
                              {0, 0.5, 0.2, 0.7, 3.8, 20},      {1e-9, 0, 0.5, 0, 3.8, 20},
                              {0.5, 0.8, 0.3, 0.3, 5, 5},       {0, 0.6, 0.1, 0.1, 7, 7},
                              {0.5, 0.5, 0.3, 0.30000001, 5, 5}, {0.5, 0.5, 0.3, 0.3, 5, 5.000001},
                              {0.4, 0.4, nan, nan, 5, 5},        {0.4, 0, 0, -0.0, 5, 5}};
  for (const Setting& c : settings) {
    TremoloNode* nodes[4];
    for (int n = 0; n < 4; n++) {
      bool right = n % 2 == 1;
      nodes[n] = newTremoloNode(48000);
      vd_f__x25_m4_setTremoloRate(nodes[n], right ? c.rightRate : c.leftRate);
      vd_f__x25_m4_setTremoloDepth(nodes[n], right ? c.rightDepth : c.leftDepth);
      nodes[n]->phase = right ? c.rightPhase : c.leftPhase;
    }
    std::vector<double> left = signal(6000, 51);
    std::vector<double> right = signal(6000, 52);
    runPairAgainstTicks(nodes, left, right, 1, vd_f__x25_m4_tremoloNodeTick, tremoloPairBlock, noReset,
                        [&](int block) {
                          ASSERT_TRUE(same(nodes[0]->phase, nodes[2]->phase)) << block;
                          ASSERT_TRUE(same(nodes[1]->phase, nodes[3]->phase)) << block;
                        });
    for (TremoloNode* node : nodes) {
      releaseTremoloNode(node);
    }
  }
}

TEST_F(ChainBlocks, VibratoBlockMatchesItsTick) {
  struct Setting {
    double rate, depth, baseDelay;
  };
  // Delays past either end of the line are clamped to it.
  // Delays swinging near 0 and near the line's length.
  const Setting settings[] = {{4.2, 0.01342566742466314, 384}, {20, 0.75, 384}, {0.1, 1, 2400}, {5, 0.5, 0},
                              {3, 0.9, 1e9}, {7, 0.3, -50}, {60, 0.9, 2}, {40, 0.003, 2394}};
  for (const Setting& c : settings) {
    VibratoNode* nodes[2] = {vd_f__x25_m6_initVibratoNode(48000), vd_f__x25_m6_initVibratoNode(48000)};
    for (VibratoNode* node : nodes) {
      node->rate = c.rate;
      node->depth = c.depth;
      node->baseDelay = c.baseDelay;
    }
    runAgainstTicks(
        nodes[0], nodes[1], vd_f__x25_m6_vibratoNodeTick, vibratoBlock,
        [](VibratoNode* a, VibratoNode* b) {
          return same(a->phase, b->phase) && a->delay->writeIndex == b->delay->writeIndex &&
                 sameView(a->delay->buffer, b->delay->buffer);
        },
        7);
    vd_rrelease_r6(nodes[0]);
    vd_rrelease_r6(nodes[1]);
  }
}

TEST_F(ChainBlocks, VibratoPairBlockMatchesTwoTicks) {
  // Per channel its own rate, depth and base delay, out to both clamps; a
  // lone tick of the right channel now and then moves its write position
  // away from the left one's. With one rate on both sides the phases start
  // equal and share their sines until the first lone tick parts them.
  struct Setting {
    double rate, depth, baseDelay;
  };
  const Setting settings[][2] = {{{4.2, 0.01342566742466314, 384}, {5.1, 0.02, 384}},
                                 {{20, 1, 2400}, {0.1, 0.75, 1e9}},
                                 {{7, 0.3, -50}, {3, 0, 0}},
                                 {{5, 0.5, 288}, {5, 0.3, 200}},
                                 {{60, 0.9, 2}, {40, 0.003, 2394}}};
  for (const auto& pair : settings) {
    VibratoNode* nodes[4];
    for (int n = 0; n < 4; n++) {
      nodes[n] = vd_f__x25_m6_initVibratoNode(48000);
      const Setting& c = pair[n % 2];
      nodes[n]->rate = c.rate;
      nodes[n]->depth = c.depth;
      nodes[n]->baseDelay = c.baseDelay;
    }
    std::vector<double> left = signal(20000, 61);
    std::vector<double> right = signal(20000, 62);
    runPairAgainstTicks(
        nodes, left, right, 1, vd_f__x25_m6_vibratoNodeTick, vibratoPairBlock,
        [&](int block, size_t at) {
          if (block % 23 == 22) {
            loneTick(nodes[1], nodes[3], vd_f__x25_m6_vibratoNodeTick, vibratoBlock, right[at]);
          }
        },
        [&](int block) {
          for (int side = 0; side < 2; side++) {
            ASSERT_TRUE(same(nodes[side]->phase, nodes[side + 2]->phase)) << block;
            ASSERT_EQ(nodes[side]->delay->writeIndex, nodes[side + 2]->delay->writeIndex) << block;
          }
        });
    EXPECT_TRUE(sameView(nodes[0]->delay->buffer, nodes[2]->delay->buffer));
    EXPECT_TRUE(sameView(nodes[1]->delay->buffer, nodes[3]->delay->buffer));
    for (VibratoNode* node : nodes) {
      vd_rrelease_r6(node);
    }
  }
}

TEST_F(ChainBlocks, ReverbBlockMatchesItsTick) {
  for (double rate : {48000.0, 49008.0}) {
    ReverbNode* nodes[2] = {vd_f__x25_m7_initReverbNode(rate), vd_f__x25_m7_initReverbNode(rate)};
    for (ReverbNode* node : nodes) {
      node->feedback = 0.7904000282287598;
      node->damping = 0.3425000011920929;
      node->mix = 0.17599999606609346;
    }
    runAgainstTicks(
        nodes[0], nodes[1], vd_f__x25_m7_reverbNodeTick, reverbBlock,
        [](ReverbNode* a, ReverbNode* b) {
          return same(a->comb1Store, b->comb1Store) && same(a->comb4Store, b->comb4Store) &&
                 a->comb2Index == b->comb2Index && a->allpassBIndex == b->allpassBIndex &&
                 sameView(a->comb3Buffer, b->comb3Buffer) && sameView(a->allpassABuffer, b->allpassABuffer);
        },
        8, 0.5);
    vd_rrelease_r7(nodes[0]);
    vd_rrelease_r7(nodes[1]);
  }
}

bool sameReverb(ReverbNode* a, ReverbNode* b) {
  return same(a->comb1Store, b->comb1Store) && same(a->comb2Store, b->comb2Store) &&
         same(a->comb3Store, b->comb3Store) && same(a->comb4Store, b->comb4Store) && a->comb1Index == b->comb1Index &&
         a->comb2Index == b->comb2Index && a->comb3Index == b->comb3Index && a->comb4Index == b->comb4Index &&
         a->allpassAIndex == b->allpassAIndex && a->allpassBIndex == b->allpassBIndex &&
         sameView(a->comb1Buffer, b->comb1Buffer) && sameView(a->comb2Buffer, b->comb2Buffer) &&
         sameView(a->comb3Buffer, b->comb3Buffer) && sameView(a->comb4Buffer, b->comb4Buffer) &&
         sameView(a->allpassABuffer, b->allpassABuffer) && sameView(a->allpassBBuffer, b->allpassBBuffer);
}

void reverbPairAgainstTicks() {
  // The product's two tunings, each channel with its own settings; a lone
  // tick of the right channel now and then moves its positions apart. The
  // last pair has a right channel tuned so low that its lines are shorter
  // than a block, which sends both channels to their own block forms.
  struct Pair {
    double leftRate, rightRate;
  };
  for (Pair rates : {Pair{48000, 49008}, Pair{48000, 3000}}) {
    ReverbNode* nodes[4];
    for (int n = 0; n < 4; n++) {
      bool right = n % 2 == 1;
      nodes[n] = vd_f__x25_m7_initReverbNode(right ? rates.rightRate : rates.leftRate);
      nodes[n]->feedback = right ? 0.9 : 0.7904000282287598;
      nodes[n]->damping = right ? 0.05 : 0.3425000011920929;
      nodes[n]->mix = right ? 1 : 0.17599999606609346;
    }
    std::vector<double> left = signal(12000, 31);
    std::vector<double> right = signal(12000, 32);
    runPairAgainstTicks(
        nodes, left, right, 0.5, vd_f__x25_m7_reverbNodeTick, reverbPairBlock,
        [&](int block, size_t at) {
          if (block % 29 == 28) {
            loneTick(nodes[1], nodes[3], vd_f__x25_m7_reverbNodeTick, reverbBlock, right[at] * 0.5);
          }
        },
        [&](int block) {
          if (block % 10 == 0) {
            ASSERT_TRUE(sameReverb(nodes[0], nodes[2])) << block;
            ASSERT_TRUE(sameReverb(nodes[1], nodes[3])) << block;
          }
        });
    ASSERT_TRUE(sameReverb(nodes[0], nodes[2]));
    ASSERT_TRUE(sameReverb(nodes[1], nodes[3]));
    for (ReverbNode* node : nodes) {
      vd_rrelease_r7(node);
    }
  }
}

// The allpasses and the mix run four frames of a channel at once where the
// processor has four-double registers, else the two channels in two lanes.
TEST_F(ChainBlocks, ReverbPairBlockMatchesTwoTicks) { reverbPairAgainstTicks(); }

TEST_F(ChainBlocks, ReverbPairBlockInTwoLanesMatchesTwoTicks) {
  TwoDoubleFormsOnly only;
  reverbPairAgainstTicks();
}

TEST_F(ChainBlocks, ReverbLinesShorterThanTheBlockFallBackToTheTick) {
  // Tuned at 3000 Hz the shortest line holds 15 samples: a block of 128
  // reads back what it wrote, which the tick handles.
  ReverbNode* nodes[2] = {vd_f__x25_m7_initReverbNode(3000), vd_f__x25_m7_initReverbNode(3000)};
  runAgainstTicks(
      nodes[0], nodes[1], vd_f__x25_m7_reverbNodeTick, reverbBlock,
      [](ReverbNode* a, ReverbNode* b) {
        return sameView(a->allpassABuffer, b->allpassABuffer) && a->allpassAIndex == b->allpassAIndex &&
               sameView(a->comb1Buffer, b->comb1Buffer);
      },
      9, 0.5);
  vd_rrelease_r7(nodes[0]);
  vd_rrelease_r7(nodes[1]);
}

TEST_F(ChainBlocks, EchoBlockMatchesItsTickAlsoAcrossLengthChanges) {
  SaturatedFeedbackDelayNode* nodes[2] = {vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000),
                                          vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000)};
  const double lengths[] = {12989, 4320, 100, 3, 96000};
  for (double length : lengths) {
    for (SaturatedFeedbackDelayNode* node : nodes) {
      node->delaySamples = length;
      if (node->index >= length) {
        node->index = 0;
      }
      vd_f__x25_m8_setSaturatedDelayFeedback(node, 0.9);
      vd_f__x25_m8_setSaturatedDelayMix(node, 0.4);
      vd_f__x25_m8_setSaturatedDelayAge(node, 0.58);
    }
    runAgainstTicks(
        nodes[0], nodes[1], vd_f__x25_m8_saturatedFeedbackDelayNodeTick, echoBlock,
        [](SaturatedFeedbackDelayNode* a, SaturatedFeedbackDelayNode* b) {
          return same(a->filterState, b->filterState) && a->index == b->index;
        },
        10);
    EXPECT_TRUE(sameView(nodes[0]->buffer, nodes[1]->buffer)) << length;
  }
  vd_rrelease_r8(nodes[0]);
  vd_rrelease_r8(nodes[1]);
}

TEST_F(ChainBlocks, EchoPairBlockMatchesTwoTicks) {
  // Per channel its own wrap and settings; a wrap shorter than a block on
  // either side sends both channels to their own block forms.
  struct Lengths {
    double left, right;
  };
  const Lengths lengths[] = {{4320, 4411}, {12989, 100}, {96000, 3}, {128, 129}};
  SaturatedFeedbackDelayNode* nodes[4];
  for (int n = 0; n < 4; n++) {
    nodes[n] = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000);
    bool right = n % 2 == 1;
    vd_f__x25_m8_setSaturatedDelayFeedback(nodes[n], right ? 0.3 : 0.9);
    vd_f__x25_m8_setSaturatedDelayMix(nodes[n], right ? 1 : 0.4);
    vd_f__x25_m8_setSaturatedDelayAge(nodes[n], right ? 0.1 : 0.58);
  }
  uint64_t seed = 40;
  for (const Lengths& length : lengths) {
    for (int n = 0; n < 4; n++) {
      nodes[n]->delaySamples = n % 2 == 1 ? length.right : length.left;
      if (nodes[n]->index >= nodes[n]->delaySamples) {
        nodes[n]->index = 0;
      }
    }
    std::vector<double> left = signal(10000, seed++);
    std::vector<double> right = signal(10000, seed++);
    SCOPED_TRACE(testing::Message() << "lengths " << length.left << " " << length.right);
    runPairAgainstTicks(nodes, left, right, 1, vd_f__x25_m8_saturatedFeedbackDelayNodeTick, echoPairBlock, noReset,
                        [&](int block) {
                          for (int side = 0; side < 2; side++) {
                            ASSERT_TRUE(same(nodes[side]->filterState, nodes[side + 2]->filterState)) << block;
                            ASSERT_EQ(nodes[side]->index, nodes[side + 2]->index) << block;
                          }
                        });
    EXPECT_TRUE(sameView(nodes[0]->buffer, nodes[2]->buffer)) << length.left;
    EXPECT_TRUE(sameView(nodes[1]->buffer, nodes[3]->buffer)) << length.right;
  }
  for (SaturatedFeedbackDelayNode* node : nodes) {
    vd_rrelease_r8(node);
  }
}

}  // namespace

namespace {

// The phase steps of the tremolo and vibrato ticks, one at a time.
double steppedPhase(double phase, double step, std::vector<double>* phases, int count) {
  for (int k = 0; k < count; k++) {
    phases->push_back(phase);
    phase = static_cast<double>(static_cast<float>(phase + step));
    if (phase >= 1) {
      phase = phase - 1;
    }
  }
  return phase;
}

void expectPhaseAdvanceMatchesSteps(double phase, double step, int count) {
  std::vector<double> expected;
  double end = steppedPhase(phase, step, &expected, count);
  std::vector<double> phases(static_cast<size_t>(count) + 1, -7);
  ASSERT_TRUE(same(advanceBlockPhase(phase, step, phases.data(), count), end)) << phase << " " << step;
  ASSERT_TRUE(same(advanceBlockPhase(phase, step, nullptr, count), end)) << phase << " " << step;
  for (int k = 0; k < count; k++) {
    ASSERT_TRUE(same(phases[k], expected[k])) << phase << " " << step << " at " << k;
  }
  ASSERT_EQ(phases[count], -7);
}

}  // namespace

// The phase advance takes runs of equal increments at once: at binade
// edges, at the wrap, at ties (where the float rounding depends on the
// phase) and outside its assumptions it must step as the ticks do.
TEST(ChainBlockPhases, AdvanceMatchesTheTicksSteps) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double phase;
    double step;
  } cases[] = {
      {0, 5.0 / 48000},             {0.25, 5.0 / 48000},          {0.999, 0.3 / 44100},
      {0.5 - 0x1p-25, 5.0 / 48000}, {1 - 0x1p-24, 1.0 / 48000},   {0.75, 2.5 * 0x1p-24},
      {0.75, 1.5 * 0x1p-24},        {0.75, 0x1p-25},              {0.75, 0x1p-26},
      {0.3, 0},                     {0.3, -1e-4},                 {0x1p-120, 1e-4},
      {1e-40, 1e-30},               {0.1, 1e-4},                  {0.5, 0.2499},
      {0.5, 0.3},                   {0.01, 0.9},                  {nan, 1e-4},
      {0.2, nan},                   {0.2, inf},                   {inf, 1e-4},
      {0.75, 0x1p-24 * (1 + 0x1p-29)}, {0.75 + 0x1p-24, 0x1p-24 * 0.5}, {0.6, 20.0 / 8000},
  };
  for (const auto& c : cases) {
    for (int count : {128, 1, 2, 3, 17}) {
      expectPhaseAdvanceMatchesSteps(c.phase, c.step, count);
    }
  }
  Noise noise(0x5EED);
  for (int i = 0; i < 4000; i++) {
    double phase = static_cast<float>(0.5 + noise.next(0.5));
    double step = std::ldexp(0.5 + noise.next(0.5), -4 - i % 24);
    if (i % 7 == 0) {
      // A step that is a multiple of a half float spacing: ties.
      step = std::ldexp(std::floor(step * 0x1p30) + 0.5, -30);
    }
    expectPhaseAdvanceMatchesSteps(phase < 1 ? phase : 0.5, step, 128 + i % 200);
  }
}
