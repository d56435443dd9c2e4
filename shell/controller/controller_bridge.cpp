// The controller's side of the page bridge: the dispatch of page messages,
// the hello, and the editor's open/close/error notices.
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "shell/codec/json_write.h"
#include "shell/controller/controller.h"
#include "shell/controller/tarvo_parameter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace tarvo {
namespace {

// A page number as an integer: NaN is 0, everything else is clamped to the
// integer's range before the conversion.
int32_t pageInteger(double value) {
  // NaN is tested first because it fails both range comparisons below and would reach the cast,
  // which is undefined for it.
  if (std::isnan(value)) return 0;
  // Both limits are exact as doubles, so only values the cast can hold get past these two lines:
  // 3e9 gives 2147483647, and -7.9 is truncated to -7.
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// NaN fails both comparisons and comes back unchanged; the clamps in BankBridge are written the
// other way round and turn it into 0.
double clamp01(double value) { return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value); }

// The position in this table is the program number that loadFactoryPresetFromPage sends, so
// reordering the ids changes which program a page's choice selects.
const char* const kFactoryPresetIds[TARVO_FACTORY_PRESET_COUNT] = {"golden-hour", "dry-river",  "palm-shadow",
                                                                   "last-light",  "dub-mirage", "hotel-radio"};

}  // namespace

void TarvoController::setBridgeSink(BridgeSink sink) {
  bridgeSink = BridgeSink{};
  bridgeSink = std::move(sink);
}

// The second argument is a frame position where there is one, as in adoptTransportFact; -1 goes
// with events that are not tied to a frame.
void TarvoController::onEditorOpened() { emitLifecycle(LifecycleEditorOpened, -1); }

// The event goes out while the feed settings still stand. After that the next page starts from
// nothing: it must subscribe again, and adoptHostFacts sends it no changes until it has had its
// own hello.
void TarvoController::onEditorClosed() {
  emitLifecycle(LifecycleEditorClosed, -1);
  feedMask = 0;
  feedRateHz = 0.0;
  helloSent = 0;
}

// Recording returns a reference to the stored event, so extra fields have to be added between
// recordLifecycle and publishLastLifecycle. The same three steps recur wherever an event carries
// fields.
void TarvoController::onEditorError(const char* reason) {
  DiagnosticLifecycleEvent& event = recordLifecycle(LifecycleEditorError, -1);
  event.addString("reason", reason != nullptr ? reason : "unknown");
  publishLastLifecycle();
}

