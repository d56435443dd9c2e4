// TarvoParameter: one host-visible parameter built from a row of
// TARVO_PARAMS. Title, units, step count and default come from the row, and
// every conversion (normalised to plain and back, value to display text and
// back) follows the row's kind: continuous, list or toggle.
//
// Main thread, like the controller that owns it.
#pragma once

#include "platform/vst3/helpers/parameter.h"
#include "shell/codec/params.h"

namespace tarvo {

class TarvoParameter : public Steinberg::Vst::Parameter {
public:
  // Automatable, in the root unit, at the row's default.
  explicit TarvoParameter(const tarvo_param_desc& row);
  ~TarvoParameter() override = default;

  VST3_OBJECT_CLASS("TarvoParameter", Steinberg::Vst::Parameter)

  // Continuous: the plain value as the shortest text that reads back
  // exactly. Toggle: "on" from 0.5 up, else "off". List: the label at the
  // nearest index (empty when missing), or the index itself without labels.
  void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
  // Toggle words "on"/"true"/"off"/"false", then a list's labels (exact),
  // then a leading number (C locale, trailing text ignored). False, leaving
  // `valueNormalized` alone, when none of these matches.
  bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const override;
  Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue valueNormalized) const override;
  Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const override;

  const tarvo_param_desc& desc;
};

// Plain to normalised for code that holds a row but no parameter object
// (the page's edits): the same conversion as TarvoParameter::toNormalized.
double tarvo_param_normalize(const tarvo_param_desc& row, double plain);

}  // namespace tarvo
