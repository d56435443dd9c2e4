// The module's exported entry points and its start-up and shut-down hooks.
//
// A module built with this layer exports exactly GetPluginFactory (which the
// module defines itself), ModuleEntry/ModuleExit (what Linux hosts call) and
// bundleEntry/bundleExit; everything else stays hidden. The entry and exit
// functions count their calls: the first entry runs InitModule, the exit
// that brings the count back to 0 runs DeinitModule.
#pragma once

#include "platform/vst3/abi/plugin_base.h"

#define VST3_EXPORT extern "C" __attribute__((visibility("default")))

VST3_EXPORT Steinberg::IPluginFactory* GetPluginFactory();
VST3_EXPORT bool ModuleEntry(void* sharedLibraryHandle);
VST3_EXPORT bool ModuleExit();
VST3_EXPORT bool bundleEntry(void* bundleRef);
VST3_EXPORT bool bundleExit();

// A module may define these to run code at its first entry and last exit;
// the layer's versions do nothing and succeed.
bool InitModule();
bool DeinitModule();

namespace Steinberg {
// The handle ModuleEntry received (null outside entry and exit).
void* getPlatformModuleHandle();
}  // namespace Steinberg
