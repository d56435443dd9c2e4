// Biquad block forms: the peaking filter and the two tone shelves. Each
// sample takes the tick's three statements in the tick's order, with the
// state words held in registers between samples and stored back at the
// end; with two lanes the left and right filters share one register, each
// lane rounding as the scalar statement does, so every output and state
// bit equals the ticks'.
#include "kernel/graph/chain_blocks/lanes.h"

using namespace chain_blocks;

#if defined(VELMORANTH_BLOCK_LANES)

namespace {

// A left and a right biquad in the lanes, with z1 and z2 held in registers:
// the tick's three statements per sample.
struct BiquadLanes {
  BiquadLanes(BiquadNode* l, BiquadNode* r)
      : left(l), right(r), b0(lanes(l->b0, r->b0)), b1(lanes(l->b1, r->b1)), b2(lanes(l->b2, r->b2)),
        a1(lanes(l->a1, r->a1)), a2(lanes(l->a2, r->a2)), z1(lanes(l->z1, r->z1)), z2(lanes(l->z2, r->z2)) {}
  Lanes step(Lanes x) {
    Lanes y = roundLanesToSingle(_mm_add_pd(_mm_mul_pd(b0, x), z1));
    z1 = roundLanesToSingle(_mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), z2));
    z2 = roundLanesToSingle(_mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y)));
    return y;
  }
  void store() {
    left->z1 = lowLane(z1);
    right->z1 = highLane(z1);
    left->z2 = lowLane(z2);
    right->z2 = highLane(z2);
  }
  BiquadNode* left;
  BiquadNode* right;
  Lanes b0, b1, b2, a1, a2, z1, z2;
};

}  // namespace

void biquadPairBlock(BiquadNode* left, BiquadNode* right, double* leftSamples, double* rightSamples, int count) {
  BiquadLanes filter(left, right);
  for (int i = 0; i < count; i++) {
    storePair(leftSamples, rightSamples, i, filter.step(loadPair(leftSamples, rightSamples, i)));
  }
  filter.store();
}

void shelfPairBlock(BiquadNode* lowLeft, BiquadNode* lowRight, BiquadNode* highLeft, BiquadNode* highRight,
                    double* leftSamples, double* rightSamples, int count) {
  BiquadLanes low(lowLeft, lowRight), high(highLeft, highRight);
  for (int i = 0; i < count; i++) {
    storePair(leftSamples, rightSamples, i, high.step(low.step(loadPair(leftSamples, rightSamples, i))));
  }
  low.store();
  high.store();
}

#else

// The biquad tick's three statements per sample and channel, with z1 and z2
// held in locals between samples.
void biquadPairBlock(BiquadNode* left, BiquadNode* right, double* leftSamples, double* rightSamples, int count) {
  const double lb0 = left->b0, lb1 = left->b1, lb2 = left->b2, la1 = left->a1, la2 = left->a2;
  const double rb0 = right->b0, rb1 = right->b1, rb2 = right->b2, ra1 = right->a1, ra2 = right->a2;
  double lz1 = left->z1, lz2 = left->z2;
  double rz1 = right->z1, rz2 = right->z2;
  for (int i = 0; i < count; i++) {
    double lx = leftSamples[i];
    double rx = rightSamples[i];
    double ly = roundToSingle(lb0 * lx + lz1);
    double ry = roundToSingle(rb0 * rx + rz1);
    lz1 = roundToSingle((lb1 * lx - la1 * ly) + lz2);
    rz1 = roundToSingle((rb1 * rx - ra1 * ry) + rz2);
    lz2 = roundToSingle(lb2 * lx - la2 * ly);
    rz2 = roundToSingle(rb2 * rx - ra2 * ry);
    leftSamples[i] = ly;
    rightSamples[i] = ry;
  }
  left->z1 = lz1;
  left->z2 = lz2;
  right->z1 = rz1;
  right->z2 = rz2;
}

namespace {

// One biquad tick with the state words in locals.
inline double biquadStep(double b0, double b1, double b2, double a1, double a2, double& z1, double& z2, double x) {
  double y = roundToSingle(b0 * x + z1);
  z1 = roundToSingle((b1 * x - a1 * y) + z2);
  z2 = roundToSingle(b2 * x - a2 * y);
  return y;
}

struct BiquadLocal {
  explicit BiquadLocal(BiquadNode* n)
      : node(n), b0(n->b0), b1(n->b1), b2(n->b2), a1(n->a1), a2(n->a2), z1(n->z1), z2(n->z2) {}
  double step(double x) { return biquadStep(b0, b1, b2, a1, a2, z1, z2, x); }
  void store() {
    node->z1 = z1;
    node->z2 = z2;
  }
  BiquadNode* node;
  double b0, b1, b2, a1, a2, z1, z2;
};

}  // namespace

void shelfPairBlock(BiquadNode* lowLeft, BiquadNode* lowRight, BiquadNode* highLeft, BiquadNode* highRight,
                    double* leftSamples, double* rightSamples, int count) {
  BiquadLocal ll(lowLeft), lr(lowRight), hl(highLeft), hr(highRight);
  for (int i = 0; i < count; i++) {
    double l = ll.step(leftSamples[i]);
    double r = lr.step(rightSamples[i]);
    leftSamples[i] = hl.step(l);
    rightSamples[i] = hr.step(r);
  }
  ll.store();
  lr.store();
  hl.store();
  hr.store();
}

#endif
