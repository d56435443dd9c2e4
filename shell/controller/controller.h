// TarvoController: the module's edit controller. It shows the host the
// eleven macro parameters, the unit "Root" with the program list "Factory
// Presets" (six factory presets selected through a program-change
// parameter), answers the host's MIDI-mapping queries from the CC map,
// reports parameter changes to the page, and runs a 1/30 s cadence clock
// that polls the processor.
//
// Main thread only: the host calls every operation there, the cadence clock
// fires on the host's run loop, and nothing is locked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vst3/abi/edit_controller.h"
#include "platform/vst3/helpers/edit_controller_ex1.h"
#include "shell/codec/cc_map.h"
#include "shell/codec/params.h"
#include "shell/controller/bank_control.h"
#include "shell/controller/bridge_host.h"
#include "shell/controller/diagnostic_bridge.h"
#include "shell/diagnostics/hello_blocks.h"
#include "shell/diagnostics/host_facts.h"
#include "shell/diagnostics/lifecycle_log.h"
#include "shell/diagnostics/transport_facts.h"

namespace tarvo {

// The program list of the factory presets, its unit and its program-change
// parameter share this id.
inline constexpr Steinberg::int32 kFactoryProgramListId = 0x3F010001;

// Feed bits of a diagnostics subscription that the controller acts on.
inline constexpr uint32_t kFeedTransport = 2;
inline constexpr uint32_t kFeedLifecycle = 64;

// The validator kind a host name reveals (first match wins).
uint8_t validatorKindFromHostName(const char* name);

class TarvoController : public Steinberg::Vst::EditControllerEx1,
                        public Steinberg::Vst::IMidiMapping,
                        public BridgeHost {
public:
  TarvoController();
  ~TarvoController() override;

  // A new controller, returned through its IEditController interface with
  // its creation reference. The context is not used.
  static Steinberg::FUnknown* createInstance(void* context);

  // The controller behind `controller` when it is one of this module's live
  // controllers, else null. Borrowed: no reference is added.
  static TarvoController* fromEditController(Steinberg::Vst::IEditController* controller);

  VST3_OBJECT_CLASS("TarvoController", Steinberg::Vst::EditControllerEx1)
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(Steinberg::Vst::EditControllerEx1)

  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult PLUGIN_API terminate() override;
  Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                   Steinberg::Vst::ParamValue value) override;
  // The processor's state, mirrored; and the controller's own ("ccMap",
  // "sampler").
  Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
  // The processor's messages: diagnostics, host and transport facts,
  // lifecycle names and runtime-bank results.
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
  // "editor" gives the web-view editor (none without the page's folder);
  // any other name gives none.
  Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

  Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                            Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                            Steinberg::Vst::ParamID& id) override;

  // BridgeHost: the page's messages, answered through the one sink.
  void handleBridgeMessage(const char* data, size_t size) override;
  void setBridgeSink(BridgeSink sink) override;
  void onEditorOpened() override;
  void onEditorClosed() override;
  void onEditorError(const char* reason) override;

  // A page edit of parameter `id` to normalised `n`: marked, set without an
  // echo to the page, then performed towards the host.
  void editFromPage(Steinberg::Vst::ParamID id, double n);

  // Applies factory preset `index` (0 to 5; anything else is ignored):
  // preset facts and baseline, lifecycle event, the processor's notice, and
  // begin/set/report/perform/end for each of the eleven parameters.
  void applyFactoryPreset(uint32_t index);
  // True once the parameters have moved away from the last applied preset.
  bool presetDirty();
  void refreshPresetState();

  // One cadence tick: the restart request a program change left pending,
  // then a transport poll and a feed drain to the processor.
  void tickCadence();
  void requestPendingRestart();
  void pollTransport();
  void drainProcessorFeeds();

  // The page's greeting: identity, parameters, presets, CC map, the last
  // runtime-health report and the diagnostic blocks.
  void sendHello();

  // Stores the map for the MIDI mapping, asks the host to re-read it,
  // copies it to the processor, records the change and tells the page.
  void adoptCcMap(const CcMap& map, bool notifyPage);
  void sendCcMapToProcessor();

  // The processor's records, already bounded (adoptHostFacts /
  // adoptTransportFact of the diagnostics layer).
  void adoptHostFacts(const HostFacts& facts);
  void adoptTransportFact(const TransportFact& fact);
  void sendResetCounters();
  void sendPresetLoadedToProcessor(const std::string& id);
  void sendBankState(const char* reason, const char* errorCode, const char* requestedId);
  // 1 / the subscribed rate (30 when none), within 1 ... 1/30 s.
  double cadenceIntervalSeconds() const;

  void startCadenceClock();
  void stopCadenceClock();

  // Records a lifecycle event (no details) and publishes it to a page that
  // subscribed to the lifecycle feed.
  DiagnosticLifecycleEvent& recordLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame);
  void publishLastLifecycle();
  void replayLifecycle();
  void emitLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame);

  const DiagnosticLifecycleLog& lifecycle() const { return lifecycleLog; }
  const HostFacts& hostIdentity() const { return hostFacts; }
  const PresetStateFacts& presetState() const { return presetFacts; }
  bool cadenceClockRunning() const { return cadenceTimer != nullptr; }
  const BankControl& banks() const { return bankControl; }

  // The bank control's way to the page, the host and the processor.
  class BankBridge : public BankControlHost {
  public:
    explicit BankBridge(TarvoController& controller) : owner(controller) {}
    void sendBankJson(const std::string& text) override;
    void editParam(uint32_t id, double value) override;
    double readParam(uint32_t id) override;
    void requestRuntimeBank(const std::string& source, const std::string& path, const std::string& sha256,
                            const std::string& instrument) override;
    bool applyPadOverrides(const SamplerPadOverrides& pads) override;
    bool pickFolder(std::string& path, std::string& error) override;
    void notePresetSelected(const std::string& id, const std::string& name) override;

  private:
    TarvoController& owner;
  };

