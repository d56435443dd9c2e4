// The plug-in state document: the JSON text that a host keeps in its state
// stream, and its decoded form StateChunk.
//
// The processor writes it in getState and reads it in setState; the
// controller reads the same document (and its own smaller one with "ccMap"
// and "sampler" only) and sends the page a state of this form. The reader
// overwrites only what the document holds, so callers start from a fresh
// chunk. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/codec/cc_map.h"
#include "shell/codec/pad_overrides.h"
#include "shell/codec/params.h"

namespace tarvo {

// Sampler asset fault codes; 0 is none.
enum SamplerAssetDiagnostic : uint32_t {
  SamplerAssetNone = 0,
  SamplerAssetMissingInMemory = 0x53410001,    // "missing-in-memory-asset"
  SamplerAssetCorruptInMemory = 0x53410002,    // "corrupt-in-memory-asset"
  SamplerAssetMovedInMemory = 0x53410003,      // "moved-in-memory-asset"
  SamplerAssetChangedInMemory = 0x53410004,    // "changed-in-memory-asset"
  SamplerAssetUnsupportedStereo = 0x53410005,  // "unsupported-stereo-source"
};

// Sampler zone programs, 0 "legacy-single-zone" to 7 "voice-limit-steal".
using SamplerZoneProgram = uint32_t;
inline constexpr uint32_t kSamplerZoneProgramCount = 8;

// One decoded state. Text fields are zero-terminated and hold at most their
// size minus one byte.
struct StateChunk {
  double values[TARVO_PARAM_COUNT] = {};  // plain values in TARVO_PARAMS order
  bool present[TARVO_PARAM_COUNT] = {};
  int32_t variation = -1;  // -1: none
  CcMap ccMap;
  bool ccMapPresent = false;  // the document held a CC map with a bindings list
  uint32_t assetFault = SamplerAssetNone;
  bool assetFaultPresent = false;
  SamplerZoneProgram zoneProgram = 0;
  bool zoneProgramPresent = false;
  SamplerPadOverrides pads;
  bool padsPresent = false;
  std::vector<uint8_t> authoredBytes;
  int32_t authoredVersion = 0;
  bool authoredPresent = false;
  char bankId[128] = {};
  char bankVersion[32] = {};
  char bankSha256[65] = {};  // 64 hexadecimal digits expected, not verified
  char bankSource[24] = {};  // one of the four bank source names, or empty
  char presetId[64] = {};
  char instrument[64] = {};
  char locator[1024] = {};  // folder path or download address
  bool locatorPresent = false;
  bool bankPresent = false;  // the document held a usable bank reference
  bool presetIdPresent = false;
};

// A bank reference to write: a null or empty text is absent.
struct BankStateRefOut {
  const char* id = nullptr;
  const char* bankVersion = nullptr;
  const char* sha256 = nullptr;
  const char* source = nullptr;
  const char* presetId = nullptr;
  const char* instrument = nullptr;
  const char* locator = nullptr;
};

// Authored-state bytes to write.
struct AuthoredStateOut {
  const uint8_t* bytes = nullptr;
  uint64_t count = 0;
  int32_t version = 0;
};

// Authored-state bytes are decoded up to this size; a longer text is dropped.
inline constexpr uint64_t kAuthoredStateMaxBytes = 1048576;

// Writes the whole document. `values` are written as given (callers
// clamp); `variation` only when 0 or more; the optional parts only when
// given (pads when they hold a pad, the bank when its id is not empty,
// authored bytes when there are some).
std::string writeStateJson(const double values[TARVO_PARAM_COUNT], int32_t variation, const CcMap* ccMap,
                           uint32_t assetFault, SamplerZoneProgram zoneProgram, const BankStateRefOut* bankRef,
                           const SamplerPadOverrides* pads, const AuthoredStateOut* authored);

// Reads one state document (one object, then nothing but whitespace) into
// `chunk`. False for a malformed document; the chunk then holds what was
// read before the fault and callers discard it. Oversized bank texts,
// unknown names and undecodable authored bytes are dropped, not failures.
bool parseStateJson(const char* text, size_t length, StateChunk& chunk);

// Reads one state object inside a larger document (a page message's
// "state") with the same rules.
bool parseStateObject(Reader& reader, StateChunk& chunk);

// "embedded", "module-relative", "user-folder" or "hosted".
bool bankSourceNameKnown(const char* name);

bool samplerZoneProgramNameKnown(const char* name);
// The program's number; 0 for an unknown name or no text.
SamplerZoneProgram samplerZoneProgramFromName(const char* name);
// The program's name; "legacy-single-zone" for 8 and above.
const char* samplerZoneProgramName(SamplerZoneProgram program);

// The fault's name; "none" for a code outside the five, null for 0.
const char* samplerAssetFaultName(uint32_t code);

// 0 when the chunk names no bank; otherwise 2 (this build holds no bank by
// that name). `index` is never written.
uint32_t resolveBankStateRef(const StateChunk& chunk, uint32_t* index);

}  // namespace tarvo
