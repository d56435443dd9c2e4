#include "kernel/graph/velmoranth_state.h"

#include "kernel/graph/chain_blocks.h"

extern "C" {

double vd_g_m10_VELMORANTH_MAX_FRAMES = 0;
double vd_g_m10_VELMORANTH_MACRO_COUNT = 0;
double vd_g_m10_VELMORANTH_SAMPLE_RATE = 0;
double vd_g_m10_REVERB_RIGHT_TUNING_RATE = 0;
double vd_g_m10_SATURATED_DELAY_CAPACITY_MILLISECONDS = 0;
double vd_g_m10_MACRO_DRIVE_TONE = 0;
double vd_g_m10_MACRO_ECHO_AMOUNT = 0;
double vd_g_m10_MACRO_ECHO_FEEDBACK = 0;
double vd_g_m10_MACRO_SPRING_AMOUNT = 0;
double vd_g_m10_MACRO_SPRING_TONE = 0;
double vd_g_m10_MACRO_PULSE_DEPTH = 0;
double vd_g_m10_MACRO_PULSE_RATE = 0;
double vd_g_m10_MACRO_AIR_AMOUNT = 0;
double vd_g_m10_MACRO_AIR_WIDTH = 0;
double vd_g_m10_MACRO_MASTER_LEVEL = 0;
vdr_bytes* vd_g_m10_MACRO_DEFAULTS = nullptr;
KernelProcessor* vd_g_m10_processor = nullptr;
uint8_t vd_loaded_m10 = 0;

VDR_STR_LITERAL(vd_lit_0, "drive.amount");
VDR_STR_LITERAL(vd_lit_1, "drive.tone");
VDR_STR_LITERAL(vd_lit_2, "echo.amount");
VDR_STR_LITERAL(vd_lit_3, "echo.feedback");
VDR_STR_LITERAL(vd_lit_4, "spring.amount");
VDR_STR_LITERAL(vd_lit_5, "spring.tone");
VDR_STR_LITERAL(vd_lit_6, "pulse.depth");
VDR_STR_LITERAL(vd_lit_7, "pulse.rate");
VDR_STR_LITERAL(vd_lit_8, "air.amount");
VDR_STR_LITERAL(vd_lit_9, "air.width");
VDR_STR_LITERAL(vd_lit_10, "master.level");

vdr_closure vd_fc__x25_m10_createState = {VDR_RC_IMMORTAL, reinterpret_cast<void*>(&vd_w__x25_m10_createState), 0,
                                          nullptr};
vdr_closure vd_fc__x25_m10_prepare = {VDR_RC_IMMORTAL, reinterpret_cast<void*>(&vd_w__x25_m10_prepare), 0, nullptr};
vdr_closure vd_fc__x25_m10_setParameter = {VDR_RC_IMMORTAL, reinterpret_cast<void*>(&vd_w__x25_m10_setParameter),
                                           0, nullptr};
vdr_closure vd_fc__x25_m10_process = {VDR_RC_IMMORTAL, reinterpret_cast<void*>(&vd_w__x25_m10_process), 0, nullptr};
vdr_closure vd_fc__x25_m10_reset = {VDR_RC_IMMORTAL, reinterpret_cast<void*>(&vd_w__x25_m10_reset), 0, nullptr};

}  // extern "C"

// The macro defaults as written; the view rounds them to single precision.
static const double kMacroDefaults[11] = {0.15, 0.4, 0.42, 0.55, 0.32, 0.35, 0, 0.3, 0.35, 0.7, 0.9};

static vdr_closure* retainClosure(vdr_closure* closure) {
  return static_cast<vdr_closure*>(vdr_closure_retain_v(closure));
}

// Builds the processor object: a collector-tracked record holding the five
// static closures, replacing (and releasing) the one held before.
static void buildProcessor() {
  KernelProcessor* processor = newKernelProcessor();
  processor->createState = retainClosure(&vd_fc__x25_m10_createState);
  processor->prepare = retainClosure(&vd_fc__x25_m10_prepare);
  processor->process = retainClosure(&vd_fc__x25_m10_process);
  processor->reset = retainClosure(&vd_fc__x25_m10_reset);
  processor->setParameter = retainClosure(&vd_fc__x25_m10_setParameter);
  vd_rrelease_r13(vd_g_m10_processor);
  vd_g_m10_processor = processor;
}

