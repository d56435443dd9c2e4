// The pad overrides document: a list that decodes keeps only settings in
// range, each id once, and writes and reads back to the same list; a failed
// read leaves the caller's list untouched.
#include <string>

#include "tests/fuzz/codec_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  tarvo::SamplerPadOverrides pads;
  pads.pads.push_back({});
  pads.pads[0].id = "before";
  pads.pads[0].mask = tarvo::PadGain;
  if (!tarvo::parseSamplerPadOverridesJson(input.data(), input.size(), pads)) {
    FUZZ_CHECK(pads.pads.size() == 1 && pads.pads[0].id == "before");
    return 0;
  }
  fuzz::checkPadsInRange(pads);
  std::string written;
  tarvo::writeSamplerPadOverridesJson(written, pads);
  tarvo::SamplerPadOverrides reread;
  FUZZ_CHECK(tarvo::parseSamplerPadOverridesJson(written.data(), written.size(), reread));
  fuzz::checkPadsEqual(pads, reread);
  return 0;
}
