/*
 * Implements a stereo gain effect as a processor and a controller, plus the exported function that
 * registers both with a factory. The processor takes gain points from the block's parameter queue,
 * applies them at their frames, and keeps the last value for the next block and for getState.
 * Processor and controller hold separate copies of the gain: both restore it through
 * readGainState, and a preset chosen in the controller is sent on through the host as an edit of
 * the gain parameter. The processor names its controller by id, so the id set in its constructor
 * must match the one registered with the factory.
 */
#include "tests/platform/vst3/gain_effect/gain_effect.h"

#include <cmath>

#include "platform/vst3/abi/plugin_base.h"
#include "platform/vst3/helpers/module_entry.h"
#include "platform/vst3/helpers/plugin_factory.h"
#include "platform/vst3/helpers/ustring.h"

namespace gain_effect {

const FUID kProcessorUid(0x7E1A0001, 0x5A1E4C3B, 0x9D2F6E70, 0x11223344);
const FUID kControllerUid(0x7E1A0002, 0x5A1E4C3B, 0x9D2F6E70, 0x11223344);

namespace {

// Four bytes without a terminator, so it is compared and copied by length, not as a string.
constexpr char kMagic[4] = {'G', 'A', 'I', 'N'};
constexpr int32 kStateSize = 8;

}  // namespace

// Writes gain once all checks have passed, so a rejected state leaves the caller's value alone.
// For example, the magic followed by 00 00 00 3F gives raw 0x3F000000, which is the float 0.5.
bool readGainState(IBStream* state, ParamValue& gain) {
  if (!state) return false;
  // Reads until the stream ends, so that hosts that hand out short reads
  // work; one byte past the eight tells a longer state apart.
  char bytes[kStateSize + 1];
  int32 got = 0;
  while (got < kStateSize + 1) {
    int32 n = 0;
    // A failed read and a zero count both end the loop; the length check below then decides
    // whether what was gathered is a state.
    if (state->read(bytes + got, kStateSize + 1 - got, &n) != kResultOk || n <= 0) break;
    got += n;
  }
  if (got != kStateSize) return false;
  if (std::memcmp(bytes, kMagic, 4) != 0) return false;
  uint32 raw = 0;
  // The cast to uint8 comes first because a negative char would sign-extend and set the bits of
  // the higher bytes.
  for (int i = 0; i < 4; ++i) raw |= static_cast<uint32>(static_cast<uint8>(bytes[4 + i])) << (8 * i);
  float value;
  std::memcpy(&value, &raw, sizeof value);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  if (!(value >= 0.0f && value <= 1.0f)) return false;
  gain = value;
  return true;
}

GainProcessor::GainProcessor() { setControllerClass(kControllerUid); }

FUnknown* GainProcessor::createInstance(void*) { return static_cast<IAudioProcessor*>(new GainProcessor); }

tresult PLUGIN_API GainProcessor::initialize(FUnknown* context) {
  // The base class is initialised first; if that fails, no bus is added and its result is passed
  // on.
  const tresult result = AudioEffect::initialize(context);
  if (result != kResultOk) return result;
  addAudioInput(STR16("Stereo In"), SpeakerArr::kStereo);
  addAudioOutput(STR16("Stereo Out"), SpeakerArr::kStereo);
  return kResultOk;
}

tresult PLUGIN_API GainProcessor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                     SpeakerArrangement* outputs, int32 numOuts) {
  // One stereo input and one stereo output are accepted. Other layouts are refused before the base
  // class sees them, so the current arrangement stays.
  if (!inputs || !outputs || numIns != 1 || numOuts != 1 || inputs[0] != SpeakerArr::kStereo ||
      outputs[0] != SpeakerArr::kStereo)
    return kResultFalse;
  return AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
}

