// The shell's JSON token rules over arbitrary bytes: skipping a value never
// reads past the end or goes deeper than the level limit; a string read
// back after writing is the same text; a finite number written and read
// back is the same double.
#include <cmath>
#include <cstring>
#include <string>

#include "shell/codec/json_read.h"
#include "shell/codec/json_write.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  const char* const begin = input.data();
  const char* const end = begin + input.size();

  {
    tarvo::Reader reader(begin, input.size());
    if (tarvo::skipValue(reader, 1)) FUZZ_CHECK(reader.position > begin && reader.position <= end);
    tarvo::atDocumentEnd(reader);
    FUZZ_CHECK(reader.position >= begin && reader.position <= end);
  }
  {
    tarvo::Reader reader(begin, input.size());
    std::string text;
    if (tarvo::parseString(reader, &text)) {
      FUZZ_CHECK(reader.position <= end);
      std::string written;
      tarvo::jsonAppendQuoted(written, std::string_view(text));
      tarvo::Reader again(written.data(), written.size());
      std::string reread;
      FUZZ_CHECK(tarvo::parseString(again, &reread));
      FUZZ_CHECK(again.position == again.end);
      FUZZ_CHECK(reread == text);
    }
  }
  {
    tarvo::Reader reader(begin, input.size());
    double value = 0.0;
    if (tarvo::parseNumber(reader, &value)) {
      FUZZ_CHECK(reader.position > begin && reader.position <= end);
      if (std::isfinite(value)) {
        std::string written;
        tarvo::jsonAppendNumber(written, value);
        const std::string copy = written;  // no terminator is relied on below
        tarvo::Reader again(copy.data(), copy.size());
        double reread = 0.0;
        FUZZ_CHECK(tarvo::parseNumber(again, &reread));
        FUZZ_CHECK(again.position == again.end);
        FUZZ_CHECK(sameDouble(reread, value));
      }
    }
  }
  return 0;
}
