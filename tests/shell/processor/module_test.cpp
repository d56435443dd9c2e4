// Velmoranth.vst3 loaded as a host loads it: dlopen, ModuleEntry,
// GetPluginFactory; then the factory and the processor through the
// interfaces only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/vst3/abi/all.h"
#include "platform/vst3/helpers/fuid.h"
#include "platform/vst3/host/host_application.h"

using namespace velmoranth::vst3host;

namespace {

// Joined by the compiler from adjacent literals, so the build must define VELMORANTH_BUNDLE as a
// quoted string.
const char* const kModulePath = VELMORANTH_BUNDLE "/Contents/x86_64-linux/Velmoranth.so";
// The two ids differ only in the last digit of the first word. Hosts find a plug-in's classes by
// these ids, so a changed value is a different plug-in to them.
const FUID kProcessorUid(0x5A3C71E2, 0x8B4D4F10, 0xA6E93C27, 0x1D0F5B84);
const FUID kControllerUid(0x5A3C71E3, 0x8B4D4F10, 0xA6E93C27, 0x1D0F5B84);

class Module : public testing::Test {
protected:
  // Follows the host's order: load, look up the three exports, ModuleEntry, and only then the
  // factory. A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    // Kept mapped after dlclose: the kernel library's process-wide tables
    // live for the process and are reached only from the module's globals,
    // so a leak checker would count them as lost once the module is gone.
    handle = dlopen(kModulePath, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(handle, nullptr) << dlerror();
    entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
    exitModule = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
    getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
    ASSERT_TRUE(entry && exitModule && getFactory);
    ASSERT_TRUE(entry(handle));
    factory = getFactory();
    ASSERT_NE(factory, nullptr);
  }
  // Undoes SetUp backwards: the factory's code lives in the module, so its reference goes before
  // ModuleExit and dlclose. The null checks cover a SetUp that stopped half way.
  void TearDown() override {
    if (factory) factory->release();
    if (exitModule) exitModule();
    if (handle) dlclose(handle);
  }

  void* handle = nullptr;
  bool (*entry)(void*) = nullptr;
  bool (*exitModule)() = nullptr;
  IPluginFactory* (*getFactory)() = nullptr;
  IPluginFactory* factory = nullptr;
};

TEST_F(Module, FactoryNamesTheVendorWithTheUnicodeFlag) {
  PFactoryInfo info;
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Tarvo Music");
  EXPECT_STREQ(info.url, "");
  EXPECT_STREQ(info.email, "");
  // Compares the whole flag word, so an additional flag fails the test as surely as a missing one.
  EXPECT_EQ(info.flags, 0x10);
}

// The order matters as well as the content: index 0 must be the processor and index 1 the
// controller.
TEST_F(Module, RegistersTheProcessorThenTheControllerClass) {
  ASSERT_EQ(factory->countClasses(), 2);
  // Asks the factory for the newer interface as a host does; the pointer is null when the query is
  // refused.
  FUnknownPtr<IPluginFactory2> factory2(factory);
  ASSERT_TRUE(factory2);
  PClassInfo2 info;
  ASSERT_EQ(factory2->getClassInfo2(0, &info), kResultOk);
  EXPECT_EQ(FUID(info.cid), kProcessorUid);
  EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
  EXPECT_STREQ(info.category, "Audio Module Class");
  EXPECT_STREQ(info.name, "Velmoranth");
  EXPECT_EQ(info.classFlags, 1u);
  EXPECT_STREQ(info.subCategories, "Fx");
  EXPECT_STREQ(info.vendor, "");
  EXPECT_STREQ(info.version, "0.0.0");
  EXPECT_STREQ(info.sdkVersion, "VST 3.8.1");

  FUnknownPtr<IPluginFactory3> factory3(factory);
  ASSERT_TRUE(factory3);
  PClassInfoW wide;
  // The same class read through the UTF-16 interface must carry the same name and SDK version as
  // the narrow record.
  ASSERT_EQ(factory3->getClassInfoUnicode(0, &wide), kResultOk);
  EXPECT_EQ(std::u16string(wide.name), u"Velmoranth");
  EXPECT_EQ(std::u16string(wide.sdkVersion), u"VST 3.8.1");

  ASSERT_EQ(factory2->getClassInfo2(1, &info), kResultOk);
  EXPECT_EQ(FUID(info.cid), kControllerUid);
  EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
  EXPECT_STREQ(info.category, "Component Controller Class");
  EXPECT_STREQ(info.name, "Velmoranth Controller");
  EXPECT_EQ(info.classFlags, 0u);
  EXPECT_STREQ(info.subCategories, "");
  EXPECT_STREQ(info.vendor, "");
  EXPECT_STREQ(info.version, "0.0.0");
  EXPECT_STREQ(info.sdkVersion, "VST 3.8.1");
}

TEST_F(Module, LaterCallsShareOneFactory) {
  IPluginFactory* again = getFactory();
  // The factory is one shared object, yet each call hands out a reference of its own: this one is
  // released here, the first in TearDown.
  EXPECT_EQ(again, factory);
  again->release();
}

TEST_F(Module, CreatesTheProcessorWhichNamesTheControllerClass) {
  void* object = nullptr;
  ASSERT_EQ(factory->createInstance(kProcessorUid, IComponent::iid, &object), kResultOk);
  // createInstance hands over a reference that the caller owns, so the pointer adopts it instead
  // of adding another.
  IPtr<IComponent> component = IPtr<IComponent>::adopt(static_cast<IComponent*>(object));
  TUID controller = {};
  ASSERT_EQ(component->getControllerClassId(controller), kResultTrue);
  EXPECT_EQ(FUID(controller), kControllerUid);

  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
  ASSERT_EQ(component->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
  FUnknownPtr<IAudioProcessor> processor(component);
  ASSERT_TRUE(processor);
  ProcessSetup setup{kRealtime, kSample32, 512, 44100};
  EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
  // Asked after setupProcessing, so the figure belongs to a processor set up for 44100 Hz.
  EXPECT_EQ(processor->getLatencySamples(), 35u);
  EXPECT_EQ(component->setActive(true), kResultOk);
  EXPECT_EQ(component->setActive(false), kResultOk);
  EXPECT_EQ(component->terminate(), kResultOk);

  // The class the processor names is one the factory creates.
  object = nullptr;
  // Passes the id the component reported, not the constant, so a mismatch between the component
  // and the factory's registration shows up here as a failed creation.
  ASSERT_EQ(factory->createInstance(controller, IEditController::iid, &object), kResultOk);
  IPtr<IEditController> edit = IPtr<IEditController>::adopt(static_cast<IEditController*>(object));
  EXPECT_EQ(edit->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
  // Equals the number of ids, 0 to 11, that the allocation test feeds to process.
  EXPECT_EQ(edit->getParameterCount(), 12);
  EXPECT_EQ(edit->terminate(), kResultOk);
}

}  // namespace