extern "C" {

void vd_init_m10(void) {
  if (vd_loaded_m10 != 0) {
    return;
  }
  vd_loaded_m10 = 1;
  vd_init_m1();
  vd_init_m2();
  vd_init_m3();
  vd_init_m4();
  vd_init_m6();
  vd_init_m7();
  vd_init_m8();
  vd_init_m9();
  vd_g_m10_VELMORANTH_MAX_FRAMES = 128;
  vd_g_m10_VELMORANTH_MACRO_COUNT = 11;
  vd_g_m10_VELMORANTH_SAMPLE_RATE = 48000;
  vd_g_m10_REVERB_RIGHT_TUNING_RATE = 49008;
  vd_g_m10_SATURATED_DELAY_CAPACITY_MILLISECONDS = 2000;
  vd_g_m10_MACRO_DRIVE_TONE = 1;
  vd_g_m10_MACRO_ECHO_AMOUNT = 2;
  vd_g_m10_MACRO_ECHO_FEEDBACK = 3;
  vd_g_m10_MACRO_SPRING_AMOUNT = 4;
  vd_g_m10_MACRO_SPRING_TONE = 5;
  vd_g_m10_MACRO_PULSE_DEPTH = 6;
  vd_g_m10_MACRO_PULSE_RATE = 7;
  vd_g_m10_MACRO_AIR_AMOUNT = 8;
  vd_g_m10_MACRO_AIR_WIDTH = 9;
  vd_g_m10_MACRO_MASTER_LEVEL = 10;
  vd_g_m10_MACRO_DEFAULTS = newSingleViewFromList(kMacroDefaults, 11);
  buildProcessor();
}

void vd_clear_m10(void) {
  vd_g_m10_VELMORANTH_MAX_FRAMES = 0;
  vd_g_m10_VELMORANTH_MACRO_COUNT = 0;
  vd_g_m10_VELMORANTH_SAMPLE_RATE = 0;
  vd_g_m10_REVERB_RIGHT_TUNING_RATE = 0;
  vd_g_m10_SATURATED_DELAY_CAPACITY_MILLISECONDS = 0;
  vd_g_m10_MACRO_DRIVE_TONE = 0;
  vd_g_m10_MACRO_ECHO_AMOUNT = 0;
  vd_g_m10_MACRO_ECHO_FEEDBACK = 0;
  vd_g_m10_MACRO_SPRING_AMOUNT = 0;
  vd_g_m10_MACRO_SPRING_TONE = 0;
  vd_g_m10_MACRO_PULSE_DEPTH = 0;
  vd_g_m10_MACRO_PULSE_RATE = 0;
  vd_g_m10_MACRO_AIR_AMOUNT = 0;
  vd_g_m10_MACRO_AIR_WIDTH = 0;
  vd_g_m10_MACRO_MASTER_LEVEL = 0;
  vd_g_m10_MACRO_DEFAULTS = nullptr;
  vd_g_m10_processor = nullptr;
  vd_loaded_m10 = 0;
}

void* vd_rretain_r10(void* state) {
  if (state != nullptr && *vdr_rc(state) != VDR_RC_IMMORTAL) {
    *vdr_rc(state) += 1;
  }
  return state;
}

void vd_rrelease_r10(void* record) {
  if (!kernelRecordDrop(record)) {
    return;
  }
  VelmoranthState* state = static_cast<VelmoranthState*>(record);
  vd_rrelease_r0(state->lowShelfLeft);
  vd_rrelease_r0(state->lowShelfRight);
  releaseCompressorNode(state->compressorLeft);
  releaseCompressorNode(state->compressorRight);
  vd_rrelease_r8(state->echoLeft);
  vd_rrelease_r8(state->echoRight);
  releaseOversampledWaveshaperNode(state->waveshaperLeft);
  releaseOversampledWaveshaperNode(state->waveshaperRight);
  vdr_bytes_release(state->macros);
  vd_rrelease_r0(state->peakingLeft);
  vd_rrelease_r0(state->peakingRight);
  vd_rrelease_r7(state->reverbLeft);
  vd_rrelease_r7(state->reverbRight);
  vd_rrelease_r0(state->highShelfLeft);
  vd_rrelease_r0(state->highShelfRight);
  releaseTremoloNode(state->tremoloLeft);
  releaseTremoloNode(state->tremoloRight);
  vd_rrelease_r6(state->vibratoLeft);
  vd_rrelease_r6(state->vibratoRight);
  releaseStereoWidthNode(state->width);
  kernelRecordFree(state);
}

VelmoranthState* vd_f__x25_m10_createState(void) {
  double rate = vd_g_m10_VELMORANTH_SAMPLE_RATE;
  VelmoranthState* state = kernelRecordNew<VelmoranthState>();
  state->macros = newSingleView(vd_g_m10_VELMORANTH_MACRO_COUNT);
  if (vdr_exc_pending()) {
    vd_rrelease_r10(state);
    return nullptr;
  }
  state->peakingLeft = newBiquadNode(rate);
  state->peakingRight = newBiquadNode(rate);
  state->compressorLeft = vd_f__x25_m2_initCompressorNode(rate);
  state->compressorRight = vd_f__x25_m2_initCompressorNode(rate);
  state->waveshaperLeft = vd_f__x25_m3_initOversampledWaveshaperNode(rate);
  if (vdr_exc_pending()) {
    vd_rrelease_r10(state);
    return nullptr;
  }
  state->waveshaperRight = vd_f__x25_m3_initOversampledWaveshaperNode(rate);
  if (vdr_exc_pending()) {
    vd_rrelease_r10(state);
    return nullptr;
  }
  state->lowShelfLeft = newBiquadNode(rate);
  state->lowShelfRight = newBiquadNode(rate);
  state->highShelfLeft = newBiquadNode(rate);
  state->highShelfRight = newBiquadNode(rate);
  state->tremoloLeft = newTremoloNode(rate);
  state->tremoloRight = newTremoloNode(rate);
  state->vibratoLeft = vd_f__x25_m6_initVibratoNode(rate);
  if (vdr_exc_pending()) {
    vd_rrelease_r10(state);
    return nullptr;
  }
  state->vibratoRight = vd_f__x25_m6_initVibratoNode(rate);
  if (vdr_exc_pending()) {
    vd_rrelease_r10(state);
    return nullptr;
  }
  state->reverbLeft = vd_f__x25_m7_initReverbNode(rate);
  if (vdr_exc_pending()) {
    vd_rrelease_r10(state);
    return nullptr;
  }
  state->reverbRight = vd_f__x25_m7_initReverbNode(vd_g_m10_REVERB_RIGHT_TUNING_RATE);
  if (vdr_exc_pending()) {
    vd_rrelease_r10(state);
    return nullptr;
  }
  state->echoLeft = vd_f__x25_m8_initSaturatedFeedbackDelayNode(rate, vd_g_m10_SATURATED_DELAY_CAPACITY_MILLISECONDS);
  if (vdr_exc_pending()) {
    vd_rrelease_r10(state);
    return nullptr;
  }
  state->echoRight = vd_f__x25_m8_initSaturatedFeedbackDelayNode(rate, vd_g_m10_SATURATED_DELAY_CAPACITY_MILLISECONDS);
  if (vdr_exc_pending()) {
    vd_rrelease_r10(state);
    return nullptr;
  }
  state->width = vd_f__x25_m9_initStereoWidthNode(rate);
  state->compensationGain = 0;
  state->masterGain = 0;
  state->sampleRate = rate;
  state->prepared = 0;
  vd_f__x25_m10_restoreDefaults(state);
  return state;
}

bool vd_f__x25_m10_prepare(VelmoranthState* state, KernelSetup* setup) {
  bool acceptable = std::isfinite(setup->sampleRate) && setup->sampleRate == vd_g_m10_VELMORANTH_SAMPLE_RATE &&
                    setup->maximumBlockSize == vd_g_m10_VELMORANTH_MAX_FRAMES && setup->inputChannels == 2 &&
                    setup->outputChannels == 2;
  state->prepared = 0;
  if (!acceptable) {
    return false;
  }
  state->sampleRate = roundToSingle(setup->sampleRate);
  state->prepared = 1;
  vd_f__x25_m10_reset(state);
  return true;
}

}  // extern "C"