private:
  void captureHostIdentity(Steinberg::FUnknown* context);
  void sendParamChanged(Steinberg::Vst::ParamID id, double n);
  void sendToUi(const std::string& text);
  // Sends message `id` to the processor with `size` bytes of `payload` as
  // its "json" attribute; nothing without a message or an attribute list.
  void sendPayload(const char* id, const void* payload, Steinberg::uint32 size);
  void sendMessageWithoutAttributes(const char* id);

  // The steps of the page dispatch that are more than a line.
  void loadFactoryPresetFromPage(const std::string& id);
  void sendStateToPage();
  void restoreStateFromPage(const StateChunk& state, size_t messageBytes);
  // Reads a host stream whole, in pieces of 4096 bytes.
  static std::string readStream(Steinberg::IBStream* stream);
  // A component state restored right after a program change, before any
  // other parameter change reached the controller.
  bool restoreFollowsProgramChange();
  // Names the preset `index` as the current one (facts and baseline).
  void selectFactoryPreset(uint32_t index);

  // Members in their documented order.
  BankBridge bankBridge{*this};
  BankControl bankControl{bankBridge};
  BridgeSink bridgeSink;
  int32_t echoMarkerId = -1;
  double echoMarkerValue = -1.0;
  CcMap ccMap;
  uint8_t ccMapSet = 0;
  std::string lastRuntimeReport;
  HostFacts hostFacts;
  uint8_t helloSent = 0;
  uint32_t hostChangedSequence = 0;
  PresetStateFacts presetFacts;
  double presetBaseline[TARVO_PARAM_COUNT] = {};
  uint8_t presetBaselineValid = 0;
  uint32_t feedMask = 0;
  double feedRateHz = 0.0;
  DiagnosticLifecycleLog lifecycleLog;
  TransportFact lastTransport;
  uint8_t transportHeld = 0;
  double lastTransportSentMs = -1.0;
  uint8_t pollResetPending = 0;
  TarvoCadenceClock* cadenceTimer = nullptr;
  double lastTempo = 0.0;
  int32_t lastTimeSignatureNumerator = 0;
  int32_t lastTimeSignatureDenominator = 0;

  // A program change asked the host to re-read every parameter value; sent
  // on the next cadence tick, outside the host's own call.
  uint8_t restartPending = 0;

  // When the last program change applied its preset (lifecycle
  // milliseconds), or below 0 once any other parameter change arrived. A
  // host reloading a session may select the program it remembers and only
  // then restore the state (Ardour 7 does): the preset's edits have gone to
  // the host by then, so the restored values are performed after them.
  double programChangeMs = -1.0;

  // The run loop the cadence clock is scheduled on: the host context's, or
  // the one the factory was given; none leaves the clock inert.
  Steinberg::IPtr<Steinberg::FUnknown> runLoop;
};

}  // namespace tarvo
