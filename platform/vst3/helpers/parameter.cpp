/*
 * Stores a parameter's record and current value, converts between normalized, plain and text, and
 * keeps parameters in a container. The step count steers the conversions: 1 makes a switch shown
 * as On or Off, and in a string list it is the highest index. The container holds one reference to
 * each parameter and finds it by position, or by id through a map of positions.
 */
#include "platform/vst3/helpers/parameter.h"

#include <cmath>

#include "platform/vst3/helpers/ustring.h"

namespace Steinberg::Vst {

// Zeroing the record leaves its texts empty, which the constructor with a title relies on when
// units or shortTitle is null.
Parameter::Parameter() { std::memset(&info, 0, sizeof info); }

Parameter::Parameter(const ParameterInfo& record) : info(record), valueNormalized(record.defaultNormalizedValue) {}

Parameter::Parameter(const TChar* title, ParamID id, const TChar* units, ParamValue defaultValueNormalized,
                     int32 stepCount, int32 flags, UnitID unitID, const TChar* shortTitle)
    : Parameter() {
  UString(info.title, 128).assign(title);
  if (units) UString(info.units, 128).assign(units);
  if (shortTitle) UString(info.shortTitle, 128).assign(shortTitle);
  info.id = id;
  info.stepCount = stepCount;
  info.defaultNormalizedValue = defaultValueNormalized;
  info.flags = flags;
  info.unitId = unitID;
  valueNormalized = defaultValueNormalized;
}

// The comparison follows the clamping, so with 1.0 stored a call with 1.7 returns false: nothing
// changed.
bool Parameter::setNormalized(ParamValue value) {
  if (value > 1.0) value = 1.0;
  if (value < 0.0) value = 0.0;
  if (value == valueNormalized) return false;
  valueNormalized = value;
  return true;
}

void Parameter::toString(ParamValue normalized, String128 string) const {
  UString text(string, 128);
  if (info.stepCount == 1) {
    // Exactly 0.5 reads as Off.
    text.assign(normalized > 0.5 ? u"On" : u"Off");
    return;
  }
  // A failed print leaves an empty text instead of whatever the buffer held.
  if (!text.printFloat(normalized, precision)) string[0] = 0;
}

bool Parameter::fromString(const TChar* string, ParamValue& normalized) const {
  if (!string) return false;
  UString128 text(string);
  double value = 0;
  if (!text.scanFloat(value)) return false;
  // The number is passed on as scanned; clamping happens when setNormalized stores it.
  normalized = value;
  return true;
}

// appendString counts up from the record's step count, so a record for an empty list has to carry
// -1.
StringListParameter::StringListParameter(const ParameterInfo& record) : Parameter(record) {}

// Starts at -1 so that the step count is the number of strings minus one: three appended strings
// give 2.
StringListParameter::StringListParameter(const TChar* title, ParamID id, const TChar* units, int32 flags,
                                         UnitID unitID, const TChar* shortTitle)
    : Parameter(title, id, units, 0., -1, flags, unitID, shortTitle) {}

void StringListParameter::appendString(const TChar* string) {
  // Null becomes an empty entry, which keeps the later strings at their expected indices.
  strings.emplace_back(string ? string : u"");
  info.stepCount++;
}

bool StringListParameter::replaceString(int32 index, const TChar* string) {
  if (index < 0 || index >= getStringCount()) return false;
  strings[static_cast<size_t>(index)] = string ? string : u"";
  return true;
}

void StringListParameter::clear() {
  strings.clear();
  info.stepCount = -1;
}

void StringListParameter::toString(ParamValue normalized, String128 string) const {
  const double index = toPlain(normalized);
  // The negated test also catches NaN. An empty list ends here too, since toPlain gives 0 and the
  // size is 0.
  if (!(index >= 0) || index >= static_cast<double>(strings.size())) {
    string[0] = 0;
    return;
  }
  UString(string, 128).assign(strings[static_cast<size_t>(index)].c_str());
}

bool StringListParameter::fromString(const TChar* string, ParamValue& normalized) const {
  if (!string) return false;
  for (size_t i = 0; i < strings.size(); ++i)
    if (strings[i] == string) {
      normalized = toNormalized(static_cast<ParamValue>(i));
      return true;
    }
  return false;
}

ParamValue StringListParameter::toPlain(ParamValue normalized) const {
  // With one string or none there is only index 0; the same test in toNormalized also prevents a
  // division by zero.
  if (info.stepCount <= 0) return 0;
  // Each string gets an equal share of the range. With three strings the step count is 2: 0.5
  // gives 1.5 and so index 1, while 1.0 gives 3 and is capped to 2.
  const double scaled = normalized * (info.stepCount + 1);
  // Truncation toward zero, guarded so that NaN or huge values stay defined.
  double index = scaled >= 0 ? std::floor(scaled) : std::ceil(scaled);
  if (!(index == index)) index = 0;
  if (index > info.stepCount) index = info.stepCount;
  return index;
}

ParamValue StringListParameter::toNormalized(ParamValue plainValue) const {
  if (info.stepCount <= 0) return 0;
  // Index 1 of three strings gives 1 / 2 = 0.5, which toPlain turns back into 1.
  return plainValue / info.stepCount;
}

Parameter* ParameterContainer::addParameter(Parameter* p) {
  if (!p) return nullptr;
  // The size before push_back is the new parameter's position. Adding an id again points the
  // lookup at the newer parameter, while the older one keeps its index.
  indexById[p->getInfo().id] = params.size();
  params.push_back(IPtr<Parameter>::adopt(p));
  return p;
}

Parameter* ParameterContainer::addParameter(const ParameterInfo& info) { return addParameter(new Parameter(info)); }

Parameter* ParameterContainer::addParameter(const TChar* title, const TChar* units, int32 stepCount,
                                            ParamValue defaultValueNormalized, int32 flags, int32 tag, UnitID unitID,
                                            const TChar* shortTitle) {
  if (!title) return nullptr;
  // A tag of -1 takes the next position as id, so the third parameter gets 2; explicit tags in the
  // same container must not collide with such ids.
  const ParamID id = tag == -1 ? static_cast<ParamID>(params.size()) : static_cast<ParamID>(tag);
  return addParameter(new Parameter(title, id, units, defaultValueNormalized, stepCount, flags, unitID, shortTitle));
}

Parameter* ParameterContainer::getParameterByIndex(int32 index) const {
  if (index < 0 || index >= getParameterCount()) return nullptr;
  return params[static_cast<size_t>(index)].get();
}

Parameter* ParameterContainer::getParameter(ParamID id) const {
  auto found = indexById.find(id);
  return found == indexById.end() ? nullptr : params[found->second].get();
}

void ParameterContainer::removeAll() {
  // Both go together, because the map's positions mean nothing once the vector is empty.
  indexById.clear();
  params.clear();
}

}  // namespace Steinberg::Vst
