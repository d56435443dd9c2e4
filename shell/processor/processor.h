// TarvoProcessor: the plug-in's audio processor. One stereo input and one
// stereo output bus, 32-bit float samples only; the host's parameter and
// note events go to the kernel engine, which renders each host block.
//
// Audio thread: process() and what it calls (the engine's queueing and
// rendering). It allocates nothing, takes no lock and shares with the main
// thread only what the engine shares. Main thread: everything else,
// including the state (processor_state.cpp), the messages from and to the
// controller and the bank reference. The host never calls setupProcessing
// or setActive while process runs. No exception leaves any of these calls.
#pragma once

#include <string>

#include "platform/vst3/helpers/audio_effect.h"
#include "shell/codec/cc_map.h"
#include "shell/codec/shell_message.h"
#include "shell/diagnostics/host_facts.h"
#include "shell/engine/kernel_engine.h"
#include "shell/processor/bank_loader_seam.h"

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
  // The echo and the reverb ring on after the input stops, for as long as
  // their settings make them: the tail is infinite.
  Steinberg::uint32 PLUGIN_API getTailSamples() override;

  // Main thread. The state is the JSON document of shell/codec/state_chunk.h.
  // A state that does not decode, or that cannot be taken for lack of
  // memory, is refused with kResultFalse and changes nothing.
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  // kResultOk only when the stream took the whole document.
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
  // Messages from the controller ("tarvo." ids); others go to the base.
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

  // Main thread. Loads the bank folder `path`, offers it to the engine and
  // records a refusal as a runtime diagnostic (reported at once). Returns the
  // outcome code (bank_loader_seam.h); `error` receives the message.
  uint8_t loadRuntimeBankFromPath(const std::string& path, const std::string& source,
                                  const std::string& instrumentId, std::string& error);

  // Main thread. Rebuilds the processing facts and buses (keeping the host
  // identity the record already holds) and sends the raw record to the
  // controller as "tarvo.diag.hostFacts".
  void refreshHostFacts();
  // Fills the processing fields and the buses of `facts`.
  void captureHostFacts(HostFacts& facts);
  // Main thread. Sends the engine's runtime-health report to the controller
  // as "tarvo.runtimeDiagnostics". Without memory for it, nothing is sent.
  void sendRuntimeDiagnostics(bool failed) noexcept;

  const KernelEngine& engine() const { return engine_; }
  KernelEngine& engine() { return engine_; }
  // The processing facts last sent to the controller.
  const HostFacts& hostFacts() const { return hostFacts_; }
  // The bank reference kept for the state, and the preset id last reported.
  const std::string& bankSource() const { return bankSource_; }
  const std::string& bankLocator() const { return bankLocator_; }
  const std::string& bankSha256() const { return bankSha256_; }
  const std::string& bankInstrument() const { return bankInstrument_; }
  const std::string& presetId() const { return presetId_; }
  // The copy of the controller's CC map, when it has sent one.
  const CcMap* ccMap() const { return ccMapSet_ ? &ccMap_ : nullptr; }
  bool transportPending() const { return transportPending_; }

private:
  void queueParameterChanges(Steinberg::Vst::IParameterChanges* changes);
  void queueNoteEvents(Steinberg::Vst::IEventList* events);
  // Sends `payload` as the payload attribute of message `kind`; nothing when
  // the host gives no message or no attribute list.
  void sendPayload(ShellMessage kind, const void* payload, Steinberg::uint32 size) noexcept;
  void handleRuntimeBankRequest(const char* payload, Steinberg::uint32 size);
  // Offers a finished load to the engine, records a refusal and reports it.
  // Returns the outcome; `error` receives the load's message.
  uint8_t settleRuntimeBankLoad(ProcessorBankLoad& load, const std::string& source, std::string& error) noexcept;

  KernelEngine engine_;
  std::string bankSource_;
  std::string bankLocator_;
  std::string bankSha256_;
  std::string bankInstrument_;
  std::string presetId_;
  CcMap ccMap_;
  bool ccMapSet_ = false;
  HostFacts hostFacts_;
  bool transportPending_ = false;
};

// The folder a restored state's bank reference is loaded from: the locator,
// or for a hosted bank with a pin the pin's entry under the cache root. A pin
// that is not a plain run of hexadecimal digits never becomes part of a path.
std::string stateBankFolder(const std::string& source, const std::string& locator, const std::string& sha256,
                            const std::string& cacheRoot);

}  // namespace tarvo
