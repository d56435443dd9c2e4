// The module's two fixed class ids.
#pragma once

#include "platform/vst3/helpers/fuid.h"

namespace tarvo {

// The audio processor class ("Audio Module Class").
extern const Steinberg::FUID kProcessorUid;
// The edit controller class; the processor names it as its controller.
extern const Steinberg::FUID kControllerUid;

}  // namespace tarvo
