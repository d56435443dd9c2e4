// The CC map router fed a map and a run of MIDI CC events from the input:
// it writes no more than there is room for, only parameters of bindings that
// listen to the event, and only normalised values in 0..1. The activity
// latch fed the same events reports only what was recorded.
//
// Input: one byte of binding count, then per binding param, cc, channel,
// curve, value mode, takeover and a flag byte (enabled, has min, has max),
// each range end as 8 raw bytes when present; then events of four bytes:
// cc, channel, value (signed) and the current value (255 NaN, 254 none,
// else a fraction of 253).
#include <cmath>
#include <cstring>

#include "shell/controller/cc_map_router.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

struct Cursor {
  const uint8_t* p;
  size_t left;
  bool take(void* out, size_t n) {
    if (left < n) return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
};

double currentOf(void* context, uint32_t) { return *static_cast<double*>(context); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  Cursor in{reinterpret_cast<const uint8_t*>(input.data()), input.size()};
  uint8_t count = 0;
  if (!in.take(&count, 1)) return 0;
  tarvo::CcMap map;
  map.count = count % (tarvo::CcMap::kMaxBindings + 1);
  for (uint32_t i = 0; i < map.count; ++i) {
    uint8_t f[7];
    if (!in.take(f, sizeof f)) return 0;
    tarvo::CcBinding& b = map.bindings[i];
    b.param = static_cast<int8_t>(f[0]) % 13;
    b.cc = f[1] & 0x7F;
    b.channel = f[2] % 17;
    b.curve = f[3] % 5;
    b.valueMode = f[4] % 6;
    b.takeover = f[5] % 4;
    b.enabled = (f[6] & 1) != 0;
    b.hasMin = (f[6] & 2) != 0;
    b.hasMax = (f[6] & 4) != 0;
    if (b.hasMin && !in.take(&b.min, 8)) return 0;
    if (b.hasMax && !in.take(&b.max, 8)) return 0;
  }

  tarvo::CcRouterState state;
  tarvo::CcActivityFeed feed;
  int64_t now = 0;
  uint8_t e[4];
  while (in.take(e, sizeof e)) {
    const int32_t cc = e[0] & 0x7F;
    const int32_t channel = 1 + e[1] % 16;
    const int32_t value = static_cast<int8_t>(e[2]) * 2;
    double cur = e[3] == 255 ? std::nan("") : e[3] / 253.0;
    const uint32_t maxOut = e[1] >> 4;
    tarvo::CcResolution out[16];
    const uint32_t n = tarvo::ccResolve(map, cc, channel, value, (e[3] & 1) ? &state : nullptr,
                                        e[3] == 254 ? nullptr : &currentOf, &cur, out, maxOut);
    FUZZ_CHECK(n <= maxOut);
    for (uint32_t k = 0; k < n; ++k) {
      FUZZ_CHECK(out[k].param < TARVO_PARAM_COUNT);
      FUZZ_CHECK(out[k].value >= 0.0 && out[k].value <= 1.0);
      bool listens = false;
      for (uint32_t i = 0; i < map.count; ++i) {
        const tarvo::CcBinding& b = map.bindings[i];
        listens |= b.enabled && b.cc == cc && (b.channel == 0 || b.channel == channel) &&
                   b.param == static_cast<int32_t>(out[k].param);
      }
      FUZZ_CHECK(listens);
    }

    feed.record(cc, channel, value);
    now += e[2] & 0x3F;
    tarvo::CcActivityRecord records[4];
    const uint32_t drained = feed.drain(now, records, 4);
    FUZZ_CHECK(drained <= 4);
    for (uint32_t k = 0; k < drained; ++k) FUZZ_CHECK(records[k].cc < 128 && records[k].value < 128);
  }
  return 0;
}