static inline bool isWholeNumber(double x) { return mathFloor(x) == x; }

// The checks in front of rendering a block: the frame window lies inside
// both the stride and the instance's maximum block, and both views hold two
// channels of stride floats.
static bool blockIsRenderable(const VelmoranthState* state, const KernelBlock* block) {
  if (state->prepared != 1 || block->inputChannels != 2 || block->outputChannels != 2) {
    return false;
  }
  if (!(block->stride >= 1) || !isWholeNumber(block->stride)) {
    return false;
  }
  if (!(block->start >= 0) || !isWholeNumber(block->start)) {
    return false;
  }
  if (!(block->frames >= 0) || !isWholeNumber(block->frames)) {
    return false;
  }
  double end = block->start + block->frames;
  if (!(block->frames <= vd_g_m10_VELMORANTH_MAX_FRAMES) || !(end <= vd_g_m10_VELMORANTH_MAX_FRAMES) ||
      !(end <= block->stride)) {
    return false;
  }
  return viewLength(block->input) >= block->stride * 2 && viewLength(block->output) >= block->stride * 2;
}

// The nodes of one chain, in the order a sample passes them.
struct ChainNodes {
  BiquadNode* peaking;
  CompressorNode* compressor;
  OversampledWaveshaperNode* waveshaper;
  BiquadNode* lowShelf;
  BiquadNode* highShelf;
  TremoloNode* tremolo;
  VibratoNode* vibrato;
  ReverbNode* reverb;
  SaturatedFeedbackDelayNode* echo;
};

