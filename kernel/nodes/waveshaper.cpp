#include "kernel/nodes/waveshaper.h"

extern "C" {

double vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR = 0;
vdr_bytes* vd_g_m3_WAVESHAPER_FIR = nullptr;
uint8_t vd_loaded_m3 = 0;

}  // extern "C"

// The FIR taps as designed: a low-pass at one tenth of the oversampled
// rate, symmetric about tap 15.
static const double kFirTaps[31] = {
    0,
    0.001201426376,
    0.002784327848,
    0.004227316085,
    0.003942763413,
    0,
    -0.008256777293,
    -0.01858321013,
    -0.025389820435,
    -0.021235308698,
    0,
    0.039588112571,
    0.091888877021,
    0.145099081032,
    0.184902878562,
    0.199660667299,
    0.184902878562,
    0.145099081032,
    0.091888877021,
    0.039588112571,
    0,
    -0.021235308698,
    -0.025389820435,
    -0.01858321013,
    -0.008256777293,
    0,
    0.003942763413,
    0.004227316085,
    0.002784327848,
    0.001201426376,
    0,
};

// The FIR over the ring: acc = acc + history[k] * tap[i] for i = 0 to 30,
// k = (historyIndex - 1) - i, plus 32 when negative, products and sums in
// double in that order. When the ring position is an integer in [0, 32)
// and both views have their lengths, every index the loop forms is in
// range, so the element checks are made once for the whole loop; otherwise
// each element goes through the checked read, which traps on a bad index.
static double firOverHistory(const OversampledWaveshaperNode* node) {
  vdr_bytes* history = node->history;
  vdr_bytes* fir = vd_g_m3_WAVESHAPER_FIR;
  double acc = 0;
  size_t position;
  if (viewLength(history) == 32 && viewLength(fir) == 31 && viewIndex(history, node->historyIndex, &position)) {
    const float* ring = reinterpret_cast<const float*>(history->data);
    const float* taps = reinterpret_cast<const float*>(fir->data);
    size_t k = position;
    for (size_t i = 0; i <= 30; i++) {
      k = (k + 31) & 31;  // one place back in the ring: (historyIndex - 1) - i, wrapped
      acc = acc + static_cast<double>(ring[k]) * static_cast<double>(taps[i]);
    }
    return acc;
  }
  for (double i = 0; i <= 30; i = i + 1) {
    double k = (node->historyIndex - 1) - i;
    if (k < 0) {
      k = k + 32;
    }
    acc = acc + viewGet(history, k) * viewGet(fir, i);
  }
  return acc;
}

extern "C" {

void vd_init_m3(void) {
  if (vd_loaded_m3 != 0) {
    return;
  }
  vd_loaded_m3 = 1;
  vd_init_m0();
  vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR = 4;
  vd_g_m3_WAVESHAPER_FIR = newSingleViewFromList(kFirTaps, 31);
}

void vd_clear_m3(void) {
  vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR = 0;
  vd_g_m3_WAVESHAPER_FIR = nullptr;
  vd_loaded_m3 = 0;
}

OversampledWaveshaperNode* vd_f__x25_m3_initOversampledWaveshaperNode(double sampleRate) {
  OversampledWaveshaperNode* node = kernelRecordNew<OversampledWaveshaperNode>();
  node->sampleRate = sampleRate;
  node->drive = 0.5;
  node->mix = 1;
  node->outputGain = 1;
  node->history = newSingleView(32);
  if (vdr_exc_pending()) {
    releaseOversampledWaveshaperNode(node);
    return nullptr;
  }
  node->historyIndex = 0;
  node->initialised = 0;
  node->previousInput = 0;
  return node;
}

void vd_f__x25_m3_setOversampledWaveshaperDrive(OversampledWaveshaperNode* node, double drive) {
  node->drive = clampNumber(drive, 0, 1);
}

void vd_f__x25_m3_setOversampledWaveshaperMix(OversampledWaveshaperNode* node, double mix) { node->mix = mix; }

void vd_f__x25_m3_setOversampledWaveshaperOutputGain(OversampledWaveshaperNode* node, double gainDb) {
  node->outputGain = roundToSingle(vdr_math_pow(10, gainDb / 20));
}

void vd_f__x25_m3_resetOversampledWaveshaperNode(OversampledWaveshaperNode* node) {
  node->previousInput = 0;
  node->initialised = 0;
  viewZero(node->history);
  node->historyIndex = 0;
}

// The input is split into four sub-samples on the straight line from the
// previous input to x (the first tick after construction or reset starts
// the line at x itself). Each sub-sample is multiplied by the drive gain
// (1 to 9), limited to [-3, 3] and shaped by u (u^2 + 27) / (9 u^2 + 27);
// the shaped value is rounded to single precision into the history ring.
// The FIR then runs over the ring, tap 0 on the newest sub-sample, in
// double; the result is scaled by the output gain and mixed with the dry
// input.
double vd_f__x25_m3_oversampledWaveshaperNodeTick(OversampledWaveshaperNode* node, double x) {
  if (node->initialised == 0) {
    node->previousInput = x;
    node->initialised = 1;
  }
  double delta = x - node->previousInput;
  // The drive does not change within a tick, so its gain is the same for
  // every sub-sample.
  double g = node->drive < 0 ? 1 : vdr_math_min(node->drive, 1) * 8 + 1;
  for (double j = 1; j <= vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR; j = j + 1) {
    double s = delta * (j / vd_g_m3_WAVESHAPER_OVERSAMPLE_FACTOR) + node->previousInput;
    double u = clampNumber(s * g, -3, 3);
    viewSetSingle(node->history, node->historyIndex, (u * (u * u + 27)) / (u * u * 9 + 27));
    node->historyIndex = node->historyIndex + 1;
    if (node->historyIndex >= 32) {
      node->historyIndex = 0;
    }
  }
  node->previousInput = x;
  double wet = firOverHistory(node) * node->outputGain;
  return wet * node->mix + (1 - node->mix) * x;
}

}  // extern "C"
