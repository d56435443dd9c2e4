// The processor's one way to the runtime bank loader and the hosted-bank
// cache.
//
// Until the shell carries its bank loader, every load through here is
// answered "bank-missing" without touching the disk, and there is no cache
// root. The processor's state and message handling call only what this
// header declares, so giving it the real loader changes these bodies and
// nothing else. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarvo {

struct StagedBank;

// Outcome codes of a runtime bank load; runtimeBankOutcomeNameFor names them.
enum : uint8_t {
  kRuntimeBankOk = 0,               // "ok"
  kRuntimeBankMissing = 1,          // "bank-missing"
  kRuntimeBankHashMismatch = 2,     // "bank-hash-mismatch"
  kRuntimeBankMalformed = 3,        // "bank-malformed"
  kRuntimeBankUnsupportedCodec = 4, // "bank-unsupported-codec"
  kRuntimeBankTooLarge = 5,         // "bank-too-large"
  kRuntimeBankInstrumentUnknown = 6 // "bank-instrument-unknown"
};

// What one load came to: the outcome, the loader's English message (empty
// when ok) and, only with outcome 0, the staged bank, immutable from here on.
struct ProcessorBankLoad {
  uint8_t outcome = kRuntimeBankMissing;
  std::string error;
  std::shared_ptr<const StagedBank> bank;
};

// Loads the bank folder `folder` with the given arena capacity in samples (0:
// unlimited) and instrument or kit id (empty: the bank's first usable one).
ProcessorBankLoad loadRuntimeBankForProcessor(const std::string& folder, uint64_t arenaCapacity,
                                              const std::string& instrumentId);

// The outcome's name; values above 6 are named "bank-missing".
const char* runtimeBankOutcomeNameFor(uint8_t outcome);

// The hosted-bank cache root, or empty when there is none.
std::string hostedBankCacheRootForProcessor();

// What the state document and the bank reference keep of a staged bank.
struct StagedBankIdentity {
  std::string id;
  std::string version;
  std::string manifestSha256;
  std::string instrumentId;
};
StagedBankIdentity stagedBankIdentity(const StagedBank& bank);

// Appends to a "tarvo.runtimeBankResult" reply the lines that describe a
// published bank (instrument, positionings, presets), each after a line feed.
void appendStagedBankReplyLines(std::string& reply, const StagedBank& bank);

}  // namespace tarvo