static ChainNodes chainOf(const VelmoranthState* state, double channel) {
  if (channel == 0) {
    return {state->peakingLeft,   state->compressorLeft, state->waveshaperLeft,
            state->lowShelfLeft,  state->highShelfLeft,  state->tremoloLeft,
            state->vibratoLeft,   state->reverbLeft,     state->echoLeft};
  }
  return {state->peakingRight,  state->compressorRight, state->waveshaperRight,
          state->lowShelfRight, state->highShelfRight,  state->tremoloRight,
          state->vibratoRight,  state->reverbRight,     state->echoRight};
}

// Runs count samples through both chains in place, node by node. A node's
// ticks depend only on its own state and its input, and the chains share no
// node, so this gives the same values as taking each frame through a whole
// chain, while the processor overlaps the long dependency chains of the two
// channels and of successive frames. Each block form leaves its node as the
// same number of ticks would.
static void runChains(const ChainNodes& l, const ChainNodes& r, double* left, double* right, int count) {
  biquadPairBlock(l.peaking, r.peaking, left, right, count);
  compressorPairBlock(l.compressor, r.compressor, left, right, count);
  waveshaperPairBlock(l.waveshaper, r.waveshaper, left, right, count);
  shelfPairBlock(l.lowShelf, r.lowShelf, l.highShelf, r.highShelf, left, right, count);
  tremoloPairBlock(l.tremolo, r.tremolo, left, right, count);
  vibratoPairBlock(l.vibrato, r.vibrato, left, right, count);
  reverbPairBlock(l.reverb, r.reverb, left, right, count);
  echoPairBlock(l.echo, r.echo, left, right, count);
}

// The stages of both chains in signal order, then the output stage
// (compensation, width, master gain).
enum ChainStage { kPeaking, kCompressor, kWaveshaper, kShelves, kTremolo, kVibrato, kReverb, kEcho, kOutput, kStages };

// Whether the settings of a stage read the macro (see macro_mapping.cpp).
static bool stageReads(int stage, int macro) {
  switch (stage) {
    case kPeaking:
    case kWaveshaper:
      return macro == 0;
    case kCompressor:
      return false;
    case kShelves:
      return macro == 1;
    case kTremolo:
      return macro == 6 || macro == 7;
    case kVibrato:
      return macro == 7 || macro == 8;
    case kReverb:
      return macro == 4 || macro == 5;
    case kEcho:
      return macro == 2 || macro == 3;
    default:
      return macro == 0 || macro == 1 || macro == 9 || macro == 10;
  }
}

// The output stage over count frames from frame from: the chains' results
// take the compensation gain, the width stage mixes them, the master gain
// scales the mix, rounded to single precision into the output view.
static void outputFrames(const VelmoranthState* state, const double* left, const double* right, float* output,
                         size_t stride, int from, int count) {
  StereoWidthNode* width = state->width;
  double compensation = state->compensationGain;
  double master = state->masterGain;
  double direct = width->directGain;
  double cross = width->crossGain;
  for (int i = from; i < from + count; i++) {
    double leftCompensated = left[i] * compensation;
    double rightCompensated = right[i] * compensation;
    output[i] = static_cast<float>((leftCompensated * direct + rightCompensated * cross) * master);
    output[stride + i] = static_cast<float>((leftCompensated * cross + rightCompensated * direct) * master);
  }
}

