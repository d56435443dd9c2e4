/*
 * Converts CC maps between their JSON and the fixed-size CcMap record. On the way in,
 * parseCcMapValue accepts an object or a bare array and passes each list element to
 * parseCcBinding, which appends to the map; parseCcMapJson adds the checks for a whole document.
 * On the way out, writeCcMapJson emits the bindings, and writeCcMapChangedJson wraps that text in
 * a page message. Both directions use the same name tables, so a name that is written reads back
 * as the same code.
 */
#include "shell/codec/cc_map.h"

#include <cmath>

#include "shell/codec/json_write.h"
#include "shell/codec/params.h"

namespace tarvo {
namespace {

// The index is the code stored in the binding, so the order must follow the enum. Slot 0 is null
// because the default has no text.
const char* const kCurveNames[] = {nullptr, "exp", "log", "s-curve"};
const char* const kValueModeNames[] = {nullptr, "relative-signed-bit", "relative-binary-offset",
                                       "relative-twos-complement", "toggle"};
const char* const kTakeoverNames[] = {nullptr, "pickup", "scaled"};

template <size_t N>
uint8_t codeForName(const char* const (&names)[N], const std::string& text) {
  // Starts at 1 because slot 0 is a null pointer, which must not be compared with a string.
  // Unknown text gives 0, the default.
  for (size_t i = 1; i < N; ++i) {
    if (text == names[i]) return static_cast<uint8_t>(i);
  }
  return 0;
}

template <size_t N>
const char* nameForCode(const char* const (&names)[N], uint8_t code) {
  // A code beyond the table gives null just like code 0, so the writer leaves the member out.
  return code < N ? names[code] : nullptr;
}

// Rounds half up and clamps to lo..hi. A NaN takes the low end, so no
// value outside the range is ever converted to an integer.
uint8_t roundAndClamp(double value, uint8_t lo, uint8_t hi) {
  // For the range 0 to 127, 63.5 becomes 64, -3 becomes 0 and 200 becomes 127.
  const double rounded = std::floor(value + 0.5);
  if (!(rounded >= lo)) return lo;
  if (rounded > hi) return hi;
  return static_cast<uint8_t>(rounded);
}

// Reads a member that must be a string, mapping it through `names`.
template <size_t N>
bool parseName(Reader& reader, const char* const (&names)[N], std::string& text, uint8_t& code) {
  text.clear();
  if (!parseString(reader, &text)) return false;
  code = codeForName(names, text);
  return true;
}

bool readBindingsList(Reader& reader, CcMap& map) {
  return readArray(reader, [&] { return parseCcBinding(reader, map); });
}

}  // namespace

bool parseCcBinding(Reader& reader, CcMap& map) {
  // An element of another kind is skipped with success, so one odd entry does not fail the list.
  if (!nextIs(reader, '{')) return skipValue(reader, 1);

  // Collected locally and appended only after the closing brace, so members may come in any order
  // and a faulty element never enters the map.
  CcBinding binding;
  bool ccPresent = false;
  bool knownPath = false;
  std::string key;
  std::string text;
  const bool ok = readObject(reader, key, [&](const std::string& name) {
    double number = 0.0;
    if (name == "cc") {
      if (!nextIsNumberToken(reader)) return skipValue(reader, 1);
      if (!parseNumber(reader, &number)) return false;
      binding.cc = roundAndClamp(number, 0, 127);
      ccPresent = true;
      return true;
    }
    if (name == "channel") {
      if (!nextIsNumberToken(reader)) return skipValue(reader, 1);
      if (!parseNumber(reader, &number)) return false;
      // An explicit channel ends up in 1..16, so a 0 becomes 1. "Any channel" is expressed by
      // leaving the member out, which keeps the default 0.
      binding.channel = roundAndClamp(number, 1, 16);
      return true;
    }
    if (name == "min" || name == "max") {
      if (!nextIsNumberToken(reader)) return skipValue(reader, 1);
      if (!parseNumber(reader, &number)) return false;
      if (name == "min") {
        binding.min = number;
        binding.hasMin = true;
      } else {
        binding.max = number;
        binding.hasMax = true;
      }
      return true;
    }
    if (name == "path") {
      text.clear();
      if (!parseString(reader, &text)) return false;
      const int32_t index = paramIndexForPath(text);
      // Overwritten by each "path", so the last one decides: an unknown path after a known one
      // causes the binding to be dropped.
      knownPath = index >= 0;
      if (knownPath) binding.param = index;
      return true;
    }
    if (name == "curve") return parseName(reader, kCurveNames, text, binding.curve);
    if (name == "valueMode") return parseName(reader, kValueModeNames, text, binding.valueMode);
    if (name == "takeover") return parseName(reader, kTakeoverNames, text, binding.takeover);
    if (name == "enabled") {
      if (takeBooleanWord(reader, &binding.enabled)) return true;
      return skipValue(reader, 1);
    }
    return skipValue(reader, 1);
  });
  if (!ok) return false;
  // The count check keeps the write inside the array. A 65th binding is dropped, yet the result is
  // still true so that the caller reads on through the list.
  if (ccPresent && knownPath && map.count < CcMap::kMaxBindings) map.bindings[map.count++] = binding;
  return true;
}

bool parseCcMapValue(Reader& reader, CcMap& map, bool& hadBindings) {
  map.count = 0;
  hadBindings = false;
  if (nextIs(reader, '[')) {
    hadBindings = true;
    return readBindingsList(reader, map);
  }
  if (!nextIs(reader, '{')) return skipValue(reader, 1);

  std::string key;
  return readObject(reader, key, [&](const std::string& name) {
    if (name != "bindings" || !nextIs(reader, '[')) return skipValue(reader, 1);
    // A repeated list replaces the one before it.
    map.count = 0;
    if (!readBindingsList(reader, map)) return false;
    hadBindings = true;
    return true;
  });
}

bool parseCcMapJson(const char* text, size_t length, CcMap& map) {
  Reader reader(text, length);
  // Checked here because parseCcMapValue would skip a number or string and report success.
  if (!nextIs(reader, '{') && !nextIs(reader, '[')) return false;
  bool hadBindings = false;
  if (!parseCcMapValue(reader, map, hadBindings)) return false;
  return atDocumentEnd(reader);
}

void writeCcMapJson(std::string& out, const CcMap& map) {
  out += "{\"version\":1,\"bindings\":[";
  // Limits the loop to the array even if the record carries a larger count.
  const uint32_t count = map.count < CcMap::kMaxBindings ? map.count : CcMap::kMaxBindings;
  // The index cannot decide about the comma: if binding 0 is left out, binding 1 is the first one
  // written and needs none.
  bool first = true;
  for (uint32_t i = 0; i < count; ++i) {
    const CcBinding& b = map.bindings[i];
    // Must come before the path lookup below, which uses param as an index into TARVO_PARAMS.
    if (b.param < 0 || static_cast<uint32_t>(b.param) >= TARVO_PARAM_COUNT) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"cc\":";
    jsonAppendNumber(out, b.cc);
    out += ",\"path\":";
    jsonAppendQuoted(out, TARVO_PARAMS[b.param].path);
    if (b.channel != 0) {
      out += ",\"channel\":";
      jsonAppendNumber(out, b.channel);
    }
    if (b.hasMin) {
      out += ",\"min\":";
      jsonAppendNumber(out, b.min);
    }
    if (b.hasMax) {
      out += ",\"max\":";
      jsonAppendNumber(out, b.max);
    }
    if (const char* curve = nameForCode(kCurveNames, b.curve)) {
      out += ",\"curve\":";
      jsonAppendQuoted(out, curve);
    }
    if (const char* mode = nameForCode(kValueModeNames, b.valueMode)) {
      out += ",\"valueMode\":";
      jsonAppendQuoted(out, mode);
    }
    if (const char* takeover = nameForCode(kTakeoverNames, b.takeover)) {
      out += ",\"takeover\":";
      jsonAppendQuoted(out, takeover);
    }
    if (!b.enabled) out += ",\"enabled\":false";
    out += '}';
  }
  out += "]}";
}

void writeCcMapChangedJson(std::string& out, const CcMap& map) {
  out += "{\"type\":\"tarvo.ccMapChanged\",\"map\":";
  writeCcMapJson(out, map);
  out += '}';
}

}  // namespace tarvo
