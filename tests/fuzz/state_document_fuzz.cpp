// The plug-in state document: a state that decodes holds nothing out of
// range; written again, it reads back to the same state, and that second
// reading writes the very same text.
#include <cstring>
#include <string>

#include "tests/fuzz/codec_checks.h"

namespace {

// Turns a decoded chunk back into text, passing null for each optional part whose present flag is
// off. The fuzz entry parses the input, writes it through here and parses that text again, then
// compares the two chunks field by field. A last write and parse shows that the text has settled.
// The bank and authored structs are built from the chunk's own fields and used only within the
// call.
std::string writeChunk(const tarvo::StateChunk& chunk) {
  tarvo::BankStateRefOut bank{chunk.bankId,   chunk.bankVersion, chunk.bankSha256, chunk.bankSource,
                              chunk.presetId, chunk.instrument,  chunk.locator};
  tarvo::AuthoredStateOut authored{chunk.authoredBytes.data(), chunk.authoredBytes.size(), chunk.authoredVersion};
  return tarvo::writeStateJson(chunk.values, chunk.variation, chunk.ccMapPresent ? &chunk.ccMap : nullptr,
                               chunk.assetFault, chunk.zoneProgram, chunk.bankPresent ? &bank : nullptr,
                               chunk.padsPresent ? &chunk.pads : nullptr, chunk.authoredPresent ? &authored : nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  tarvo::StateChunk chunk;
  // Refused input ends the run here; the properties below concern only states that decode.
  if (!tarvo::parseStateJson(input.data(), input.size(), chunk)) return 0;
  fuzz::checkStateInRange(chunk);

  const std::string written = writeChunk(chunk);
  tarvo::StateChunk reread;
  FUZZ_CHECK(tarvo::parseStateJson(written.data(), written.size(), reread));
  fuzz::checkStateInRange(reread);

  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
    // A value that is not finite must come back as absent, so presence after rereading depends on
    // the value and not on the first chunk's present flag.
    FUZZ_CHECK(reread.present[i] == std::isfinite(chunk.values[i]));
    if (reread.present[i]) FUZZ_CHECK(fuzz::sameDouble(reread.values[i], chunk.values[i]));
  }
  // Every negative variation reads back as -1: -7 becomes -1, while 0 and 3 stay.
  FUZZ_CHECK(reread.variation == (chunk.variation >= 0 ? chunk.variation : -1));
  FUZZ_CHECK(reread.ccMapPresent == chunk.ccMapPresent);
  if (chunk.ccMapPresent) fuzz::checkCcMapsEqual(chunk.ccMap, reread.ccMap);
  FUZZ_CHECK(reread.assetFault == chunk.assetFault);
  FUZZ_CHECK(reread.zoneProgram == chunk.zoneProgram);
  FUZZ_CHECK(reread.padsPresent == (chunk.padsPresent && !chunk.pads.pads.empty()));
  if (reread.padsPresent) fuzz::checkPadsEqual(chunk.pads, reread.pads);
  // A bank with an empty id does not survive the round trip, even with its present flag set.
  const bool bank = chunk.bankPresent && chunk.bankId[0] != '\0';
  FUZZ_CHECK(reread.bankPresent == bank);
  if (bank) {
    FUZZ_CHECK(std::strcmp(reread.bankId, chunk.bankId) == 0);
    FUZZ_CHECK(std::strcmp(reread.bankVersion, chunk.bankVersion) == 0);
    FUZZ_CHECK(std::strcmp(reread.bankSha256, chunk.bankSha256) == 0);
    // An empty source reads back as "embedded", the one bank field whose text may change.
    FUZZ_CHECK(std::strcmp(reread.bankSource, chunk.bankSource[0] ? chunk.bankSource : "embedded") == 0);
    FUZZ_CHECK(std::strcmp(reread.locator, chunk.locator) == 0);
    FUZZ_CHECK(std::strcmp(reread.instrument, chunk.instrument) == 0);
    FUZZ_CHECK(std::strcmp(reread.presetId, chunk.presetId) == 0);
  }
  FUZZ_CHECK(reread.authoredPresent == (chunk.authoredPresent && !chunk.authoredBytes.empty()));
  if (reread.authoredPresent) {
    FUZZ_CHECK(reread.authoredBytes == chunk.authoredBytes);
    FUZZ_CHECK(reread.authoredVersion == chunk.authoredVersion);
  }

  tarvo::StateChunk third;
  const std::string again = writeChunk(reread);
  FUZZ_CHECK(tarvo::parseStateJson(again.data(), again.size(), third));
  // Compared with the second text, not the first, because the first round trip may still normalise
  // values such as a negative variation.
  FUZZ_CHECK(writeChunk(third) == again);
  return 0;
}