static void runStage(int stage, const VelmoranthState* state, const ChainNodes& l, const ChainNodes& r, double* left,
                     double* right, float* output, size_t stride, int from, int count) {
  double* a = left + from;
  double* b = right + from;
  switch (stage) {
    case kPeaking:
      biquadPairBlock(l.peaking, r.peaking, a, b, count);
      break;
    case kCompressor:
      compressorPairBlock(l.compressor, r.compressor, a, b, count);
      break;
    case kWaveshaper:
      waveshaperPairBlock(l.waveshaper, r.waveshaper, a, b, count);
      break;
    case kShelves:
      shelfPairBlock(l.lowShelf, r.lowShelf, l.highShelf, r.highShelf, a, b, count);
      break;
    case kTremolo:
      tremoloPairBlock(l.tremolo, r.tremolo, a, b, count);
      break;
    case kVibrato:
      vibratoPairBlock(l.vibrato, r.vibrato, a, b, count);
      break;
    case kReverb:
      reverbPairBlock(l.reverb, r.reverb, a, b, count);
      break;
    case kEcho:
      echoPairBlock(l.echo, r.echo, a, b, count);
      break;
    default:
      outputFrames(state, left, right, output, stride, from, count);
      break;
  }
}

// Stage by stage, each over the whole block: a stage's ticks depend only on
// its own state, its settings and its input, so it gives the same values
// whether the stages after it run between its frames or not. Before a
// stage runs, the macros it reads that change in the block go back to their
// values at the block's start (every setting is a function of the macros),
// and its own changes then come in at their frames. The last stage to read
// a macro leaves it, and every setting that reads it, at its final value.
// The echo's restart of a position past its line's end, which every change
// checks, can only act on echo.amount's own changes: a position is below
// its line's end after every tick and after every change of the length.
bool renderWithChanges(VelmoranthState* state, KernelBlock* block, int frames, const QueuedMacro* changes,
                       int count) {
  if (frames <= 0) {
    return false;
  }
  const double savedStart = block->start;
  const double savedFrames = block->frames;
  block->start = 0;
  block->frames = frames;
  if (!blockIsRenderable(state, block)) {
    block->start = savedStart;
    block->frames = savedFrames;
    return false;
  }
  size_t stride = static_cast<size_t>(block->stride);
  const float* input = reinterpret_cast<const float*>(block->input->data);
  float* output = reinterpret_cast<float*>(block->output->data);
  double left[128];
  double right[128];
  for (int i = 0; i < frames; i++) {
    left[i] = static_cast<double>(input[i]);
    right[i] = static_cast<double>(input[stride + i]);
  }
  bool changed[11] = {};
  double atStart[11];
  for (int m = 0; m < 11; m++) {
    atStart[m] = viewGet(state->macros, m);
  }
  for (int k = 0; k < count; k++) {
    changed[changes[k].index] = true;
  }
  const ChainNodes l = chainOf(state, 0);
  const ChainNodes r = chainOf(state, 1);
  double last = 0;
  for (int stage = 0; stage < kStages; stage++) {
    for (int m = 0; m < 11; m++) {
      if (changed[m] && stageReads(stage, m)) {
        setMacroValue(state, m, atStart[m]);
      }
    }
    double c = 0;
    for (int k = 0; k < count; k++) {
      if (!stageReads(stage, changes[k].index)) {
        continue;
      }
      double f = changes[k].frame;
      if (c < f) {
        runStage(stage, state, l, r, left, right, output, stride, static_cast<int>(c), static_cast<int>(f - c));
        c = f;
      }
      setMacroValue(state, changes[k].index, changes[k].value);
    }
    runStage(stage, state, l, r, left, right, output, stride, static_cast<int>(c), frames - static_cast<int>(c));
  }
  for (int k = 0; k < count; k++) {
    last = changes[k].frame > last ? changes[k].frame : last;
  }
  // The block's window as the last of process's calls would leave it.
  block->start = last;
  block->frames = frames - last;
  return true;
}

