// vst3-host edit: opens the bundle's editor in a window of its own.
#pragma once

namespace vst3host_tool {

extern const char* const kEditUsage;

// argv[1] is "edit". Returns the process's exit status.
int runEditCommand(int argc, char** argv);

}  // namespace vst3host_tool
