#include <cmath>
#include <complex>

#include "kernel/nodes/biquad.h"
#include "tests/kernel/nodes/nodes_support.h"

namespace {

class Biquad : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    node = newBiquadNode(48000);
  }
  void TearDown() override { vd_rrelease_r0(node); }
  BiquadNode* node = nullptr;
};

// Magnitude response in dB of the stored (single-precision) coefficients.
double responseDb(const BiquadNode* n, double hz) {
  std::complex<double> z = std::polar(1.0, -2 * M_PI * hz / n->sampleRate);
  std::complex<double> num = n->b0 + n->b1 * z + n->b2 * z * z;
  std::complex<double> den = 1.0 + n->a1 * z + n->a2 * z * z;
  return 20 * std::log10(std::abs(num / den));
}

TEST_F(Biquad, NewNodePassesItsInputInSinglePrecision) {
  EXPECT_EQ(node->frequency, 1000);
  EXPECT_EQ(node->q, 0.7071);
  for (double x : {0.1, -0.7, 1e-3, 3.0}) {
    EXPECT_EQ(vd_f__x25_m1_biquadNodeTick(node, x), single(x));
  }
  EXPECT_EQ(vd_f__x25_m1_biquadNodeTick(node, 0.1), 0.10000000149011612);
}

TEST_F(Biquad, TickIsTransposedDirectFormTwo) {
  node->b0 = 0.5;
  node->b1 = 0.25;
  node->b2 = 0.125;
  node->a1 = -0.5;
  node->a2 = 0.25;
  // y = b0 x + z1; z1 = (b1 x - a1 y) + z2; z2 = b2 x - a2 y.
  EXPECT_EQ(vd_f__x25_m1_biquadNodeTick(node, 1), 0.5);
  EXPECT_EQ(node->z1, 0.5);
  EXPECT_EQ(node->z2, 0);
  EXPECT_EQ(vd_f__x25_m1_biquadNodeTick(node, 0), 0.5);
  EXPECT_EQ(node->z1, 0.25);
  EXPECT_EQ(node->z2, -0.125);
  EXPECT_EQ(vd_f__x25_m1_biquadNodeTick(node, 0), 0.25);
}

TEST_F(Biquad, SettingsAreRoundedAndClamped) {
  struct Case {
    double type, frequency, q, gainDb;
    double storedType, storedFrequency, storedQ, storedGain;
  };
  const Case cases[] = {
      {2.5, 1000, 1, 0, 3, 1000, 1, 0},         // round(2.5) is 3: notch
      {-0.6, 1000, 1, 0, 0, 1000, 1, 0},        // round gives -1, clamped to low-pass
      {9, 1000, 1, 0, 6, 1000, 1, 0},           // above the codes: high shelf
      {4, 5, 1, 0, 4, 10, 1, 0},                // raised to 10 Hz
      {4, 30000, 1, 0, 4, 21600, 1, 0},         // Nyquist guard at 45 % of 48 kHz
      {4, 1000, 0, 0, 4, 1000, 0.0001, 0},
      {4, 1000, 100, 0, 4, 1000, 40, 0},
      {4, 1000, 1, 30, 4, 1000, 1, 24},
      {4, 1000, 1, -30, 4, 1000, 1, -24},
  };
  for (const Case& c : cases) {
    vd_f__x25_m10_configureBiquad(node, c.type, c.frequency, c.q, c.gainDb);
    EXPECT_EQ(node->type, c.storedType) << c.type;
    EXPECT_EQ(node->frequency, c.storedFrequency) << c.frequency;
    EXPECT_EQ(node->q, c.storedQ) << c.q;
    EXPECT_EQ(node->gainDb, c.storedGain) << c.gainDb;
  }
}

TEST_F(Biquad, DesignKeepsStateWordsAndStoresCoefficientsInSinglePrecision) {
  node->z1 = 0.25;
  node->z2 = -0.5;
  for (double type = 0; type <= 6; type = type + 1) {
    vd_f__x25_m10_configureBiquad(node, type, 1234.5, 0.9, 7.3);
    for (double v : {node->b0, node->b1, node->b2, node->a1, node->a2}) {
      EXPECT_TRUE(isSingle(v)) << type;
    }
  }
  EXPECT_EQ(node->z1, 0.25);
  EXPECT_EQ(node->z2, -0.5);
}

