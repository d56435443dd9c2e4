// The processor's main-thread half: its state document, the messages from
// the controller, runtime bank loading and the bank reference.
//
// Main thread only. What these calls share with the audio thread goes
// through the engine: the parameter values and their dirty flag, the pad
// snapshot and the realtime diagnostic ring. No exception leaves a call
// here: a lack of memory refuses the call (kResultFalse) before anything has
// changed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/vst3/abi/messages.h"
#include "platform/vst3/abi/stream.h"
#include "shell/codec/pad_overrides.h"
#include "shell/codec/shell_message.h"
#include "shell/codec/state_chunk.h"
#include "shell/processor/processor.h"

namespace tarvo {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int32 kStateReadBytes = 4096;
constexpr char kEngineRefusal[] = "the engine refused the staged bank (arena capacity)";

// The whole stream. A read that gives fewer bytes than asked for is not the
// end (a host's stream may hand out its bytes in pieces); the first read that
// fails or gives nothing is.
std::string readWholeStream(IBStream* stream) {
  std::string text;
  char buffer[kStateReadBytes];
  for (;;) {
    int32 got = 0;
    if (stream->read(buffer, kStateReadBytes, &got) != kResultOk || got <= 0) break;
    text.append(buffer, static_cast<size_t>(std::min(got, kStateReadBytes)));
  }
  return text;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The binary attribute "json" of a message, when it can be read.
bool readPayload(IMessage* message, const char*& data, uint32& size) {
  IAttributeList* attributes = message->getAttributes();
  if (!attributes) return false;
  const void* bytes = nullptr;
  uint32 count = 0;
  if (attributes->getBinary(kShellPayloadAttribute, bytes, count) != kResultOk) return false;
  if (!bytes && count != 0) return false;
  data = static_cast<const char*>(bytes);
  size = count;
  return true;
}

// Field `index` (0-based) of a text split at line feeds; empty when missing.
std::string_view lineField(std::string_view text, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) return {};
    start = feed + 1;
  }
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::string stateBankFolder(const std::string& source, const std::string& locator, const std::string& sha256,
                            const std::string& cacheRoot) {
  const bool plainPin = !sha256.empty() && std::all_of(sha256.begin(), sha256.end(), isHexDigit);
  if (source == "hosted" && !cacheRoot.empty() && plainPin) return cacheRoot + "/" + sha256;
  return locator;
}

uint8_t TarvoProcessor::settleRuntimeBankLoad(ProcessorBankLoad& load, const std::string& source,
                                              std::string& error) noexcept {
  uint8_t outcome = load.outcome;
  if (outcome == kRuntimeBankOk) {
    if (engine_.publishRuntimeBank(std::move(load.bank))) {
      error.clear();
      return kRuntimeBankOk;
    }
    outcome = kRuntimeBankTooLarge;
    try {
      load.error = kEngineRefusal;
    } catch (...) {
      load.error.clear();
    }
  }
  error.swap(load.error);
  engine_.recordRuntimeBankFailure(runtimeBankOutcomeNameFor(outcome), error.c_str(), source.c_str());
  sendRuntimeDiagnostics(false);
  return outcome;
}

uint8_t TarvoProcessor::loadRuntimeBankFromPath(const std::string& path, const std::string& source,
                                                const std::string& instrumentId, std::string& error) {
  ProcessorBankLoad load = loadRuntimeBankForProcessor(path, 0, instrumentId);
  return settleRuntimeBankLoad(load, source, error);
}

tresult PLUGIN_API TarvoProcessor::setState(IBStream* state) {
  if (!state) return kResultFalse;
  try {
    const std::string text = readWholeStream(state);
    auto chunk = std::make_unique<StateChunk>();
    if (!parseStateJson(text.data(), text.size(), *chunk)) return kResultFalse;

    // Everything that needs memory comes first: the bank load itself (it
    // only reads) and copies of the reference to keep. The pad publication
    // changes nothing when it fails.
    const bool bankNamed = chunk->bankPresent && chunk->locatorPresent && chunk->locator[0] != '\0' &&
                           std::strcmp(chunk->bankSource, "embedded") != 0;
    std::string source = chunk->bankSource;
    std::string locator = chunk->locator;
    std::string sha256 = chunk->bankSha256;
    std::string instrument = chunk->instrument;
    ProcessorBankLoad load;
    if (bankNamed)
      load = loadRuntimeBankForProcessor(stateBankFolder(source, locator, sha256, hostedBankCacheRootForProcessor()),
                                         0, instrument);
    engine_.publishSamplerPadOverrides(chunk->pads);

    // From here on nothing throws. A value outside its parameter's range is
    // clamped to it; a value that is not finite leaves the parameter as it is.
    for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
      if (!chunk->present[i] || !std::isfinite(chunk->values[i])) continue;
      engine_.setParamValue(i, std::clamp(chunk->values[i], TARVO_PARAMS[i].min, TARVO_PARAMS[i].max));
    }
    if (chunk->variation >= 0) engine_.setVariation(chunk->variation);
    if (chunk->ccMapPresent) {
      ccMap_ = chunk->ccMap;
      ccMapSet_ = true;
    }
    if (bankNamed) {
      std::string error;
      if (settleRuntimeBankLoad(load, source, error) == kRuntimeBankOk) {
        bankSource_.swap(source);
        bankLocator_.swap(locator);
        bankSha256_.swap(sha256);
        bankInstrument_.swap(instrument);
        return kResultOk;
      }
      bankSource_.clear();
      bankLocator_.clear();
      bankSha256_.clear();
      bankInstrument_.clear();
    }
    if (!bankLocator_.empty() || chunk->locatorPresent) engine_.publishRuntimeBank(nullptr);
    try {
      engine_.recallSampleBank(chunk->bankId);
    } catch (...) {
      // The state is taken; only the recall diagnostic is lost.
    }
    return kResultOk;
  } catch (...) {
    return kResultFalse;
  }
}

