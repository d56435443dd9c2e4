// Module m10: the product graph. One VelmoranthState per kernel instance:
// two channel chains of nine nodes each (peaking filter, compressor,
// oversampled waveshaper, low shelf, high shelf, tremolo, vibrato, reverb,
// saturated echo), a stereo-width stage where the channels meet, and a
// compensation and a master gain, all computed from eleven macro values.
//
// The chain runs only at 48000 Hz, in blocks of at most 128 frames, with
// two inputs and two outputs. Each channel is processed sample by sample in
// double precision; the compensation and master gains, the sample rate and
// the macros are held in single precision.
#pragma once

#include "kernel/nodes/biquad.h"
#include "kernel/nodes/compressor.h"
#include "kernel/nodes/kernel_records.h"
#include "kernel/nodes/kernel_support.h"
#include "kernel/nodes/reverb.h"
#include "kernel/nodes/saturated_delay.h"
#include "kernel/nodes/stereo_width.h"
#include "kernel/nodes/tremolo.h"
#include "kernel/nodes/vibrato.h"
#include "kernel/nodes/waveshaper.h"
#include "runtime/core/box.h"
#include "runtime/core/str.h"

// VelmoranthState, record type r10. Every node field owns its node; the
// two chains share none.
struct VelmoranthState {
  int64_t rc;
  BiquadNode* lowShelfLeft;
  BiquadNode* lowShelfRight;
  CompressorNode* compressorLeft;
  CompressorNode* compressorRight;
  SaturatedFeedbackDelayNode* echoLeft;
  SaturatedFeedbackDelayNode* echoRight;
  OversampledWaveshaperNode* waveshaperLeft;
  OversampledWaveshaperNode* waveshaperRight;
  double compensationGain;  // linear gain of both channel outputs, single precision
  vdr_bytes* macros;        // the eleven macro values in [0, 1], single precision
  double masterGain;        // linear output gain, single precision
  BiquadNode* peakingLeft;
  BiquadNode* peakingRight;
  uint8_t prepared;         // 1 after a successful prepare
  ReverbNode* reverbLeft;   // tuned at 48000
  ReverbNode* reverbRight;  // tuned at 49008
  double sampleRate;        // 48000 when built, the setup's rate after prepare (read by nothing)
  BiquadNode* highShelfLeft;
  BiquadNode* highShelfRight;
  TremoloNode* tremoloLeft;
  TremoloNode* tremoloRight;
  VibratoNode* vibratoLeft;
  VibratoNode* vibratoRight;
  StereoWidthNode* width;
};
static_assert(sizeof(VelmoranthState) == 25 * 8, "VelmoranthState: count and 24 fields");
static_assert(offsetof(VelmoranthState, compensationGain) == 72 && offsetof(VelmoranthState, macros) == 80 &&
                  offsetof(VelmoranthState, prepared) == 112 && offsetof(VelmoranthState, sampleRate) == 136 &&
                  offsetof(VelmoranthState, width) == 192,
              "VelmoranthState field order");

