// The test gain bundle loaded as a host loads it: dlopen, ModuleEntry,
// GetPluginFactory; then driven through the interfaces only.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/vst3/abi/all.h"
#include "platform/vst3/helpers/fuid.h"
#include "platform/vst3/host/connection.h"
#include "platform/vst3/host/host_application.h"
#include "platform/vst3/host/memory_stream.h"
#include "platform/vst3/host/parameter_changes.h"
#include "tests/support/module_fixture.h"

using namespace velmoranth::vst3host;

namespace {

const char* const kModulePath = TEST_GAIN_BUNDLE "/Contents/x86_64-linux/TestGain.so";

class GainModule : public velmoranth::testsupport::ModuleFixture {
protected:
  void SetUp() override { openModule(kModulePath, false); }

  // Asks the factory's class 0 for its IComponent side. The expectations here do not end the test,
  // so a failed creation comes back as a null pointer that the caller has to check. createInstance
  // returns a reference that is already counted, so adopt takes it without adding another.
  IPtr<IComponent> createProcessor() {
    PClassInfo info;
    EXPECT_EQ(factory->getClassInfo(0, &info), kResultOk);
    void* object = nullptr;
    EXPECT_EQ(factory->createInstance(info.cid, IComponent::iid, &object), kResultOk);
    return IPtr<IComponent>::adopt(static_cast<IComponent*>(object));
  }

  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
};

TEST(GainBundle, HasTheLinuxLayoutWithItsResources) {
  namespace fs = std::filesystem;
  const fs::path bundle = TEST_GAIN_BUNDLE;
  EXPECT_EQ(bundle.filename(), "TestGain.vst3");
  EXPECT_TRUE(fs::is_regular_file(kModulePath));
  EXPECT_TRUE(fs::is_regular_file(bundle / "Contents/Resources/readme.txt"));
  // Hosts look for the module by the bundle's name only.
  std::vector<std::string> modules;
  for (const auto& entry : fs::directory_iterator(bundle / "Contents/x86_64-linux"))
    modules.push_back(entry.path().filename().string());
  // Comparing the whole list makes any second entry in the directory fail the test; with one
  // expected name the iterator's unspecified order does not matter.
  EXPECT_EQ(modules, std::vector<std::string>{"TestGain.so"});
}

TEST_F(GainModule, EntryPointsCountTheirCalls) {
  // The count goes from the fixture's 1 to 2, then 1, then 0, and the exit after that returns
  // false. The last entry call brings it back to 1, the level at which SetUp left it.
  EXPECT_TRUE(entry(handle));
  EXPECT_TRUE(exitModule());
  // The fixture's own entry is still open; a further exit is one too many.
  EXPECT_TRUE(exitModule());
  EXPECT_FALSE(exitModule());
  EXPECT_TRUE(entry(handle));
}

TEST_F(GainModule, FactoryIsSharedAndReleasedByItsLastHolder) {
  IPluginFactory* again = getFactory();
  EXPECT_EQ(again, factory);
  // getFactory added a reference to the shared object; release returns the count that is left, the
  // fixture's own.
  EXPECT_EQ(again->release(), 1u);
  FUnknownPtr<IPluginFactory3> factory3(factory);
  ASSERT_TRUE(factory3);
  PClassInfoW wide;
  ASSERT_EQ(factory3->getClassInfoUnicode(1, &wide), kResultOk);
  EXPECT_EQ(std::u16string(wide.name), u"Velmoranth Test Gain Controller");
}

TEST_F(GainModule, ProcessorAppliesGainChangesAtTheirFrames) {
  IPtr<IComponent> component = createProcessor();
  ASSERT_TRUE(component);
  ASSERT_EQ(component->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
  FUnknownPtr<IAudioProcessor> processor(component.get());
  ASSERT_TRUE(processor);
  SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo;
  // Arrangements are settled before setupProcessing, and setActive comes last before process, the
  // order VST3 prescribes. Mono into stereo is refused; the second call sets the pair that the
  // buffers below are built for.
  EXPECT_EQ(processor->setBusArrangements(&mono, 1, &stereo, 1), kResultFalse);
  EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
  ProcessSetup setup{kRealtime, kSample32, 64, 48000};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  ASSERT_EQ(component->setActive(1), kResultOk);

  std::vector<float> inL(64, 1.0f), inR(64, -0.5f), outL(64), outR(64);
  float* ins[] = {inL.data(), inR.data()};
  float* outs[] = {outL.data(), outR.data()};
  AudioBusBuffers in, out;
  in.numChannels = out.numChannels = 2;
  in.channelBuffers32 = ins;
  out.channelBuffers32 = outs;
  IPtr<ParameterChanges> changes = IPtr<ParameterChanges>::adopt(new ParameterChanges);
  // The arguments are parameter, frame and normalized value. The rows below expect a gain of twice
  // that value: 0.25 gives 0.5 from frame 16, and 1.0 gives 2.0 from frame 40.
  changes->add(0, 16, 0.25);
  changes->add(0, 40, 1.0);
  ProcessData data;
  data.numSamples = 64;
  data.numInputs = data.numOutputs = 1;
  data.inputs = &in;
  data.outputs = &out;
  data.inputParameterChanges = changes;
  ASSERT_EQ(processor->process(data), kResultOk);
  // The rows sit on both sides of each change, 15 and 16, 39 and 40, so a change applied one frame
  // early or late fails. Gains and samples are powers of two, so the products are exact and
  // EXPECT_EQ can compare floats.
  struct Row {
    int frame;
    float left;
  } rows[] = {{0, 1.0f}, {15, 1.0f}, {16, 0.5f}, {39, 0.5f}, {40, 2.0f}, {63, 2.0f}};
  for (const Row& row : rows) {
    EXPECT_EQ(outL[static_cast<size_t>(row.frame)], row.left) << row.frame;
    EXPECT_EQ(outR[static_cast<size_t>(row.frame)], -row.left / 2) << row.frame;
  }
  data.symbolicSampleSize = kSample64;
  EXPECT_EQ(processor->process(data), kResultFalse);

  // The state carries the last gain, survives a round trip and refuses junk.
  IPtr<MemoryStream> saved = IPtr<MemoryStream>::adopt(new MemoryStream);
  ASSERT_EQ(component->getState(saved), kResultOk);
  EXPECT_EQ(saved->bytes().size(), 8u);
  EXPECT_EQ(saved->text().substr(0, 4), "GAIN");
  IPtr<IComponent> other = createProcessor();
  other->initialize(static_cast<IHostApplication*>(host.get()));
  // getState left the stream at its end, so reading has to start over. With at most 3 bytes per
  // read, setState must collect the 8 bytes over several reads.
  saved->rewind();
  saved->setMaxReadChunk(3);
  ASSERT_EQ(other->setState(saved), kResultOk);
  IPtr<MemoryStream> copy = IPtr<MemoryStream>::adopt(new MemoryStream);
  other->getState(copy);
  EXPECT_EQ(copy->bytes(), saved->bytes());
  // The tag is right, but two of the four value bytes after it are missing.
  const std::string junk = "GAIN\x01\x02";
  IPtr<MemoryStream> bad = IPtr<MemoryStream>::adopt(new MemoryStream(junk.data(), junk.size()));
  EXPECT_EQ(other->setState(bad), kResultFalse);
  other->terminate();

  component->setActive(0);
  component->terminate();
}

TEST_F(GainModule, ControllerMirrorsTheStateAndAppliesPrograms) {
  IPtr<IComponent> component = createProcessor();
  component->initialize(static_cast<IHostApplication*>(host.get()));
  TUID controllerId;
  ASSERT_EQ(component->getControllerClassId(controllerId), kResultTrue);
  void* object = nullptr;
  ASSERT_EQ(factory->createInstance(controllerId, IEditController::iid, &object), kResultOk);
  IPtr<IEditController> controller = IPtr<IEditController>::adopt(static_cast<IEditController*>(object));
  ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
  HostConnection connection;
  EXPECT_TRUE(connection.connect(component.get(), controller.get()));

  // After the tag come the little-endian bytes of 0x3E800000. 0x80 needs the cast because 128 does
  // not fit a signed char and braces reject the narrowing.
  const char state[] = {'G', 'A', 'I', 'N', 0, 0, static_cast<char>(0x80), 0x3E};  // 0.25f
  IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(state, sizeof state));
  ASSERT_EQ(controller->setComponentState(stream), kResultOk);
  EXPECT_EQ(controller->getParamNormalized(0), 0.25);

  EXPECT_EQ(controller->getParameterCount(), 2);
  ParameterInfo program{};
  ASSERT_EQ(controller->getParameterInfo(1, program), kResultTrue);
  EXPECT_TRUE(program.flags & ParameterInfo::kIsProgramChange);
  // Two steps mean three programs, at 0, 0.5 and 1. Setting 1.0 therefore selects index 2, which
  // moves parameter 0 from 0.25 to 0.
  EXPECT_EQ(program.stepCount, 2);
  ASSERT_EQ(controller->setParamNormalized(program.id, 1.0), kResultOk);
  EXPECT_EQ(controller->getParamNormalized(0), 0.0);  // "Silence"
  FUnknownPtr<IUnitInfo> units(controller.get());
  ASSERT_TRUE(units);
  String128 name;
  ASSERT_EQ(units->getProgramName(program.id, 1, name), kResultTrue);
  EXPECT_EQ(std::u16string(name), u"Half");

  // The connection is undone while both sides are still initialized; terminate comes after.
  connection.disconnect();
  controller->terminate();
  component->terminate();
}

}  // namespace
