/*
 * Appends the diagnostic blocks to the hello message as JSON text, with no intermediate document.
 * appendDiagnosticHelloBlocks sets the order and calls one writer for each block; the preset-state
 * writer in turn calls the bank writer. The small helpers put a comma before each member, so each
 * object must start with a member that is written unconditionally.
 */
#include "shell/diagnostics/hello_blocks.h"

#include <cstring>
#include <string_view>

#include "shell/codec/json_write.h"

namespace tarvo {
namespace {

// strnlen stops at the field's size, so a field filled to its last byte without a terminator is
// not read past its end. The key is written unescaped and must need no escaping.
void appendText(std::string& out, const char* key, const char* field, size_t size) {
  const size_t length = strnlen(field, size);
  if (length == 0) return;
  out += ",\"";
  out += key;
  out += "\":";
  jsonAppendQuoted(out, std::string_view(field, length));
}

// Negative means not reported and is left out; 0 is a real count and is written.
void appendCount(std::string& out, const char* key, int64_t value) {
  if (value < 0) return;
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

// The first thing written is a comma, so the caller's object must already hold at least one
// member.
void appendDiagnosticHelloBlocks(std::string& out, uint8_t target, const HostFacts& hostFacts,
                                 const PresetStateFacts& presetFacts) {
  out += ",\"identity\":";
  writeDiagnosticIdentityJson(out, target);
  if (hostFacts.sampleRate > 0.0) {
    out += ",\"host\":";
    writeDiagnosticHostJson(out, hostFacts);
  }
  out += ",\"diagnostics\":";
  writeDiagnosticCapabilitiesJson(out);
  out += ",\"presetState\":";
  writeDiagnosticPresetStateJson(out, presetFacts);
}

void writeDiagnosticCapabilitiesJson(std::string& out) { out += "{\"feeds\":[],\"commands\":[],\"maxFeedHz\":0}"; }

void writeDiagnosticPresetStateJson(std::string& out, const PresetStateFacts& facts) {
  out += "{\"factoryCount\":";
  out += std::to_string(facts.factoryCount);
  appendText(out, "currentId", facts.currentId, sizeof facts.currentId);
  appendText(out, "currentName", facts.currentName, sizeof facts.currentName);
  out += ",\"dirty\":";
  out += facts.dirty ? "true" : "false";
  out += ",\"userPresetsSupported\":";
  out += facts.userPresetsSupported ? "true" : "false";
  appendCount(out, "lastStateBytes", facts.lastStateBytes);
  // A bank needs both the valid flag and an id, since the id is the member that opens its block.
  if (facts.bank.valid && facts.bank.id[0] != '\0') {
    out += ",\"bank\":";
    writeDiagnosticBankJson(out, facts.bank);
  }
  out += '}';
}

void writeDiagnosticBankJson(std::string& out, const BankFacts& bank) {
  out += "{\"id\":";
  jsonAppendQuoted(out, std::string_view(bank.id, strnlen(bank.id, sizeof bank.id)));
  appendText(out, "name", bank.name, sizeof bank.name);
  appendText(out, "kind", bank.kind, sizeof bank.kind);
  appendText(out, "version", bank.version, sizeof bank.version);
  appendText(out, "sha256", bank.sha256, sizeof bank.sha256);
  appendText(out, "source", bank.source, sizeof bank.source);
  appendText(out, "entryId", bank.entryId, sizeof bank.entryId);
  appendCount(out, "index", bank.index);
  appendCount(out, "zoneCount", bank.zoneCount);
  appendCount(out, "roundRobinGroups", bank.roundRobinGroups);
  appendCount(out, "chokeGroups", bank.chokeGroups);
  appendCount(out, "velocityLayers", bank.velocityLayers);
  appendCount(out, "padCount", bank.padCount);
  out += '}';
}

void writeDiagnosticBanksJson(std::string&) {}

uint32_t compiledBankCount() { return 0; }

// The record is reset even though the answer is false, so a reused one does not keep facts of an
// earlier bank.
bool describeCompiledBank(uint32_t, BankFacts& bankFacts) {
  bankFacts = BankFacts{};
  return false;
}

}  // namespace tarvo
