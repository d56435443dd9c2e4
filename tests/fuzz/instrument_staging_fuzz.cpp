// An instrument document over arbitrary bytes, staged over a fixed pair of
// tiny WAV files: every staged zone plays inside the arena, and a failure
// keeps nothing.
#include <string>
#include <vector>

#include "shell/banks/instrument_staging.h"
#include "tests/fuzz/bank_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tarvo::VerifiedAssetTable assets = [] {
    tarvo::VerifiedAssetTable table;
    table["a"] = {"a.wav", fuzz::tinyWav(false)};
    table["b"] = {"b.wav", fuzz::tinyWav(true)};
    return table;
  }();
  const fuzz::Input input(data, size);
  const std::vector<uint8_t> document(input.data(), input.data() + input.size());
  for (uint64_t capacity : {uint64_t{0}, uint64_t{10}}) {
    tarvo::StagedBank bank;
    std::string error;
    const tarvo::RuntimeBankOutcome outcome = tarvo::stageInstrumentDocument(document, assets, capacity, bank, error);
    fuzz::checkStagedBank(outcome, bank, error);
    if (outcome == tarvo::RuntimeBankOk && capacity != 0) FUZZ_CHECK(bank.arena.size() <= capacity);
  }
  return 0;
}
