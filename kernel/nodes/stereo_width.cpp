/*
 * Creates stereo width records and keeps module m9's loaded flag.
 */
#include "kernel/nodes/stereo_width.h"

extern "C" {

uint8_t vd_loaded_m9 = 0;

void vd_init_m9(void) {
  if (vd_loaded_m9 != 0) {
    return;
  }
  vd_loaded_m9 = 1;
}

void vd_clear_m9(void) { vd_loaded_m9 = 0; }

StereoWidthNode* vd_f__x25_m9_initStereoWidthNode(double sampleRate) {
  StereoWidthNode* node = kernelRecordNew<StereoWidthNode>();
  node->width = 1;
  // Gains 1 and 0 make out0 = in0 and out1 = in1, leaving stereo unchanged.
  node->directGain = 1;
  node->crossGain = 0;
  node->sampleRate = sampleRate;
  return node;
}

}  // extern "C"
