// The macro mapping: every node setting of both chains, the compensation,
// width and master gains follow from the eleven macros, without smoothing.
//
// Each setting is a function of the macros alone (and of constants), so a
// change of one macro recomputes only the settings that read it, with the
// same expressions as the full mapping: every setting ends with the bits the
// full mapping would give it. The compressors' settings, the waveshapers'
// mix and output gain and the vibratos' base delay read no macro; the full
// mapping, which every state goes through when it is built and reset, sets
// them.
#include "kernel/graph/velmoranth_state.h"

static vdr_str* macroId(int index) {
  static vdr_str* const* const ids[11] = {&vd_lit_0, &vd_lit_1, &vd_lit_2, &vd_lit_3, &vd_lit_4, &vd_lit_5,
                                          &vd_lit_6, &vd_lit_7, &vd_lit_8, &vd_lit_9, &vd_lit_10};
  return *ids[index];
}

// A macro as the mapping reads it: widened from single precision and
// clamped to [0, 1].
static double macroAt(VelmoranthState* state, double index) {
  return clampNumber(viewGet(state->macros, index), 0, 1);
}

// The settings each group of macros drives, as the full mapping computes
// them.

static void applyMasterLevel(VelmoranthState* state) {
  double masterLevel = macroAt(state, vd_g_m10_MACRO_MASTER_LEVEL);
  state->masterGain = roundToSingle(masterLevel);
}

// Drive colours the mids with a peak that rises with the drive; the tone
// tilts the shelves from warm to bright. The compensation takes back the
// peak and the boosting shelves (the high shelf at half weight).
static double peakGain(double driveAmount) { return driveAmount * 4 + 5; }
static double lowShelfGain(double driveTone) { return driveTone * -6 + 4; }
static double highShelfGain(double driveTone) { return driveTone * 9 + -8; }

static void applyCompensation(VelmoranthState* state, double gPeak, double gLow, double gHigh) {
  state->compensationGain = roundToSingle(
      vdr_math_pow(10, ((3 - gPeak) - (vdr_math_max(0, gLow) + vdr_math_max(0, gHigh) * 0.5)) / 20));
}

static void applyPeaking(VelmoranthState* state, double gPeak) {
  vd_f__x25_m10_configureBiquad(state->peakingLeft, vd_g_m1_BIQUAD_PEAKING, 1500, 2.5, gPeak);
  vd_f__x25_m10_configureBiquad(state->peakingRight, vd_g_m1_BIQUAD_PEAKING, 1500, 2.5, gPeak);
}

static void applyShelves(VelmoranthState* state, double gLow, double gHigh) {
  vd_f__x25_m10_configureBiquad(state->lowShelfLeft, vd_g_m1_BIQUAD_LOWSHELF, 200, 0.7071, gLow);
  vd_f__x25_m10_configureBiquad(state->lowShelfRight, vd_g_m1_BIQUAD_LOWSHELF, 200, 0.7071, gLow);
  vd_f__x25_m10_configureBiquad(state->highShelfLeft, vd_g_m1_BIQUAD_HIGHSHELF, 2600, 0.7071, gHigh);
  vd_f__x25_m10_configureBiquad(state->highShelfRight, vd_g_m1_BIQUAD_HIGHSHELF, 2600, 0.7071, gHigh);
}

static void applyWaveshaperDrive(VelmoranthState* state, double driveAmount) {
  vd_f__x25_m3_setOversampledWaveshaperDrive(state->waveshaperLeft, driveAmount);
  vd_f__x25_m3_setOversampledWaveshaperDrive(state->waveshaperRight, driveAmount);
}

// The settings that read no macro.
static void applyFixedSettings(VelmoranthState* state) {
  CompressorNode* compressors[2] = {state->compressorLeft, state->compressorRight};
  for (CompressorNode* compressor : compressors) {
    compressor->thresholdDb = -23.6;
    compressor->ratio = 6.4;
    compressor->kneeDb = 12;
    vd_f__x25_m2_setCompressorAttack(compressor, 0.004);
    vd_f__x25_m2_setCompressorRelease(compressor, 0.18);
  }
  OversampledWaveshaperNode* shapers[2] = {state->waveshaperLeft, state->waveshaperRight};
  for (OversampledWaveshaperNode* shaper : shapers) {
    vd_f__x25_m3_setOversampledWaveshaperMix(shaper, 1);
    vd_f__x25_m3_setOversampledWaveshaperOutputGain(shaper, 0);
  }
  VibratoNode* vibratos[2] = {state->vibratoLeft, state->vibratoRight};
  for (VibratoNode* vibrato : vibratos) {
    vibrato->baseDelay = vibrato->sampleRate * 8 / 1000;
  }
}

