// The phases of the tremolo and the vibrato over a block. A run of steps
// that each add one and the same exact increment is taken at once; every
// other step is the tick's own (add, round to single precision, wrap), so
// each phase comes out with the bits count ticks leave.
#include "kernel/graph/chain_blocks/lanes.h"
#include "kernel/graph/chain_blocks/phase_runs.h"

#include <cmath>

using namespace chain_blocks;

namespace {

// How many of the next steps (at most most) move phase by one and the same
// increment, which goes to *increment. Inside one binade [2^(e-1), 2^e) of
// single precision a phase is a multiple of the float spacing g; the double
// sum phase + step, rounded to the double spacing (a fraction of g), then
// lies exactly round(step) beyond the phase, and rounding that to a float
// adds the same multiple of g for every phase of the binade, unless it is a
// tie, which goes to the even float and so depends on the phase. So while
// the sum stays below the binade's last float, and it is no tie, every step
// adds the same increment, exactly. 0 when this does not apply.
int steadyPhaseRun(double phase, double step, int most, double* increment) {
  if (!(phase >= 0x1p-100 && phase < 1) || !(step >= 0 && step < 0.25) || roundToSingle(phase) != phase) {
    return 0;
  }
  int exponent = 0;
  std::frexp(phase, &exponent);
  const double top = std::ldexp(1.0, exponent);
  const double spacing = top * 0x1p-24;
  const double limit = top - spacing;
  const double sum = phase + step;
  if (!(sum < limit)) {
    return 0;
  }
  const double beyond = (sum - phase) / spacing;  // both exact
  if (beyond - std::floor(beyond) == 0.5) {
    return 0;
  }
  const double d = roundToSingle(sum) - phase;  // exact
  *increment = d;
  if (d == 0) {
    return most;
  }
  // Step j of the run starts from phase + j d; the run lasts while the sum
  // of the last one stays below the limit. Rounding is monotonic and the
  // limit is a double, so a rounded sum below it means an exact one below.
  double room = (limit - step - phase) / d;
  int run = room < most ? static_cast<int>(room) + 1 : most;
  while (run > 0 && !(phase + (run - 1) * d + step < limit)) {
    run--;
  }
  return run;
}

}  // namespace

double advanceBlockPhase(double phase, double step, double* phases, int count) {
  int k = 0;
  while (k < count) {
    double d = 0;
    int run = steadyPhaseRun(phase, step, count - k, &d);
    if (run > 0) {
      if (phases != nullptr) {
        for (int j = 0; j < run; j++) {
          phases[k + j] = phase + j * d;
        }
      }
      phase = phase + run * d;
      k += run;
      continue;
    }
    if (phases != nullptr) {
      phases[k] = phase;
    }
    phase = nextPhase(phase, step);
    k++;
  }
  return phase;
}
