// Runtime banks on the processor's engine, beside the bank control: load and
// publish one, recall the one a saved state names, and describe the
// published one for a state's bank reference. The processor does this work
// inline; nothing in the product calls these. Main thread. Built into the
// host-independent shell library (no VST3 type is used here).
#pragma once

#include <string>

#include "shell/codec/state_chunk.h"
#include "shell/engine/kernel_engine.h"

namespace tarvo {

// Loads the folder (no arena limit) and offers the staged bank to the
// engine. The reply text of "tarvo.runtimeBankResult"; every failure, the
// engine's refusal included, is also recorded in the engine's diagnostics.
std::string loadAndPublishRuntimeBank(KernelEngine& engine, const std::string& bankFolder, const std::string& source,
                                      const std::string& instrumentId);

// Loads the bank the chunk names (a hosted one from its cache folder). True
// with the four outputs set to the chunk's reference when the load was
// published; false with the outputs emptied when it failed, and false with
// the outputs untouched when the chunk names no loadable bank.
bool recallRuntimeBankFromChunk(KernelEngine& engine, const StateChunk& chunk, std::string& outSource,
                                std::string& outLocator, std::string& outSha256, std::string& outInstrument);

// Points `out` at the published bank's facts and the given texts. False
// without a published bank or with an empty source. The pointers live as
// long as the given strings, `instrumentStore` and the engine's bank.
bool fillBankStateRef(const KernelEngine& engine, const std::string& source, const std::string& locator,
                      const std::string& presetId, BankStateRefOut& out, std::string& instrumentStore);

}  // namespace tarvo
