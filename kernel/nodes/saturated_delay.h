// Module m8: the saturated feedback echo: a delay line whose feedback path
// runs through a one-pole low-pass (the echo's age) and a rational
// soft-clipping curve, so each repeat loses treble and the line's content
// stays within [-1, 1].
//
// The line is a single-precision view; the age coefficient and the filter
// state are held in single precision; the settings and the output stay
// doubles.
#pragma once

#include "kernel/nodes/kernel_support.h"

// SaturatedFeedbackDelayNode, record type r8.
struct SaturatedFeedbackDelayNode {
  int64_t rc;
  double age;           // darkening of the repeats, [0, 1]
  double ageCoef;       // one-pole low-pass coefficient, single precision
  double filterState;   // the low-pass state, single precision
  double delaySamples;  // current delay in samples: the point where index wraps
  vdr_bytes* buffer;    // the line, single precision, length fixed at construction
  double feedback;      // [0, 0.95]
  double index;         // the position read and then written in each tick
  double mix;           // wet share of the output, [0, 1]
  double sampleRate;    // Hz
};
static_assert(sizeof(SaturatedFeedbackDelayNode) == 10 * 8, "SaturatedFeedbackDelayNode: count and 9 fields");
static_assert(offsetof(SaturatedFeedbackDelayNode, age) == 8 &&
                  offsetof(SaturatedFeedbackDelayNode, delaySamples) == 32 &&
                  offsetof(SaturatedFeedbackDelayNode, buffer) == 40 &&
                  offsetof(SaturatedFeedbackDelayNode, sampleRate) == 72,
              "SaturatedFeedbackDelayNode field order");

extern "C" {

// Upper clamp of a line's capacity in milliseconds (2000), of the feedback
// (0.95), and the gain in front of the feedback saturator (1.6).
extern double vd_g_m8_SATURATED_DELAY_MAX_MILLISECONDS;
extern double vd_g_m8_SATURATED_DELAY_MAX_FEEDBACK;
extern double vd_g_m8_SATURATED_DELAY_DRIVE;

// Module initialiser: sets the three constants.
extern uint8_t vd_loaded_m8;
void vd_init_m8(void);
void vd_clear_m8(void);

// Returns a new echo with a line of the given capacity in milliseconds at
// sampleRate (feedback 0.55, mix 0.35, age 0.6 with a transparent filter
// until the age is set), or null with an exception pending when the view
// was not made.
SaturatedFeedbackDelayNode* vd_f__x25_m8_initSaturatedFeedbackDelayNode(double sampleRate, double milliseconds);

// Setters; each clamps its value, the age also recomputes its coefficient.
// Borrow node.
void vd_f__x25_m8_setSaturatedDelayFeedback(SaturatedFeedbackDelayNode* node, double feedback);
void vd_f__x25_m8_setSaturatedDelayMix(SaturatedFeedbackDelayNode* node, double mix);
void vd_f__x25_m8_setSaturatedDelayAge(SaturatedFeedbackDelayNode* node, double age);

// Clears the line, the position and the filter state; delaySamples and
// the settings stay. Borrows node.
void vd_f__x25_m8_resetSaturatedFeedbackDelayNode(SaturatedFeedbackDelayNode* node);

// One sample through the echo. Borrows node.
double vd_f__x25_m8_saturatedFeedbackDelayNodeTick(SaturatedFeedbackDelayNode* node, double x);

// Null-safe; nothing for an immortal record; at zero releases the line's
// view and frees the record.
void vd_rrelease_r8(SaturatedFeedbackDelayNode* node);

}  // extern "C"
