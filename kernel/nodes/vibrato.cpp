#include "kernel/nodes/vibrato.h"

extern "C" {

uint8_t vd_loaded_m6 = 0;

void vd_init_m6(void) {
  if (vd_loaded_m6 != 0) {
    return;
  }
  vd_loaded_m6 = 1;
  vd_init_m5();
}

void vd_clear_m6(void) { vd_loaded_m6 = 0; }

VibratoNode* vd_f__x25_m6_initVibratoNode(double sampleRate) {
  VibratoNode* node = kernelRecordNew<VibratoNode>();
  node->sampleRate = sampleRate;
  FractionalDelayNode* line = kernelRecordNew<FractionalDelayNode>();
  node->delay = line;
  line->sampleRate = sampleRate;
  line->buffer = newSingleView(mathCeil(vd_g_m5_FRACTIONAL_DELAY_MAX_MILLISECONDS * sampleRate / 1000) + 2);
  if (vdr_exc_pending()) {
    vd_rrelease_r6(node);
    return nullptr;
  }
  line->writeIndex = 0;
  node->rate = 5;
  node->depth = 0.5;
  node->phase = 0;
  node->baseDelay = sampleRate * 0.006;
  return node;
}

// The delay swings around baseDelay by depth with a sine of the phase and
// is limited to the line's length minus 2. The input, hard-clipped to
// [-1, 1], is written at the write position first; the read position lies
// the delay behind it (wrapped into the line), and the output interpolates
// linearly between the two samples around it, so a delay of 0 returns this
// tick's clipped input. The write position then advances, the phase
// advances by rate / sampleRate in single precision and wraps below 1, and
// the output is rounded to single precision.
double vd_f__x25_m6_vibratoNodeTick(VibratoNode* node, double x) {
  FractionalDelayNode* line = node->delay;
  vdr_bytes* buffer = line->buffer;
  double length = viewLength(buffer);
  double s = vdr_math_sin(node->phase * 6.283185307179586);
  double delay = clampNumber(node->baseDelay * (s * node->depth + 1), 0, length - 2);
  viewSetSingle(buffer, line->writeIndex, clampNumber(x, -1, 1));
  double r = line->writeIndex - delay;
  if (r < 0) {
    r = r + length;
    // A read position a hair behind the line's start rounds up to the
    // length itself when the line length is added; it is the start.
    if (r >= length) {
      r = r - length;
    }
  }
  double i = mathFloor(r);
  double j = i + 1 >= length ? 0 : i + 1;
  double a = viewGet(buffer, i);
  double b = viewGet(buffer, j);
  line->writeIndex = line->writeIndex + 1 >= length ? 0 : line->writeIndex + 1;
  node->phase = roundToSingle(node->phase + node->rate / node->sampleRate);
  if (node->phase >= 1) {
    node->phase = node->phase - 1;
  }
  return roundToSingle((r - i) * (b - a) + a);
}

void vd_rrelease_r6(VibratoNode* node) {
  if (kernelRecordDrop(node)) {
    releaseFractionalDelayNode(node->delay);
    kernelRecordFree(node);
  }
}

}  // extern "C"
