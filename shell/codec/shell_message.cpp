/*
 * Holds the constant catalogue of messages and answers lookups on it. An id together with its
 * receiver leads to a ShellMessage, and that value is then the index of the row with the id text,
 * the attribute and the payload limits. A compile-time check of the table order keeps this
 * indexing valid.
 */
#include "shell/codec/shell_message.h"

#include <cstring>

namespace tarvo {
namespace {

constexpr uint32_t kAny = UINT32_MAX;

using R = ShellMessageReceiver;
using A = ShellMessageAttribute;

// In the order of the enumeration; receivers compare ids in this order.
constexpr ShellMessageInfo kCatalogue[kShellMessageCount] = {
    {ShellMessage::CcMap, "tarvo.ccMap", R::Processor, A::Payload, 0, kAny},
    {ShellMessage::PadOverrides, "tarvo.padOverrides", R::Processor, A::Payload, 0, kAny},
    {ShellMessage::LoadRuntimeBank, "tarvo.loadRuntimeBank", R::Processor, A::Payload, 0, kAny},
    {ShellMessage::PresetLoaded, "tarvo.diag.presetLoaded", R::Processor, A::Payload, 0, kAny},
    {ShellMessage::TransportPoll, "tarvo.diag.transportPoll", R::Processor, A::Reset, 0, 0},
    {ShellMessage::FeedDrain, "tarvo.diag.feedDrain", R::Processor, A::None, 0, 0},
    {ShellMessage::ResetCounters, "tarvo.diag.resetCounters", R::Processor, A::None, 0, 0},
    {ShellMessage::StageResourceSlot, "tarvo.stageResourceSlot", R::Processor, A::None, 0, 0},
    {ShellMessage::RuntimeDiagnostics, "tarvo.runtimeDiagnostics", R::Controller, A::Payload, 1, 65536},
    {ShellMessage::HostFacts, "tarvo.diag.hostFacts", R::Controller, A::Payload, kHostFactsRecordSize,
     kHostFactsRecordSize},
    {ShellMessage::RuntimeBankResult, "tarvo.runtimeBankResult", R::Controller, A::Payload, 0, kAny},
    {ShellMessage::Lifecycle, "tarvo.diag.lifecycle", R::Controller, A::Payload, 1, 63},
    {ShellMessage::Transport, "tarvo.diag.transport", R::Controller, A::Payload, kTransportFactRecordSize,
     kTransportFactRecordSize},
    {ShellMessage::Signal, "tarvo.diag.signal", R::Controller, A::Payload, 0, kAny},
};

// A row left out fails here too: the last element would be zero-filled, so its message would be 0
// and not 13. kShellMessageCount has to grow with the enumeration, because shellMessageInfo
// indexes without a range test.
constexpr bool catalogueInOrder() {
  for (int i = 0; i < kShellMessageCount; ++i) {
    if (static_cast<int>(kCatalogue[i].message) != i) return false;
  }
  return true;
}
static_assert(catalogueInOrder());

}  // namespace

const ShellMessageInfo& shellMessageInfo(ShellMessage message) {
  return kCatalogue[static_cast<int>(message)];
}

const char* shellMessageId(ShellMessage message) { return shellMessageInfo(message).id; }

// The receiver has to match as well, so a controller asking for "tarvo.ccMap" gets false. `out` is
// written only on success.
bool findShellMessage(const char* id, ShellMessageReceiver receiver, ShellMessage& out) {
  if (id == nullptr) return false;
  for (const ShellMessageInfo& info : kCatalogue) {
    if (info.receiver == receiver && std::strcmp(info.id, id) == 0) {
      out = info.message;
      return true;
    }
  }
  return false;
}

bool shellPayloadAccepted(ShellMessage message, uint64_t length) {
  const ShellMessageInfo& info = shellMessageInfo(message);
  // Without this test a length of 0 would pass for TransportPoll, whose limits are 0 and 0.
  if (info.attribute != ShellMessageAttribute::Payload) return false;
  // Lifecycle, for example, takes 1 to 63 bytes, so 0 and 64 are refused. The 32-bit limits widen
  // to 64 bits here, so a huge length is not cut before the comparison.
  return length >= info.minPayload && length <= info.maxPayload;
}

}  // namespace tarvo