void TarvoController::handleBridgeMessage(const char* data, size_t size) {
  // Large (a state and a CC map inside) and fresh for every message.
  auto message = std::make_unique<BridgeMessage>();
  // A message that does not parse returns before programChangeMs is reset, so it does not count as
  // the page acting.
  if (data == nullptr || !parseBridgeMessage(data, size, *message)) {
    std::fprintf(stderr, "tarvo-plugin-shell: malformed bridge message (%zu bytes)\n", size);
    return;
  }
  // The page is acting: a state restored later is no session reload.
  programChangeMs = -1.0;
  const std::string& type = message->type;

  if (type == "tarvo.ready") {
    sendHello();
    return;
  }

  // Diagnostic commands are settled here, before the bank control and the type comparisons below
  // get to see the message.
  switch (message->diagnosticCommand) {
    case DiagnosticCommandStimulus:
      return;
    case DiagnosticCommandUnsubscribe:
      feedMask = 0;
      feedRateHz = 0.0;
      return;
    case DiagnosticCommandSubscribe: {
      feedMask = message->feedMask;
      // Only the upper end is capped here: 60 Hz becomes 30. A rate of 0 is kept, and
      // adoptTransportFact and cadenceIntervalSeconds read it as 30.
      feedRateHz = message->hz > 30.0 ? 30.0 : message->hz;
      replayLifecycle();
      // A new subscriber gets the held transport at once instead of waiting for the next change.
      // Noting the time makes the rate limit in adoptTransportFact count from this message.
      if (transportHeld == 1 && bridgeSink && (feedMask & kFeedTransport) != 0) {
        std::string text;
        writeDiagnosticTransportJson(text, lastTransport);
        sendToUi(text);
        lastTransportSentMs = lifecycleLog.nowMs();
      }
      pollResetPending = 1;
      // This has to follow the replay above, which needs the held fact. With the flag at 0, the
      // next fact counts as changed and is sent even if it equals the last one, and it raises no
      // tempo or time signature event.
      transportHeld = 0;
      pollTransport();
      return;
    }
    default:
      break;
  }

  if (type == "tarvo.loadFactoryPreset" && !message->id.empty()) {
    loadFactoryPresetFromPage(message->id);
    return;
  }
  // The bank control has first refusal on what is left; true means it has consumed the message,
  // and the comparisons below are skipped.
  if (bankControl.handleMessage(*message)) return;

  if (type == "tarvo.setParam" && message->valuePresent) {
    // The index in TARVO_PARAMS doubles as the ParamID. A path that is not found gives a negative
    // index, and the message is dropped.
    const int32_t index = paramIndexForPath(message->path);
    if (index < 0) return;
    const ParamID id = static_cast<ParamID>(index);
    editFromPage(id, tarvo_param_normalize(TARVO_PARAMS[index], message->value));
    return;
  }
  if (type == "tarvo.beginEdit" || type == "tarvo.endEdit") {
    const int32_t index = paramIndexForPath(message->path);
    if (index < 0) return;
    if (type == "tarvo.beginEdit") {
      beginEdit(static_cast<ParamID>(index));
    } else {
      endEdit(static_cast<ParamID>(index));
    }
    return;
  }
  if (type == "tarvo.getState") {
    sendStateToPage();
    return;
  }
  if (type == "tarvo.setCcMap") {
    if (message->mapPresent) adoptCcMap(message->map, true);
    return;
  }
  // The size passed on is that of the whole message, not of the state inside it; it serves only as
  // the stateBytes figure in the lifecycle event.
  if (type == "tarvo.setState") {
    if (message->statePresent) restoreStateFromPage(message->state, size);
    return;
  }
  if (type == "tarvo.noteOn" || type == "tarvo.noteOff") {
    std::fprintf(stderr, "tarvo-plugin-shell: bridge %s note=%" PRId32 "\n", type.c_str(), pageInteger(message->note));
    return;
  }
}

void TarvoController::loadFactoryPresetFromPage(const std::string& id) {
  // The count itself stands for "not found", since valid positions end one below it; an unknown id
  // then leaves the program untouched.
  uint32_t index = TARVO_FACTORY_PRESET_COUNT;
  for (uint32_t k = 0; k < TARVO_FACTORY_PRESET_COUNT; ++k) {
    if (id == kFactoryPresetIds[k]) index = k;
  }
  if (index == TARVO_FACTORY_PRESET_COUNT) return;
  // Six ids spread over 0 to 1 in steps of 0.2: "palm-shadow" at position 2 gives 0.4, and
  // "hotel-radio" at position 5 gives 1.0.
  const double value = static_cast<double>(index) / 5.0;
  beginEdit(static_cast<ParamID>(kFactoryProgramListId));
  // performEdit only informs the host, so the controller's own value is set separately, inside the
  // same begin/end pair.
  setParamNormalized(static_cast<ParamID>(kFactoryProgramListId), value);
  performEdit(static_cast<ParamID>(kFactoryProgramListId), value);
  endEdit(static_cast<ParamID>(kFactoryProgramListId));
}

void TarvoController::sendStateToPage() {
  double values[TARVO_PARAM_COUNT];
  for (ParamID i = 0; i < TARVO_PARAM_COUNT; ++i) values[i] = clamp01(getParamNormalized(i));
  const std::string state = writeStateJson(values, -1, ccMapSet == 1 ? &ccMap : nullptr, 0, 0, nullptr,
                                           &bankControl.pads(), nullptr);
  presetFacts.lastStateBytes = static_cast<int64_t>(state.size());
  DiagnosticLifecycleEvent& event = recordLifecycle(LifecycleStateSaved, -1);
  event.addNumber("stateBytes", static_cast<double>(state.size()));
  event.addString("source", "ui");
  publishLastLifecycle();
  // The size and the event are recorded before this test, so they are kept even when no page is
  // attached.
  if (!bridgeSink) return;
  std::string text = "{\"type\":\"tarvo.state\",\"state\":";
  text += state;
  text += '}';
  sendToUi(text);
}

