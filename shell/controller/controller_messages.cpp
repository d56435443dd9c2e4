// The processor's messages to the controller, the facts they carry, and
// the bank bridge: the controller's side of the processor conversation.
#include <cmath>
#include <cstring>

#include "shell/banks/hosted_banks.h"
#include "shell/codec/json_object_check.h"
#include "shell/codec/shell_message.h"
#include "shell/controller/controller.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace tarvo {
namespace {

// The field is zeroed first and at most size - 1 bytes are copied, so it ends in a NUL: a 10-byte
// text in an 8-byte field keeps 7. The size must be at least 1, as size - 1 would wrap at 0.
void cut(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size - 1 ? text.size() : size - 1);
}

}  // namespace

// Messages that are not the shell's own go to the base class. A recognised one is answered with
// kResultOk even if its payload is missing or refused, so a bad payload is dropped without the
// sender being told.
tresult PLUGIN_API TarvoController::notify(IMessage* message) {
  try {
    if (message == nullptr) return EditControllerEx1::notify(message);
    ShellMessage kind;
    if (!findShellMessage(message->getMessageID(), ShellMessageReceiver::Controller, kind)) {
      return EditControllerEx1::notify(message);
    }
    IAttributeList* attributes = message->getAttributes();
    const void* data = nullptr;
    uint32 size = 0;
    // The bytes belong to the message's attribute list, so each case below must use or copy them
    // before this call returns.
    if (attributes == nullptr || attributes->getBinary(kShellPayloadAttribute, data, size) != kResultOk) {
      return kResultOk;
    }
    const char* bytes = static_cast<const char*>(data);
    switch (kind) {
      case ShellMessage::RuntimeBankResult:
        if (bytes != nullptr) bankControl.adoptRuntimeBankReply(std::string_view(bytes, size));
        break;
      case ShellMessage::Lifecycle: {
        if (bytes == nullptr || !shellPayloadAccepted(kind, size)) break;
        const std::string name(bytes, size);
        DiagnosticLifecycleKind lifecycleKind;
        // The length comparison refuses a payload with a NUL inside: for five bytes "ab", NUL,
        // "cd", strlen gives 2 and the name is not looked up.
        if (std::strlen(name.c_str()) == name.size() && diagnosticLifecycleKindFromName(name.c_str(), lifecycleKind)) {
          emitLifecycle(lifecycleKind, -1);
        }
        break;
      }
      case ShellMessage::Transport: {
        TransportFact fact;
        // The qualified name picks the free function that decodes the bytes into fact; the
        // unqualified one is the member that stores the result. HostFacts below follows the same
        // pattern.
        if (bytes != nullptr && tarvo::adoptTransportFact(bytes, size, fact)) adoptTransportFact(fact);
        break;
      }
      case ShellMessage::Signal:
        break;
      case ShellMessage::HostFacts: {
        HostFacts facts;
        if (bytes != nullptr && tarvo::adoptHostFacts(bytes, size, facts)) adoptHostFacts(facts);
        break;
      }
      case ShellMessage::RuntimeDiagnostics: {
        // The report reaches the page inside a script it evaluates: only a
        // text that is exactly one JSON object in valid UTF-8 is taken.
        if (bytes == nullptr || !shellPayloadAccepted(kind, size) || !isOneJsonObject(bytes, size)) break;
        // The report is kept whether or not a page is attached, because sendHello includes the
        // latest one for a page that opens later.
        lastRuntimeReport.assign(bytes, size);
        DiagnosticLifecycleEvent& event = recordLifecycle(LifecycleRuntimeDiagnostic, -1);
        event.addNumber("reportBytes", static_cast<double>(size));
        publishLastLifecycle();
        if (bridgeSink) {
          std::string text = "{\"type\":\"tarvo.runtimeDiagnostics\",\"report\":";
          text += lastRuntimeReport;
          text += '}';
          sendToUi(text);
        }
        break;
      }
      default:
        break;
    }
    return kResultOk;
  } catch (...) {
    // No exception may cross into the host through this interface call, so one is swallowed here
    // and answered like a refused payload.
    return kResultOk;
  }
}

