// The last stage of a bank load: the chosen instrument or kit document
// ("tarvo-sampler-instrument/v1"), the WAV assets its zones name decoded
// into one arena, and one StagedZone per zone.
//
// Main thread during a bank load; nothing is shared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/banks/staged_bank.h"

namespace tarvo {

// One asset of "bank.json" whose size and digest were checked.
struct VerifiedAsset {
  std::string path;  // relative to the bank folder
  std::vector<uint8_t> bytes;
};

using VerifiedAssetTable = std::map<std::string, VerifiedAsset>;

// Arena offsets are 32-bit: no arena may hold more samples than this.
inline constexpr uint64_t kArenaMaxSamples = 0xFFFFFFFFu;

// Reads the document, decodes the zones' assets, fills `bank.arena`,
// `bank.zones` and `bank.sampleRate`. Returns the outcome with the message
// in `error`; a failure empties the bank but for its sampleRate of 48000.
// `capacity` 0 means only the 32-bit arena limit applies. May throw
// std::bad_alloc (the loader turns it into "bank-too-large").
RuntimeBankOutcome stageInstrumentDocument(const std::vector<uint8_t>& document, const VerifiedAssetTable& assets,
                                           uint64_t capacity, StagedBank& bank, std::string& error);

// The conversions of zone numbers: a note number to 0..127 (0 or less and
// NaN give 0, above 127 gives 127, else the integer part of v + 0.5), and a
// frame or group count to 0..4294967295 (negative and NaN give 0, the
// fraction is cut off).
uint32_t zoneNoteNumber(double v);
uint32_t zoneCount(double v);

}  // namespace tarvo
