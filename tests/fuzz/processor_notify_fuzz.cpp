// The processor's notify with random ids, attributes and payloads, mixed
// with random states: every call answers with a result code, and the saved
// state afterwards always decodes with nothing out of range.
//
// Input: a run of records, each one byte of kind, one byte of flags, two
// bytes of payload length (little-endian) and the payload.
#include <string>

#include "platform/vst3/host/host_message.h"
#include "tests/fuzz/processor_support.h"

using namespace Steinberg;

namespace {

const char* const kIds[] = {
    "tarvo.ccMap",          "tarvo.padOverrides",       "tarvo.loadRuntimeBank",   "tarvo.diag.presetLoaded",
    "tarvo.diag.transportPoll", "tarvo.diag.feedDrain", "tarvo.diag.resetCounters", "tarvo.stageResourceSlot",
    "tarvo.runtimeDiagnostics", "tarvo.diag.hostFacts", "tarvo.runtimeBankResult", "TextMessage",
};
constexpr size_t kIdCount = sizeof kIds / sizeof kIds[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  fuzz::HostedProcessor hosted;
  size_t at = 0;
  int records = 0;
  while (at + 4 <= size && records++ < 64) {
    const uint8_t kind = static_cast<uint8_t>(input.data()[at]);
    const uint8_t flags = static_cast<uint8_t>(input.data()[at + 1]);
    size_t length = static_cast<uint8_t>(input.data()[at + 2]) | (static_cast<size_t>(static_cast<uint8_t>(input.data()[at + 3])) << 8);
    at += 4;
    length = std::min(length, size - at);
    const fuzz::Input payload(reinterpret_cast<const uint8_t*>(input.data() + at), length);
    at += length;

    if (kind == 0xFF) {
      const tresult r = hosted.restore(std::string(payload.data(), payload.size()));
      FUZZ_CHECK(r == kResultOk || r == kResultFalse);
      continue;
    }
    IPtr<velmoranth::vst3host::HostMessage> message =
        IPtr<velmoranth::vst3host::HostMessage>::adopt(new velmoranth::vst3host::HostMessage);
    // Kinds past the known ids take the payload itself as the id.
    const std::string rawId(payload.data(), payload.size());
    message->setMessageID(kind % 16 < kIdCount ? kIds[kind % 16] : rawId.c_str());
    if (flags & 1) message->getAttributes()->setBinary("json", payload.data(), static_cast<uint32>(payload.size()));
    if (flags & 2) message->getAttributes()->setInt("reset", static_cast<int8_t>(flags));
    if (flags & 4) message->getAttributes()->setInt("json", flags);
    const tresult r = hosted.processor->notify(message);
    FUZZ_CHECK(r == kResultOk || r == kResultFalse);
    const tarvo::CcMap* map = hosted.processor->ccMap();
    if (map) fuzz::checkCcMapInRange(*map);
  }
  hosted.checkSavedState();
  return 0;
}
