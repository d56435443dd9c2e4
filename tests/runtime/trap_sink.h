// A panic sink for death tests: writes the record it receives to standard
// error with every byte outside printable ASCII as <XX>, followed by its
// length, so that a death test's regular expression can match it exactly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/core/lib.h"

namespace trap_test {

inline std::string escape(const uint8_t* bytes, uint64_t len) {
  std::string out;
  for (uint64_t i = 0; i < len; ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '<') {
      out.push_back(static_cast<char>(b));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", b);
      out += hex;
    }
  }
  return out;
}

inline void sink(void* ctx, const uint8_t* record, uint64_t len, uint64_t site) {
  (void)ctx;
  std::fprintf(stderr, "sink[%s] len=%llu site=%s\n", escape(record, len).c_str(),
               static_cast<unsigned long long>(len), site ? "set" : "none");
  std::fflush(stderr);
}

inline void install() { vdr_library_set_sink(sink, nullptr); }

}  // namespace trap_test
