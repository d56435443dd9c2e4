// A minimal effect built on the VST3 layer, for the layer's own tests: one
// gain parameter, a stereo input and output, a state of eight bytes, and a
// controller with a unit and a program list of three gain presets.
//
// Audio thread: GainProcessor::process only. It reads the parameter queues
// of the block it is given and writes the output buffers; it allocates
// nothing and shares no member with the main thread while processing.
#pragma once

#include "platform/vst3/helpers/audio_effect.h"
#include "platform/vst3/helpers/edit_controller_ex1.h"
#include "platform/vst3/helpers/fuid.h"

namespace gain_effect {

using namespace Steinberg;
using namespace Steinberg::Vst;

inline constexpr ParamID kGainId = 0;
inline constexpr ProgramListID kPresetListId = 0x10;
// Normalised gain g scales the signal by 2 g: the default 0.5 is unity.
inline constexpr ParamValue kDefaultGain = 0.5;
// Programs of the preset list and their normalised gains.
inline constexpr ParamValue kPresetGains[] = {0.5, 0.25, 0.0};

extern const FUID kProcessorUid;
extern const FUID kControllerUid;

class GainProcessor : public AudioEffect {
public:
  GainProcessor();
  static FUnknown* createInstance(void* context);

  tresult PLUGIN_API initialize(FUnknown* context) override;
  tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                        int32 numOuts) override;
  tresult PLUGIN_API process(ProcessData& data) override;
  // Eight bytes: "GAIN" and the normalised gain as a little-endian float.
  tresult PLUGIN_API setState(IBStream* state) override;
  tresult PLUGIN_API getState(IBStream* state) override;

private:
  ParamValue gain = kDefaultGain;
};

class GainController : public EditControllerEx1 {
public:
  static FUnknown* createInstance(void* context);

  tresult PLUGIN_API initialize(FUnknown* context) override;
  tresult PLUGIN_API setComponentState(IBStream* state) override;
  // The program-change parameter applies its preset's gain.
  tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override;
};

// Reads the eight-byte state; false for anything else.
bool readGainState(IBStream* state, ParamValue& gain);

}  // namespace gain_effect
