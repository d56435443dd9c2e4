// A runtime sample bank as the loader stages it: the chosen instrument's
// zones over one arena of mono samples, the bank's listed instruments and
// kits, and its presets; and the loader's outcome codes.
//
// A StagedBank is built by value on the main thread during a load, then
// moved into an immutable shared object and never changed again.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

// The loader's outcome; values above 6 are named "bank-missing".
enum RuntimeBankOutcome : uint8_t {
  RuntimeBankOk = 0,                 // "ok"
  RuntimeBankMissing = 1,            // "bank-missing": a file cannot be read
  RuntimeBankHashMismatch = 2,       // "bank-hash-mismatch"
  RuntimeBankMalformed = 3,          // "bank-malformed"
  RuntimeBankUnsupportedCodec = 4,   // "bank-unsupported-codec"
  RuntimeBankTooLarge = 5,           // "bank-too-large"
  RuntimeBankInstrumentUnknown = 6,  // "bank-instrument-unknown"
};

// The outcome's name (a constant text).
const char* runtimeBankOutcomeName(RuntimeBankOutcome outcome);

inline constexpr uint32_t kNoDeclaredLoop = 0xFFFFFFFFu;

struct StagedZone {
  std::string id;
  uint32_t assetOffset = 0;  // arena index of the asset's first sample
  uint32_t assetFrames = 0;  // samples of the whole asset
  uint32_t declaredLoopStart = kNoDeclaredLoop;
  uint32_t declaredLoopEnd = kNoDeclaredLoop;
  uint32_t declaredLoopCrossfade = kNoDeclaredLoop;
  uint32_t start = 0;   // arena index of the first sample played
  uint32_t frames = 0;  // samples played
  double sampleRate = 48000.0;
  uint32_t lowKey = 0;
  uint32_t highKey = 127;
  uint32_t rootKey = 60;
  bool keyTracking = true;
  uint32_t lowVelocity = 0;
  uint32_t highVelocity = 127;
  double gain = 1.0;
  double pan = 0.0;
  double fineTuneCents = 0.0;
  uint32_t roundRobinGroup = 0;
  uint32_t chokeGroup = 0;
  uint32_t trigger = 0;   // 0 attack, 1 release, 2 legato
  uint32_t loopMode = 0;  // 0 none, 1 forward
  uint32_t loopStart = 0;  // relative to `start`
  uint32_t loopEnd = 0;
  uint32_t loopCrossfade = 0;
  double attackSeconds = 0.001;
  double releaseSeconds = 0.05;
  bool reverse = false;
  double filterCutoffHz = 0.0;
  double filterResonance = 0.0;
};

struct StagedPositioning {
  std::string id;
  std::string name;
  std::string list;  // "instruments" or "kits"
};

struct StagedPreset {
  std::string id;
  std::string name;
  std::string instrument;
  std::vector<std::pair<std::string, double>> params;  // ascending byte order of the names
};

struct StagedBank {
  std::string id;
  std::string version;
  std::string instrumentId;
  std::string instrumentName;
  std::string instrumentList;  // "instruments" or "kits"
  std::vector<StagedPositioning> positionings;
  std::vector<StagedPreset> presets;
  std::string manifestSha256;  // of the "bank.json" bytes, 64 lower-case hexadecimal digits
  std::string name;
  std::vector<float> arena;
  std::vector<StagedZone> zones;
  double sampleRate = 48000.0;

  StagedBank() = default;
  StagedBank(StagedBank&&) = default;
  StagedBank& operator=(StagedBank&&) = default;
  StagedBank(const StagedBank&) = delete;
  StagedBank& operator=(const StagedBank&) = delete;
};

struct RuntimeBankLoad {
  RuntimeBankOutcome outcome = RuntimeBankMissing;
  StagedBank bank;    // meaningful only with outcome RuntimeBankOk
  std::string error;  // empty when ok
};

}  // namespace tarvo
