// TarvoProcessor: the plug-in's audio processor. One stereo input and one
// stereo output bus, 32-bit float samples only; the host's parameter and
// note events go to the kernel engine, which renders each host block.
//
// Audio thread: process() and what it calls (the engine's queueing and
// rendering). It allocates nothing, takes no lock and shares with the main
// thread only what the engine shares. Main thread: everything else,
// including the host-facts and runtime-diagnostics messages to the
// controller. The host never calls setupProcessing or setActive while
// process runs.
#pragma once

#include "platform/vst3/helpers/audio_effect.h"
#include "shell/diagnostics/host_facts.h"
#include "shell/engine/kernel_engine.h"

namespace tarvo {

class TarvoProcessor : public Steinberg::Vst::AudioEffect {
public:
  TarvoProcessor();
  ~TarvoProcessor() override;

  // A new processor, returned through its IAudioProcessor interface with its
  // creation reference.
  static Steinberg::FUnknown* createInstance(void* context);

  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
  // Exactly one stereo input and one stereo output.
  Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                   Steinberg::int32 numIns,
                                                   Steinberg::Vst::SpeakerArrangement* outputs,
                                                   Steinberg::int32 numOuts) override;
  Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
  // The rate adapter's delay in host frames; 0 at 48000 Hz.
  Steinberg::uint32 PLUGIN_API getLatencySamples() override;
  Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
  Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;

  // Main thread. Rebuilds the processing facts and buses (keeping the host
  // identity the record already holds) and sends the raw record to the
  // controller as "tarvo.diag.hostFacts".
  void refreshHostFacts();
  // Fills the processing fields and the buses of `facts`.
  void captureHostFacts(HostFacts& facts);
  // Main thread. Sends the engine's runtime-health report to the controller
  // as "tarvo.runtimeDiagnostics".
  void sendRuntimeDiagnostics(bool failed);

  const KernelEngine& engine() const { return engine_; }
  KernelEngine& engine() { return engine_; }
  // The processing facts last sent to the controller.
  const HostFacts& hostFacts() const { return hostFacts_; }

private:
  void queueParameterChanges(Steinberg::Vst::IParameterChanges* changes);
  void queueNoteEvents(Steinberg::Vst::IEventList* events);
  // Sends `payload` as the "json" attribute of a message `id`; nothing when
  // the host gives no message or no attribute list.
  void sendPayload(const char* id, const void* payload, Steinberg::uint32 size);

  KernelEngine engine_;
  HostFacts hostFacts_;
};

}  // namespace tarvo
