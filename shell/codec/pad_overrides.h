// Sampler pad overrides: per-pad sampler settings keyed by a text id, and
// their JSON document ({"<pad id>":{"gain":2,...},...}).
//
// They travel in the state document ("sampler"), in page messages ("pads"),
// in the processor-controller message "tarvo.padOverrides" and in the bank
// state sent to the page; the engine publishes them as immutable snapshots.
// Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/codec/json_read.h"

namespace tarvo {

// Mask bits of the settings a pad gives, in document order.
enum SamplerPadSetting : uint32_t {
  PadTranspose = 1u << 0,
  PadFineTune = 1u << 1,
  PadGain = 1u << 2,
  PadPan = 1u << 3,
  PadStart = 1u << 4,
  PadEnd = 1u << 5,
  PadAttack = 1u << 6,
  PadRelease = 1u << 7,
  PadFilterHz = 1u << 8,
  PadResonance = 1u << 9,
  PadReverse = 1u << 10,
  PadMuted = 1u << 11,
  PadChokeGroup = 1u << 12,
  PadRoundRobinGroup = 1u << 13,
  PadVelocitySensitivity = 1u << 14,
};

inline constexpr uint32_t kSamplerPadSettingCount = 15;

// One pad. A setting whose bit is clear holds its default.
struct SamplerPadOverride {
  std::string id;     // the pad's key; at most 160 bytes in lists read from a document
  uint32_t mask = 0;  // SamplerPadSetting bits of the settings given
  double transpose = 0.0;            // -24..24 semitones, whole numbers
  double fineTune = 0.0;             // -100..100 cents
  double gain = 1.0;                 // 0..4
  double pan = 0.0;                  // -1..1
  double start = 0.0;                // 0..1 of the sample
  double end = 1.0;                  // 0..1 of the sample
  double attack = 0.0;               // 0..2 s
  double release = 0.025;            // 0.001..4 s
  double filterHz = 20000.0;         // 20..20000
  double resonance = 0.7;            // 0.1..18
  double reverse = 0.0;              // 0 or 1
  double muted = 0.0;                // 0 or 1
  double chokeGroup = 0.0;           // 0..8, whole numbers
  double roundRobinGroup = 0.0;      // 0..8, whole numbers
  double velocitySensitivity = 1.0;  // 0..1
};

// At most 256 pads, each id at most once.
struct SamplerPadOverrides {
  static constexpr size_t kMaxPads = 256;
  static constexpr size_t kMaxIdBytes = 160;

  std::vector<SamplerPadOverride> pads;
};

// The document name of setting `index` (0 "transpose" .. 14
// "velocitySensitivity"), or null.
const char* samplerPadSettingName(uint32_t index);

// Reads a whole pad document, followed by nothing but whitespace. On
// success the result replaces `pads` entirely; on failure `pads` is
// untouched.
bool parseSamplerPadOverridesJson(const char* text, size_t length, SamplerPadOverrides& pads);

// Reads one pad-map object inside a larger document into `pads`: a pad with
// a known id replaces that entry, a new one is appended while there is
// room. Settings out of range are ignored, and a pad without any setting is
// not stored. A map with more than 256 members empties the list. False only
// for a malformed map.
bool parsePadOverrideMap(Reader& reader, SamplerPadOverrides& pads);

// Appends the pad document; pads with an empty id or no setting are left out.
void writeSamplerPadOverridesJson(std::string& out, const SamplerPadOverrides& pads);

}  // namespace tarvo
