// The containment check over arbitrary bytes: a contained path is relative,
// holds no zero byte or backslash, and its lexically normal form never
// climbs above the bank folder.
#include <filesystem>
#include <string_view>

#include "shell/banks/runtime_bank_loader.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  const std::string_view path(input.data(), input.size());
  if (!tarvo::pathIsContained(path)) return 0;
  FUZZ_CHECK(!path.empty() && path.front() != '/');
  FUZZ_CHECK(path.find('\0') == std::string_view::npos && path.find('\\') == std::string_view::npos);
  const std::filesystem::path normal = (std::filesystem::path("/bank") / std::string(path)).lexically_normal();
  const std::string text = normal.string();
  FUZZ_CHECK(text == "/bank" || text == "/bank/" || text.compare(0, 6, "/bank/") == 0);
  return 0;
}