TEST_F(Biquad, SharedCoefficientsAreStoredAsTheSameValue) {
  vd_f__x25_m10_configureBiquad(node, 0, 900, 0.8, 0);
  EXPECT_EQ(node->b2, node->b0);
  vd_f__x25_m10_configureBiquad(node, vd_g_m1_BIQUAD_HIGHPASS, 900, 0.8, 0);
  EXPECT_EQ(node->b2, node->b0);
  vd_f__x25_m10_configureBiquad(node, vd_g_m1_BIQUAD_BANDPASS, 900, 0.8, 0);
  EXPECT_EQ(node->b1, 0);
  EXPECT_FALSE(std::signbit(node->b1));
  EXPECT_EQ(node->b2, -node->b0);
  vd_f__x25_m10_configureBiquad(node, vd_g_m1_BIQUAD_NOTCH, 900, 0.8, 0);
  EXPECT_EQ(node->b2, node->b0);
  EXPECT_EQ(node->a1, node->b1);
  vd_f__x25_m10_configureBiquad(node, vd_g_m1_BIQUAD_PEAKING, 900, 0.8, 6);
  EXPECT_EQ(node->a1, node->b1);
}

TEST_F(Biquad, PeakingAndShelvesAtZeroDecibelsPassSinglePrecisionInputExactly) {
  const double types[] = {vd_g_m1_BIQUAD_PEAKING, vd_g_m1_BIQUAD_LOWSHELF, vd_g_m1_BIQUAD_HIGHSHELF};
  for (double type : types) {
    BiquadNode* n = newBiquadNode(48000);
    vd_f__x25_m10_configureBiquad(n, type, 1500, 2.5, 0);
    EXPECT_EQ(n->b0, 1) << type;
    EXPECT_EQ(n->b1, n->a1) << type;
    EXPECT_EQ(n->b2, n->a2) << type;
    Noise noise;
    for (int i = 0; i < 4096; i++) {
      double x = noise.next();
      ASSERT_EQ(vd_f__x25_m1_biquadNodeTick(n, x), x) << type << " at " << i;
    }
    vd_rrelease_r0(n);
  }
}

TEST_F(Biquad, DesignsHaveTheirCookbookResponses) {
  struct Case {
    double type, frequency, q, gainDb, probeHz, expectedDb, toleranceDb;
  };
  const Case cases[] = {
      {0, 1000, 0.7071, 0, 10, 0, 0.01},        // low-pass: unity at DC
      {0, 1000, 0.7071, 0, 1000, -3.01, 0.05},  // -3 dB at the corner
      {1, 1000, 0.7071, 0, 23999, 0, 0.01},     // high-pass: unity near Nyquist
      {1, 1000, 0.7071, 0, 1000, -3.01, 0.05},
      {2, 2000, 2, 0, 2000, 0, 0.01},           // band-pass: 0 dB peak
      {3, 2000, 2, 0, 10, 0, 0.01},             // notch: unity away from the centre
      {4, 1500, 2.5, 6, 1500, 6, 0.01},         // peaking: the gain at the centre
      {4, 1500, 2.5, -9, 1500, -9, 0.01},
      {5, 200, 0.7071, 4, 1, 4, 0.01},          // low shelf: the gain at DC
      {5, 200, 0.7071, 4, 20000, 0, 0.01},
      {6, 2600, 0.7071, -8, 23999, -8, 0.02},   // high shelf: the gain near Nyquist
      {6, 2600, 0.7071, -8, 1, 0, 0.01},
  };
  for (const Case& c : cases) {
    vd_f__x25_m10_configureBiquad(node, c.type, c.frequency, c.q, c.gainDb);
    EXPECT_NEAR(responseDb(node, c.probeHz), c.expectedDb, c.toleranceDb)
        << "type " << c.type << " at " << c.probeHz << " Hz";
  }
  vd_f__x25_m10_configureBiquad(node, 3, 2000, 2, 0);
  EXPECT_LT(responseDb(node, 2000), -60);
}

