// A VST3 module loaded as a host loads it: dlopen, ModuleEntry,
// GetPluginFactory; and unloaded in the reverse order after each test. The
// module-loading tests of several folders derive their fixture from it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/vst3/abi/all.h"

namespace velmoranth::testsupport {

class ModuleFixture : public testing::Test {
protected:
  // Opens the module file at path, runs its entry and takes its factory.
  // keepMapped leaves the module mapped after dlclose (RTLD_NODELETE).
  void openModule(const char* path, bool keepMapped) {
    handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
    ASSERT_NE(handle, nullptr) << dlerror();
    entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
    exitModule = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
    getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
    ASSERT_TRUE(entry && exitModule && getFactory);
    ASSERT_TRUE(entry(handle));
    factory = getFactory();
    ASSERT_NE(factory, nullptr);
  }

  void TearDown() override {
    if (factory) factory->release();
    if (exitModule) exitModule();
    if (handle) dlclose(handle);
  }

  void* handle = nullptr;
  bool (*entry)(void*) = nullptr;
  bool (*exitModule)() = nullptr;
  Steinberg::IPluginFactory* (*getFactory)() = nullptr;
  Steinberg::IPluginFactory* factory = nullptr;
};

}  // namespace velmoranth::testsupport
