// ShellMessage: the whole vocabulary of messages between the processor and
// the controller. Every id begins "tarvo."; a payload travels in the binary
// attribute "json" as its exact bytes (JSON text, text lines or the raw
// image of a fixed record), the transport poll alone carries the integer
// attribute "reset". The table here is the one place that names the ids, who
// receives each one and which payload lengths its receiver accepts.
//
// Free functions over a constant table: any thread may call them.
#pragma once

#include <cstdint>

namespace tarvo {

enum class ShellMessage : uint8_t {
  // Controller to processor.
  CcMap,              // "tarvo.ccMap": CC map JSON
  PadOverrides,       // "tarvo.padOverrides": pad-overrides JSON
  LoadRuntimeBank,    // "tarvo.loadRuntimeBank": runtime bank request lines
  PresetLoaded,       // "tarvo.diag.presetLoaded": preset id, empty for a factory preset
  TransportPoll,      // "tarvo.diag.transportPoll": integer "reset"
  FeedDrain,          // "tarvo.diag.feedDrain": no payload
  ResetCounters,      // "tarvo.diag.resetCounters": no payload
  StageResourceSlot,  // "tarvo.stageResourceSlot": no payload, always refused
  // Processor to controller.
  RuntimeDiagnostics,  // "tarvo.runtimeDiagnostics": runtime-health JSON
  HostFacts,           // "tarvo.diag.hostFacts": raw host-facts record
  RuntimeBankResult,   // "tarvo.runtimeBankResult": runtime bank reply text
  Lifecycle,           // "tarvo.diag.lifecycle": a lifecycle kind name
  Transport,           // "tarvo.diag.transport": raw transport record
  Signal,              // "tarvo.diag.signal": any bytes, dropped
};

inline constexpr int kShellMessageCount = 14;

enum class ShellMessageReceiver : uint8_t { Processor, Controller };

enum class ShellMessageAttribute : uint8_t {
  None,     // the message carries nothing
  Payload,  // binary "json"
  Reset,    // integer "reset"
};

// The binary attribute of every payload and the transport poll's integer.
inline constexpr const char* kShellPayloadAttribute = "json";
inline constexpr const char* kShellResetAttribute = "reset";

// Sizes of the raw records that travel as payloads.
inline constexpr uint32_t kHostFactsRecordSize = 1312;
inline constexpr uint32_t kTransportFactRecordSize = 88;

struct ShellMessageInfo {
  ShellMessage message;
  const char* id;
  ShellMessageReceiver receiver;
  ShellMessageAttribute attribute;
  // Payload lengths the receiver accepts, both ends included; a raw record
  // has both equal to its size.
  uint32_t minPayload;
  uint32_t maxPayload;
};

// The catalogue row of `message`.
const ShellMessageInfo& shellMessageInfo(ShellMessage message);

// The id text of `message`.
const char* shellMessageId(ShellMessage message);

// Finds the message `id` among those that `receiver` handles. False for a
// null id and for every id the receiver does not know (those go to the
// base class's notify).
bool findShellMessage(const char* id, ShellMessageReceiver receiver, ShellMessage& out);

// Whether a payload of `length` bytes is one the receiver of `message`
// adopts. Always false for messages without a payload.
bool shellPayloadAccepted(ShellMessage message, uint64_t length);

}  // namespace tarvo
