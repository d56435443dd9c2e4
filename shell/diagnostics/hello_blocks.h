// Hello diagnostic blocks: what the shell writes at the end of the hello
// message (identity, host, diagnostics capabilities, preset state), the
// preset-state record and block with its bank block, and the compiled-bank
// queries (this build compiles in no bank).
#pragma once

#include <cstdint>
#include <string>

#include "shell/diagnostics/diagnostic_identity.h"
#include "shell/diagnostics/host_facts.h"

namespace tarvo {

// Texts zero-terminated; counts -1 when not reported.
struct BankFacts {
  bool valid = false;
  int32_t index = -1;
  char id[128] = {};
  char name[128] = {};
  char kind[16] = {};
  char version[32] = {};
  char sha256[65] = {};
  char source[24] = {};
  char entryId[96] = {};
  int32_t zoneCount = -1;
  int32_t roundRobinGroups = -1;
  int32_t chokeGroups = -1;
  int32_t velocityLayers = -1;
  int32_t padCount = -1;
};

struct PresetStateFacts {
  uint32_t factoryCount = 0;
  char currentId[96] = {};
  char currentName[96] = {};
  bool dirty = false;
  bool userPresetsSupported = false;
  int64_t lastStateBytes = -1;
  BankFacts bank;
};

// Appends ",\"identity\":…", ",\"host\":…" (only when the host facts carry a
// sample rate above 0), ",\"diagnostics\":…" and ",\"presetState\":…" as
// members of the hello object the caller has opened.
void appendDiagnosticHelloBlocks(std::string& out, uint8_t target, const HostFacts& hostFacts,
                                 const PresetStateFacts& presetFacts);

// {"feeds":[],"commands":[],"maxFeedHz":0}: no feed, no command.
void writeDiagnosticCapabilitiesJson(std::string& out);
void writeDiagnosticPresetStateJson(std::string& out, const PresetStateFacts& presetFacts);
void writeDiagnosticBankJson(std::string& out, const BankFacts& bankFacts);
// The compiled banks' list: nothing at all in this build.
void writeDiagnosticBanksJson(std::string& out);

// 0: no bank is compiled in.
uint32_t compiledBankCount();
// Clears `bankFacts` (not valid, index and counts -1, texts empty) and
// returns false: there is no compiled bank to describe.
bool describeCompiledBank(uint32_t index, BankFacts& bankFacts);

}  // namespace tarvo
