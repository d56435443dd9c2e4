// Properties of decoded CC maps, pad lists and states that several harnesses
// check: nothing out of range is kept, and what the writer gives back reads
// back to the same value.
#pragma once

#include <cmath>
#include <cstring>

#include "shell/codec/cc_map.h"
#include "shell/codec/pad_overrides.h"
#include "shell/codec/params.h"
#include "shell/codec/state_chunk.h"
#include "tests/fuzz/fuzz_input.h"

namespace fuzz {

// Compares bit patterns, so 0.0 and -0.0 differ and a NaN equals a NaN with the same bits; ==
// would answer the other way in both cases.
inline bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline void checkCcMapInRange(const tarvo::CcMap& map) {
  // Has to come before the loop: a count above kMaxBindings would index past the bindings.
  FUZZ_CHECK(map.count <= tarvo::CcMap::kMaxBindings);
  for (uint32_t i = 0; i < map.count; ++i) {
    const tarvo::CcBinding& b = map.bindings[i];
    FUZZ_CHECK(b.param >= 0 && b.param < static_cast<int32_t>(TARVO_PARAM_COUNT));
    FUZZ_CHECK(b.cc <= 127);
    // Channel 0 is valid and listens on every channel; 1 to 16 name a single one.
    FUZZ_CHECK(b.channel <= 16);
    FUZZ_CHECK(b.curve <= 3 && b.valueMode <= 4 && b.takeover <= 2);
  }
}

// `reread` is `map` written and read again: a non-finite end of the range
// is written as null and reads back as absent.
inline void checkCcMapsEqual(const tarvo::CcMap& map, const tarvo::CcMap& reread) {
  // Equal counts let one index walk both maps below.
  FUZZ_CHECK(reread.count == map.count);
  for (uint32_t i = 0; i < map.count; ++i) {
    const tarvo::CcBinding& a = map.bindings[i];
    const tarvo::CcBinding& b = reread.bindings[i];
    FUZZ_CHECK(a.param == b.param && a.cc == b.cc && a.channel == b.channel && a.curve == b.curve &&
               a.valueMode == b.valueMode && a.takeover == b.takeover && a.enabled == b.enabled);
    // A minimum of infinity with hasMin set must come back with hasMin false, while a finite one
    // must keep its flag and, checked below, its exact bits.
    FUZZ_CHECK(b.hasMin == (a.hasMin && std::isfinite(a.min)));
    FUZZ_CHECK(b.hasMax == (a.hasMax && std::isfinite(a.max)));
    if (b.hasMin) FUZZ_CHECK(sameDouble(a.min, b.min));
    if (b.hasMax) FUZZ_CHECK(sameDouble(a.max, b.max));
  }
}

// Views the settings as an array of doubles starting at transpose. Callers index it by mask bit
// number, so the fields must stay adjacent doubles in the order of the mask bits.
inline const double* padSettings(const tarvo::SamplerPadOverride& pad) { return &pad.transpose; }

inline void checkPadsInRange(const tarvo::SamplerPadOverrides& pads) {
  struct Range {
    double lo, hi;
    bool whole;
  };
  // Row s bounds the setting of mask bit s, both ends included, so the rows must keep the bit
  // order. In row 0, 24 passes, 24.5 is too high and 2.5 fails because the value must be whole.
  static const Range ranges[tarvo::kSamplerPadSettingCount] = {
      {-24, 24, true}, {-100, 100, false}, {0, 4, false},    {-1, 1, false},    {0, 1, false},
      {0, 1, false},   {0, 2, false},      {0.001, 4, false}, {20, 20000, false}, {0.1, 18, false},
      {0, 1, true},    {0, 1, true},       {0, 8, true},      {0, 8, true},      {0, 1, false}};
  FUZZ_CHECK(pads.pads.size() <= tarvo::SamplerPadOverrides::kMaxPads);
  for (size_t i = 0; i < pads.pads.size(); ++i) {
    const tarvo::SamplerPadOverride& pad = pads.pads[i];
    // A pad that overrides nothing must not be kept, nor one with a bit beyond the known settings.
    FUZZ_CHECK(pad.mask != 0 && pad.mask < (1u << tarvo::kSamplerPadSettingCount));
    FUZZ_CHECK(pad.id.size() <= tarvo::SamplerPadOverrides::kMaxIdBytes);
    // Looking back at earlier pads compares each pair of ids once.
    for (size_t j = 0; j < i; ++j) FUZZ_CHECK(pads.pads[j].id != pad.id);
    for (uint32_t s = 0; s < tarvo::kSamplerPadSettingCount; ++s) {
      // A setting whose bit is clear is not in force, so its value is not judged.
      if (!(pad.mask & (1u << s))) continue;
      const double v = padSettings(pad)[s];
      FUZZ_CHECK(std::isfinite(v) && v >= ranges[s].lo && v <= ranges[s].hi);
      if (ranges[s].whole) FUZZ_CHECK(std::floor(v) == v);
    }
  }
}

// `reread` is `pads` written and read again: pads with an empty id are not
// written.
inline void checkPadsEqual(const tarvo::SamplerPadOverrides& pads, const tarvo::SamplerPadOverrides& reread) {
  // Counts written pads only, so it can lag behind the source position: with ids "", "a", "b", pad
  // "a" at index 1 is compared with reread pad 0.
  size_t j = 0;
  for (const tarvo::SamplerPadOverride& pad : pads.pads) {
    if (pad.id.empty()) continue;
    FUZZ_CHECK(j < reread.pads.size());
    const tarvo::SamplerPadOverride& b = reread.pads[j++];
    FUZZ_CHECK(b.id == pad.id && b.mask == pad.mask);
    // Covers settings with a clear mask bit too, so an unset one must hold the same bits on both
    // sides.
    for (uint32_t s = 0; s < tarvo::kSamplerPadSettingCount; ++s)
      FUZZ_CHECK(sameDouble(padSettings(pad)[s], padSettings(b)[s]));
  }
  // Catches extra pads at the end of the reread list.
  FUZZ_CHECK(j == reread.pads.size());
}

// N is deduced from the array itself, which keeps the search for the zero byte inside the field.
template <size_t N>
void checkTerminated(const char (&field)[N]) {
  FUZZ_CHECK(std::memchr(field, 0, N) != nullptr);
}

inline void checkStateInRange(const tarvo::StateChunk& chunk) {
  checkCcMapInRange(chunk.ccMap);
  checkPadsInRange(chunk.pads);
  FUZZ_CHECK(chunk.authoredBytes.size() <= tarvo::kAuthoredStateMaxBytes);
  FUZZ_CHECK(chunk.zoneProgram < tarvo::kSamplerZoneProgramCount);
  FUZZ_CHECK(chunk.assetFault == 0 || (chunk.assetFault >= 0x53410001 && chunk.assetFault <= 0x53410005));
  checkTerminated(chunk.bankId);
  checkTerminated(chunk.bankVersion);
  checkTerminated(chunk.bankSha256);
  checkTerminated(chunk.bankSource);
  checkTerminated(chunk.presetId);
  checkTerminated(chunk.instrument);
  checkTerminated(chunk.locator);
  // Runs after the terminator checks, as bankSource is used as text here. An empty source passes
  // without being a known name.
  FUZZ_CHECK(chunk.bankSource[0] == '\0' || tarvo::bankSourceNameKnown(chunk.bankSource));
  if (chunk.locatorPresent) FUZZ_CHECK(chunk.locator[0] != '\0');
}

}  // namespace fuzz