tresult PLUGIN_API GainProcessor::process(ProcessData& data) {
  if (data.symbolicSampleSize != kSample32) return kResultFalse;

  // The gain queue's points, applied at their frames: each point holds
  // from its offset to the next point.
  IParamValueQueue* gainQueue = nullptr;
  if (data.inputParameterChanges) {
    const int32 count = data.inputParameterChanges->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
      IParamValueQueue* queue = data.inputParameterChanges->getParameterData(i);
      // If more than one queue carries the gain id, the last one found is used.
      if (queue && queue->getParameterId() == kGainId) gainQueue = queue;
    }
  }
  const int32 pointCount = gainQueue ? gainQueue->getPointCount() : 0;

  // A block without audio can still carry parameter changes. Its points are applied in order,
  // offsets ignored, so the last readable value is in force when audio resumes.
  if (data.numSamples <= 0 || data.numOutputs < 1 || !data.outputs || !data.outputs[0].channelBuffers32) {
    for (int32 p = 0; p < pointCount; ++p) {
      int32 offset;
      ParamValue value;
      if (gainQueue->getPoint(p, offset, value) == kResultOk) gain = value;
    }
    return kResultOk;
  }

  AudioBusBuffers& out = data.outputs[0];
  const AudioBusBuffers* in = data.numInputs >= 1 && data.inputs ? &data.inputs[0] : nullptr;
  int32 point = 0;
  int32 nextOffset = 0;
  ParamValue nextValue = gain;
  // Fetches the point at the current index into nextOffset and nextValue. It returns false when
  // the points run out or one cannot be read, which also ends the use of those after it.
  auto loadPoint = [&] {
    if (point < pointCount && gainQueue->getPoint(point, nextOffset, nextValue) == kResultOk) return true;
    nextOffset = data.numSamples;
    return false;
  };
  bool pending = loadPoint();
  for (int32 frame = 0; frame < data.numSamples; ++frame) {
    // A loop, because several points may be due by the same frame; the last of them wins. With
    // points 0.5 at 0 and 0.25 at 64, frames 0 to 63 use factor 1.0 and those from 64 on use 0.5.
    while (pending && nextOffset <= frame) {
      gain = nextValue;
      ++point;
      pending = loadPoint();
    }
    const float factor = static_cast<float>(2.0 * gain);
    for (int32 c = 0; c < out.numChannels; ++c) {
      // A missing input bus or channel counts as silence. The sample is read before the output is
      // written, so input and output may share a channel's buffer.
      const float x = in && c < in->numChannels && in->channelBuffers32 ? in->channelBuffers32[c][frame] : 0.0f;
      out.channelBuffers32[c][frame] = x * factor;
    }
  }
  // Points at or beyond the block's end affect no sample here, but their last value must carry
  // over to the next block.
  while (pending) {
    gain = nextValue;
    ++point;
    pending = loadPoint();
  }
  // The mask has one bit per channel: two channels give (1 << 2) - 1 = 3. Shifting a 64-bit value
  // by 64 is undefined, hence the limit on the channel count.
  out.silenceFlags = gain == 0.0 && out.numChannels < 64 ? (uint64{1} << out.numChannels) - 1 : 0;
#ifdef GAIN_EFFECT_FAILS_AT_ZERO_GAIN
  // A processor that fails mid-render, for a host's test of that case.
  if (gain == 0.0) return kResultFalse;
#endif
  return kResultOk;
}

tresult PLUGIN_API GainProcessor::setState(IBStream* state) {
  ParamValue restored;
  if (!readGainState(state, restored)) return kResultFalse;
  gain = restored;
  return kResultOk;
}

tresult PLUGIN_API GainProcessor::getState(IBStream* state) {
  if (!state) return kResultFalse;
  const float value = static_cast<float>(gain);
  uint32 raw;
  std::memcpy(&raw, &value, sizeof raw);
  char bytes[kStateSize];
  std::memcpy(bytes, kMagic, 4);
  // Shifting fixes the byte order whatever the machine's own is: 0.5 is stored as 00 00 00 3F,
  // matching the shifts in readGainState.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((raw >> (8 * i)) & 0xFF);
  int32 written = 0;
  const tresult result = state->write(bytes, kStateSize, &written);
  // A short write counts as failure and is not retried, since a truncated state would be refused
  // on reading.
  return result == kResultOk && written == kStateSize ? kResultOk : kResultFalse;
}

FUnknown* GainController::createInstance(void*) { return static_cast<IEditController*>(new GainController); }