// Up to half depth the pulse depth is the tremolo depth; above it the
// depth grows faster and reaches 1 at about 0.7613.
static void applyTremoloRate(VelmoranthState* state) {
  double pulseRate = macroAt(state, vd_g_m10_MACRO_PULSE_RATE);
  vd_f__x25_m4_setTremoloRate(state->tremoloLeft, pulseRate * 6 + 2);
  vd_f__x25_m4_setTremoloRate(state->tremoloRight, pulseRate * 6 + 2);
}

static void applyTremoloDepth(VelmoranthState* state) {
  double pulseDepth = macroAt(state, vd_g_m10_MACRO_PULSE_DEPTH);
  double tremoloDepth =
      clampNumber(pulseDepth * (vdr_math_max(0, (pulseDepth - 0.5) + (pulseDepth - 0.5)) * 0.6 + 1), 0, 1);
  vd_f__x25_m4_setTremoloDepth(state->tremoloLeft, tremoloDepth);
  vd_f__x25_m4_setTremoloDepth(state->tremoloRight, tremoloDepth);
}

// The vibrato bends the pitch by up to 14 cents: the peak delay swing
// that gives that ratio at the vibrato's rate, capped at 6 ms, as a
// fraction of the 8 ms base delay.
static void applyVibrato(VelmoranthState* state) {
  double pulseRate = macroAt(state, vd_g_m10_MACRO_PULSE_RATE);
  double airAmount = macroAt(state, vd_g_m10_MACRO_AIR_AMOUNT);
  double vRate = pulseRate * 4 + 3;
  double ratio = vdr_math_pow(2, (airAmount * 14 + 0) / 1200);
  double vibratoDepth = clampNumber(vdr_math_min((ratio - 1) / (vRate * 6.283185307179586), 0.006) / 0.008, 0, 1);
  VibratoNode* vibratos[2] = {state->vibratoLeft, state->vibratoRight};
  for (VibratoNode* vibrato : vibratos) {
    vibrato->rate = clampNumber(vRate, 0.1, 20);
    vibrato->depth = vibratoDepth;
  }
}

static void applySpringAmount(VelmoranthState* state) {
  double springAmount = macroAt(state, vd_g_m10_MACRO_SPRING_AMOUNT);
  double springSize = clampNumber(((springAmount * 3.3000000000000003 + 0.9) + -0.9) / 3.3, 0, 1);
  double reverbFeedback = roundToSingle(springSize * 0.22 + 0.72);
  double reverbMix = clampNumber(springAmount * 0.55 + 0, 0, 1);
  ReverbNode* reverbs[2] = {state->reverbLeft, state->reverbRight};
  for (ReverbNode* reverb : reverbs) {
    reverb->feedback = reverbFeedback;
    reverb->mix = reverbMix;
  }
}

static void applySpringTone(VelmoranthState* state) {
  double springTone = macroAt(state, vd_g_m10_MACRO_SPRING_TONE);
  double reverbDamping = roundToSingle(clampNumber(1 - springTone, 0, 1) * 0.45 + 0.05);
  state->reverbLeft->damping = reverbDamping;
  state->reverbRight->damping = reverbDamping;
}

// An echo position at or past its line's end starts over at 0. The full
// mapping looks at every change, whatever the macro; so does every change.
static void restartEchoesPastTheirEnd(VelmoranthState* state) {
  SaturatedFeedbackDelayNode* echoes[2] = {state->echoLeft, state->echoRight};
  for (SaturatedFeedbackDelayNode* echo : echoes) {
    if (echo->index >= echo->delaySamples) {
      echo->index = 0;
    }
  }
}

// Echo times from 90 ms to 520 ms, the right line 2.1 % longer. A shorter
// line keeps its content; a position past the new end starts over at 0.
static void applyEchoAmount(VelmoranthState* state) {
  double echoAmount = macroAt(state, vd_g_m10_MACRO_ECHO_AMOUNT);
  double lenL = vdr_math_round((echoAmount * 430 + 90) * vd_g_m10_VELMORANTH_SAMPLE_RATE / 1000);
  double lenR = vdr_math_round(lenL * 1.021);
  state->echoLeft->delaySamples = lenL;
  state->echoRight->delaySamples = lenR;
  restartEchoesPastTheirEnd(state);
  SaturatedFeedbackDelayNode* echoes[2] = {state->echoLeft, state->echoRight};
  for (SaturatedFeedbackDelayNode* echo : echoes) {
    vd_f__x25_m8_setSaturatedDelayMix(echo, echoAmount * 0.5 + 0);
  }
}

