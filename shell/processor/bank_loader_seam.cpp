/*
 * Answers every bank load with the same missing outcome and a fixed message, reading none of the
 * arguments and leaving the bank pointer null. The identity and reply functions likewise ignore
 * the bank they are given.
 */
#include "shell/processor/bank_loader_seam.h"

namespace tarvo {

ProcessorBankLoad loadRuntimeBankForProcessor(const std::string& /*folder*/, uint64_t /*arenaCapacity*/,
                                              const std::string& /*instrumentId*/) {
  ProcessorBankLoad load;
  load.outcome = kRuntimeBankMissing;
  load.error = "runtime bank loading is not available in this build";
  return load;
}

const char* runtimeBankOutcomeNameFor(uint8_t outcome) {
  static const char* const kNames[] = {"ok",
                                       "bank-missing",
                                       "bank-hash-mismatch",
                                       "bank-malformed",
                                       "bank-unsupported-codec",
                                       "bank-too-large",
                                       "bank-instrument-unknown"};
  // The code itself is the index, so the table must keep the enum's order: 6 gives the last name,
  // 7 falls back.
  return outcome < sizeof kNames / sizeof kNames[0] ? kNames[outcome] : "bank-missing";
}

std::string hostedBankCacheRootForProcessor() { return std::string(); }

StagedBankIdentity stagedBankIdentity(const StagedBank& /*bank*/) { return StagedBankIdentity(); }

void appendStagedBankReplyLines(std::string& /*reply*/, const StagedBank& /*bank*/) {}

}  // namespace tarvo
