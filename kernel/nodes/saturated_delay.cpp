#include "kernel/nodes/saturated_delay.h"

extern "C" {

double vd_g_m8_SATURATED_DELAY_MAX_MILLISECONDS = 0;
double vd_g_m8_SATURATED_DELAY_MAX_FEEDBACK = 0;
double vd_g_m8_SATURATED_DELAY_DRIVE = 0;
uint8_t vd_loaded_m8 = 0;

void vd_init_m8(void) {
  if (vd_loaded_m8 != 0) {
    return;
  }
  vd_loaded_m8 = 1;
  vd_g_m8_SATURATED_DELAY_MAX_MILLISECONDS = 2000;
  vd_g_m8_SATURATED_DELAY_MAX_FEEDBACK = 0.95;
  vd_g_m8_SATURATED_DELAY_DRIVE = 1.6;
}

void vd_clear_m8(void) {
  vd_g_m8_SATURATED_DELAY_MAX_MILLISECONDS = 0;
  vd_g_m8_SATURATED_DELAY_MAX_FEEDBACK = 0;
  vd_g_m8_SATURATED_DELAY_DRIVE = 0;
  vd_loaded_m8 = 0;
}

SaturatedFeedbackDelayNode* vd_f__x25_m8_initSaturatedFeedbackDelayNode(double sampleRate, double milliseconds) {
  SaturatedFeedbackDelayNode* node = kernelRecordNew<SaturatedFeedbackDelayNode>();
  double capacity = vdr_math_max(
      1, vdr_math_round(clampNumber(milliseconds, 1, vd_g_m8_SATURATED_DELAY_MAX_MILLISECONDS) * sampleRate / 1000));
  node->buffer = newSingleView(capacity);
  if (vdr_exc_pending()) {
    vd_rrelease_r8(node);
    return nullptr;
  }
  node->delaySamples = capacity;
  node->feedback = 0.55;
  node->mix = 0.35;
  node->age = 0.6;
  node->ageCoef = 0;
  node->filterState = 0;
  node->index = 0;
  node->sampleRate = sampleRate;
  return node;
}

void vd_f__x25_m8_setSaturatedDelayFeedback(SaturatedFeedbackDelayNode* node, double feedback) {
  node->feedback = clampNumber(feedback, 0, vd_g_m8_SATURATED_DELAY_MAX_FEEDBACK);
}

void vd_f__x25_m8_setSaturatedDelayMix(SaturatedFeedbackDelayNode* node, double mix) {
  node->mix = clampNumber(mix, 0, 1);
}

// The coefficient of a one-pole low-pass at 7000 - 4600 age Hz.
void vd_f__x25_m8_setSaturatedDelayAge(SaturatedFeedbackDelayNode* node, double age) {
  node->age = clampNumber(age, 0, 1);
  node->ageCoef =
      roundToSingle(vdr_math_exp(((node->age * -4600) + 7000) * -6.283185307179586 / node->sampleRate));
}

void vd_f__x25_m8_resetSaturatedFeedbackDelayNode(SaturatedFeedbackDelayNode* node) {
  viewZero(node->buffer);
  node->index = 0;
  node->filterState = 0;
}

// The line's output at the position goes through the one-pole low-pass
// (state rounded to single precision); the filtered repeat is driven into
// the rational curve s (s^2 + 27) / (9 s^2 + 27) with s limited to
// [-3, 3], the drive divided out again and the feedback applied. Repeat
// plus input, clipped to [-1, 1], goes back into the line in single
// precision, and the position moves on, wrapping at delaySamples. The
// output mixes the line's output with the dry input in double.
double vd_f__x25_m8_saturatedFeedbackDelayNodeTick(SaturatedFeedbackDelayNode* node, double x) {
  double o = viewGet(node->buffer, node->index);
  node->filterState = roundToSingle((1 - node->ageCoef) * o + node->ageCoef * node->filterState);
  double s = clampNumber(node->filterState * vd_g_m8_SATURATED_DELAY_DRIVE, -3, 3);
  double fb = ((s * (s * s + 27)) / (s * s * 9 + 27)) / vd_g_m8_SATURATED_DELAY_DRIVE * node->feedback;
  viewSetSingle(node->buffer, node->index, clampNumber(fb + x, -1, 1));
  node->index = node->index + 1;
  if (node->index >= node->delaySamples) {
    node->index = 0;
  }
  return node->mix * o + (1 - node->mix) * x;
}

void vd_rrelease_r8(SaturatedFeedbackDelayNode* node) {
  if (kernelRecordDrop(node)) {
    vdr_bytes_release(node->buffer);
    kernelRecordFree(node);
  }
}

}  // extern "C"
