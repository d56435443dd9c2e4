// The module as a host loads it: Velmoranth.vst3 opened through its entry
// points, a processor and the controller it names created and initialised
// with the tests' host context and component handler, and the exported
// diagnostic bridge looked up by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vst3/abi/all.h"
#include "platform/vst3/helpers/fuid.h"
#include "platform/vst3/host/component_handler.h"
#include "tests/shell/controller/host_fixture.h"

namespace controller_test {

using velmoranth::vst3host::RecordingComponentHandler;

// Loads the built plug-in from disk, resolves its entry points and diagnostic exports, and has its
// factory create a processor and the controller that processor names. Both are initialised with
// one host context, but they are not connected: a derived fixture does that. Tests then reach the
// module through interfaces and the Bridge function pointers, and listen() routes page messages
// into a vector. Teardown runs the other way round and must give up every object before the module
// exits.
inline const char* const kModulePath = VELMORANTH_BUNDLE "/Contents/x86_64-linux/Velmoranth.so";

inline std::string narrow(const char16_t* text) {
  // Each UTF-16 unit is cut to one char, so only ASCII text survives, and the input must end in a
  // zero.
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

// The bridge's exports, looked up by name as a diagnostic client would.
struct Bridge {
  // dlsym returns untyped addresses, so nothing checks these signatures against the exports; they
  // have to be kept in step by hand.
  int32_t (*abiVersion)();
  int32_t (*installSink)(FUnknown*, void (*)(void*, const char*, size_t), void*);
  int32_t (*deliver)(FUnknown*, const char*, size_t);
  int32_t (*tick)(FUnknown*);
  void* (*startClock)(void (*)(void*), void*, double);
  void (*stopClock)(void*);
};

// The context must be a vector of strings. The text is copied by length, so it needs no terminator
// and may be reused by the sender after the call.
inline void collect(void* context, const char* text, size_t length) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
}

class ModuleFixture : public testing::Test {
protected:
  void SetUp() override {
    // RTLD_NODELETE leaves the code mapped after dlclose, so the module's static data also lives
    // on from one test to the next.
    handle = dlopen(kModulePath, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
    exitModule = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
    ASSERT_TRUE(entry && exitModule && getFactory);
    // The entry point has to run before the factory is asked for.
    ASSERT_TRUE(entry(handle));
    factory = getFactory();
    ASSERT_NE(factory, nullptr);
    bridge.abiVersion = reinterpret_cast<decltype(bridge.abiVersion)>(dlsym(handle, "tarvoDiagnosticBridgeAbiVersion"));
    bridge.installSink =
        reinterpret_cast<decltype(bridge.installSink)>(dlsym(handle, "tarvoInstallDiagnosticBridgeSink"));
    bridge.deliver = reinterpret_cast<decltype(bridge.deliver)>(dlsym(handle, "tarvoDeliverDiagnosticBridgeMessage"));
    bridge.tick = reinterpret_cast<decltype(bridge.tick)>(dlsym(handle, "tarvoTickDiagnosticCadence"));
    bridge.startClock = reinterpret_cast<decltype(bridge.startClock)>(dlsym(handle, "tarvoStartCadenceClock"));
    bridge.stopClock = reinterpret_cast<decltype(bridge.stopClock)>(dlsym(handle, "tarvoStopCadenceClock"));
    ASSERT_TRUE(bridge.abiVersion && bridge.installSink && bridge.deliver && bridge.tick && bridge.startClock &&
                bridge.stopClock);

    // The processor names the controller class; the host creates it.
    void* object = nullptr;
    ASSERT_EQ(factory->createInstance(kProcessorUid, IComponent::iid, &object), kResultOk);
    component = IPtr<IComponent>::adopt(static_cast<IComponent*>(object));
    TUID controllerClass = {};
    ASSERT_EQ(component->getControllerClassId(controllerClass), kResultTrue);
    // Cleared so that a failed second creation cannot leave the processor's pointer to be taken
    // for a controller.
    object = nullptr;
    ASSERT_EQ(factory->createInstance(controllerClass, IEditController::iid, &object), kResultOk);
    controller = IPtr<IEditController>::adopt(static_cast<IEditController*>(object));
    ASSERT_EQ(component->initialize(host->context()), kResultOk);
    ASSERT_EQ(controller->initialize(host->context()), kResultOk);
    ASSERT_EQ(controller->setComponentHandler(handler), kResultOk);
  }
  // Runs even when SetUp stopped at a failed assertion, hence the checks. Objects and factory are
  // released before ModuleExit and dlclose, because their release code lives in the module.
  void TearDown() override {
    if (controller) controller->terminate();
    if (component) component->terminate();
    controller = nullptr;
    component = nullptr;
    if (factory) factory->release();
    if (exitModule) exitModule();
    if (handle) dlclose(handle);
  }

  std::string paramText(ParamID id, double n) {
    // Zero-filled, so a call that fails without writing yields an empty string.
    String128 text{};
    EXPECT_EQ(controller->getParamStringByValue(id, n, text), kResultOk);
    return narrow(text);
  }

  // Installs a page sink of the test's own through the exported bridge.
  void listen() { ASSERT_EQ(bridge.installSink(controller, collect, &page), 1); }

  // Must equal the processor's class id in the module's factory, or no component can be created.
  const FUID kProcessorUid{0x5A3C71E2, 0x8B4D4F10, 0xA6E93C27, 0x1D0F5B84};
  void* handle = nullptr;
  bool (*exitModule)() = nullptr;
  IPluginFactory* factory = nullptr;
  Bridge bridge{};
  IPtr<RunLoopHost> host = IPtr<RunLoopHost>::adopt(new RunLoopHost);
  IPtr<RecordingComponentHandler> handler = IPtr<RecordingComponentHandler>::adopt(new RecordingComponentHandler);
  IPtr<IComponent> component;
  IPtr<IEditController> controller;
  std::vector<std::string> page;
};

}  // namespace controller_test
