// The tick's phase step, shared by the tremolo and vibrato block forms.
#pragma once

#include "kernel/nodes/kernel_support.h"

namespace chain_blocks {

// The tick's step of a phase: add, round to single precision, wrap below 1.
inline double nextPhase(double phase, double step) {
  phase = roundToSingle(phase + step);
  return phase >= 1 ? phase - 1 : phase;
}

}  // namespace chain_blocks
