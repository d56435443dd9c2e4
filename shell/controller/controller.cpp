/*
 * Implements the edit controller's host side: the registry of live instances, the setup of
 * parameters and presets, value changes, MIDI mapping and the cadence tick. A value change enters
 * through setParamNormalized, which stores it in the base class and then reports it to the page
 * through bridgeSink; an edit that came from the page is caught by a marker and not sent back. The
 * program-change parameter takes another path: it writes a whole preset and leaves a restart
 * request for tickCadence. Without a sink, or without a message object, the sending steps do
 * nothing.
 */
#include "shell/controller/controller.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/vst3/abi/plug_view.h"
#include "platform/vst3/helpers/plugin_factory.h"
#include "platform/vst3/helpers/ustring.h"
#include "shell/codec/json_write.h"
#include "shell/codec/shell_message.h"
#include "shell/controller/tarvo_parameter.h"
#include "shell/editor/web_view_plug_view.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace tarvo {
namespace {

// This module's live controllers, by the IEditController interface a host
// or a diagnostic client holds. The exported bridge functions accept only
// these: another object that merely answers IEditController (another
// plug-in's controller, or this product's from a second copy of the module)
// is never taken for ours.
struct LiveControllers {
  // Guards byInterface, which the constructor, the destructor and fromEditController all touch.
  std::mutex mutex;
  std::unordered_map<const IEditController*, TarvoController*> byInterface;
};

// Made at the first controller and destroyed when the module is unloaded,
// after the host has released every controller.
LiveControllers& liveControllers() {
  static LiveControllers live;
  return live;
}

// Zeroing the field first and copying at most size - 1 bytes keeps the last byte zero, so a longer
// text is cut but still terminated. A null text leaves the field empty. The size must be at least
// 1.
void copyCut(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  if (text != nullptr) std::strncpy(field, text, size - 1);
}

// The plain value the page is told: a list's entry index, otherwise (toggles
// too) the clamped, scaled and step-rounded value, so a toggle reports its
// position rather than on or off.
double reportedPlainValue(const tarvo_param_desc& row, double n) {
  if (row.kind == TARVO_PARAM_KIND_LIST) return paramToPlain(row, n);
  // Works on a copy of the row whose kind is overridden, so that paramToPlain skips its toggle
  // handling while the shared table stays unchanged.
  tarvo_param_desc scaled = row;
  scaled.kind = TARVO_PARAM_KIND_CONTINUOUS;
  return paramToPlain(scaled, n);
}

void cadenceTick(void* context) { static_cast<TarvoController*>(context)->tickCadence(); }

}  // namespace

// The tests are case-sensitive and their order matters: "clap-validator" also contains
// "validator", so it has to be tried before the general validator names.
uint8_t validatorKindFromHostName(const char* name) {
  if (name == nullptr) return ValidatorNone;
  const auto has = [name](const char* part) { return std::strstr(name, part) != nullptr; };
  if (has("pluginval") || has("Pluginval")) return ValidatorPluginval;
  if (has("auval")) return ValidatorAuval;
  if (has("clap-validator") || has("clap_validator")) return ValidatorClapValidator;
  if (has("Validator") || has("validator")) return ValidatorSteinberg;
  if (has("Tarvo") || has("tarvo")) return ValidatorTarvoProbe;
  return ValidatorNone;
}

TarvoController::TarvoController() {
  presetFacts.lastStateBytes = -1;
  LiveControllers& live = liveControllers();
  std::lock_guard<std::mutex> lock(live.mutex);
  // The key is the address of the IEditController base, the pointer that callers hold. The
  // destructor must use the same cast, or its erase would miss the entry.
  live.byInterface[static_cast<IEditController*>(this)] = this;
}

TarvoController::~TarvoController() {
  // A host that releases the controller without terminate must not leave a
  // clock firing into a freed object.
  stopCadenceClock();
  LiveControllers& live = liveControllers();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.byInterface.erase(static_cast<IEditController*>(this));
}

FUnknown* TarvoController::createInstance(void*) {
  return static_cast<IEditController*>(new TarvoController);
}

TarvoController* TarvoController::fromEditController(IEditController* controller) {
  if (controller == nullptr) return nullptr;
  LiveControllers& live = liveControllers();
  std::lock_guard<std::mutex> lock(live.mutex);
  // The pointer is only looked up, not dereferenced, so a foreign object is simply not found. The
  // lock covers the lookup alone and does not keep the returned controller alive.
  const auto found = live.byInterface.find(controller);
  return found == live.byInterface.end() ? nullptr : found->second;
}

tresult PLUGIN_API TarvoController::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && (queryAs<IMidiMapping>(this, iid, obj) || queryAs<IUnitInfo>(this, iid, obj))) return kResultOk;
  return EditControllerEx1::queryInterface(iid, obj);
}

