#include "kernel/nodes/reverb.h"

extern "C" {

double vd_g_m7_REVERB_INPUT_GAIN = 0;
double vd_g_m7_REVERB_COMB_OUTPUT_GAIN = 0;
double vd_g_m7_REVERB_ALLPASS_FEEDBACK = 0;
uint8_t vd_loaded_m7 = 0;

void vd_init_m7(void) {
  if (vd_loaded_m7 != 0) {
    return;
  }
  vd_loaded_m7 = 1;
  vd_g_m7_REVERB_INPUT_GAIN = 0.2;
  vd_g_m7_REVERB_COMB_OUTPUT_GAIN = 0.25;
  vd_g_m7_REVERB_ALLPASS_FEEDBACK = 0.5;
}

void vd_clear_m7(void) {
  vd_g_m7_REVERB_INPUT_GAIN = 0;
  vd_g_m7_REVERB_COMB_OUTPUT_GAIN = 0;
  vd_g_m7_REVERB_ALLPASS_FEEDBACK = 0;
  vd_loaded_m7 = 0;
}

}  // extern "C"

// A new zero line for a tuning at 44100 Hz, scaled to the tuning rate;
// null with an exception pending when the view was not made.
static vdr_bytes* newTunedLine(double tuningRate, double tuning) {
  return newSingleView(vdr_math_max(1, vdr_math_round(tuningRate * tuning / 44100)));
}

// One damped feedback comb at its position: the line's output goes into
// the one-pole store (rounded to single precision), the scaled input plus
// the store times the feedback goes back into the line (rounded to single
// precision), and the position advances. Returns the line's output. The
// read and the write share one element check.
static double combTick(vdr_bytes* buffer, double* store, double* index, double in, double damping,
                       double feedback) {
  float* element = viewSlot(buffer, *index);
  double o = static_cast<double>(*element);
  *store = roundToSingle(*store * damping + (1 - damping) * o);
  *element = static_cast<float>(in + *store * feedback);
  *index = *index + 1;
  if (*index >= viewLength(buffer)) {
    *index = 0;
  }
  return o;
}

extern "C" {

ReverbNode* vd_f__x25_m7_initReverbNode(double tuningRate) {
  ReverbNode* node = kernelRecordNew<ReverbNode>();
  node->comb1Buffer = newTunedLine(tuningRate, 1557);
  if (vdr_exc_pending()) {
    vd_rrelease_r7(node);
    return nullptr;
  }
  node->comb2Buffer = newTunedLine(tuningRate, 1617);
  if (vdr_exc_pending()) {
    vd_rrelease_r7(node);
    return nullptr;
  }
  node->comb3Buffer = newTunedLine(tuningRate, 1491);
  if (vdr_exc_pending()) {
    vd_rrelease_r7(node);
    return nullptr;
  }
  node->comb4Buffer = newTunedLine(tuningRate, 1422);
  if (vdr_exc_pending()) {
    vd_rrelease_r7(node);
    return nullptr;
  }
  node->allpassABuffer = newTunedLine(tuningRate, 225);
  if (vdr_exc_pending()) {
    vd_rrelease_r7(node);
    return nullptr;
  }
  node->allpassBBuffer = newTunedLine(tuningRate, 556);
  if (vdr_exc_pending()) {
    vd_rrelease_r7(node);
    return nullptr;
  }
  node->damping = 0.05;
  node->feedback = 0.72;
  node->mix = 0.35;
  node->sampleRate = tuningRate;
  return node;
}

void vd_f__x25_m7_resetReverbNode(ReverbNode* node) {
  viewZero(node->comb1Buffer);
  viewZero(node->comb2Buffer);
  viewZero(node->comb3Buffer);
  viewZero(node->comb4Buffer);
  viewZero(node->allpassABuffer);
  viewZero(node->allpassBBuffer);
  node->comb1Index = 0;
  node->comb2Index = 0;
  node->comb3Index = 0;
  node->comb4Index = 0;
  node->allpassAIndex = 0;
  node->allpassBIndex = 0;
  node->comb1Store = 0;
  node->comb2Store = 0;
  node->comb3Store = 0;
  node->comb4Store = 0;
}

double vd_f__x25_m7_allpassTick(vdr_bytes* buffer, double index, double v) {
  float* element = viewSlot(buffer, index);
  double o = static_cast<double>(*element);
  *element = static_cast<float>(vd_g_m7_REVERB_ALLPASS_FEEDBACK * o + v);
  return o - v;
}

// The scaled input feeds the four combs, run in order 1 to 4; the sum of
// their line outputs, scaled, passes allpass A and then allpass B, each
// moving on one position afterwards. The wet result is mixed with the dry
// input in double.
double vd_f__x25_m7_reverbNodeTick(ReverbNode* node, double x) {
  double in = vd_g_m7_REVERB_INPUT_GAIN * x;
  double o1 = combTick(node->comb1Buffer, &node->comb1Store, &node->comb1Index, in, node->damping, node->feedback);
  double o2 = combTick(node->comb2Buffer, &node->comb2Store, &node->comb2Index, in, node->damping, node->feedback);
  double o3 = combTick(node->comb3Buffer, &node->comb3Store, &node->comb3Index, in, node->damping, node->feedback);
  double o4 = combTick(node->comb4Buffer, &node->comb4Store, &node->comb4Index, in, node->damping, node->feedback);
  double v = (((o1 + o2) + o3) + o4) * vd_g_m7_REVERB_COMB_OUTPUT_GAIN;
  v = vd_f__x25_m7_allpassTick(node->allpassABuffer, node->allpassAIndex, v);
  node->allpassAIndex = node->allpassAIndex + 1;
  if (node->allpassAIndex >= viewLength(node->allpassABuffer)) {
    node->allpassAIndex = 0;
  }
  v = vd_f__x25_m7_allpassTick(node->allpassBBuffer, node->allpassBIndex, v);
  node->allpassBIndex = node->allpassBIndex + 1;
  if (node->allpassBIndex >= viewLength(node->allpassBBuffer)) {
    node->allpassBIndex = 0;
  }
  return v * node->mix + (1 - node->mix) * x;
}

void vd_rrelease_r7(ReverbNode* node) {
  if (kernelRecordDrop(node)) {
    vdr_bytes_release(node->allpassABuffer);
    vdr_bytes_release(node->allpassBBuffer);
    vdr_bytes_release(node->comb1Buffer);
    vdr_bytes_release(node->comb2Buffer);
    vdr_bytes_release(node->comb3Buffer);
    vdr_bytes_release(node->comb4Buffer);
    kernelRecordFree(node);
  }
}

}  // extern "C"
