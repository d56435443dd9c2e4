/*
 * Joins the bank loader to the engine in both directions. Loading reads a folder into a staged
 * bank, publishes it and returns a reply text; recall works out the folder from a saved chunk,
 * runs that same load and judges it by the reply's first line. fillBankStateRef goes the other way
 * and describes the published bank for the next saved state.
 */
#include "shell/controller/bank_engine.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "shell/banks/bank_payloads.h"
#include "shell/banks/hosted_banks.h"
#include "shell/banks/runtime_bank_loader.h"

namespace tarvo {

std::string loadAndPublishRuntimeBank(KernelEngine& engine, const std::string& bankFolder, const std::string& source,
                                      const std::string& instrumentId) {
  RuntimeBankLoad load = loadRuntimeBank(bankFolder, 0, instrumentId);
  if (load.outcome != RuntimeBankOk) {
    const char* name = runtimeBankOutcomeName(load.outcome);
    engine.recordRuntimeBankFailure(name, load.error.c_str(), source.c_str());
    return encodeRuntimeBankReply(name, load.error, nullptr);
  }
  std::shared_ptr<const StagedBank> bank = std::make_shared<const StagedBank>(std::move(load.bank));
  // The local reference keeps the bank alive while the reply is encoded from it. A refusal is
  // reported under the same name as a bank that is too large.
  if (engine.publishRuntimeBank(bank)) return encodeRuntimeBankReply("ok", {}, bank.get());
  static const char kRefused[] = "the engine refused the staged bank (arena capacity)";
  const char* name = runtimeBankOutcomeName(RuntimeBankTooLarge);
  engine.recordRuntimeBankFailure(name, kRefused, source.c_str());
  return encodeRuntimeBankReply(name, kRefused, nullptr);
}

bool recallRuntimeBankFromChunk(KernelEngine& engine, const StateChunk& chunk, std::string& outSource,
                                std::string& outLocator, std::string& outSha256, std::string& outInstrument) {
  // The chunk's texts are zero-terminated within their arrays.
  const auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size)); };
  const std::string source = text(chunk.bankSource, sizeof chunk.bankSource);
  const std::string locator = text(chunk.locator, sizeof chunk.locator);
  const std::string sha256 = text(chunk.bankSha256, sizeof chunk.bankSha256);
  const std::string instrument = text(chunk.instrument, sizeof chunk.instrument);
  if (!chunk.bankPresent || !chunk.locatorPresent || locator.empty() || source == "embedded") return false;

  std::string path = locator;
  // The cache folder is named by the digest: root "/c" and digest "ab12" give "/c/ab12". Nothing
  // is fetched here, and without a digest or a root the locator itself is tried as the folder.
  if (source == "hosted" && !sha256.empty()) {
    const std::string root = hostedBankCacheRoot();
    if (!root.empty()) path = root + "/" + sha256;
  }
  const std::string reply = loadAndPublishRuntimeBank(engine, path, source, instrument);
  // Either the whole text or the whole first line must be "ok"; a longer status that merely begins
  // with those letters does not count.
  if (reply == "ok" || reply.rfind("ok\n", 0) == 0) {
    outSource = source;
    outLocator = locator;
    outSha256 = sha256;
    outInstrument = instrument;
    return true;
  }
  outSource.clear();
  outLocator.clear();
  outSha256.clear();
  outInstrument.clear();
  return false;
}

bool fillBankStateRef(const KernelEngine& engine, const std::string& source, const std::string& locator,
                      const std::string& presetId, BankStateRefOut& out, std::string& instrumentStore) {
  const std::shared_ptr<const StagedBank> bank = engine.runtimeBank();
  if (!bank || source.empty()) return false;
  // The engine keeps the bank alive; the pointers below borrow from it.
  out.id = bank->id.c_str();
  out.bankVersion = bank->version.c_str();
  // The digest comes from the bank that was loaded, not from the one a request asked for.
  out.sha256 = bank->manifestSha256.c_str();
  out.source = source.c_str();
  out.locator = locator.c_str();
  // Absent texts leave their fields as they were, so `out` should arrive freshly initialised.
  if (!bank->instrumentId.empty()) {
    instrumentStore = bank->instrumentId;
    out.instrument = instrumentStore.c_str();
  }
  if (!presetId.empty()) out.presetId = presetId.c_str();
  return true;
}

}  // namespace tarvo