// The name, version, path and validator flag of the host are kept from what the controller already
// holds; everything else comes from the incoming facts. The merged result is then compared with
// the previous one to report what changed.
void TarvoController::adoptHostFacts(const HostFacts& facts) {
  HostFacts copy = facts;
  std::memcpy(copy.hostName, hostFacts.hostName, sizeof copy.hostName);
  std::memcpy(copy.hostVersion, hostFacts.hostVersion, sizeof copy.hostVersion);
  std::memcpy(copy.hostPath, hostFacts.hostPath, sizeof copy.hostPath);
  copy.validatorHost = hostFacts.validatorHost;
  // The old facts are saved before being overwritten, because both the event's "previous" figures
  // and the page message compare against them.
  const HostFacts previous = hostFacts;
  hostFacts = copy;

  // One change kind at most comes back, so one call records at most one event even if several
  // facts differ. The page message further down gets both full sets instead.
  const char* change = diagnosticHostChangeKind(previous, hostFacts);
  DiagnosticLifecycleKind kind;
  if (change != nullptr && diagnosticLifecycleKindFromName(change, kind)) {
    DiagnosticLifecycleEvent& event = recordLifecycle(kind, -1);
    switch (kind) {
      case LifecycleLatencyChanged:
        event.addNumber("latencySamples", hostFacts.latencySamples);
        event.addNumber("previous", previous.latencySamples);
        event.addBool("reported", true);
        break;
      case LifecycleSampleRateChanged:
        event.addNumber("sampleRate", hostFacts.sampleRate);
        event.addNumber("previous", previous.sampleRate);
        break;
      case LifecycleBlockSizeChanged:
        event.addNumber("maxBlockFrames", hostFacts.maxBlockFrames);
        event.addNumber("previous", previous.maxBlockFrames);
        break;
      case LifecycleBusLayoutChanged:
        event.addNumber("buses", hostFacts.busCount);
        // Only the first bus's layout is named, and the count is tested first so that an empty bus
        // list gives an empty text.
        event.addString("layout", hostFacts.busCount > 0 ? hostFacts.buses[0].layout : "");
        break;
      case LifecycleProcessModeChanged:
        event.addNumber("processMode", hostFacts.processMode);
        break;
      case LifecycleBypassChanged:
        event.addBool("bypassed", hostFacts.bypassed != 0);
        break;
      default:
        break;
    }
    publishLastLifecycle();
  }

  if (helloSent == 1 && bridgeSink) {
    const uint32_t sequence = hostChangedSequence + 1;
    std::string text;
    // The number is used up only if the writer produced a message: at 4 it tries 5, and on false
    // the counter stays at 4, so the page sees no gap in the sequence.
    if (writeDiagnosticHostChangedJson(text, previous, hostFacts, sequence, 0)) {
      hostChangedSequence = sequence;
      sendToUi(text);
    }
  }
}

// The fact is first compared with the last one for tempo and time signature events, then stored,
// then sent to the page if it is subscribed. The comparisons must come before lastTransport is
// overwritten.
void TarvoController::adoptTransportFact(const TransportFact& fact) {
  if (fact.hasTempo) {
    // An event needs a tempo in both this fact and the one directly before it. With 120, then no
    // tempo, then 140, none is recorded, although lastTempo still moves to 140.
    if (transportHeld == 1 && lastTransport.hasTempo && !(fact.tempo == lastTempo)) {
      DiagnosticLifecycleEvent& event = recordLifecycle(LifecycleTempoChanged, static_cast<int64_t>(fact.atFrame));
      event.addNumber("tempo", fact.tempo);
      event.addNumber("previous", lastTempo);
      publishLastLifecycle();
    }
    lastTempo = fact.tempo;
  }
  if (fact.hasTimeSignature) {
    if (transportHeld == 1 && lastTransport.hasTimeSignature &&
        (fact.numerator != lastTimeSignatureNumerator || fact.denominator != lastTimeSignatureDenominator)) {
      DiagnosticLifecycleEvent& event =
          recordLifecycle(LifecycleTimeSignatureChanged, static_cast<int64_t>(fact.atFrame));
      event.addNumber("numerator", fact.numerator);
      event.addNumber("denominator", fact.denominator);
      event.addNumber("previousNumerator", lastTimeSignatureNumerator);
      event.addNumber("previousDenominator", lastTimeSignatureDenominator);
      publishLastLifecycle();
    }
    lastTimeSignatureNumerator = fact.numerator;
    lastTimeSignatureDenominator = fact.denominator;
  }
  // The first fact after a subscription counts as changed, because Subscribe clears transportHeld.
  const bool changed = transportHeld == 0 || fact.differsFrom(lastTransport);
  lastTransport = fact;
  transportHeld = 1;
  // The fact has been stored by now even if nobody listens, so a later Subscribe can replay it.
  if (!bridgeSink || (feedMask & kFeedTransport) == 0) return;

  const double now = lifecycleLog.nowMs();
  // Changed facts skip the rate limit. Unchanged ones are sent only during playback and no closer
  // together than the interval: at 20 Hz that is 50 ms, so a fact 30 ms after the last one sent is
  // dropped.
  if (!changed) {
    if (!fact.playing) return;
    const double interval = feedRateHz > 0.0 ? 1000.0 / feedRateHz : 1000.0 / 30.0;
    // A negative time means there is no earlier send to measure from, so the fact goes out at
    // once.
    if (lastTransportSentMs >= 0.0 && now - lastTransportSentMs < interval) return;
  }
  lastTransportSentMs = now;
  std::string text;
  writeDiagnosticTransportJson(text, fact);
  sendToUi(text);
}

