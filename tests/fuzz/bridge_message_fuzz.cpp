// Page messages: a message that decodes holds nothing out of range in its
// state, CC map and pads; its feed mask has only known bits; its command
// follows its type.
#include <string>

#include "shell/codec/bridge_message.h"
#include "tests/fuzz/codec_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  tarvo::BridgeMessage message;
  if (!tarvo::parseBridgeMessage(input.data(), input.size(), message)) return 0;
  fuzz::checkStateInRange(message.state);
  fuzz::checkCcMapInRange(message.map);
  fuzz::checkPadsInRange(message.pads);
  FUZZ_CHECK((message.feedMask & ~0x7FFu) == 0);
  const uint8_t command = message.type == "tarvo.diag.subscribe"     ? 1
                          : message.type == "tarvo.diag.unsubscribe" ? 2
                          : message.type == "tarvo.diag.stimulus"    ? 3
                                                                     : 0;
  FUZZ_CHECK(message.diagnosticCommand == command);
  if (!message.statePresent) FUZZ_CHECK(message.state.variation == -1 && !message.state.bankPresent);
  return 0;
}
