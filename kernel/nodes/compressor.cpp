#include "kernel/nodes/compressor.h"

extern "C" {

uint8_t vd_loaded_m2 = 0;

void vd_init_m2(void) {
  if (vd_loaded_m2 != 0) {
    return;
  }
  vd_loaded_m2 = 1;
  vd_init_m0();
}

void vd_clear_m2(void) { vd_loaded_m2 = 0; }

}  // extern "C"

// The share of the old envelope kept per sample for a time of t seconds,
// rounded to single precision.
static double envelopeCoefficient(const CompressorNode* node, double t) {
  double rate = clampNumber(node->sampleRate, 8000, 384000);
  return roundToSingle(vdr_math_exp(-1 / (t * rate)));
}

extern "C" {

CompressorNode* vd_f__x25_m2_initCompressorNode(double sampleRate) {
  CompressorNode* node = kernelRecordNew<CompressorNode>();
  node->sampleRate = sampleRate;
  node->thresholdDb = -24;
  node->ratio = 12;
  node->attackSeconds = 0.003;
  node->kneeDb = 30;
  node->releaseSeconds = 0.25;
  node->makeupDb = 0;
  node->reductionDb = 0;
  node->attackCoef = envelopeCoefficient(node, 0.003);
  node->releaseCoef = envelopeCoefficient(node, 0.25);
  return node;
}

void vd_f__x25_m2_setCompressorAttack(CompressorNode* node, double seconds) {
  node->attackSeconds = seconds;
  double t = clampNumber(node->attackSeconds, 0, 1);
  node->attackCoef = t == 0 ? 0 : envelopeCoefficient(node, t);
}

void vd_f__x25_m2_setCompressorRelease(CompressorNode* node, double seconds) {
  node->releaseSeconds = seconds;
  double t = clampNumber(node->releaseSeconds, 0, 1);
  node->releaseCoef = t == 0 ? 0 : envelopeCoefficient(node, t);
}

// The detector is the sample's own magnitude in dB (-240 dB for silence).
// Its excess over the threshold gives the target reduction, through a soft
// knee of width kneeDb centred on the threshold. The envelope moves towards
// the target with the attack coefficient when the target is above it and
// with the release coefficient otherwise, and is rounded to single
// precision. The output is the input times the makeup minus the envelope,
// as a linear gain, in double.
double vd_f__x25_m2_compressorNodeTick(CompressorNode* node, double x) {
  double magnitude = std::fabs(x);
  double level = -240;
  if (magnitude > 1e-12) {
    level = vdr_math_log(magnitude) * 8.685889638065037;
  }
  double over = level - clampNumber(node->thresholdDb, -60, 0);
  double slope = 0;
  if (!(node->ratio < 1)) {
    slope = 1 - 1 / vdr_math_min(node->ratio, 20);
  }
  double k = clampNumber(node->kneeDb, 0, 40);
  double target;
  if (k == 0) {
    target = over > 0 ? over * slope : 0;
  } else if (over <= -(k * 0.5)) {
    target = 0;
  } else if (over >= k * 0.5) {
    target = over * slope;
  } else {
    target = ((over + k * 0.5) * (slope * (over + k * 0.5))) / (k + k);
  }
  double coef = target > node->reductionDb ? node->attackCoef : node->releaseCoef;
  node->reductionDb = roundToSingle(coef * node->reductionDb + (1 - coef) * target);
  return vdr_math_pow(10, (node->makeupDb - node->reductionDb) / 20) * x;
}

}  // extern "C"