tresult PLUGIN_API TarvoProcessor::getState(IBStream* state) {
  if (!state) return kResultFalse;
  try {
    if (engine_.realtimeDiagnosticsPending()) sendRuntimeDiagnostics(false);
    double values[TARVO_PARAM_COUNT];
    for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) values[i] = engine_.paramValue(i);

    StagedBankIdentity identity;
    BankStateRefOut bankRef;
    const bool withBank = engine_.runtimeBank() && !bankSource_.empty();
    if (withBank) {
      identity = stagedBankIdentity(*engine_.runtimeBank());
      bankRef.id = identity.id.c_str();
      bankRef.bankVersion = identity.version.c_str();
      bankRef.sha256 = identity.manifestSha256.c_str();
      bankRef.source = bankSource_.c_str();
      bankRef.locator = bankLocator_.c_str();
      bankRef.instrument = identity.instrumentId.c_str();
      bankRef.presetId = presetId_.c_str();
    }
    const std::shared_ptr<const SamplerPadOverrides> pads = engine_.samplerPadOverrides();
    const std::string text =
        writeStateJson(values, engine_.variation(), ccMap(), 0, 0, withBank ? &bankRef : nullptr, pads.get(), nullptr);
    if (text.size() > static_cast<size_t>(INT32_MAX)) return kResultFalse;

    const int32 size = static_cast<int32>(text.size());
    int32 written = 0;
    const tresult result = state->write(const_cast<char*>(text.data()), size, &written);
    if (result != kResultOk) return result;
    // A stream that took only part of the document holds no saved state.
    return written == size ? kResultOk : kResultFalse;
  } catch (...) {
    return kResultFalse;
  }
}

void TarvoProcessor::handleRuntimeBankRequest(const char* payload, uint32 size) {
  const std::string_view text(payload, size);
  std::string source(lineField(text, 0));
  const std::string path(lineField(text, 1));
  const std::string sha256(lineField(text, 2));
  const std::string instrument(lineField(text, 3));
  if (source.empty()) source = "user-folder";

  std::string message;
  uint8_t outcome = kRuntimeBankMissing;
  if (!path.empty()) outcome = loadRuntimeBankFromPath(path, source, instrument, message);
  if (outcome == kRuntimeBankOk) {
    bankSource_ = source;
    bankLocator_ = path;
    bankSha256_ = sha256;
    bankInstrument_ = engine_.runtimeBank() ? stagedBankIdentity(*engine_.runtimeBank()).instrumentId : std::string();
  }

  std::string reply = runtimeBankOutcomeNameFor(outcome);
  reply += '\n';
  reply += message;
  if (outcome == kRuntimeBankOk && engine_.runtimeBank()) appendStagedBankReplyLines(reply, *engine_.runtimeBank());
  sendPayload(ShellMessage::RuntimeBankResult, reply.data(), static_cast<uint32>(reply.size()));
}

tresult PLUGIN_API TarvoProcessor::notify(IMessage* message) {
  if (!message) return AudioEffect::notify(message);
  try {
    ShellMessage kind;
    if (!findShellMessage(message->getMessageID(), ShellMessageReceiver::Processor, kind))
      return AudioEffect::notify(message);
    const char* payload = nullptr;
    uint32 size = 0;
    switch (kind) {
      case ShellMessage::TransportPoll: {
        IAttributeList* attributes = message->getAttributes();
        int64 reset = 0;
        if (attributes && attributes->getInt(kShellResetAttribute, reset) == kResultOk && reset != 0)
          transportPending_ = false;
        return kResultOk;
      }
      case ShellMessage::FeedDrain:
      case ShellMessage::ResetCounters:
        return kResultOk;
      case ShellMessage::PresetLoaded:
        if (readPayload(message, payload, size) && payload)
          presetId_.assign(payload, size);
        else
          presetId_.clear();
        return kResultOk;
      case ShellMessage::LoadRuntimeBank:
        if (readPayload(message, payload, size) && payload) handleRuntimeBankRequest(payload, size);
        return kResultOk;
      case ShellMessage::PadOverrides: {
        SamplerPadOverrides pads;
        if (readPayload(message, payload, size) && parseSamplerPadOverridesJson(payload, size, pads))
          engine_.publishSamplerPadOverrides(pads);
        return kResultOk;
      }
      case ShellMessage::StageResourceSlot:
        return kResultFalse;
      case ShellMessage::CcMap: {
        CcMap map;
        if (readPayload(message, payload, size) && parseCcMapJson(payload, size, map)) {
          ccMap_ = map;
          ccMapSet_ = true;
        }
        return kResultOk;
      }
      default:
        return AudioEffect::notify(message);
    }
  } catch (...) {
    return kResultFalse;
  }
}

}  // namespace tarvo
