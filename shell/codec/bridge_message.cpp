/*
 * Decodes a page message in one pass and derives the diagnostic command from it.
 * parseBridgeMessage runs the shared object reader over the text, which calls readMember with each
 * key and the cursor before its value; that fills the BridgeMessage directly or through the map,
 * pad and state parsers. Members may come in any order, because the type is interpreted only after
 * the closing brace.
 */
#include "shell/codec/bridge_message.h"

#include <iterator>

#include "shell/codec/json_read.h"

namespace tarvo {
namespace {

struct FeedName {
  const char* name;
  uint32_t bit;
};

// Each bit is a distinct power of two, so names combine by OR: "host" and "meters" give 17.
constexpr FeedName kFeeds[] = {{"host", 1},       {"transport", 2}, {"midiIn", 4},      {"midiOut", 8},
                               {"meters", 16},    {"scope", 32},    {"lifecycle", 64},  {"counters", 128},
                               {"params", 256},   {"presets", 512}, {"clock", 1024}};

bool readNumber(Reader& reader, double& value) {
  return nextIsNumberToken(reader) && parseNumber(reader, &value);
}

bool readStimulus(Reader& reader, BridgeMessage& message) {
  std::string key;
  return readObject(reader, key, [&](const std::string& name) {
    if (name == "kind") return parseString(reader, &message.stimulusKind);
    return skipValue(reader, 1);
  });
}

bool readFeeds(Reader& reader, BridgeMessage& message) {
  std::string name;
  return readArray(reader, [&] {
    name.clear();
    if (!parseString(reader, &name)) return false;
    // An unknown name contributes 0 and is ignored, whereas an element that is no string fails the
    // whole message.
    message.feedMask |= diagnosticFeedBit(name);
    return true;
  });
}

bool readMember(Reader& reader, const std::string& name, BridgeMessage& message) {
  // The two arrays are parallel: a key's index selects its destination, so both must keep the same
  // order and length.
  std::string* const texts[] = {&message.type,     &message.path, &message.id,     &message.source,
                                &message.bankPath, &message.url,  &message.sha256, &message.instrument};
  const char* const textKeys[] = {"type", "path", "id", "source", "bankPath", "url", "sha256", "instrument"};
  for (size_t i = 0; i < std::size(textKeys); ++i) {
    if (name != textKeys[i]) continue;
    // parseString appends, so without this a repeated key would join both texts.
    texts[i]->clear();
    return parseString(reader, texts[i]);
  }
  if (name == "value") {
    // Unlike the composite members below, a value of the wrong kind is not skipped here but
    // rejects the message.
    if (!readNumber(reader, message.value)) return false;
    message.valuePresent = true;
    return true;
  }
  if (name == "note") return readNumber(reader, message.note);
  if (name == "velocity") return readNumber(reader, message.velocity);
  if (name == "hz") return readNumber(reader, message.hz);
  if (name == "state") {
    if (!nextIs(reader, '{')) return skipValue(reader, 1);
    if (!parseStateObject(reader, message.state)) return false;
    message.statePresent = true;
    return true;
  }
  if (name == "map") {
    if (!nextIs(reader, '{') && !nextIs(reader, '[')) return skipValue(reader, 1);
    bool hadBindings = false;
    if (!parseCcMapValue(reader, message.map, hadBindings)) return false;
    // An object without a bindings list parses well but leaves this false, which sets it apart
    // from a list that is empty.
    message.mapPresent = hadBindings;
    return true;
  }
  if (name == "pads") {
    if (!nextIs(reader, '{')) return skipValue(reader, 1);
    if (!parsePadOverrideMap(reader, message.pads)) return false;
    message.padsPresent = true;
    return true;
  }
  if (name == "feeds") {
    if (!nextIs(reader, '[')) return skipValue(reader, 1);
    return readFeeds(reader, message);
  }
  if (name == "stimulus") {
    if (!nextIs(reader, '{')) return skipValue(reader, 1);
    return readStimulus(reader, message);
  }
  return skipValue(reader, 1);
}

}  // namespace

uint32_t diagnosticFeedBit(const std::string& name) {
  for (const FeedName& feed : kFeeds)
    if (name == feed.name) return feed.bit;
  return 0;
}

bool parseBridgeMessage(const char* text, size_t length, BridgeMessage& message) {
  Reader reader(text, length);
  if (!nextIs(reader, '{')) return false;
  std::string key;
  if (!readObject(reader, key, [&](const std::string& name) { return readMember(reader, name, message); }))
    return false;
  if (!atDocumentEnd(reader)) return false;
  // Compared only now because "type" may be the last member of the object.
  if (message.type == "tarvo.diag.subscribe")
    message.diagnosticCommand = DiagnosticCommandSubscribe;
  else if (message.type == "tarvo.diag.unsubscribe")
    message.diagnosticCommand = DiagnosticCommandUnsubscribe;
  else if (message.type == "tarvo.diag.stimulus")
    message.diagnosticCommand = DiagnosticCommandStimulus;
  return true;
}

}  // namespace tarvo