tresult PLUGIN_API TarvoController::initialize(FUnknown* context) {
  const tresult result = EditControllerEx1::initialize(context);
  if (result != kResultOk) return result;

  captureHostIdentity(context);

  for (const tarvo_param_desc& row : TARVO_PARAMS) parameters.addParameter(new TarvoParameter(row));

  addUnit(new Unit(u"Root", kRootUnitId, kNoParentUnitId, kFactoryProgramListId));
  auto* presets = new ProgramList(u"Factory Presets", kFactoryProgramListId, kRootUnitId);
  for (const tarvo_factory_preset& preset : TARVO_FACTORY_PRESETS) {
    UString128 name(preset.name);
    presets->addProgram(name);
  }
  Parameter* programChange = presets->getParameter();
  addProgramList(presets);
  // Setting this parameter rewrites all the macro parameters, so it is not offered to the host for
  // automation.
  programChange->getInfo().flags &= ~ParameterInfo::kCanAutomate;
  parameters.addParameter(programChange);

  refreshPresetState();
  // The event stays in the log even when no page is connected, and replayLifecycle can send it
  // later.
  emitLifecycle(LifecycleCreated, -1);

  // The host context's run loop, else the one the factory was given.
  FUnknownPtr<Linux::IRunLoop> contextLoop(context);
  if (contextLoop) {
    runLoop = static_cast<Linux::IRunLoop*>(contextLoop.get());
  } else if (auto* factory = static_cast<CPluginFactory*>(gPluginFactory)) {
    runLoop = factory->getHostRunLoop();
  }
  // Must come after the run loop is chosen, because the clock is scheduled on whatever runLoop
  // holds at this moment.
  startCadenceClock();
  return result;
}

tresult PLUGIN_API TarvoController::terminate() {
  emitLifecycle(LifecycleDestroyed, -1);
  // The clock is stopped before the run loop it was scheduled on is released.
  stopCadenceClock();
  runLoop.reset();
  return EditControllerEx1::terminate();
}

// Leaves the host facts untouched when the context does not answer IHostApplication or gives no
// name.
void TarvoController::captureHostIdentity(FUnknown* context) {
  FUnknownPtr<IHostApplication> host(context);
  if (!host) return;
  String128 name{};
  if (host->getName(name) != kResultOk) return;
  char narrow[127] = {};
  UString(name, 128).toAscii(narrow, sizeof narrow);
  copyCut(hostFacts.hostName, sizeof hostFacts.hostName, narrow);
  hostFacts.validatorHost = validatorKindFromHostName(hostFacts.hostName);
}

void TarvoController::startCadenceClock() {
  // A second start would overwrite the handle of a running clock, which could then no longer be
  // stopped.
  if (cadenceTimer != nullptr) return;
  cadenceTimer = startCadenceClockOn(runLoop.get(), cadenceTick, this, 1.0 / 30.0);
}

void TarvoController::stopCadenceClock() {
  // Makes a repeated stop harmless: terminate and then the destructor both call this.
  if (cadenceTimer == nullptr) return;
  tarvoStopCadenceClock(cadenceTimer);
  cadenceTimer = nullptr;
}

tresult PLUGIN_API TarvoController::setParamNormalized(ParamID id, ParamValue value) {
  if (static_cast<int32>(id) == kFactoryProgramListId) {
    const tresult result = EditControllerEx1::setParamNormalized(id, value);
    if (result != kResultOk) return result;
    // Round half away from zero in double precision; NaN, infinities and
    // anything outside 0 ... 4 select the last entry, as an index that is
    // negative or not below 5 does.
    const double rounded = std::round(value * 5.0);
    // For example, 0.5 gives 2.5, which rounds to 3, while 1.0 gives 5, fails the upper test and
    // takes the 5 on the right. The cast is reached only for 0 to 4, since converting NaN or a
    // negative number to unsigned is undefined.
    const uint32_t index = rounded >= 0.0 && rounded < 5.0 ? static_cast<uint32_t>(rounded) : 5u;
    applyFactoryPreset(index);
    // Set after the preset's edits, so that a host calling back into setParamNormalized during
    // them cannot clear it.
    programChangeMs = lifecycleLog.nowMs();
    // The request to re-read every value waits for the next cadence tick: a
    // host may hold a lock of its own around this call that its
    // restartComponent takes again (Ardour 7 loading a factory preset does),
    // so asking from inside the call would hang it. The eleven edits above
    // have already told the host each new value.
    restartPending = 1;
    return result;
  }
  // A host that only writes back a value it holds is no change.
  if (programChangeMs >= 0.0 && !(getParamNormalized(id) == value)) programChangeMs = -1.0;
  const tresult result = EditControllerEx1::setParamNormalized(id, value);
  if (result != kResultOk) return result;
  // Recognises the call made by editFromPage by id and exact value. The marker is used up here, so
  // a later host write of the same value is reported to the page again.
  if (static_cast<int32_t>(id) == echoMarkerId && value == echoMarkerValue) {
    echoMarkerId = -1;
    return result;
  }
  sendParamChanged(id, value);
  return result;
}

