/*
 * Turns a parameter row into a host parameter and converts its values between normalised, plain
 * and text form. infoOf fills the host's description once, at construction; later conversions read
 * the row itself through `desc`. Numeric text is written by to_chars and read by strtod_l in the C
 * locale, so the process locale changes neither direction.
 */
#include "shell/controller/tarvo_parameter.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstring>

#include "platform/vst3/helpers/ustring.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace tarvo {
namespace {

// A step count of 0 means continuous to a VST3 host, and n means n + 1 discrete values. A list of
// 5 labels gives 4; a list with fewer than 2 labels still gives 1, so it stays discrete.
int32 stepCountOf(const tarvo_param_desc& row) {
  if (row.kind == TARVO_PARAM_KIND_LIST) return row.labelCount >= 2 ? row.labelCount - 1 : 1;
  if (row.kind == TARVO_PARAM_KIND_TOGGLE) return 1;
  return 0;
}

ParameterInfo infoOf(const tarvo_param_desc& row) {
  ParameterInfo info{};
  info.id = row.id;
  UString(info.title, 128).fromAscii(row.name ? row.name : "");
  UString(info.shortTitle, 128).fromAscii(row.name ? row.name : "");
  UString(info.units, 128).fromAscii(row.units ? row.units : "");
  info.stepCount = stepCountOf(row);
  info.defaultNormalizedValue = row.defaultNormalized;
  info.unitId = kRootUnitId;
  info.flags = ParameterInfo::kCanAutomate;
  return info;
}

// Created on first use and kept for the life of the process. With it "0.5" parses the same under a
// user locale whose decimal sign is a comma.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// to_chars writes no terminator, so one byte of the buffer is held back for it. The shortest form
// of a double needs far fewer than the 63 bytes left.
void writeShortest(String128 string, double value) {
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, value);
  *r.ptr = '\0';
  UString(string, 128).fromAscii(text);
}

}  // namespace

double tarvo_param_normalize(const tarvo_param_desc& row, double plain) { return paramToNormalized(row, plain); }

// `desc` is a reference to the row, not a copy, so the row must outlive the parameter.
TarvoParameter::TarvoParameter(const tarvo_param_desc& row) : Parameter(infoOf(row)), desc(row) {
  setNormalized(row.defaultNormalized);
}

ParamValue TarvoParameter::toPlain(ParamValue valueNormalized) const { return paramToPlain(desc, valueNormalized); }

ParamValue TarvoParameter::toNormalized(ParamValue plainValue) const {
  return tarvo_param_normalize(desc, plainValue);
}

void TarvoParameter::toString(ParamValue valueNormalized, String128 string) const {
  UString text(string, 128);
  if (desc.kind == TARVO_PARAM_KIND_LIST) {
    const double index = paramToPlain(desc, valueNormalized);  // clamped to 0 ... labelCount - 1
    if (desc.labels == nullptr) {
      writeShortest(string, index);
      return;
    }
    // The range is checked before the cast, so a NaN index or an empty list gives -1 and an empty
    // text instead of a read outside `labels`.
    const int32 i = index >= 0.0 && index < static_cast<double>(desc.labelCount) ? static_cast<int32>(index) : -1;
    const char* label = i >= 0 ? desc.labels[i] : nullptr;
    text.fromAscii(label ? label : "");
    return;
  }
  if (desc.kind == TARVO_PARAM_KIND_TOGGLE) {
    text.fromAscii(valueNormalized >= 0.5 ? "on" : "off");
    return;
  }
  writeShortest(string, paramToPlain(desc, valueNormalized));
}

bool TarvoParameter::fromString(const TChar* string, ParamValue& valueNormalized) const {
  if (string == nullptr) return false;
  // Room for the 128 characters of a String128 and a terminator.
  char text[129] = {};
  UString128(string).toAscii(text, sizeof text);
  // A toggle text that is none of the four words falls through to the number parse below, so "1"
  // is also tried.
  if (desc.kind == TARVO_PARAM_KIND_TOGGLE) {
    if (std::strcmp(text, "on") == 0 || std::strcmp(text, "true") == 0) {
      valueNormalized = 1.0;
      return true;
    }
    if (std::strcmp(text, "off") == 0 || std::strcmp(text, "false") == 0) {
      valueNormalized = 0.0;
      return true;
    }
  }
  if (desc.kind == TARVO_PARAM_KIND_LIST && desc.labels != nullptr) {
    // The first match wins when labels repeat, and null labels are skipped. Index 2 of 5 labels
    // gives 2 / 4 = 0.5; a single label gives 0.0, which avoids dividing by zero.
    for (int32 i = 0; i < desc.labelCount; ++i) {
      if (desc.labels[i] != nullptr && std::strcmp(desc.labels[i], text) == 0) {
        valueNormalized = desc.labelCount > 1 ? static_cast<double>(i) / (desc.labelCount - 1) : 0.0;
        return true;
      }
    }
  }
  char* end = nullptr;
  const double value = strtod_l(text, &end, cLocale());
  // strtod_l leaves `end` at the start when it finds no number, which tells unreadable text from a
  // real 0.
  if (end == text) return false;
  valueNormalized = tarvo_param_normalize(desc, value);
  return true;
}

}  // namespace tarvo
