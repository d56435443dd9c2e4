// The date-string parser over arbitrary bytes. Properties: the result is
// NaN or an integral time value within TimeClip's range, never -0; and a
// parsed value printed by toISOString parses back to itself.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/exc.h"
#include "runtime/host/date.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  // An exact-size copy without a terminating zero.
  char* data = static_cast<char*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(data, input, size);
  const double t = vdr_date_parse_bytes(data, size);
  std::free(data);
  if (std::isnan(t)) return 0;
  require(std::fabs(t) <= 8.64e15 && std::trunc(t) == t && !(t == 0 && std::signbit(t)), "a clipped time value");
  vdr_str* iso = vdr_date_to_iso(t);
  require(iso && !vdr_exc_pending(), "a parsed date prints");
  require(vdr_date_parse_get_time(iso) == t, "the printed date parses back");
  vdr_str_release(iso);
  (void)vdr_date_get_timezone_offset(t);
  return 0;
}
