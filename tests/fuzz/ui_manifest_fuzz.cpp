// The page's build manifest (Resources/ui/manifest.json): a value taken for
// a key is a run of the input's own bytes that fits its buffer.
#include <cstring>
#include <string_view>

#include "shell/diagnostics/diagnostic_identity.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  const std::string_view text(input.data(), input.size());
  const struct {
    const char* key;
    size_t capacity;
  } members[] = {{"buildTime", 64}, {"sourceRevision", 64}, {"sha256", 80}, {"", 8}, {"k", 1}};
  for (const auto& m : members) {
    char out[80];
    std::memset(out, 'x', sizeof out);
    tarvo::uiManifestString(text, m.key, out, m.capacity);
    const size_t length = strnlen(out, m.capacity);
    FUZZ_CHECK(length < m.capacity);
    FUZZ_CHECK(length == 0 || length + 2 <= m.capacity);
    FUZZ_CHECK(length == 0 || text.find(std::string_view(out, length)) != std::string_view::npos);
  }
  return 0;
}
