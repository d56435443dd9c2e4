// The controller's state streams: the processor's state mirrored, the
// controller's own document, and adopting a CC map.
#include <climits>
#include <memory>

#include "platform/vst3/abi/stream.h"
#include "shell/codec/shell_message.h"
#include "shell/controller/controller.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace tarvo {
namespace {

constexpr int32 kStreamPiece = 4096;

std::unique_ptr<StateChunk> freshChunk() {
  auto chunk = std::make_unique<StateChunk>();
  chunk->variation = -1;
  return chunk;
}

}  // namespace

// Reads until the stream fails, ends or returns less than a full piece: 10000 bytes come as 4096,
// 4096 and 1808. On a read error the text gathered so far is returned, and it is left to the
// callers' parsing to reject it.
std::string TarvoController::readStream(IBStream* stream) {
  std::string text;
  char piece[kStreamPiece];
  for (;;) {
    int32 got = 0;
    if (stream->read(piece, kStreamPiece, &got) != kResultOk) break;
    if (got <= 0) break;
    // The count comes from the host's stream, so it is capped at the buffer size before it is used
    // as a length.
    text.append(piece, static_cast<size_t>(got < kStreamPiece ? got : kStreamPiece));
    if (got < kStreamPiece) break;
  }
  return text;
}

tresult PLUGIN_API TarvoController::setComponentState(IBStream* stream) {
  try {
    if (stream == nullptr) return kResultFalse;
    const std::string text = readStream(stream);
    std::unique_ptr<StateChunk> chunk = freshChunk();
    // Parsing is finished before anything is applied, so a state that does not parse leaves the
    // parameters, CC map and pads as they were.
    if (!parseStateJson(text.data(), text.size(), *chunk)) return kResultFalse;
    presetFacts.lastStateBytes = static_cast<int64_t>(text.size());
    // Restored right after a program change: the host has the preset's
    // edits, so the saved values go to it as edits too, or the preset would
    // overwrite them in the processor.
    const bool afterProgramChange = restoreFollowsProgramChange();
    for (ParamID i = 0; i < TARVO_PARAM_COUNT; ++i) {
      if (!chunk->present[i]) continue;
      double v = chunk->values[i];
      v = v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;  // NaN too becomes 0
      // A parameter the base class refuses is skipped altogether: no edit goes to the host and no
      // notice to the page.
      if (EditControllerEx1::setParamNormalized(i, v) != kResultOk) continue;
      if (afterProgramChange) {
        beginEdit(i);
        performEdit(i, v);
        endEdit(i);
      }
      // An exact match with the marker keeps the value from being sent back to the page. Clearing
      // the marker limits this to one notice; later ones go out again.
      if (static_cast<int32_t>(i) == echoMarkerId && v == echoMarkerValue) {
        echoMarkerId = -1;
      } else {
        sendParamChanged(i, v);
      }
    }
    if (chunk->ccMapPresent) adoptCcMap(chunk->ccMap, true);
    const SamplerPadOverrides none;
    // The pads are not sent to the processor here, unlike in restoreStateFromPage: this stream is
    // the processor's own state, which the controller only mirrors.
    bankControl.adoptRestoredPadOverrides(chunk->padsPresent ? chunk->pads : none);
    bankControl.sendBankState("restore");
    DiagnosticLifecycleEvent& event = recordLifecycle(LifecycleStateRestored, -1);
    event.addNumber("stateBytes", static_cast<double>(text.size()));
    event.addString("source", "component");
    publishLastLifecycle();
    return kResultOk;
  } catch (...) {
    return kResultFalse;
  }
}

// Takes back the document getState writes, so only the CC map and the pads are applied; parameter
// values come through setComponentState.
tresult PLUGIN_API TarvoController::setState(IBStream* stream) {
  try {
    if (stream == nullptr) return kResultFalse;
    const std::string text = readStream(stream);
    // An empty stream counts as nothing saved and succeeds, leaving the current map and pads in
    // place.
    if (text.empty()) return kResultOk;
    std::unique_ptr<StateChunk> chunk = freshChunk();
    if (!parseStateJson(text.data(), text.size(), *chunk)) return kResultFalse;
    if (chunk->ccMapPresent) adoptCcMap(chunk->ccMap, true);
    const SamplerPadOverrides none;
    bankControl.adoptRestoredPadOverrides(chunk->padsPresent ? chunk->pads : none);
    bankControl.sendBankState("restore");
    return kResultOk;
  } catch (...) {
    return kResultFalse;
  }
}

// Writes only what has been set: "{}" when there is neither map nor pads, otherwise "ccMap",
// "sampler" or both.
tresult PLUGIN_API TarvoController::getState(IBStream* stream) {
  try {
    if (stream == nullptr) return kResultFalse;
    std::string text = "{";
    if (ccMapSet == 1) {
      text += "\"ccMap\":";
      writeCcMapJson(text, ccMap);
    }
    if (!bankControl.pads().pads.empty()) {
      // The comma is needed only when a CC map was written before the sampler block.
      if (ccMapSet == 1) text += ',';
      text += "\"sampler\":{\"v\":1,\"pads\":";
      writeSamplerPadOverridesJson(text, bankControl.pads());
      text += '}';
    }
    text += '}';
    // The stream's write takes a 32-bit length, so a longer text is refused rather than cut by the
    // conversion.
    if (text.size() > static_cast<size_t>(INT32_MAX)) return kResultFalse;
    return stream->write(text.data(), static_cast<int32>(text.size()), nullptr);
  } catch (...) {
    return kResultFalse;
  }
}

// The map is stored first because the restart notice can make the host ask for the MIDI
// assignments again at once, and it must then find the new ones. The processor and the page
// follow.
void TarvoController::adoptCcMap(const CcMap& map, bool notifyPage) {
  ccMap = map;
  ccMapSet = 1;
  // The host may not have set a handler yet; the map is still adopted and passed on without the
  // notice.
  if (IComponentHandler* handler = getComponentHandler()) handler->restartComponent(kMidiCCAssignmentChanged);
  sendCcMapToProcessor();
  DiagnosticLifecycleEvent& event = recordLifecycle(LifecycleCcMapChanged, -1);
  event.addNumber("bindings", static_cast<double>(ccMap.count));
  publishLastLifecycle();
  if (notifyPage && bridgeSink) {
    std::string text;
    writeCcMapChangedJson(text, ccMap);
    sendToUi(text);
  }
}

void TarvoController::sendCcMapToProcessor() {
  std::string json;
  writeCcMapJson(json, ccMap);
  sendPayload(shellMessageId(ShellMessage::CcMap), json.data(), static_cast<uint32>(json.size()));
}

}  // namespace tarvo
