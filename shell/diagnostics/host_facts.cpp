/*
 * Fills, checks, compares and writes the record of what is known about the host. addBus builds the
 * bus list, adoptHostFacts takes in a whole record as bytes, and the writers turn a record into
 * JSON. For changes, two records are compared member by member: the delta holds the new values,
 * and one kind is chosen to name the event. The full and delta writers share the helpers for tail,
 * buses and process mode, so a value looks the same in both.
 */
#include "shell/diagnostics/host_facts.h"

#include <cstring>

#include "shell/codec/json_write.h"
#include "shell/codec/shell_message.h"

namespace tarvo {
namespace {

// The whole field is zeroed and at most size - 1 bytes are copied, so longer text is cut and the
// last byte remains a terminator. Clearing the rest also keeps bytes of an earlier text out of the
// record.
void copyText(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  if (text == nullptr) return;
  std::strncpy(field, text, size - 1);
}

void appendInteger(std::string& out, int64_t value) { out += std::to_string(value); }

// `first` belongs to one object: it starts true, and the first key clears it. Since optional
// members may be missing, the comma depends on what was written and not on position.
void appendKey(std::string& out, bool& first, const char* key) {
  if (!first) out += ',';
  first = false;
  jsonAppendQuoted(out, key);
  out += ':';
}

// A value that is neither offline nor prefetch is named "realtime".
const char* processModeName(uint8_t mode) {
  if (mode == ProcessModeOffline) return "offline";
  if (mode == ProcessModePrefetch) return "prefetch";
  return "realtime";
}

// The member holds either a number or a word, so a reader of "tailSamples" must accept both.
void appendTail(std::string& out, const HostFacts& facts) {
  if (facts.tailKind == TailInfinite) {
    jsonAppendQuoted(out, "infinite");
  } else if (facts.tailKind == TailSamples) {
    appendInteger(out, facts.tailSamples);
  } else {
    jsonAppendQuoted(out, "unreported");
  }
}

// Order matters: the same buses in another order count as different. Once the counts are known to
// be equal, the loop is limited to kMaxBuses, so a count that is too large cannot lead outside the
// array.
bool busesDiffer(const HostFacts& a, const HostFacts& b) {
  if (a.busCount != b.busCount) return true;
  const uint32_t n = a.busCount < HostFacts::kMaxBuses ? a.busCount : HostFacts::kMaxBuses;
  for (uint32_t i = 0; i < n; ++i) {
    const HostBusFact& x = a.buses[i];
    const HostBusFact& y = b.buses[i];
    if (x.input != y.input || x.channels != y.channels || x.active != y.active ||
        std::strncmp(x.id, y.id, sizeof x.id) != 0 || std::strncmp(x.layout, y.layout, sizeof x.layout) != 0) {
      return true;
    }
  }
  return false;
}

bool tailDiffers(const HostFacts& a, const HostFacts& b) {
  return a.tailKind != b.tailKind || a.tailSamples != b.tailSamples;
}

// Learning the bypass state counts as a change even if the flag has the same value as before;
// losing it does not. Known and off, then unknown, gives false.
bool bypassChanged(const HostFacts& previous, const HostFacts& current) {
  return current.bypassKnown == 1 && (previous.bypassKnown == 0 || previous.bypassed != current.bypassed);
}

}  // namespace

void HostFacts::addBus(const char* id, bool input, int32_t channels, bool active, const char* layout) {
  // A bus beyond kMaxBuses is dropped without a signal to the caller.
  if (busCount >= kMaxBuses) return;
  HostBusFact& bus = buses[busCount];
  bus = HostBusFact{};
  copyText(bus.id, sizeof bus.id, id);
  bus.input = input ? 1 : 0;
  bus.channels = channels;
  bus.active = active ? 1 : 0;
  copyText(bus.layout, sizeof bus.layout, layout);
  busCount += 1;
}

// adoptHostFacts copies the struct as raw bytes, so its size is part of the agreement with whoever
// produced them. A change to the struct that alters the size stops the build here.
static_assert(sizeof(HostFacts) == kHostFactsRecordSize);

// Accepts only a record of exactly the expected size. The bytes go into a local copy first, so the
// source needs no particular alignment and `out` is untouched when the answer is false.
bool adoptHostFacts(const void* bytes, uint64_t size, HostFacts& out) {
  if (bytes == nullptr || size != sizeof(HostFacts)) return false;
  HostFacts facts;
  std::memcpy(&facts, bytes, sizeof facts);
  // The last byte of each text is overwritten, so a text that filled its field loses one byte but
  // becomes a terminated string.
  facts.hostName[sizeof facts.hostName - 1] = '\0';
  facts.hostVersion[sizeof facts.hostVersion - 1] = '\0';
  facts.hostPath[sizeof facts.hostPath - 1] = '\0';
  // Later users index `buses` by this count, so it is brought into range before the record is
  // handed on.
  if (facts.busCount > HostFacts::kMaxBuses) facts.busCount = HostFacts::kMaxBuses;
  for (HostBusFact& bus : facts.buses) {
    bus.id[sizeof bus.id - 1] = '\0';
    bus.layout[sizeof bus.layout - 1] = '\0';
  }
  out = facts;
  return true;
}

// Null means that no known validator is hosting; the host writer then leaves the member out.
const char* hostValidatorName(uint8_t kind) {
  switch (kind) {
    case ValidatorPluginval: return "pluginval";
    case ValidatorClapValidator: return "clap-validator";
    case ValidatorAuval: return "auval";
    case ValidatorSteinberg: return "steinberg-validator";
    case ValidatorTarvoProbe: return "tarvo-probe";
    default: return nullptr;
  }
}

void appendBusesJson(std::string& out, const HostFacts& facts) {
  out += '[';
  const uint32_t n = facts.busCount < HostFacts::kMaxBuses ? facts.busCount : HostFacts::kMaxBuses;
  for (uint32_t i = 0; i < n; ++i) {
    const HostBusFact& bus = facts.buses[i];
    // A received record is raw bytes: read the texts only within their fields.
    char id[sizeof bus.id + 1] = {};
    // The extra byte stays zero, so the copy is terminated even when the field is not.
    char layout[sizeof bus.layout + 1] = {};
    std::memcpy(id, bus.id, sizeof bus.id);
    std::memcpy(layout, bus.layout, sizeof bus.layout);
    if (i != 0) out += ',';
    out += "{\"id\":";
    jsonAppendQuoted(out, id);
    out += ",\"direction\":";
    out += bus.input ? "\"input\"" : "\"output\"";
    out += ",\"channels\":";
    appendInteger(out, bus.channels);
    out += ",\"active\":";
    out += bus.active ? "true" : "false";
    if (layout[0] != '\0') {
      out += ",\"layout\":";
      jsonAppendQuoted(out, layout);
    }
    out += '}';
  }
  out += ']';
}

// Members with no known value are left out: empty texts, an unknown validator, a negative last
// block, an internal rate not above 0, and bypass unless bypassKnown is 1. The others are written
// even when zero.
void writeDiagnosticHostJson(std::string& out, const HostFacts& facts) {
  char name[sizeof facts.hostName + 1] = {};
  char version[sizeof facts.hostVersion + 1] = {};
  char path[sizeof facts.hostPath + 1] = {};
  std::memcpy(name, facts.hostName, sizeof facts.hostName);
  std::memcpy(version, facts.hostVersion, sizeof facts.hostVersion);
  std::memcpy(path, facts.hostPath, sizeof facts.hostPath);

  bool first = true;
  out += '{';
  if (name[0] != '\0') {
    appendKey(out, first, "hostName");
    jsonAppendQuoted(out, name);
  }
  if (version[0] != '\0') {
    appendKey(out, first, "hostVersion");
    jsonAppendQuoted(out, version);
  }
  if (path[0] != '\0') {
    appendKey(out, first, "hostPath");
    jsonAppendQuoted(out, path);
  }
  if (const char* validator = hostValidatorName(facts.validatorHost)) {
    appendKey(out, first, "validatorHost");
    jsonAppendQuoted(out, validator);
  }
  appendKey(out, first, "sampleRate");
  jsonAppendNumber(out, facts.sampleRate);
  appendKey(out, first, "maxBlockFrames");
  appendInteger(out, facts.maxBlockFrames);
  if (facts.lastBlockFrames >= 0) {
    appendKey(out, first, "lastBlockFrames");
    appendInteger(out, facts.lastBlockFrames);
  }
  appendKey(out, first, "processMode");
  jsonAppendQuoted(out, processModeName(facts.processMode));
  appendKey(out, first, "sampleSize");
  appendInteger(out, facts.sampleSize);
  appendKey(out, first, "latencySamples");
  appendInteger(out, facts.latencySamples);
  appendKey(out, first, "tailSamples");
  appendTail(out, facts);
  if (facts.internalSampleRate > 0.0) {
    appendKey(out, first, "internalSampleRate");
    jsonAppendNumber(out, facts.internalSampleRate);
  }
  appendKey(out, first, "buses");
  appendBusesJson(out, facts);
  if (facts.bypassKnown == 1) {
    appendKey(out, first, "bypassed");
    out += facts.bypassed ? "true" : "false";
  }
  out += '}';
}

// Writes the current value of each member that differs, and nothing for the host's name, version,
// path or validator, which are not compared.
bool writeDiagnosticHostDeltaJson(std::string& out, const HostFacts& previous, const HostFacts& current) {
  // Members are collected apart from `out`, so nothing has to be taken back when there turns out
  // to be no difference.
  std::string body;
  bool first = true;
  if (previous.sampleRate != current.sampleRate) {
    appendKey(body, first, "sampleRate");
    jsonAppendNumber(body, current.sampleRate);
  }
  if (previous.maxBlockFrames != current.maxBlockFrames) {
    appendKey(body, first, "maxBlockFrames");
    appendInteger(body, current.maxBlockFrames);
  }
  // A last block that becomes unknown has no value to send: going from 512 to -1 adds no member,
  // while going from -1 to 512 does.
  if (previous.lastBlockFrames != current.lastBlockFrames && current.lastBlockFrames >= 0) {
    appendKey(body, first, "lastBlockFrames");
    appendInteger(body, current.lastBlockFrames);
  }
  if (previous.processMode != current.processMode) {
    appendKey(body, first, "processMode");
    jsonAppendQuoted(body, processModeName(current.processMode));
  }
  if (previous.sampleSize != current.sampleSize) {
    appendKey(body, first, "sampleSize");
    appendInteger(body, current.sampleSize);
  }
  if (previous.latencySamples != current.latencySamples) {
    appendKey(body, first, "latencySamples");
    appendInteger(body, current.latencySamples);
  }
  if (tailDiffers(previous, current)) {
    appendKey(body, first, "tailSamples");
    appendTail(body, current);
  }
  if (previous.internalSampleRate != current.internalSampleRate && current.internalSampleRate > 0.0) {
    appendKey(body, first, "internalSampleRate");
    jsonAppendNumber(body, current.internalSampleRate);
  }
  if (busesDiffer(previous, current)) {
    appendKey(body, first, "buses");
    appendBusesJson(body, current);
  }
  if (bypassChanged(previous, current)) {
    appendKey(body, first, "bypassed");
    body += current.bypassed ? "true" : "false";
  }
  // `first` is still true only if no key was appended, so it doubles as the test for an empty
  // delta.
  if (first) return false;
  out += '{';
  out += body;
  out += '}';
  return true;
}

// The order of the tests is the priority, and the first difference names the event. If the sample
// rate goes from 44100 to 48000 and the maximum block from 512 to 1024, the kind is
// "sampleRateChanged", though the delta lists both.
const char* diagnosticHostChangeKind(const HostFacts& previous, const HostFacts& current) {
  if (previous.sampleRate != current.sampleRate) return "sampleRateChanged";
  if (previous.maxBlockFrames != current.maxBlockFrames) return "blockSizeChanged";
  if (busesDiffer(previous, current)) return "busLayoutChanged";
  if (previous.latencySamples != current.latencySamples) return "latencyChanged";
  if (tailDiffers(previous, current)) return "tailChanged";
  if (previous.processMode != current.processMode) return "processModeChanged";
  if (bypassChanged(previous, current)) return "bypassChanged";
  // The last block's length ranks below the tests above, so a change in it names the event only
  // when none of those differ.
  if (previous.lastBlockFrames != current.lastBlockFrames) return "blockSizeChanged";
  if (previous.sampleSize != current.sampleSize) return "configured";
  if (previous.internalSampleRate != current.internalSampleRate) return "sampleRateChanged";
  return nullptr;
}

bool writeDiagnosticHostChangedJson(std::string& out, const HostFacts& previous, const HostFacts& current,
                                    uint32_t seq, double timeMs) {
  std::string change;
  // The delta decides whether a message is sent, not the kind: a last block that goes from 512 to
  // -1 has a kind but an empty delta, so nothing is written.
  if (!writeDiagnosticHostDeltaJson(change, previous, current)) return false;
  out += "{\"type\":\"tarvo.hostChanged\",\"host\":";
  out += change;
  // Each difference that the delta writes also has a kind, so a message that gets this far carries
  // its event.
  if (const char* kind = diagnosticHostChangeKind(previous, current)) {
    out += ",\"event\":{\"seq\":";
    out += std::to_string(seq);
    out += ",\"timeMs\":";
    jsonAppendNumber(out, timeMs);
    out += ",\"kind\":";
    jsonAppendQuoted(out, kind);
    out += '}';
  }
  out += '}';
  return true;
}

}  // namespace tarvo