extern "C" {

// Product constants.
extern double vd_g_m10_VELMORANTH_MAX_FRAMES;
extern double vd_g_m10_VELMORANTH_MACRO_COUNT;
extern double vd_g_m10_VELMORANTH_SAMPLE_RATE;
extern double vd_g_m10_REVERB_RIGHT_TUNING_RATE;
extern double vd_g_m10_SATURATED_DELAY_CAPACITY_MILLISECONDS;

// Macro indexes; drive.amount is index 0 and has no constant.
extern double vd_g_m10_MACRO_DRIVE_TONE;
extern double vd_g_m10_MACRO_ECHO_AMOUNT;
extern double vd_g_m10_MACRO_ECHO_FEEDBACK;
extern double vd_g_m10_MACRO_SPRING_AMOUNT;
extern double vd_g_m10_MACRO_SPRING_TONE;
extern double vd_g_m10_MACRO_PULSE_DEPTH;
extern double vd_g_m10_MACRO_PULSE_RATE;
extern double vd_g_m10_MACRO_AIR_AMOUNT;
extern double vd_g_m10_MACRO_AIR_WIDTH;
extern double vd_g_m10_MACRO_MASTER_LEVEL;

// The eleven defaults, a single-precision view.
extern vdr_bytes* vd_g_m10_MACRO_DEFAULTS;
// The exported processor object; nothing calls through it.
extern KernelProcessor* vd_g_m10_processor;

// The macro ids in index order, immortal.
extern vdr_str* const vd_lit_0;
extern vdr_str* const vd_lit_1;
extern vdr_str* const vd_lit_2;
extern vdr_str* const vd_lit_3;
extern vdr_str* const vd_lit_4;
extern vdr_str* const vd_lit_5;
extern vdr_str* const vd_lit_6;
extern vdr_str* const vd_lit_7;
extern vdr_str* const vd_lit_8;
extern vdr_str* const vd_lit_9;
extern vdr_str* const vd_lit_10;

// Static closures over the product functions (immortal, no environment).
extern vdr_closure vd_fc__x25_m10_createState;
extern vdr_closure vd_fc__x25_m10_prepare;
extern vdr_closure vd_fc__x25_m10_setParameter;
extern vdr_closure vd_fc__x25_m10_process;
extern vdr_closure vd_fc__x25_m10_reset;

// Module initialiser: sets its flag, runs the node modules' initialisers
// (m1, m2, m3, m4, m6 with m5, m7, m8, m9), then sets the constants, builds
// MACRO_DEFAULTS and the processor object. vd_clear_m10 zeroes the globals
// and the flag without releasing anything (the library initialisation
// releases first).
extern uint8_t vd_loaded_m10;
void vd_init_m10(void);
void vd_clear_m10(void);

// Returns a new state (count 1): every node built, the default macros
// applied, not prepared; null when a constructor left an exception
// pending. May throw: test the pending exception.
VelmoranthState* vd_f__x25_m10_createState(void);

// True when setup is 48000 Hz, 128 frames, 2 in, 2 out; then the state is
// prepared and reset. Any other setup gives false and leaves the state
// unprepared. Borrows state and setup.
bool vd_f__x25_m10_prepare(VelmoranthState* state, KernelSetup* setup);

// Renders the block's frame window from its input view into its output
// view; false, with nothing written, for an unprepared state or a
// malformed block. Borrows state and block.
bool vd_f__x25_m10_process(VelmoranthState* state, KernelBlock* block);

// One sample through channel 0 (left) or any other channel (right).
// Borrows state.
double vd_f__x25_m10_processChannel(VelmoranthState* state, double channel, double x);

// Clears every node and restores the default macros. Borrows state.
void vd_f__x25_m10_reset(VelmoranthState* state);

// Sets the macro whose id equals id (same bytes) to value, rounded to single
// precision and clamped to [0, 1], and recomputes every setting; false, with
// nothing changed, for an unknown id. Borrows state and id.
bool vd_f__x25_m10_setParameter(VelmoranthState* state, vdr_str* id, double value);

// Copies MACRO_DEFAULTS into the macros and applies them. Borrows state.
void vd_f__x25_m10_restoreDefaults(VelmoranthState* state);

// Recomputes every node setting, the compensation, width and master gains
// from the current macros. Borrows state.
void vd_f__x25_m10_applyMacros(VelmoranthState* state);

// Closure entries: ignore the environment and forward the rest.
VelmoranthState* vd_w__x25_m10_createState(vdr_closure* env);
bool vd_w__x25_m10_prepare(vdr_closure* env, VelmoranthState* state, KernelSetup* setup);
bool vd_w__x25_m10_setParameter(vdr_closure* env, VelmoranthState* state, vdr_str* id, double value);
bool vd_w__x25_m10_process(vdr_closure* env, VelmoranthState* state, KernelBlock* block);
void vd_w__x25_m10_reset(vdr_closure* env, VelmoranthState* state);

}  // extern "C"

// setParameter's effect for the macro at index (0 to 10): the value rounded
// to single precision and clamped to [0, 1] into the macros, then the
// settings that read that macro recomputed. Borrows state.
void setMacroValue(VelmoranthState* state, int index, double value);

// A parameter change queued at a frame of the next render.
struct QueuedMacro {
  double frame;
  int index;
  double value;
};

// What process over frames [0, frames) with each change applied (as
// setMacroValue) at its frame, after the frames before it, gives: the
// same output and state bits. The changes come in frame order, all below
// frames. Each stage of the chain runs over the whole block, split only
// at the changes of the macros it reads. False, with nothing rendered or
// changed, when the block is not one process would render whole.
bool renderWithChanges(VelmoranthState* state, KernelBlock* block, int frames, const QueuedMacro* changes,
                       int count);

extern "C" {

// Support functions of r10, in the runtime's callback form. Retain is
// null-safe and returns its argument; release is null-safe and at zero
// releases every node and the macro view in field order, then frees the
// state. Immortal records are left alone.
void* vd_rretain_r10(void* state);
void vd_rrelease_r10(void* state);

}  // extern "C"
