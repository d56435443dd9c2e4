/*
 * Reads the JSON state document into a StateChunk and writes such a document from separate parts.
 * Reading hands each top-level member to a parser for its section, which fills its fields and
 * usually a "present" flag that tells a given value from an untouched one. The sampler,
 * authored-state and bank sections are gathered in locals first, because their members may come in
 * any order. Writing leaves out optional parts that are absent or hold their default, and the name
 * tables at the top serve both directions.
 */
#include "shell/codec/state_chunk.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <iterator>
#include <string_view>

#include "shell/codec/json_write.h"

namespace tarvo {
namespace {

const char* const kBankSourceNames[] = {"embedded", "module-relative", "user-folder", "hosted"};

// The position is the program number, so reordering the names changes which number a stored name
// gives. Number 0 is the one the writer leaves out.
const char* const kZoneProgramNames[kSamplerZoneProgramCount] = {
    "legacy-single-zone",   "one-shot-drum",   "looped-pad-release", "velocity-round-robin",
    "key-zones-pitch",      "stereo-multi-mic", "choke-and-sustain",  "voice-limit-steal"};

// Position i belongs to code SamplerAssetMissingInMemory + i. Both the reader and
// samplerAssetFaultName compute with that offset, so the order has to follow the codes.
const char* const kAssetFaultNames[] = {"missing-in-memory-asset", "corrupt-in-memory-asset",
                                        "moved-in-memory-asset", "changed-in-memory-asset",
                                        "unsupported-stereo-source"};

// Written beside a zone program other than 0; parseTopMember has no case for its key and skips it.
constexpr char kZoneAbi[] = "tarvo-dual-stack-sampler/zone-layer/v1";

// Truncates toward zero into a signed 32-bit integer, saturating at the ends;
// a NaN gives 0. Nothing out of range reaches the conversion.
int32_t truncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  // Converting a double outside the int32 range is undefined behaviour in C++, hence the tests
  // before the cast: 3e9 gives 2147483647, and -1.9 gives -1.
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// Copies `text` into a fixed field; the caller has checked that it fits.
template <size_t N>
void storeText(char (&field)[N], const std::string& text) {
  // Leaves room for the terminator: a field of 8 takes at most 7 bytes of text.
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

template <size_t N>
void clearText(char (&field)[N]) {
  field[0] = '\0';
}

bool parseNumberMember(Reader& reader, double& value) {
  if (!nextIsNumberToken(reader)) return false;
  return parseNumber(reader, &value);
}

// Takes numbers and booleans, true becoming 1 and false 0; other values are skipped and leave the
// parameter not present. Numbers are stored as read, without a range check, and a repeated path
// keeps its last value. A "params" that is not an object fails the whole document.
bool parseParams(Reader& reader, StateChunk& chunk) {
  if (!nextIs(reader, '{')) return false;
  std::string key;
  return readObject(reader, key, [&](const std::string& name) {
    double value = 0.0;
    bool have = false;
    if (reader.position != reader.end && (*reader.position == 't' || *reader.position == 'f')) {
      bool flag = false;
      if (!takeBooleanWord(reader, &flag)) return false;
      value = flag ? 1.0 : 0.0;
      have = true;
    } else if (nextIsNumberToken(reader)) {
      if (!parseNumber(reader, &value)) return false;
      have = true;
    } else if (!skipValue(reader, 2)) {
      return false;
    }
    if (!have) return true;
    const int32_t index = paramIndexForPath(name);
    if (index >= 0) {
      // The index is the row's id, which equals its position in TARVO_PARAMS and so lies within 0
      // to 10.
      chunk.values[index] = value;
      chunk.present[index] = true;
    }
    return true;
  });
}

// The pads are adopted only after the whole object is read, since "v" may follow "pads". With a
// missing version, or one other than exactly 1, the chunk keeps what it had and parsing still
// succeeds.
bool parseSampler(Reader& reader, StateChunk& chunk) {
  SamplerPadOverrides pads;
  bool padsRead = false;
  double version = 0.0;
  bool versionRead = false;
  std::string key;
  const bool ok = readObject(reader, key, [&](const std::string& name) {
    if (name == "v") {
      if (!parseNumberMember(reader, version)) return false;
      versionRead = true;
      return true;
    }
    if (name == "pads" && nextIs(reader, '{')) {
      // parsePadOverrideMap adds to the list it is given, so without this a second "pads" member
      // would merge with the first.
      pads.pads.clear();
      if (!parsePadOverrideMap(reader, pads)) return false;
      padsRead = true;
      return true;
    }
    return skipValue(reader, 1);
  });
  if (!ok) return false;
  if (padsRead && versionRead && version == 1.0) {
    chunk.pads = std::move(pads);
    chunk.padsPresent = true;
  }
  return true;
}

// Version and bytes are stored together at the end, whichever came first; a missing "v" counts as
// 0.
bool parseAuthored(Reader& reader, StateChunk& chunk) {
  int32_t version = 0;
  std::string bytes;
  std::string key;
  const bool ok = readObject(reader, key, [&](const std::string& name) {
    if (name == "v") {
      double value = 0.0;
      if (!parseNumberMember(reader, value)) return false;
      version = truncateToInt32(value);
      return true;
    }
    if (name == "bytes" && nextIs(reader, '"')) {
      bytes.clear();
      return parseString(reader, &bytes);
    }
    return skipValue(reader, 1);
  });
  if (!ok) return false;
  if (!bytes.empty()) {
    std::vector<uint8_t> decoded;
    // Text that does not decode or exceeds the limit leaves the authored fields as they were. The
    // function still returns true, so the rest of the document is read.
    if (base64Decode(bytes, decoded, kAuthoredStateMaxBytes)) {
      chunk.authoredBytes = std::move(decoded);
      chunk.authoredVersion = version;
      chunk.authoredPresent = true;
    }
  }
  return true;
}

// Gathers the known text members, then checks each against the size of its field in the chunk.
// Nothing in the chunk changes until the object has been read whole and an id was found.
bool parseBank(Reader& reader, StateChunk& chunk) {
  std::string id, bankVersion, sha256, source, instrument, presetId, locator;
  struct Field {
    const char* name;
    std::string* text;
  };
  const Field fields[] = {{"id", &id},         {"bankVersion", &bankVersion}, {"sha256", &sha256},
                          {"source", &source}, {"instrument", &instrument},   {"presetId", &presetId},
                          {"locator", &locator}};
  std::string key;
  const bool ok = readObject(reader, key, [&](const std::string& name) {
    if (nextIs(reader, '"')) {
      for (const Field& field : fields) {
        if (name == field.name) {
          // A repeated member keeps its last text and does not append to the first.
          field.text->clear();
          return parseString(reader, field.text);
        }
      }
    }
    return skipValue(reader, 1);
  });
  if (!ok) return false;
  // The fields are zero-terminated: a text ends at its first zero byte (a
  // raw zero inside a string), and the limits below apply to what is left.
  for (const Field& field : fields) {
    const size_t zero = field.text->find('\0');
    if (zero != std::string::npos) field.text->resize(zero);
  }

  if (id.empty()) return true;
  // A text as long as the field would leave no room for the terminator. The return also skips the
  // other members, because they describe a bank that can no longer be named.
  if (id.size() >= sizeof chunk.bankId) {
    clearText(chunk.bankId);
    return true;
  }
  storeText(chunk.bankId, id);
  // A text that is too long is cleared, not cut, so a shortened version or hash never stands in
  // for the real one.
  if (bankVersion.size() < sizeof chunk.bankVersion)
    storeText(chunk.bankVersion, bankVersion);
  else
    clearText(chunk.bankVersion);
  if (sha256.size() < sizeof chunk.bankSha256)
    storeText(chunk.bankSha256, sha256);
  else
    clearText(chunk.bankSha256);
  // An unknown source name leaves chunk.bankSource as it was.
  if (bankSourceNameKnown(source.c_str()))
    storeText(chunk.bankSource, source);
  chunk.bankPresent = true;

  // An empty or missing locator changes nothing, while one that is too long clears both the field
  // and its flag. The preset id below follows the same rule.
  if (!locator.empty()) {
    if (locator.size() < sizeof chunk.locator) {
      storeText(chunk.locator, locator);
      chunk.locatorPresent = true;
    } else {
      clearText(chunk.locator);
      chunk.locatorPresent = false;
    }
  }
  if (!presetId.empty()) {
    if (presetId.size() < sizeof chunk.presetId) {
      storeText(chunk.presetId, presetId);
      chunk.presetIdPresent = true;
    } else {
      clearText(chunk.presetId);
      chunk.presetIdPresent = false;
    }
  }
  if (!instrument.empty()) {
    if (instrument.size() < sizeof chunk.instrument)
      storeText(chunk.instrument, instrument);
    else
      clearText(chunk.instrument);
  }
  return true;
}

// A false result ends the whole parse. "params" must be an object and "variation" a number, but
// "sampler", "authoredState" and "bank" of another type are skipped like unknown members.
bool parseTopMember(Reader& reader, const std::string& name, StateChunk& chunk) {
  if (name == "params") return parseParams(reader, chunk);
  if (name == "variation") {
    double value = 0.0;
    if (!parseNumberMember(reader, value)) return false;
    chunk.variation = truncateToInt32(value);
    return true;
  }
  if (name == "ccMap") {
    if (!nextIs(reader, '{') && !nextIs(reader, '[')) return skipValue(reader, 1);
    bool hadBindings = false;
    if (!parseCcMapValue(reader, chunk.ccMap, hadBindings)) return false;
    // Set in both directions: a later map without bindings takes the flag back.
    chunk.ccMapPresent = hadBindings;
    return true;
  }
  if (name == "samplerAssetFault") {
    std::string text;
    if (!parseString(reader, &text)) return false;
    // Reset first, so an unknown name, such as the "none" that samplerAssetFaultName can give,
    // ends as no fault.
    chunk.assetFault = SamplerAssetNone;
    chunk.assetFaultPresent = false;
    for (uint32_t i = 0; i < std::size(kAssetFaultNames); ++i) {
      if (text == kAssetFaultNames[i]) {
        chunk.assetFault = SamplerAssetMissingInMemory + i;
        chunk.assetFaultPresent = true;
      }
    }
    return true;
  }
  if (name == "samplerZoneProgram") {
    std::string text;
    if (!parseString(reader, &text)) return false;
    // Nothing is reset here: an unknown name keeps the earlier program. The name at position 0
    // sets the flag too, although the number is 0.
    for (uint32_t i = 0; i < kSamplerZoneProgramCount; ++i) {
      if (text == kZoneProgramNames[i]) {
        chunk.zoneProgram = i;
        chunk.zoneProgramPresent = true;
      }
    }
    return true;
  }
  if (name == "sampler" && nextIs(reader, '{')) return parseSampler(reader, chunk);
  if (name == "authoredState" && nextIs(reader, '{')) return parseAuthored(reader, chunk);
  if (name == "bank" && nextIs(reader, '{')) return parseBank(reader, chunk);
  return skipValue(reader, 1);
}

bool nonEmpty(const char* text) { return text != nullptr && text[0] != '\0'; }

// Begins with a comma, so the object must already hold a member; in the bank object that is
// "version".
void appendMember(std::string& out, const char* key) {
  out += ',';
  jsonAppendQuoted(out, key);
  out += ':';
}

}  // namespace

// Stops after the object, so it also serves a state embedded in a larger document. Members go
// straight into `chunk`, so after a failure it may hold those read before the error.
bool parseStateObject(Reader& reader, StateChunk& chunk) {
  if (!nextIs(reader, '{')) return false;
  std::string key;
  return readObject(reader, key, [&](const std::string& name) { return parseTopMember(reader, name, chunk); });
}

bool parseStateJson(const char* text, size_t length, StateChunk& chunk) {
  Reader reader(text, length);
  if (!parseStateObject(reader, chunk)) return false;
  return atDocumentEnd(reader);
}

// "params" is always written and comes first, so every later member can begin with its comma.
std::string writeStateJson(const double values[TARVO_PARAM_COUNT], int32_t variation, const CcMap* ccMap,
                           uint32_t assetFault, SamplerZoneProgram zoneProgram, const BankStateRefOut* bankRef,
                           const SamplerPadOverrides* pads, const AuthoredStateOut* authored) {
  std::string out;
  out.reserve(423);
  out += "{\"params\":{";
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
    if (i > 0) out += ',';
    jsonAppendQuoted(out, TARVO_PARAMS[i].path);
    out += ':';
    jsonAppendNumber(out, values[i]);
  }
  out += '}';
  // A negative variation means none and is left out.
  if (variation >= 0) {
    out += ",\"variation\":";
    jsonAppendNumber(out, variation);
  }
  if (ccMap) {
    out += ",\"ccMap\":";
    writeCcMapJson(out, *ccMap);
  }
  // The test also keeps a null away from jsonAppendQuoted, as samplerAssetFaultName gives null for
  // SamplerAssetNone alone.
  if (assetFault != SamplerAssetNone) {
    out += ",\"samplerAssetFault\":";
    jsonAppendQuoted(out, samplerAssetFaultName(assetFault));
  }
  if (zoneProgram != 0) {
    out += ",\"samplerZoneAbi\":";
    jsonAppendQuoted(out, kZoneAbi);
    out += ",\"samplerZoneVersion\":1,\"samplerZoneProgram\":";
    jsonAppendQuoted(out, samplerZoneProgramName(zoneProgram));
  }
  // A list whose pads all have an empty id or no setting still writes "pads":{}, which reads back
  // as present but empty.
  if (pads && !pads->pads.empty()) {
    out += ",\"sampler\":{\"v\":1,\"pads\":";
    writeSamplerPadOverridesJson(out, *pads);
    out += '}';
  }
  if (bankRef && nonEmpty(bankRef->id)) {
    out += ",\"bank\":{\"version\":1";
    appendMember(out, "id");
    jsonAppendQuoted(out, bankRef->id);
    const struct {
      const char* key;
      const char* text;
    } before[] = {{"bankVersion", bankRef->bankVersion}, {"sha256", bankRef->sha256}, {"locator", bankRef->locator}};
    for (const auto& m : before) {
      if (!nonEmpty(m.text)) continue;
      appendMember(out, m.key);
      jsonAppendQuoted(out, m.text);
    }
    appendMember(out, "source");
    // The reader ignores a missing source, so the writer always names one and falls back to
    // "embedded".
    jsonAppendQuoted(out, nonEmpty(bankRef->source) ? bankRef->source : "embedded");
    if (nonEmpty(bankRef->instrument)) {
      appendMember(out, "instrument");
      jsonAppendQuoted(out, bankRef->instrument);
    }
    if (nonEmpty(bankRef->presetId)) {
      appendMember(out, "presetId");
      jsonAppendQuoted(out, bankRef->presetId);
    }
    out += '}';
  }
  if (authored && authored->bytes && authored->count > 0) {
    out += ",\"authoredState\":{\"v\":";
    jsonAppendNumber(out, authored->version);
    out += ",\"bytes\":\"";
    // Goes between plain quotes without escaping, since the Base64 alphabet holds neither a quote
    // nor a backslash.
    base64Append(out, authored->bytes, authored->count);
    out += "\"}";
  }
  out += '}';
  return out;
}

bool bankSourceNameKnown(const char* name) {
  if (!name) return false;
  for (const char* known : kBankSourceNames)
    if (std::strcmp(name, known) == 0) return true;
  return false;
}

bool samplerZoneProgramNameKnown(const char* name) {
  if (!name) return false;
  for (const char* known : kZoneProgramNames)
    if (std::strcmp(name, known) == 0) return true;
  return false;
}

// Gives 0 for an unknown name as well as for the first one; samplerZoneProgramNameKnown tells the
// two apart.
SamplerZoneProgram samplerZoneProgramFromName(const char* name) {
  if (!name) return 0;
  for (uint32_t i = 0; i < kSamplerZoneProgramCount; ++i)
    if (std::strcmp(name, kZoneProgramNames[i]) == 0) return i;
  return 0;
}

const char* samplerZoneProgramName(SamplerZoneProgram program) {
  return program < kSamplerZoneProgramCount ? kZoneProgramNames[program] : kZoneProgramNames[0];
}

// Null means no fault, and a code outside the known range gives "none". The range test has to come
// before the subtraction, which would otherwise index outside the table.
const char* samplerAssetFaultName(uint32_t code) {
  if (code == SamplerAssetNone) return nullptr;
  if (code < SamplerAssetMissingInMemory || code > SamplerAssetUnsupportedStereo) return "none";
  return kAssetFaultNames[code - SamplerAssetMissingInMemory];
}

// The id is tested besides the flag because a second "bank" member with an overlong id clears the
// id while the flag from the first stays set.
uint32_t resolveBankStateRef(const StateChunk& chunk, uint32_t* /*index*/) {
  if (!chunk.bankPresent || chunk.bankId[0] == '\0') return 0;
  return 2;
}

}  // namespace tarvo
