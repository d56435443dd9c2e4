/*
 * Supplies the default behaviour of an audio processor on top of Component. A subclass declares
 * its buses through the add methods, which fill the bus lists that Component also uses to answer
 * the host's bus queries. The host may then change speaker arrangements and pass a process setup,
 * which is kept in processSetup for the subclass to read. Actual processing is left to an override
 * of process.
 */
#include "platform/vst3/helpers/audio_effect.h"

namespace Steinberg::Vst {

AudioEffect::AudioEffect() : processSetup{kRealtime, kSample32, 1024, 44100.0} {}

tresult PLUGIN_API AudioEffect::queryInterface(const TUID iid, void** obj) {
  // Tries the two interfaces added here first; Component then passes unknown ids down through
  // ComponentBase to FObject.
  if (obj && iid &&
      (queryAs<IAudioProcessor>(this, iid, obj) || queryAs<IProcessContextRequirements>(this, iid, obj)))
    return kResultOk;
  return Component::queryInterface(iid, obj);
}

AudioBus* AudioEffect::addAudioInput(const TChar* name, SpeakerArrangement arrangement, BusType busType,
                                     int32 flags) {
  auto* bus = new AudioBus(name, busType, flags, arrangement);
  // The list takes over the reference from new, so it must not be released here. The returned
  // pointer is borrowed and should not be used after the list is cleared, as Component::terminate
  // does.
  audioInputs.append(bus);
  return bus;
}

AudioBus* AudioEffect::addAudioOutput(const TChar* name, SpeakerArrangement arrangement, BusType busType,
                                      int32 flags) {
  auto* bus = new AudioBus(name, busType, flags, arrangement);
  audioOutputs.append(bus);
  return bus;
}

EventBus* AudioEffect::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags) {
  // The constructor takes the channel count last, unlike this method; both are int32, so swapping
  // it with flags would still compile.
  auto* bus = new EventBus(name, busType, flags, channels);
  eventInputs.append(bus);
  return bus;
}

EventBus* AudioEffect::addEventOutput(const TChar* name, int32 channels, BusType busType, int32 flags) {
  auto* bus = new EventBus(name, busType, flags, channels);
  eventOutputs.append(bus);
  return bus;
}

// The cast relies on the list holding audio buses alone, as the add methods ensure; a subclass
// that appends to it directly must keep to that. A null from at stays null.
AudioBus* AudioEffect::getAudioInput(int32 index) const { return static_cast<AudioBus*>(audioInputs.at(index)); }
AudioBus* AudioEffect::getAudioOutput(int32 index) const { return static_cast<AudioBus*>(audioOutputs.at(index)); }
EventBus* AudioEffect::getEventInput(int32 index) const { return static_cast<EventBus*>(eventInputs.at(index)); }
EventBus* AudioEffect::getEventOutput(int32 index) const { return static_cast<EventBus*>(eventOutputs.at(index)); }

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts) {
  if (numIns < 0 || numOuts < 0) return kInvalidArgument;
  if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs)) return kInvalidArgument;
  // Checked before anything is changed, so a request for too many buses leaves all arrangements as
  // they were. Fewer are accepted: with two inputs and numIns 1, the second input keeps its
  // arrangement.
  if (numIns > audioInputs.size() || numOuts > audioOutputs.size()) return kResultFalse;
  for (int32 i = 0; i < numIns; ++i) getAudioInput(i)->setArrangement(inputs[i]);
  for (int32 i = 0; i < numOuts; ++i) getAudioOutput(i)->setArrangement(outputs[i]);
  return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  if (dir != kInput && dir != kOutput) return kInvalidArgument;
  AudioBus* bus = dir == kInput ? getAudioInput(index) : getAudioOutput(index);
  // An index out of range ends here and leaves arr untouched.
  if (!bus) return kInvalidArgument;
  arr = bus->getArrangement();
  return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API AudioEffect::getLatencySamples() { return 0; }

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup) {
  processSetup.maxSamplesPerBlock = setup.maxSamplesPerBlock;
  processSetup.processMode = setup.processMode;
  processSetup.sampleRate = setup.sampleRate;
  // A virtual call: a subclass that overrides canProcessSampleSize to accept kSample64 gets it
  // stored here without overriding this method.
  if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
  processSetup.symbolicSampleSize = setup.symbolicSampleSize;
  return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing(TBool) { return kNotImplemented; }
tresult PLUGIN_API AudioEffect::process(ProcessData&) { return kNotImplemented; }
uint32 PLUGIN_API AudioEffect::getTailSamples() { return kNoTail; }
uint32 PLUGIN_API AudioEffect::getProcessContextRequirements() { return processContextRequirements; }

}  // namespace Steinberg::Vst