tresult PLUGIN_API GainController::initialize(FUnknown* context) {
  const tresult result = EditControllerEx1::initialize(context);
  if (result != kResultOk) return result;
  parameters.addParameter(STR16("Gain"), STR16("x2"), 0, kDefaultGain, ParameterInfo::kCanAutomate, kGainId);
  addUnit(new Unit(STR16("Root"), kRootUnitId, kNoParentUnitId, kPresetListId));
  auto* presets = new ProgramList(STR16("Presets"), kPresetListId, kRootUnitId);
  // The order of the programs must match kPresetGains, because setParamNormalized uses the program
  // index to look up the gain there.
  presets->addProgram(STR16("Unity"));
  presets->addProgram(STR16("Half"));
  presets->addProgram(STR16("Silence"));
  addProgramList(presets);
  parameters.addParameter(presets->getParameter());
  return kResultOk;
}

tresult PLUGIN_API GainController::setComponentState(IBStream* state) {
  ParamValue restored;
  if (!readGainState(state, restored)) return kResultFalse;
  // Updates the controller's copy alone. The host passes in the processor's own state, so no edit
  // has to be sent back.
  return EditControllerEx1::setParamNormalized(kGainId, restored);
}

// Stores the value first, then, for the program parameter, carries the preset over to the gain.
// Program 1, "Half", sets the gain to 0.25, which the processor turns into a factor of 0.5.
tresult PLUGIN_API GainController::setParamNormalized(ParamID id, ParamValue value) {
  const tresult result = EditControllerEx1::setParamNormalized(id, value);
  if (result != kResultOk || id != static_cast<ParamID>(kPresetListId)) return result;
  Parameter* programs = getParameterObject(id);
  const auto index = static_cast<int32>(programs->toPlain(programs->getNormalized()));
  // Keeps the index within the three entries of kPresetGains.
  if (index < 0 || index > 2) return result;
  // The preset reaches the processor as an edit of the gain, as from a user.
  beginEdit(kGainId);
  // Calls the base version so that this override is not entered again; the controller's copy is
  // already up to date when performEdit tells the host.
  EditControllerEx1::setParamNormalized(kGainId, kPresetGains[index]);
  performEdit(kGainId, kPresetGains[index]);
  endEdit(kGainId);
  // The gain moved as a side effect of another parameter, so the host is asked to read the values
  // again. The handler is null until a host has set one.
  if (componentHandler) componentHandler->restartComponent(kParamValuesChanged);
  return result;
}

}  // namespace gain_effect

using namespace Steinberg;

// Hands the caller one reference either way: the first call passes on the one from construction,
// later calls add one to the shared factory.
VST3_EXPORT IPluginFactory* GetPluginFactory() {
  if (gPluginFactory) {
    gPluginFactory->addRef();
    return gPluginFactory;
  }
  auto* factory = new CPluginFactory(PFactoryInfo("Tarvo Music", "https://example.invalid/gain",
                                                  "test@example.invalid", PFactoryInfo::kUnicode));
  // Stored without an addRef, so the global does not keep the factory alive; the factory clears it
  // on destruction, and the next call builds a new one.
  gPluginFactory = factory;
  const PClassInfo2 processor(gain_effect::kProcessorUid, PClassInfo::kManyInstances, kVstAudioEffectClass,
                              "Velmoranth Test Gain", Vst::kDistributable, Vst::PlugType::kFx, nullptr, "0.0.0",
                              kVstVersionString);
  factory->registerClass(&processor, gain_effect::GainProcessor::createInstance);
#ifndef GAIN_EFFECT_WITHOUT_CONTROLLER_CLASS
  // Built without it, the processor names a controller class that the
  // factory cannot create (a host's test of that case).
  const PClassInfo2 controller(gain_effect::kControllerUid, PClassInfo::kManyInstances,
                               kVstComponentControllerClass, "Velmoranth Test Gain Controller", 0, "", nullptr,
                               "0.0.0", kVstVersionString);
  factory->registerClass(&controller, gain_effect::GainController::createInstance);
#endif
  return factory;
}
