// Linked into every module (not into the helper library), so that the
// entry points are present even though no code of the module calls them.
#include "platform/vst3/helpers/module_entry.h"

#include <mutex>

namespace {

std::mutex entryMutex;
int entryCount = 0;
void* moduleHandle = nullptr;

bool enter(void* handle) {
  std::lock_guard<std::mutex> lock(entryMutex);
  if (++entryCount > 1) return true;
  moduleHandle = handle;
  if (InitModule()) return true;
  --entryCount;
  moduleHandle = nullptr;
  return false;
}

bool leave() {
  std::lock_guard<std::mutex> lock(entryMutex);
  if (entryCount <= 0) return false;
  if (--entryCount > 0) return true;
  const bool ok = DeinitModule();
  moduleHandle = nullptr;
  return ok;
}

}  // namespace

__attribute__((weak)) bool InitModule() { return true; }
__attribute__((weak)) bool DeinitModule() { return true; }

void* Steinberg::getPlatformModuleHandle() { return moduleHandle; }

VST3_EXPORT bool ModuleEntry(void* sharedLibraryHandle) { return enter(sharedLibraryHandle); }
VST3_EXPORT bool ModuleExit() { return leave(); }

// The macOS pair: a null bundle succeeds without counting.
VST3_EXPORT bool bundleEntry(void* bundleRef) { return bundleRef ? enter(bundleRef) : true; }
VST3_EXPORT bool bundleExit() { return leave(); }
