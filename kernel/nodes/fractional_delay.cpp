/*
 * Sets the line capacity once per loaded flag and resets a line to silence, keeping its buffer so
 * that no allocation is needed.
 */
#include "kernel/nodes/fractional_delay.h"

extern "C" {

double vd_g_m5_FRACTIONAL_DELAY_MAX_MILLISECONDS = 0;
uint8_t vd_loaded_m5 = 0;

void vd_init_m5(void) {
  if (vd_loaded_m5 != 0) {
    return;
  }
  vd_loaded_m5 = 1;
  vd_g_m5_FRACTIONAL_DELAY_MAX_MILLISECONDS = 50;
}

void vd_clear_m5(void) {
  vd_g_m5_FRACTIONAL_DELAY_MAX_MILLISECONDS = 0;
  vd_loaded_m5 = 0;
}

void vd_f__x25_m5_resetFractionalDelayNode(FractionalDelayNode* node) {
  viewZero(node->buffer);
  node->writeIndex = 0;
}

}  // extern "C"
