/*
 * Defines two class ids that differ only in their first word.
 */
#include "shell/processor/class_ids.h"

namespace tarvo {

const Steinberg::FUID kProcessorUid(0x5A3C71E2, 0x8B4D4F10, 0xA6E93C27, 0x1D0F5B84);
const Steinberg::FUID kControllerUid(0x5A3C71E3, 0x8B4D4F10, 0xA6E93C27, 0x1D0F5B84);

}  // namespace tarvo