// The coefficients, exactly, of designs evaluated independently in the
// order of operations the design fixes (biquad_designs.py prints
// this table).
TEST_F(Biquad, DesignsMatchTheReferenceTable) {
  struct Case {
    double type, frequency, q, gainDb;
    double b0b1b2a1a2[5];
  };
  const Case cases[] = {
      {0, 1000, 0.7071, 0, {0x1.00a5760000000p-8, 0x1.00a5760000000p-7, 0x1.00a5760000000p-8, -0x1.d0ba1a0000000p+0, 0x1.a979600000000p-1}},
      {1, 80, 0.5, 0, {0x1.faae1c0000000p-1, -0x1.faae1c0000000p+0, 0x1.faae1c0000000p-1, -0x1.faaa8e0000000p+0, 0x1.f563560000000p-1}},
      {2, 2000, 2, 0, {0x1.f1d9260000000p-5, 0x0.0p+0, -0x1.f1d9260000000p-5, -0x1.d07fae0000000p+0, 0x1.c1c4dc0000000p-1}},
      {3, 50, 10, 0, {0x1.ffd5200000000p-1, -0x1.ffd2520000000p+0, 0x1.ffd5200000000p-1, -0x1.ffd2520000000p+0, 0x1.ffaa3e0000000p-1}},
      {4, 1500, 2.5, 5.600000023841858, {0x1.065f360000000p+0, -0x1.e85baa0000000p+0, 0x1.d71b7c0000000p-1, -0x1.e85baa0000000p+0, 0x1.e3d9e80000000p-1}},
      {5, 200, 0.7071, 1.5999999642372131, {0x1.006fde0000000p+0, -0x1.f6eeee0000000p+0, 0x1.ed5eec0000000p-1, -0x1.f6f3000000000p+0, 0x1.ee36820000000p-1}},
      {6, 2600, 0.7071, -4.39999994635582, {0x1.47ac1e0000000p-1, -0x1.dfd2a80000000p-1, 0x1.7c310e0000000p-2, -0x1.9469320000000p+0, 0x1.4ec4620000000p-1}},
      {4, 1500, 2.5, 9, {0x1.0a92c80000000p+0, -0x1.eac1900000000p+0, 0x1.d398300000000p-1, -0x1.eac1900000000p+0, 0x1.e8bdbe0000000p-1}},
      {5, 200, 0.7071, -2, {0x1.fee8d20000000p-1, -0x1.f5fb380000000p+0, 0x1.ed5c220000000p-1, -0x1.f5f6220000000p+0, 0x1.ec4f1e0000000p-1}},
      {6, 2600, 0.7071, 1, {0x1.1b56900000000p+0, -0x1.b3d3c40000000p+0, 0x1.62f7140000000p-1, -0x1.8312880000000p+0, 0x1.3821be0000000p-1}},
      {6, 30000, 0.0, 30, {0x1.fd1bf00000000p+1, 0x1.28e1be0000000p-9, -0x1.fcc1400000000p+1, 0x1.47bdec0000000p-9, -0x1.feb41a0000000p-1}},
  };
  for (const Case& c : cases) {
    vd_f__x25_m10_configureBiquad(node, c.type, c.frequency, c.q, c.gainDb);
    const double stored[5] = {node->b0, node->b1, node->b2, node->a1, node->a2};
    for (int k = 0; k < 5; k++) {
      EXPECT_EQ(stored[k], c.b0b1b2a1a2[k]) << "type " << c.type << " gain " << c.gainDb << " coefficient " << k;
    }
  }
}

TEST_F(Biquad, ResetClearsOnlyTheStateWords) {
  vd_f__x25_m10_configureBiquad(node, vd_g_m1_BIQUAD_PEAKING, 1500, 2.5, 5.6);
  Noise noise;
  for (int i = 0; i < 100; i++) {
    vd_f__x25_m1_biquadNodeTick(node, noise.next());
  }
  BiquadNode before = *node;
  vd_f__x25_m1_resetBiquadNode(node);
  EXPECT_EQ(node->z1, 0);
  EXPECT_EQ(node->z2, 0);
  EXPECT_EQ(node->b0, before.b0);
  EXPECT_EQ(node->a2, before.a2);
  EXPECT_EQ(node->gainDb, before.gainDb);
  EXPECT_EQ(vd_f__x25_m1_biquadNodeTick(node, 0.3), single(node->b0 * 0.3));
}

}  // namespace
