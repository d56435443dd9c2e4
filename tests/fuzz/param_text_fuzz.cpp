// Display texts a host hands back for a parameter (getParamValueByString):
// whatever is read lies within 0 ... 1, and a failed read changes nothing.
#include <string>

#include "shell/controller/tarvo_parameter.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const char* const kLabels[] = {"low", "mid", "high"};
const tarvo_param_desc kListRow = {30, "fuzz.list", "List", "Fuzz", TARVO_PARAM_KIND_LIST, 0, 2, 0, 0, 0, "", 3, kLabels};
const tarvo_param_desc kToggleRow = {31, "fuzz.toggle", "Toggle", "Fuzz", TARVO_PARAM_KIND_TOGGLE, 0, 1, 0, 0, 0, "",
                                     0, nullptr};
const tarvo_param_desc kSteppedRow = {32, "fuzz.gain", "Gain", "Fuzz", TARVO_PARAM_KIND_CONTINUOUS, -12, 12, 0.5, 0,
                                      0.5, "dB", 0, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  // The host's UTF-16 text: pairs of bytes, zero-terminated as hosts give it.
  std::u16string text;
  for (size_t i = 0; i + 1 < input.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(input.data()[i]) |
                                                static_cast<uint8_t>(input.data()[i + 1]) << 8);
    if (unit == 0) break;
    text += unit;
  }
  for (const tarvo_param_desc* row : {&TARVO_PARAMS[0], &kListRow, &kToggleRow, &kSteppedRow}) {
    Steinberg::IPtr<tarvo::TarvoParameter> parameter =
        Steinberg::IPtr<tarvo::TarvoParameter>::adopt(new tarvo::TarvoParameter(*row));
    double value = -5.0;
    if (parameter->fromString(text.c_str(), value)) {
      FUZZ_CHECK(value >= 0.0 && value <= 1.0);
      Steinberg::Vst::String128 shown{};
      parameter->toString(value, shown);
    } else {
      FUZZ_CHECK(value == -5.0);
    }
  }
  return 0;
}