void TarvoController::restoreStateFromPage(const StateChunk& state, size_t messageBytes) {
  for (ParamID i = 0; i < TARVO_PARAM_COUNT; ++i) {
    // A parameter missing from the state keeps its current value; each one present becomes a
    // complete edit of its own for the host.
    if (!state.present[i]) continue;
    const double n = tarvo_param_normalize(TARVO_PARAMS[i], state.values[i]);
    beginEdit(i);
    setParamNormalized(i, n);
    performEdit(i, n);
    endEdit(i);
  }
  if (state.ccMapPresent) adoptCcMap(state.ccMap, true);
  // A state without pads means no overrides: the empty set replaces whatever was in force.
  const SamplerPadOverrides none;
  const SamplerPadOverrides& pads = state.padsPresent ? state.pads : none;
  // The controller takes the pads over only once the message to the processor has been sent, so
  // that the two sides do not drift apart. The bank state goes to the page either way.
  if (bankBridge.applyPadOverrides(pads)) bankControl.adoptRestoredPadOverrides(pads);
  bankControl.sendBankState("restore");
  DiagnosticLifecycleEvent& event = recordLifecycle(LifecycleStateRestored, -1);
  event.addNumber("stateBytes", static_cast<double>(messageBytes));
  event.addString("source", "ui");
  publishLastLifecycle();
}

void TarvoController::sendHello() {
  std::string text = "{\"type\":\"tarvo.hello\",\"plugin\":{\"id\":\"tarvo.velmoranth\",\"name\":\"Velmoranth\","
                     "\"vendor\":\"Tarvo Music\",\"version\":\"0.0.0\"},\"params\":[";
  for (ParamID i = 0; i < TARVO_PARAM_COUNT; ++i) {
    const double n = getParamNormalized(i);
    if (i != 0) text += ',';
    text += "{\"path\":";
    jsonAppendQuoted(text, TARVO_PARAMS[i].path);
    text += ",\"value\":";
    jsonAppendNumber(text, clamp01(n));
    text += ",\"normalized\":";
    jsonAppendNumber(text, n);
    text += '}';
  }
  text += "],\"factoryPresets\":[";
  bool first = true;
  for (const tarvo_factory_preset& preset : TARVO_FACTORY_PRESETS) {
    // Incomplete entries are skipped, which is why the comma depends on a flag: with an index
    // test, a skipped first entry would leave a leading comma.
    if (preset.id == nullptr || preset.name == nullptr || preset.values == nullptr) continue;
    if (!first) text += ',';
    first = false;
    text += "{\"id\":";
    jsonAppendQuoted(text, preset.id);
    text += ",\"name\":";
    jsonAppendQuoted(text, preset.name);
    text += ",\"values\":{";
    for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
      if (i != 0) text += ',';
      jsonAppendQuoted(text, TARVO_PARAMS[i].path);
      text += ':';
      jsonAppendNumber(text, clamp01(preset.values[i]));
    }
    text += "}}";
  }
  text += ']';
  if (ccMapSet == 1) {
    text += ",\"ccMap\":";
    writeCcMapJson(text, ccMap);
  }
  // The report is pasted in unquoted. That works because notify stores it only after checking that
  // it is exactly one JSON object.
  if (!lastRuntimeReport.empty()) {
    text += ",\"runtimeHealth\":";
    text += lastRuntimeReport;
  }
  // The preset facts are brought up to date first, because the hello blocks on the next line are
  // written from them.
  refreshPresetState();
  appendDiagnosticHelloBlocks(text, 0, hostFacts, presetFacts);
  text += '}';
  sendToUi(text);
  // From here on adoptHostFacts may send host changes, which build on the host facts this hello
  // has just delivered.
  helloSent = 1;
}

}  // namespace tarvo