// Answers once per program change, because asking clears the time. A restore 400 ms after the
// change gives true, one after 1000 ms gives false.
bool TarvoController::restoreFollowsProgramChange() {
  if (programChangeMs < 0.0) return false;
  const double since = lifecycleLog.nowMs() - programChangeMs;
  programChangeMs = -1.0;
  return since >= 0.0 && since < 1000.0;
}

IPlugView* PLUGIN_API TarvoController::createView(FIDString name) {
  if (!name || std::strcmp(name, "editor") != 0) return nullptr;
  // An exception must not cross the plug-in interface into the host, so a failed creation becomes
  // "no view".
  try {
    // The callback lets the editor drive the same tick as the cadence clock. It captures this, so
    // it must not be called once the controller is gone.
    return createWebViewEditor(this, [this] { tickCadence(); }, nullptr);
  } catch (...) {
    return nullptr;
  }
}

void TarvoController::editFromPage(ParamID id, double n) {
  // The marker must be in place before setParamNormalized runs, since that call checks it to
  // suppress the echo. This method sends no beginEdit or endEdit of its own.
  echoMarkerId = static_cast<int32_t>(id);
  echoMarkerValue = n;
  setParamNormalized(id, n);
  performEdit(id, n);
}

void TarvoController::sendParamChanged(ParamID id, double n) {
  // ParamID is unsigned, so this one test also turns away the program-change id and keeps the
  // table index below in range.
  if (id >= TARVO_PARAM_COUNT || !bridgeSink) return;
  const tarvo_param_desc& row = TARVO_PARAMS[id];
  std::string text = "{\"type\":\"tarvo.paramChanged\",\"path\":";
  jsonAppendQuoted(text, row.path);
  text += ",\"value\":";
  jsonAppendNumber(text, reportedPlainValue(row, n));
  text += ",\"normalized\":";
  jsonAppendNumber(text, n);
  text += '}';
  sendToUi(text);
}

// Changes only the facts and the baseline, not the parameters. An index out of range or a preset
// without values leaves the current selection as it was.
void TarvoController::selectFactoryPreset(uint32_t index) {
  if (index >= TARVO_FACTORY_PRESET_COUNT) return;
  const tarvo_factory_preset& preset = TARVO_FACTORY_PRESETS[index];
  if (preset.values == nullptr) return;
  copyCut(presetFacts.currentId, sizeof presetFacts.currentId, preset.id);
  copyCut(presetFacts.currentName, sizeof presetFacts.currentName, preset.name);
  // Copies TARVO_PARAM_COUNT doubles, so every preset's value array must hold at least that many.
  std::memcpy(presetBaseline, preset.values, sizeof presetBaseline);
  presetBaselineValid = 1;
}

void TarvoController::applyFactoryPreset(uint32_t index) {
  if (index >= TARVO_FACTORY_PRESET_COUNT) return;
  const tarvo_factory_preset& preset = TARVO_FACTORY_PRESETS[index];
  if (preset.values == nullptr) return;
  selectFactoryPreset(index);

  // The details are added to the logged event before publishLastLifecycle, which serialises the
  // newest entry as it stands at that moment.
  DiagnosticLifecycleEvent& event = recordLifecycle(LifecyclePresetLoaded, -1);
  event.addString("id", preset.id);
  event.addString("name", preset.name);
  event.addNumber("index", index);
  event.addString("origin", "factory");
  publishLastLifecycle();

  sendPayload(shellMessageId(ShellMessage::PresetLoaded), "", 0);

  for (ParamID i = 0; i < TARVO_PARAM_COUNT; ++i) {
    const double v = preset.values[i];
    beginEdit(i);
    // Calls the base class rather than this class's override, which would report the value to the
    // page a second time and could consume the echo marker.
    EditControllerEx1::setParamNormalized(i, v);
    sendParamChanged(i, v);
    performEdit(i, v);
    endEdit(i);
  }
}

bool TarvoController::presetDirty() {
  if (presetBaselineValid != 1) return false;
  for (ParamID i = 0; i < TARVO_PARAM_COUNT; ++i) {
    // The comparison is exact, so the smallest move counts as dirty, and moving every value back
    // to its baseline makes the preset clean again.
    if (getParamNormalized(i) != presetBaseline[i]) return true;
  }
  return false;
}

