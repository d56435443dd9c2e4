#include "shell/processor/bank_loader_seam.h"

#include <new>
#include <string_view>
#include <utility>

#include "shell/banks/bank_payloads.h"
#include "shell/banks/hosted_banks.h"
#include "shell/banks/runtime_bank_loader.h"

namespace tarvo {

constexpr bool sameCode(int processorCode, RuntimeBankOutcome loaderCode) { return processorCode == loaderCode; }
static_assert(sameCode(kRuntimeBankOk, RuntimeBankOk) && sameCode(kRuntimeBankMissing, RuntimeBankMissing) &&
                  sameCode(kRuntimeBankHashMismatch, RuntimeBankHashMismatch) &&
                  sameCode(kRuntimeBankMalformed, RuntimeBankMalformed) &&
                  sameCode(kRuntimeBankUnsupportedCodec, RuntimeBankUnsupportedCodec) &&
                  sameCode(kRuntimeBankTooLarge, RuntimeBankTooLarge) &&
                  sameCode(kRuntimeBankInstrumentUnknown, RuntimeBankInstrumentUnknown),
              "the processor's outcome codes are the loader's");

ProcessorBankLoad loadRuntimeBankForProcessor(const std::string& folder, uint64_t arenaCapacity,
                                              const std::string& instrumentId) {
  ProcessorBankLoad result;
  try {
    // A folder in the hosted-bank cache is looked up only by a true pin: any
    // other name there (a saved state's sha256 of another length or case)
    // is missing without a look at the disk.
    const std::string cache = hostedBankCachePath();
    if (!cache.empty() && folder.size() > cache.size() && folder.compare(0, cache.size(), cache) == 0 &&
        folder[cache.size()] == '/' && !isHostedBankPin(std::string_view(folder).substr(cache.size() + 1))) {
      result.outcome = kRuntimeBankMissing;
      result.error = "hosted bank " + folder.substr(cache.size() + 1) + " is not a cached pin";
      return result;
    }
    RuntimeBankLoad load = loadRuntimeBank(folder, arenaCapacity, instrumentId);
    result.outcome = load.outcome;
    result.error = std::move(load.error);
    if (load.outcome == RuntimeBankOk) result.bank = std::make_shared<const StagedBank>(std::move(load.bank));
  } catch (const std::bad_alloc&) {
    result.outcome = kRuntimeBankTooLarge;
    result.error = "not enough memory to load the bank";
    result.bank.reset();
  }
  return result;
}

const char* runtimeBankOutcomeNameFor(uint8_t outcome) {
  return runtimeBankOutcomeName(static_cast<RuntimeBankOutcome>(outcome));
}

std::string hostedBankCacheRootForProcessor() { return hostedBankCachePath(); }

StagedBankIdentity stagedBankIdentity(const StagedBank& bank) {
  return StagedBankIdentity{bank.id, bank.version, bank.manifestSha256, bank.instrumentId};
}

void appendStagedBankReplyLines(std::string& reply, const StagedBank& bank) { appendRuntimeBankReplyLines(reply, bank); }

}  // namespace tarvo
