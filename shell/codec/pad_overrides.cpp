/*
 * Converts sampler pad settings between JSON and SamplerPadOverrides, driven by one table that
 * gives a setting its name, field, range and rule. Reading builds one pad at a time: a number is
 * checked against its table row, sets a field and a mask bit, and the finished pad goes into the
 * list. Writing walks the same table by mask bit, so a setting's row number and its bit have to
 * agree.
 */
#include "shell/codec/pad_overrides.h"

#include <cmath>

#include "shell/codec/json_write.h"

namespace tarvo {
namespace {

enum class Accept : uint8_t { Range, Whole, ZeroOrOne };

struct SettingRule {
  const char* name;
  // A pointer to member, so that one row serves both the reader, which assigns the field, and the
  // writer, which prints it.
  double SamplerPadOverride::*field;
  double min;
  double max;
  Accept accept;
};

// Indexed by bit number.
const SettingRule kSettings[kSamplerPadSettingCount] = {
    {"transpose", &SamplerPadOverride::transpose, -24.0, 24.0, Accept::Whole},
    {"fineTune", &SamplerPadOverride::fineTune, -100.0, 100.0, Accept::Range},
    {"gain", &SamplerPadOverride::gain, 0.0, 4.0, Accept::Range},
    {"pan", &SamplerPadOverride::pan, -1.0, 1.0, Accept::Range},
    {"start", &SamplerPadOverride::start, 0.0, 1.0, Accept::Range},
    {"end", &SamplerPadOverride::end, 0.0, 1.0, Accept::Range},
    {"attack", &SamplerPadOverride::attack, 0.0, 2.0, Accept::Range},
    {"release", &SamplerPadOverride::release, 0.001, 4.0, Accept::Range},
    {"filterHz", &SamplerPadOverride::filterHz, 20.0, 20000.0, Accept::Range},
    {"resonance", &SamplerPadOverride::resonance, 0.1, 18.0, Accept::Range},
    {"reverse", &SamplerPadOverride::reverse, 0.0, 1.0, Accept::ZeroOrOne},
    {"muted", &SamplerPadOverride::muted, 0.0, 1.0, Accept::ZeroOrOne},
    {"chokeGroup", &SamplerPadOverride::chokeGroup, 0.0, 8.0, Accept::Whole},
    {"roundRobinGroup", &SamplerPadOverride::roundRobinGroup, 0.0, 8.0, Accept::Whole},
    {"velocitySensitivity", &SamplerPadOverride::velocitySensitivity, 0.0, 1.0, Accept::Range},
};

bool accepted(const SettingRule& rule, double value) {
  // The finite test has to stay: a NaN is neither below min nor above max, so a Range setting
  // would accept it.
  if (!std::isfinite(value) || value < rule.min || value > rule.max) return false;
  switch (rule.accept) {
    case Accept::Whole: return std::floor(value) == value;
    case Accept::ZeroOrOne: return value == 0.0 || value == 1.0;
    case Accept::Range: return true;
  }
  return false;
}

// The last accepted value wins: after a gain of 2, a second gain of 9 lies above 4 and leaves the
// 2 and its mask bit in place. An unknown name changes nothing.
void applySetting(SamplerPadOverride& pad, const std::string& name, double value) {
  for (uint32_t bit = 0; bit < kSamplerPadSettingCount; ++bit) {
    const SettingRule& rule = kSettings[bit];
    if (name != rule.name) continue;
    if (accepted(rule, value)) {
      pad.*rule.field = value;
      pad.mask |= 1u << bit;
    }
    return;
  }
}

// A repeated id replaces the earlier pad whole, without merging: a pad with gain followed by the
// same id with pan keeps the pan alone. A pad with an empty mask returns first, so it does not
// erase an earlier entry.
void storePad(SamplerPadOverrides& list, SamplerPadOverride&& pad) {
  if (pad.mask == 0 || pad.id.size() > SamplerPadOverrides::kMaxIdBytes) return;
  for (SamplerPadOverride& held : list.pads) {
    if (held.id == pad.id) {
      held = std::move(pad);
      return;
    }
  }
  if (list.pads.size() < SamplerPadOverrides::kMaxPads) list.pads.push_back(std::move(pad));
}

bool readPadSettings(Reader& reader, SamplerPadOverride& pad) {
  std::string key;
  return readObject(reader, key, [&](const std::string& name) {
    if (!nextIsNumberToken(reader)) return skipValue(reader, 2);
    double value = 0.0;
    if (!parseNumber(reader, &value)) return false;
    applySetting(pad, name, value);
    return true;
  });
}

}  // namespace

const char* samplerPadSettingName(uint32_t index) {
  return index < kSamplerPadSettingCount ? kSettings[index].name : nullptr;
}

bool parsePadOverrideMap(Reader& reader, SamplerPadOverrides& pads) {
  if (!nextIs(reader, '{')) return false;
  size_t members = 0;
  std::string key;
  const bool ok = readObject(reader, key, [&](const std::string& id) {
    // Counts repeated ids and values that are not objects too, so 257 members empty the list even
    // if they all name one pad. Entries held before the call go as well.
    ++members;
    if (!nextIs(reader, '{')) return skipValue(reader, 1);
    SamplerPadOverride pad;
    pad.id = id;
    if (!readPadSettings(reader, pad)) return false;
    storePad(pads, std::move(pad));
    return true;
  });
  if (!ok) return false;
  if (members > SamplerPadOverrides::kMaxPads) pads.pads.clear();
  return true;
}

bool parseSamplerPadOverridesJson(const char* text, size_t length, SamplerPadOverrides& pads) {
  Reader reader(text, length);
  // Filled apart from `pads`, which changes only once the map and the end of the text have both
  // been checked.
  SamplerPadOverrides fresh;
  if (!parsePadOverrideMap(reader, fresh) || !atDocumentEnd(reader)) return false;
  pads = std::move(fresh);
  return true;
}

void writeSamplerPadOverridesJson(std::string& out, const SamplerPadOverrides& pads) {
  out += '{';
  bool firstPad = true;
  for (const SamplerPadOverride& pad : pads.pads) {
    if (pad.id.empty() || pad.mask == 0) continue;
    if (!firstPad) out += ',';
    firstPad = false;
    // The overload with a length keeps a zero byte inside the id; the zero-terminated one would
    // cut the text there.
    jsonAppendQuoted(out, std::string_view(pad.id));
    out += ":{";
    bool firstSetting = true;
    for (uint32_t bit = 0; bit < kSamplerPadSettingCount; ++bit) {
      if ((pad.mask & (1u << bit)) == 0) continue;
      if (!firstSetting) out += ',';
      firstSetting = false;
      jsonAppendQuoted(out, kSettings[bit].name);
      out += ':';
      jsonAppendNumber(out, pad.*kSettings[bit].field);
    }
    out += '}';
  }
  out += '}';
}

}  // namespace tarvo