static void applyEchoFeedback(VelmoranthState* state) {
  double echoFeedback = macroAt(state, vd_g_m10_MACRO_ECHO_FEEDBACK);
  SaturatedFeedbackDelayNode* echoes[2] = {state->echoLeft, state->echoRight};
  for (SaturatedFeedbackDelayNode* echo : echoes) {
    vd_f__x25_m8_setSaturatedDelayFeedback(echo, echoFeedback * 0.74 + 0.12);
  }
  for (SaturatedFeedbackDelayNode* echo : echoes) {
    vd_f__x25_m8_setSaturatedDelayAge(echo, echoFeedback * 0.6 + 0.25);
  }
}

// Widths above 1 give a negative cross gain: the channels then mix with
// opposite sign.
static void applyWidth(VelmoranthState* state) {
  double airWidth = macroAt(state, vd_g_m10_MACRO_AIR_WIDTH);
  double width = clampNumber(airWidth * 1.5 + 0, 0, 1.5);
  state->width->width = width;
  state->width->directGain = (width + 1) * 0.5;
  state->width->crossGain = (1 - width) * 0.5;
}

// What a change of the macro at index recomputes.
static void applyMacro(VelmoranthState* state, int index) {
  double driveAmount = macroAt(state, 0);  // macro 0, drive.amount
  double driveTone = macroAt(state, vd_g_m10_MACRO_DRIVE_TONE);
  switch (index) {
    case 0:
      applyPeaking(state, peakGain(driveAmount));
      applyCompensation(state, peakGain(driveAmount), lowShelfGain(driveTone), highShelfGain(driveTone));
      applyWaveshaperDrive(state, driveAmount);
      break;
    case 1:
      applyShelves(state, lowShelfGain(driveTone), highShelfGain(driveTone));
      applyCompensation(state, peakGain(driveAmount), lowShelfGain(driveTone), highShelfGain(driveTone));
      break;
    case 2:
      applyEchoAmount(state);
      break;
    case 3:
      applyEchoFeedback(state);
      break;
    case 4:
      applySpringAmount(state);
      break;
    case 5:
      applySpringTone(state);
      break;
    case 6:
      applyTremoloDepth(state);
      break;
    case 7:
      applyTremoloRate(state);
      applyVibrato(state);
      break;
    case 8:
      applyVibrato(state);
      break;
    case 9:
      applyWidth(state);
      break;
    case 10:
      applyMasterLevel(state);
      break;
    default:
      break;
  }
  restartEchoesPastTheirEnd(state);
}

void setMacroValue(VelmoranthState* state, int index, double value) {
  double stored = roundToSingle(value);
  if (stored > 1) {
    stored = 1;
  }
  if (stored < 0) {
    stored = 0;
  }
  viewSetSingle(state->macros, index, stored);
  applyMacro(state, index);
}

extern "C" {

bool vd_f__x25_m10_setParameter(VelmoranthState* state, vdr_str* id, double value) {
  int index = -1;
  for (int i = 0; i < 11; i++) {
    if (vdr_str_eq(id, macroId(i))) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    return false;
  }
  setMacroValue(state, index, value);
  return true;
}

void vd_f__x25_m10_restoreDefaults(VelmoranthState* state) {
  for (double index = 0; index < vd_g_m10_VELMORANTH_MACRO_COUNT; index = index + 1) {
    viewSetSingle(state->macros, index, viewGet(vd_g_m10_MACRO_DEFAULTS, index));
  }
  vd_f__x25_m10_applyMacros(state);
}

void vd_f__x25_m10_applyMacros(VelmoranthState* state) {
  double driveAmount = macroAt(state, 0);  // macro 0, drive.amount
  double driveTone = macroAt(state, vd_g_m10_MACRO_DRIVE_TONE);
  applyMasterLevel(state);
  applyPeaking(state, peakGain(driveAmount));
  applyShelves(state, lowShelfGain(driveTone), highShelfGain(driveTone));
  applyCompensation(state, peakGain(driveAmount), lowShelfGain(driveTone), highShelfGain(driveTone));
  applyFixedSettings(state);
  applyWaveshaperDrive(state, driveAmount);
  applyTremoloRate(state);
  applyTremoloDepth(state);
  applyVibrato(state);
  applySpringAmount(state);
  applySpringTone(state);
  applyEchoAmount(state);
  applyEchoFeedback(state);
  applyWidth(state);
}

}  // extern "C"
