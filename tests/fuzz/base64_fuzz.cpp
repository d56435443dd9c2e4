// Base64 decoding of arbitrary text: a decoded result never exceeds its
// maximum, and encodes to a text of the same length that decodes to the same
// bytes; the input's bytes encoded decode back to themselves.
#include <string>
#include <string_view>
#include <vector>

#include "shell/codec/json_write.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  const std::string_view text(input.data(), input.size());
  // A limit taken from the input, so that the size check is exercised too.
  const uint64_t maxBytes = size == 0 ? 0 : static_cast<uint8_t>(input.data()[0]) * 3u;

  std::vector<uint8_t> decoded;
  if (tarvo::base64Decode(text, decoded, maxBytes)) {
    FUZZ_CHECK(decoded.size() <= maxBytes);
    FUZZ_CHECK(decoded.size() <= size / 4 * 3);
    std::string encoded;
    tarvo::base64Append(encoded, decoded.data(), decoded.size());
    FUZZ_CHECK(encoded.size() == size);
    std::vector<uint8_t> again;
    FUZZ_CHECK(tarvo::base64Decode(encoded, again, maxBytes));
    FUZZ_CHECK(again == decoded);
  }

  std::string encoded;
  tarvo::base64Append(encoded, reinterpret_cast<const uint8_t*>(input.data()), input.size());
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  std::vector<uint8_t> back;
  FUZZ_CHECK(tarvo::base64Decode(encoded, back, size));
  FUZZ_CHECK(back.size() == size && (size == 0 || std::memcmp(back.data(), input.data(), size) == 0));
  return 0;
}
