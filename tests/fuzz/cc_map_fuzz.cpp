// The CC map document: what decodes holds nothing out of range, and writes
// and reads back to the same map.
#include <string>

#include "tests/fuzz/codec_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  tarvo::CcMap map;
  const bool ok = tarvo::parseCcMapJson(input.data(), input.size(), map);
  fuzz::checkCcMapInRange(map);
  if (!ok) return 0;
  std::string written;
  tarvo::writeCcMapJson(written, map);
  tarvo::CcMap reread;
  FUZZ_CHECK(tarvo::parseCcMapJson(written.data(), written.size(), reread));
  fuzz::checkCcMapsEqual(map, reread);
  return 0;
}