extern "C" {

// Each frame: both channel chains run on their own input sample; both
// results take the compensation gain, then the width stage mixes each with
// the other channel through the cross gain, and the master gain scales the
// mix, rounded to single precision into the output view. Settings are read
// as they stand; none changes within a call.
bool vd_f__x25_m10_process(VelmoranthState* state, KernelBlock* block) {
  if (!blockIsRenderable(state, block)) {
    return false;
  }
  // The checks above put every element the block touches inside both
  // views: start + frames <= stride and each view holds 2 x stride floats.
  size_t stride = static_cast<size_t>(block->stride);
  size_t start = static_cast<size_t>(block->start);
  int count = static_cast<int>(block->frames);
  const float* input = reinterpret_cast<const float*>(block->input->data) + start;
  float* output = reinterpret_cast<float*>(block->output->data) + start;
  double left[128];
  double right[128];
  for (int i = 0; i < count; i++) {
    left[i] = static_cast<double>(input[i]);
    right[i] = static_cast<double>(input[stride + i]);
  }
  runChains(chainOf(state, 0), chainOf(state, 1), left, right, count);
  StereoWidthNode* width = state->width;
  double compensation = state->compensationGain;
  double master = state->masterGain;
  double direct = width->directGain;
  double cross = width->crossGain;
  for (int i = 0; i < count; i++) {
    double leftCompensated = left[i] * compensation;
    double rightCompensated = right[i] * compensation;
    output[i] = static_cast<float>((leftCompensated * direct + rightCompensated * cross) * master);
    output[stride + i] = static_cast<float>((leftCompensated * cross + rightCompensated * direct) * master);
  }
  return true;
}

// The sample passes the channel's peaking filter, compressor, waveshaper,
// low shelf, high shelf, tremolo, vibrato, reverb and echo in this order;
// the echo's output is the result.
double vd_f__x25_m10_processChannel(VelmoranthState* state, double channel, double x) {
  ChainNodes chain = chainOf(state, channel);
  double y = vd_f__x25_m1_biquadNodeTick(chain.peaking, x);
  y = vd_f__x25_m2_compressorNodeTick(chain.compressor, y);
  y = vd_f__x25_m3_oversampledWaveshaperNodeTick(chain.waveshaper, y);
  y = vd_f__x25_m1_biquadNodeTick(chain.lowShelf, y);
  y = vd_f__x25_m1_biquadNodeTick(chain.highShelf, y);
  y = vd_f__x25_m4_tremoloNodeTick(chain.tremolo, y);
  y = vd_f__x25_m6_vibratoNodeTick(chain.vibrato, y);
  y = vd_f__x25_m7_reverbNodeTick(chain.reverb, y);
  return vd_f__x25_m8_saturatedFeedbackDelayNodeTick(chain.echo, y);
}

void vd_f__x25_m10_reset(VelmoranthState* state) {
  vd_f__x25_m1_resetBiquadNode(state->peakingLeft);
  vd_f__x25_m1_resetBiquadNode(state->peakingRight);
  vd_f__x25_m1_resetBiquadNode(state->lowShelfLeft);
  vd_f__x25_m1_resetBiquadNode(state->lowShelfRight);
  vd_f__x25_m1_resetBiquadNode(state->highShelfLeft);
  vd_f__x25_m1_resetBiquadNode(state->highShelfRight);
  state->compressorLeft->reductionDb = 0;
  state->compressorRight->reductionDb = 0;
  vd_f__x25_m3_resetOversampledWaveshaperNode(state->waveshaperLeft);
  vd_f__x25_m3_resetOversampledWaveshaperNode(state->waveshaperRight);
  state->vibratoLeft->phase = 0;
  state->vibratoRight->phase = 0;
  state->tremoloLeft->phase = 0;
  state->tremoloRight->phase = 0;
  vd_f__x25_m5_resetFractionalDelayNode(state->vibratoLeft->delay);
  vd_f__x25_m5_resetFractionalDelayNode(state->vibratoRight->delay);
  vd_f__x25_m7_resetReverbNode(state->reverbLeft);
  vd_f__x25_m7_resetReverbNode(state->reverbRight);
  vd_f__x25_m8_resetSaturatedFeedbackDelayNode(state->echoLeft);
  vd_f__x25_m8_resetSaturatedFeedbackDelayNode(state->echoRight);
  vd_f__x25_m10_restoreDefaults(state);
}

VelmoranthState* vd_w__x25_m10_createState(vdr_closure*) { return vd_f__x25_m10_createState(); }

bool vd_w__x25_m10_prepare(vdr_closure*, VelmoranthState* state, KernelSetup* setup) {
  return vd_f__x25_m10_prepare(state, setup);
}

bool vd_w__x25_m10_setParameter(vdr_closure*, VelmoranthState* state, vdr_str* id, double value) {
  return vd_f__x25_m10_setParameter(state, id, value);
}

bool vd_w__x25_m10_process(vdr_closure*, VelmoranthState* state, KernelBlock* block) {
  return vd_f__x25_m10_process(state, block);
}

void vd_w__x25_m10_reset(vdr_closure*, VelmoranthState* state) { vd_f__x25_m10_reset(state); }

}  // extern "C"
