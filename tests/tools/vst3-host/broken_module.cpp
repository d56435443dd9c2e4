// A module that loads but is not a usable VST3 module, in one of three ways
// chosen by BROKEN_KIND: 0 exports no entry points at all, 1 has a
// ModuleEntry that refuses to start, 2 has a GetPluginFactory that gives no
// factory.
#define EXPORTED extern "C" __attribute__((visibility("default")))

#if BROKEN_KIND == 0
EXPORTED int notAnEntryPoint() { return 0; }
#else
EXPORTED bool ModuleEntry(void*) { return BROKEN_KIND != 1; }
EXPORTED bool ModuleExit() { return true; }
EXPORTED void* GetPluginFactory() { return nullptr; }
#endif
