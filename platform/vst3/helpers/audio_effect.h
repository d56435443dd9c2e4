// AudioEffect: the base of an audio processor. It adds IAudioProcessor and
// IProcessContextRequirements to Component, keeps the last process setup,
// and builds the buses a processor declares.
#pragma once

#include "platform/vst3/abi/audio_processor.h"
#include "platform/vst3/helpers/component.h"

namespace Steinberg::Vst {

class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements {
public:
  AudioEffect();

  VST3_OBJECT_CLASS("AudioEffect", Component)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(Component)

  // Append a bus and return it (borrowed; the list owns it).
  AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arrangement, BusType busType = kMain,
                          int32 flags = BusInfo::kDefaultActive);
  AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arrangement, BusType busType = kMain,
                           int32 flags = BusInfo::kDefaultActive);
  EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                          int32 flags = BusInfo::kDefaultActive);
  EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                           int32 flags = BusInfo::kDefaultActive);
  // Null for an index out of range.
  AudioBus* getAudioInput(int32 index) const;
  AudioBus* getAudioOutput(int32 index) const;
  EventBus* getEventInput(int32 index) const;
  EventBus* getEventOutput(int32 index) const;

  void setProcessContextRequirements(uint32 flags) { processContextRequirements = flags; }

  tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                        int32 numOuts) override;
  tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
  // 32-bit samples only.
  tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
  uint32 PLUGIN_API getLatencySamples() override;
  // Stores rate, block size and mode first, then asks canProcessSampleSize;
  // a refused size gives kResultFalse and keeps the old sample size.
  tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override;
  tresult PLUGIN_API setProcessing(TBool state) override;
  tresult PLUGIN_API process(ProcessData& data) override;
  uint32 PLUGIN_API getTailSamples() override;

  uint32 PLUGIN_API getProcessContextRequirements() override;

protected:
  // Real-time, 32-bit, 1024 frames, 44100 Hz until the host's setup.
  ProcessSetup processSetup;
  uint32 processContextRequirements = 0;
};

}  // namespace Steinberg::Vst