void TarvoController::refreshPresetState() {
  presetFacts.factoryCount = TARVO_FACTORY_PRESET_COUNT;
  presetFacts.dirty = presetDirty();
  presetFacts.userPresetsSupported = false;
  // Reset first, so that without a compiled bank the facts hold defaults rather than an earlier
  // description. Otherwise the first bank is described.
  presetFacts.bank = BankFacts{};
  if (compiledBankCount() != 0) describeCompiledBank(0, presetFacts.bank);
}

tresult PLUGIN_API TarvoController::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                                CtrlNumber midiControllerNumber, ParamID& id) {
  if (busIndex != 0 || midiControllerNumber < 0 || midiControllerNumber > 127) return kResultFalse;
  // Bounds the count by the array size, so a larger count cannot read past the bindings.
  const uint32_t count = ccMap.count < CcMap::kMaxBindings ? ccMap.count : CcMap::kMaxBindings;
  for (uint32_t i = 0; i < count; ++i) {
    const CcBinding& binding = ccMap.bindings[i];
    if (!binding.enabled || binding.cc != midiControllerNumber) continue;
    // The host counts channels from 0 and the map from 1, with 0 in the map meaning any channel: a
    // binding on channel 1 answers host channel 0. The first binding that passes all tests wins.
    if (binding.channel != 0 && binding.channel != channel + 1) continue;
    if (binding.param < 0 || binding.param > 10) continue;
    id = static_cast<ParamID>(binding.param);
    return kResultOk;
  }
  return kResultFalse;
}

void TarvoController::tickCadence() {
  requestPendingRestart();
  pollTransport();
  drainProcessorFeeds();
}

void TarvoController::requestPendingRestart() {
  if (restartPending == 0) return;
  // Cleared before the call, so a tick that runs while the host handles restartComponent does not
  // ask again.
  restartPending = 0;
  if (IComponentHandler* handler = getComponentHandler()) handler->restartComponent(kParamValuesChanged);
}

void TarvoController::pollTransport() {
  // adopt takes over the reference that allocateMessage returned, so the message is released when
  // this method ends.
  IPtr<IMessage> message = IPtr<IMessage>::adopt(allocateMessage());
  if (!message) return;
  message->setMessageID(shellMessageId(ShellMessage::TransportPoll));
  if (IAttributeList* attributes = message->getAttributes()) {
    attributes->setInt(kShellResetAttribute, pollResetPending);
  }
  sendMessage(message);
  // The reset flag travels with one poll. When no message could be allocated, the early return
  // keeps it for the next tick.
  pollResetPending = 0;
}

void TarvoController::drainProcessorFeeds() { sendMessageWithoutAttributes(shellMessageId(ShellMessage::FeedDrain)); }

DiagnosticLifecycleEvent& TarvoController::recordLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame) {
  return lifecycleLog.record(kind, atFrame);
}

void TarvoController::publishLastLifecycle() {
  // Sends the newest entry only, so it must follow its record call directly. A page that
  // subscribes later gets earlier events through replayLifecycle.
  if (!bridgeSink || (feedMask & kFeedLifecycle) == 0 || lifecycleLog.count() == 0) return;
  std::string text;
  if (writeDiagnosticLifecycleJson(text, &lifecycleLog.at(lifecycleLog.count() - 1), 1, 0)) sendToUi(text);
}

void TarvoController::replayLifecycle() {
  if (!bridgeSink || (feedMask & kFeedLifecycle) == 0 || lifecycleLog.count() == 0) return;
  std::string text;
  if (writeDiagnosticLifecycleReplayJson(text, lifecycleLog)) sendToUi(text);
}

void TarvoController::emitLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame) {
  recordLifecycle(kind, atFrame);
  publishLastLifecycle();
}

void TarvoController::sendToUi(const std::string& text) {
  if (bridgeSink) bridgeSink(text);
}

void TarvoController::sendPayload(const char* id, const void* payload, uint32 size) {
  IPtr<IMessage> message = IPtr<IMessage>::adopt(allocateMessage());
  if (!message) return;
  message->setMessageID(id);
  IAttributeList* attributes = message->getAttributes();
  // Here the attributes carry the payload, so without a list nothing is sent, whereas
  // pollTransport still sends its message.
  if (!attributes) return;
  attributes->setBinary(kShellPayloadAttribute, payload, size);
  sendMessage(message);
}

void TarvoController::sendMessageWithoutAttributes(const char* id) {
  IPtr<IMessage> message = IPtr<IMessage>::adopt(allocateMessage());
  if (!message) return;
  message->setMessageID(id);
  sendMessage(message);
}

}  // namespace tarvo