void TarvoController::sendResetCounters() { sendMessageWithoutAttributes(shellMessageId(ShellMessage::ResetCounters)); }

// The payload is the bare id without a terminating NUL; its length travels as the binary size.
void TarvoController::sendPresetLoadedToProcessor(const std::string& id) {
  sendPayload(shellMessageId(ShellMessage::PresetLoaded), id.data(), static_cast<uint32>(id.size()));
}

void TarvoController::sendBankState(const char* reason, const char* errorCode, const char* requestedId) {
  bankControl.sendBankState(reason, errorCode, requestedId);
}

// The result lies between 1/30 second and 1 second: a rate of 0.25 Hz is raised to 1 Hz, and a
// rate of 0 counts as 30 Hz.
double TarvoController::cadenceIntervalSeconds() const {
  double rate = feedRateHz > 0.0 ? feedRateHz : 30.0;
  if (rate < 1.0) rate = 1.0;
  if (rate > 30.0) rate = 30.0;
  return 1.0 / rate;
}

// The bank bridge.

void TarvoController::BankBridge::sendBankJson(const std::string& text) { owner.sendToUi(text); }

// Writes a bank's value as one complete edit. An id outside the parameter table is ignored.
void TarvoController::BankBridge::editParam(uint32_t id, double value) {
  if (id >= TARVO_PARAM_COUNT) return;
  // NaN fails the first comparison and becomes 0, so it reaches neither the host nor the page.
  const double v = value > 0.0 ? (value < 1.0 ? value : 1.0) : 0.0;
  owner.beginEdit(id);
  // The base class is named explicitly, so no override in TarvoController runs; the page is told
  // by the separate sendParamChanged call.
  owner.EditControllerEx1::setParamNormalized(id, v);
  owner.sendParamChanged(id, v);
  owner.performEdit(id, v);
  owner.endEdit(id);
}

double TarvoController::BankBridge::readParam(uint32_t id) {
  if (id >= TARVO_PARAM_COUNT) return 0.0;
  const double v = owner.getParamNormalized(id);
  return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// Asks the processor to load a bank. The request is four lines in fixed order: source, path,
// sha256, instrument. The reply comes back later through notify as RuntimeBankResult.
void TarvoController::BankBridge::requestRuntimeBank(const std::string& source, const std::string& path,
                                                     const std::string& sha256, const std::string& instrument) {
  // adopt takes over the reference that allocateMessage returns without adding another, so the
  // message is released when this pointer goes out of scope.
  IPtr<IMessage> message = IPtr<IMessage>::adopt(owner.allocateMessage());
  if (!message) {
    // Without a message there will be no reply from the processor, so a "missing" reply is made up
    // here and takes the same route as a real one.
    owner.bankControl.adoptRuntimeBankReply("missing\n" + path);
    return;
  }
  message->setMessageID(shellMessageId(ShellMessage::LoadRuntimeBank));
  if (IAttributeList* attributes = message->getAttributes()) {
    const std::string request = source + '\n' + path + '\n' + sha256 + '\n' + instrument;
    attributes->setBinary(kShellPayloadAttribute, request.data(), static_cast<uint32>(request.size()));
    owner.sendMessage(message);
  }
}

// Returns true only if the message was really sent; restoreStateFromPage relies on this before it
// changes the controller's own pads.
bool TarvoController::BankBridge::applyPadOverrides(const SamplerPadOverrides& pads) {
  IPtr<IMessage> message = IPtr<IMessage>::adopt(owner.allocateMessage());
  if (!message) return false;
  message->setMessageID(shellMessageId(ShellMessage::PadOverrides));
  std::string json;
  writeSamplerPadOverridesJson(json, pads);
  IAttributeList* attributes = message->getAttributes();
  if (attributes == nullptr) return false;
  attributes->setBinary(kShellPayloadAttribute, json.data(), static_cast<uint32>(json.size()));
  return owner.sendMessage(message) == kResultOk;
}

bool TarvoController::BankBridge::pickFolder(std::string& path, std::string& error) {
  return pickBankFolder(path, error);
}

void TarvoController::BankBridge::notePresetSelected(const std::string& id, const std::string& name) {
  // Only the copies in presetFacts are shortened to their fixed fields; the event and the
  // processor are given the full id.
  cut(owner.presetFacts.currentId, sizeof owner.presetFacts.currentId, id);
  cut(owner.presetFacts.currentName, sizeof owner.presetFacts.currentName, name);
  DiagnosticLifecycleEvent& event = owner.recordLifecycle(LifecyclePresetLoaded, -1);
  event.addString("id", id.c_str());
  event.addString("name", name.c_str());
  event.addString("origin", "bank");
  owner.publishLastLifecycle();
  owner.sendPresetLoadedToProcessor(id);
}

}  // namespace tarvo
