// `vst3-host render`: see kUsage.
#pragma once

#include "tools/vst3-host/command_line.h"

namespace vst3host_tool {

// The exit status: 0, 1 when the bundle, a file or the processor fails, 2
// for a command line that does not fit the plug-in (a message on standard
// error in both cases).
int runRender(const Options& options);

}  // namespace vst3host_tool
