/*
 * Carries transport snapshots from raw bytes or a ring to the page's JSON message. A received
 * record is copied in whole after a size check. The ring keeps two running counts, one for writes
 * and one for reads, whose difference is the number of waiting snapshots, and its reader takes
 * only the newest. The JSON writer always emits the same keys and puts null where a value is not
 * valid, so the page sees one fixed shape.
 */
#include "shell/diagnostics/transport_facts.h"

#include <cmath>
#include <cstring>

#include "shell/codec/json_write.h"
#include "shell/codec/shell_message.h"

namespace tarvo {

// Ties the struct to the record size used for messages, so changing one without the other stops
// the build.
static_assert(sizeof(TransportFact) == kTransportFactRecordSize);

namespace {

void appendBool(std::string& out, const char* key, uint8_t flag) {
  out += '"';
  out += key;
  out += "\":";
  out += flag != 0 ? "true" : "false";
}

void appendNumber(std::string& out, const char* key, double value) {
  out += '"';
  out += key;
  out += "\":";
  jsonAppendNumber(out, value);  // null when not finite
}

void appendNull(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":null";
}

const char* sourceName(uint8_t source) {
  if (source == TransportSourceHost) return "host";
  if (source == TransportSourceInternal) return "internal";
  return "none";
}

}  // namespace

// Flags are compared as raw bytes, so 1 and 2 differ although both are written as true. Tempo,
// loop points and sample rate are compared exactly, with no tolerance.
bool TransportFact::differsFrom(const TransportFact& o) const {
  return source != o.source || playing != o.playing || recording != o.recording || looping != o.looping ||
         hasTempo != o.hasTempo || hasTimeSignature != o.hasTimeSignature || hasPosition != o.hasPosition ||
         hasLoop != o.hasLoop || canSetTempo != o.canSetTempo || !(tempo == o.tempo) ||
         numerator != o.numerator || denominator != o.denominator || !(loopStartPpq == o.loopStartPpq) ||
         !(loopEndPpq == o.loopEndPpq) || !(sampleRate == o.sampleRate);
}

bool adoptTransportFact(const void* bytes, uint64_t size, TransportFact& out) {
  // The size must match before the copy, because memcpy reads a full record from the bytes.
  if (bytes == nullptr || size != sizeof(TransportFact)) return false;
  std::memcpy(&out, bytes, sizeof out);
  return true;
}

void DiagnosticTransportRing::push(const TransportFact& fact) {
  const uint32_t w = writeCount_.load(std::memory_order_relaxed);
  const uint32_t r = readCount_.load(std::memory_order_acquire);
  // The counts run on without being reset, and unsigned subtraction stays right across the wrap: w
  // = 2 and r = 4294967294 give 4. With w = 32 and r = 0 the ring is full, so r becomes 1 and slot
  // 0 is reused.
  if (w - r >= kCapacity) {
    readCount_.store(r + 1, std::memory_order_release);
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  slots_[w % kCapacity] = fact;
  // Published after the slot is filled, so a reader that acquires this count also sees the
  // snapshot's contents.
  writeCount_.store(w + 1, std::memory_order_release);
}

bool DiagnosticTransportRing::drainLatest(TransportFact& out) {
  const uint32_t w = writeCount_.load(std::memory_order_acquire);
  const uint32_t r = readCount_.load(std::memory_order_acquire);
  if (w == r) return false;
  // With w = 5 and r = 2 this copies slot 4 and passes over slots 2 and 3. Snapshots passed over
  // this way are not added to the dropped count.
  out = slots_[(w - 1) % kCapacity];
  readCount_.store(w, std::memory_order_release);
  return true;
}

void writeDiagnosticTransportJson(std::string& out, const TransportFact& fact) {
  out += "{\"type\":\"tarvo.transport\",\"frame\":{";
  appendNumber(out, "atFrame", static_cast<double>(fact.atFrame));
  out += ",\"source\":";
  jsonAppendQuoted(out, sourceName(fact.source));
  out += "},\"state\":{";
  appendBool(out, "playing", fact.playing);
  out += ',';
  appendBool(out, "recording", fact.recording);
  out += ',';
  appendBool(out, "looping", fact.looping);
  out += ',';
  appendNumber(out, "tempo", fact.tempo);
  out += ",\"timeSignature\":{\"numerator\":";
  out += std::to_string(fact.numerator);
  out += ",\"denominator\":";
  out += std::to_string(fact.denominator);
  out += "},";
  appendNumber(out, "ppqPosition", fact.ppqPosition);
  out += ',';
  appendNumber(out, "barPositionPpq", fact.barPositionPpq);
  // Loop points are written only when the flag is exactly 1; otherwise both keys stay, with null
  // as their value.
  const bool loopValid = fact.hasLoop == 1;
  out += ',';
  if (loopValid) {
    appendNumber(out, "loopStartPpq", fact.loopStartPpq);
  } else {
    appendNull(out, "loopStartPpq");
  }
  out += ',';
  if (loopValid) {
    appendNumber(out, "loopEndPpq", fact.loopEndPpq);
  } else {
    appendNull(out, "loopEndPpq");
  }
  out += ',';
  // A rate of zero, which is the field's default, is written as null, as are negative and
  // non-finite rates.
  if (std::isfinite(fact.sampleRate) && fact.sampleRate > 0.0) {
    appendNumber(out, "sampleRate", fact.sampleRate);
  } else {
    appendNull(out, "sampleRate");
  }
  out += ',';
  appendNumber(out, "projectTimeSamples", static_cast<double>(fact.projectTimeSamples));
  out += "},\"capabilities\":{";
  appendBool(out, "tempo", fact.hasTempo);
  out += ',';
  appendBool(out, "timeSignature", fact.hasTimeSignature);
  out += ',';
  appendBool(out, "position", fact.hasPosition);
  out += ',';
  appendBool(out, "loop", fact.hasLoop);
  out += ',';
  appendBool(out, "canSetTempo", fact.canSetTempo);
  out += "}}";  // the capabilities, then the message
}

}  // namespace tarvo
