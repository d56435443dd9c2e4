// CPluginFactory: class records, lookup by raw id, and reference counting.
#include <gtest/gtest.h>

#include "platform/vst3/abi/edit_controller.h"
#include "platform/vst3/helpers/audio_effect.h"
#include "platform/vst3/helpers/fuid.h"
#include "platform/vst3/helpers/plugin_factory.h"
#include "platform/vst3/helpers/ustring.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The two ids differ in their first word alone, so a lookup that left out the first four bytes
// would take one for the other.
const FUID kEffectId(0x11111111, 0x22222222, 0x33333333, 0x44444444);
const FUID kOtherId(0x99999999, 0x22222222, 0x33333333, 0x44444444);
// Counts the calls of createEffect across the process. SetUp puts it back to zero, so a test's
// expectations do not depend on which tests ran before it.
int created = 0;

// Both IComponent and IAudioProcessor derive from FUnknown, so the cast names the base through
// which the new object is handed back.
FUnknown* createEffect(void*) {
  ++created;
  return static_cast<IAudioProcessor*>(new AudioEffect);
}
FUnknown* createNothing(void*) { return nullptr; }

class FactoryTest : public testing::Test {
protected:
  void SetUp() override {
    created = 0;
    factory = new CPluginFactory(PFactoryInfo("Vendor", "https://u", "e@x", PFactoryInfo::kUnicode));
    // The record is a local of SetUp, yet the tests read its texts back after SetUp has returned,
    // so registerClass has to copy it.
    const PClassInfo2 record(kEffectId, PClassInfo::kManyInstances, kVstAudioEffectClass, "Effect", kDistributable,
                             "Fx", nullptr, "1.2.3", kVstVersionString);
    ASSERT_TRUE(factory->registerClass(&record, createEffect));
  }
  // The fixture owns the reference from construction. A test that takes a further one and forgets
  // to release it makes this count end above zero.
  void TearDown() override { EXPECT_EQ(factory->release(), 0u); }
  CPluginFactory* factory = nullptr;
};

TEST_F(FactoryTest, ReportsItsInfoAndClassRecords) {
  PFactoryInfo info;
  EXPECT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Vendor");
  EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
  EXPECT_EQ(factory->countClasses(), 1);

  PClassInfo basic;
  ASSERT_EQ(factory->getClassInfo(0, &basic), kResultOk);
  EXPECT_STREQ(basic.category, "Audio Module Class");
  EXPECT_STREQ(basic.name, "Effect");
  PClassInfo2 full;
  ASSERT_EQ(factory->getClassInfo2(0, &full), kResultOk);
  EXPECT_STREQ(full.subCategories, "Fx");
  EXPECT_STREQ(full.vendor, "");
  EXPECT_STREQ(full.sdkVersion, "VST 3.8.1");
  EXPECT_EQ(full.classFlags, 1u);
  PClassInfoW wide;
  ASSERT_EQ(factory->getClassInfoUnicode(0, &wide), kResultOk);
  EXPECT_EQ(std::u16string(wide.name), u"Effect");
  EXPECT_EQ(std::u16string(wide.version), u"1.2.3");
  EXPECT_STREQ(wide.category, "Audio Module Class");

  // One class is registered, so index 1 is the first one past the end.
  EXPECT_EQ(factory->getClassInfo(1, &basic), kInvalidArgument);
  EXPECT_EQ(factory->getClassInfo2(-1, &full), kInvalidArgument);
  EXPECT_EQ(factory->getClassInfoUnicode(0, nullptr), kInvalidArgument);
}

// A 64-unit name field leaves room for 63 of the 100 letters and the terminator. Null texts in the
// record become empty strings.
TEST_F(FactoryTest, LongTextsAreCutToTheFieldAndTerminated) {
  const std::string longName(100, 'n');
  const PClassInfo2 record(kOtherId, 1, "Component Controller Class", longName.c_str(), 0, nullptr, nullptr, nullptr,
                           nullptr);
  factory->registerClass(&record, createEffect);
  PClassInfo2 full;
  ASSERT_EQ(factory->getClassInfo2(1, &full), kResultOk);
  EXPECT_EQ(std::strlen(full.name), 63u);
  EXPECT_STREQ(full.version, "");
}

TEST_F(FactoryTest, CreatesByRawIdAndHandsOverExactlyOneReference) {
  void* object = nullptr;
  ASSERT_EQ(factory->createInstance(kEffectId, IComponent::iid, &object), kResultOk);
  auto* component = static_cast<IComponent*>(object);
  EXPECT_EQ(created, 1);
  // The caller holds the only reference: one release destroys the object.
  EXPECT_EQ(component->addRef(), 2u);
  // Undoes the addRef above, 2 to 1; the next release takes 1 to 0, after which the pointer must
  // not be used.
  component->release();
  EXPECT_EQ(component->release(), 0u);

  // The variable still holds the address of the destroyed component, so the null check below shows
  // that a failed call overwrites it.
  EXPECT_EQ(factory->createInstance(kOtherId, IComponent::iid, &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->createInstance(kEffectId, IEditController::iid, &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(created, 2);  // made, refused the interface, destroyed

  // Registers through the shorter PClassInfo record, with a creator that returns null:
  // createInstance must report that as a missing interface.
  const PClassInfo record(kOtherId, 1, kVstAudioEffectClass, "Broken");
  factory->registerClass(&record, createNothing);
  EXPECT_EQ(factory->createInstance(kOtherId, FUnknown::iid, &object), kNoInterface);
  // The cast picks an overload, since a bare nullptr would fit more than one record type.
  EXPECT_FALSE(factory->registerClass(static_cast<const PClassInfo2*>(nullptr), createEffect));
  EXPECT_FALSE(factory->registerClass(&record, nullptr));
}

TEST_F(FactoryTest, AnswersTheFactoryInterfacesOnly) {
  for (const char* iid : {FUnknown::iid, IPluginFactory::iid, IPluginFactory2::iid, IPluginFactory3::iid}) {
    void* answer = nullptr;
    ASSERT_EQ(factory->queryInterface(iid, &answer), kResultOk);
    // A successful query adds a reference; without this release TearDown would find the count too
    // high.
    static_cast<FUnknown*>(answer)->release();
  }
  // Starts from a non-null value so that the null seen afterwards must have been written by the
  // refused query.
  void* answer = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->queryInterface(IComponent::iid, &answer), kNoInterface);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(factory->setHostContext(nullptr), kResultTrue);
}

// Sets the global by hand and runs without the fixture. The count goes 1, 2, 1, 0: the pointer
// survives the first release and is cleared by the second, which destroys the factory.
TEST(PluginFactory, ClearsTheProcessWidePointerWhenDestroyed) {
  auto* factory = new CPluginFactory(PFactoryInfo());
  gPluginFactory = factory;
  factory->addRef();
  factory->release();
  EXPECT_EQ(gPluginFactory, factory);
  factory->release();
  EXPECT_EQ(gPluginFactory, nullptr);
}

}  // namespace
