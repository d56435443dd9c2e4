// TarvoProcessor driven as a host drives it: initialize, bus negotiation,
// setup, activation and process calls, with a peer that records the
// messages the processor sends.
#include "shell/processor/processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/vst3/host/event_list.h"
#include "platform/vst3/host/host_application.h"
#include "platform/vst3/host/parameter_changes.h"
#include "shell/processor/class_ids.h"
#include "tests/shell/processor/processor_support.h"

using namespace velmoranth::vst3host;
using tarvo_test::Block;
using tarvo_test::RecordingPeer;

namespace {

// Fixture for the tests below. Each test gets its own host, peer and processor, initialized and
// connected but not yet set up or active, so a test picks its own format first. The helpers build
// the host's side of each call; what the processor reports comes back through the peer's message
// list and lastSilenceFlags.
class Processor : public testing::Test {
protected:
  void SetUp() override {
    processor = IPtr<tarvo::TarvoProcessor>::adopt(new tarvo::TarvoProcessor);
    // The host comes in here and the peer just after, because messages need both: the host makes
    // them and the peer receives them. Without this order the message tests would have nothing to
    // count.
    ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    ASSERT_EQ(processor->connect(peer), kResultOk);
  }
  void TearDown() override {
    // Runs for tests that never activated or already deactivated as well, so the results are not
    // checked. Deactivation comes before terminate, as a host would do it.
    processor->setActive(false);
    processor->terminate();
  }

  // Returns the result instead of asserting it, so that tests can also pass formats that must be
  // refused. The struct takes the rate last, although it is the first argument here.
  tresult setup(double rate, int32 maxBlock, int32 sampleSize = kSample32) {
    ProcessSetup s{kRealtime, sampleSize, maxBlock, rate};
    return processor->setupProcessing(s);
  }
  // Setup has to come before activation, which works from the stored format. A failed ASSERT
  // leaves just this helper, not the calling test. A second call without deactivating first is
  // used below to restart the kernel between two renders.
  void activate(double rate, int32 maxBlock) {
    ASSERT_EQ(setup(rate, maxBlock), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);
  }

  // One process call of the fixture's processor.
  tresult process(Block* in, Block& out, int32 frames, IParameterChanges* changes = nullptr,
                  IEventList* events = nullptr, int32 sampleSize = kSample32) {
    return runBlock(*processor, in, out, frames, changes, events, sampleSize, &lastSilenceFlags);
  }

  // One process call over `in` into `out` with optional changes and events.
  static tresult runBlock(tarvo::TarvoProcessor& target, Block* in, Block& out, int32 frames,
                          IParameterChanges* changes = nullptr, IEventList* events = nullptr,
                          int32 sampleSize = kSample32, uint64* silenceFlags = nullptr) {
    // The bus structs live on this stack frame and point into the caller's blocks, so nothing is
    // copied and both blocks must outlive the call. A null `in` yields a call with no input bus at
    // all, not a bus without channels.
    AudioBusBuffers inBus;
    AudioBusBuffers outBus;
    if (in) {
      inBus.numChannels = static_cast<int32>(in->pointers.size());
      inBus.channelBuffers32 = in->pointers.data();
    }
    outBus.numChannels = static_cast<int32>(out.pointers.size());
    outBus.channelBuffers32 = out.pointers.data();
    // A marker that equals none of the values the tests expect (0, 0b10, 0b11 or the low 63 bits),
    // so flags the processor failed to write cannot pass for a right answer.
    outBus.silenceFlags = 0xDEADBEEF;
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = sampleSize;
    data.numSamples = frames;
    data.numInputs = in ? 1 : 0;
    data.numOutputs = 1;
    data.inputs = in ? &inBus : nullptr;
    data.outputs = &outBus;
    data.inputParameterChanges = changes;
    data.inputEvents = events;
    const tresult result = target.process(data);
    // Read whatever the result was, since a failed block is also expected to set its flags.
    if (silenceFlags) *silenceFlags = outBus.silenceFlags;
    return result;
  }

  // The fixed seed makes equal arguments give equal samples, which the tests that compare whole
  // renders rely on. Another seed gives a block with different content.
  static Block noise(int32 frames, unsigned seed = 7) {
    Block block(2, frames);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    // One generator runs on through both planes, so left and right get different samples.
    for (auto& plane : block.planes)
      for (float& s : plane) s = dist(rng);
    return block;
  }

  // Decodes the newest host facts message by copying its raw bytes into the struct. A missing
  // message or a payload of the wrong size fails the test but still returns default facts. EXPECT
  // is used because gtest's ASSERT macros need a function that returns void.
  tarvo::HostFacts lastHostFacts() const {
    const auto sent = peer->withId("tarvo.diag.hostFacts");
    tarvo::HostFacts facts;
    EXPECT_FALSE(sent.empty());
    if (sent.empty()) return facts;
    EXPECT_EQ(sent.back()->payload.size(), sizeof(tarvo::HostFacts));
    if (sent.back()->payload.size() == sizeof facts) std::memcpy(&facts, sent.back()->payload.data(), sizeof facts);
    return facts;
  }

  // Members are destroyed in reverse order, so the processor's pointer is released before those of
  // the peer and host it was given.
  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
  IPtr<RecordingPeer> peer = IPtr<RecordingPeer>::adopt(new RecordingPeer);
  IPtr<tarvo::TarvoProcessor> processor;
  // Set by process() alone; calls made directly through runBlock or on the processor leave the
  // previous value standing.
  uint64 lastSilenceFlags = 0;
};

TEST_F(Processor, DeclaresOneStereoInputAndOneStereoOutput) {
  const struct {
    BusDirection dir;
    const char16_t* name;
  } expected[] = {{kInput, u"Stereo In"}, {kOutput, u"Stereo Out"}};
  for (const auto& e : expected) {
    ASSERT_EQ(processor->getBusCount(kAudio, e.dir), 1);
    BusInfo info{};
    ASSERT_EQ(processor->getBusInfo(kAudio, e.dir, 0, info), kResultOk);
    // Converting to a string compares the characters; comparing the two arrays directly would
    // compare addresses.
    EXPECT_EQ(std::u16string(info.name), e.name);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, static_cast<uint32>(BusInfo::kDefaultActive));
  }
  // No event bus is declared in either direction, yet note events handed to a process call still
  // reach the engine, as a later test shows.
  EXPECT_EQ(processor->getBusCount(kEvent, kInput), 0);
  EXPECT_EQ(processor->getBusCount(kEvent, kOutput), 0);
}

TEST_F(Processor, NamesTheControllerClass) {
  TUID id = {};
  ASSERT_EQ(processor->getControllerClassId(id), kResultTrue);
  EXPECT_EQ(FUID(id), tarvo::kControllerUid);
}

TEST_F(Processor, AcceptsOnlyOneStereoInputAndOneStereoOutput) {
  // Two entries, so the cases that claim two buses still point at valid arrangements. The accepted
  // call at the end uses one entry for each direction.
  SpeakerArrangement stereo[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
  SpeakerArrangement mono[1] = {SpeakerArr::kMono};
  SpeakerArrangement surround[1] = {SpeakerArr::kStereo | kSpeakerC};
  // Each case differs from the accepted arrangement in one respect, so a wrong acceptance points
  // to the check that let it through.
  const struct {
    const char* what;
    SpeakerArrangement* inputs;
    int32 inputCount;
    SpeakerArrangement* outputs;
    int32 outputCount;
  } refused[] = {
      {"mono input", mono, 1, stereo, 1},
      {"mono output", stereo, 1, mono, 1},
      {"three-channel input", surround, 1, stereo, 1},
      {"two input buses", stereo, 2, stereo, 1},
      {"two output buses", stereo, 1, stereo, 2},
      {"no input bus", stereo, 0, stereo, 1},
      {"null input array", nullptr, 1, stereo, 1},
      {"null output array", stereo, 1, nullptr, 1},
  };
  for (const auto& c : refused) {
    // Clearing first ties the check below to this one call. It also leaves the list empty for the
    // accepted arrangement, whose single message is counted after the loop.
    peer->messages.clear();
    EXPECT_EQ(processor->setBusArrangements(c.inputs, c.inputCount, c.outputs, c.outputCount), kResultFalse)
        << c.what;
    EXPECT_TRUE(peer->withId("tarvo.diag.hostFacts").empty()) << c.what;
  }
  EXPECT_EQ(processor->setBusArrangements(stereo, 1, stereo + 1, 1), kResultOk);
  EXPECT_EQ(peer->withId("tarvo.diag.hostFacts").size(), 1u);
}

TEST_F(Processor, ProcessesOnlyThirtyTwoBitSamples) {
  EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultOk);
  EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);
  EXPECT_EQ(setup(48000, 512, kSample64), kResultFalse);

  // A valid setup and activation follow the refused one, so the sample size is the one thing wrong
  // with the next process call.
  activate(48000, 512);
  Block in = noise(64);
  Block out(2, 64);
  // Noise stays within half of full scale, so 42 could not come from rendering; if it is still
  // there, the output was left untouched.
  out.planes[0][0] = 42.0f;
  EXPECT_EQ(process(&in, out, 64, nullptr, nullptr, kSample64), kResultFalse);
  EXPECT_EQ(out.planes[0][0], 42.0f) << "a refused block must not be rendered";
  EXPECT_EQ(process(&in, out, 64), kResultOk);
}

// The expected values follow 16 host frames plus 20 kernel frames at 48000 Hz, rounded up. At
// 44100 Hz that is 16 + 18.375 = 34.375, so 35; at 96000 Hz it is 16 + 40 = 56 exactly. At 48000
// Hz no rate conversion is needed and the latency is 0.
TEST_F(Processor, ReportsTheRateAdaptersLatency) {
  const struct {
    double rate;
    uint32 latency;
  } cases[] = {{44100, 35}, {48000, 0}, {96000, 56}, {32000, 30}, {22050, 26}};
  for (const auto& c : cases) {
    ASSERT_EQ(setup(c.rate, 512), kResultOk) << c.rate;
    EXPECT_EQ(processor->getLatencySamples(), c.latency) << c.rate;
    EXPECT_EQ(lastHostFacts().latencySamples, static_cast<int32>(c.latency)) << c.rate;
  }
}

TEST_F(Processor, RefusedFormatsFailSetupAndActivationWithADiagnosticsReport) {
  // Rate and block size are also judged together: in the last case 16384 frames at 1 Hz last 16384
  // seconds, which is 786,432,000 frames at the kernel's 48000 Hz.
  const struct {
    double rate;
    int32 maxBlock;
  } refused[] = {{0, 512}, {5e6, 512}, {NAN, 512}, {48000, 0}, {48000, 20000}, {1, 16384}};
  for (const auto& c : refused) {
    peer->messages.clear();
    EXPECT_EQ(setup(c.rate, c.maxBlock), kResultFalse) << c.rate << " " << c.maxBlock;
    // These pointers lead into the peer's message list and dangle once it is cleared below, which
    // is why the report text is copied out first.
    const auto reports = peer->withId("tarvo.runtimeDiagnostics");
    ASSERT_EQ(reports.size(), 1u) << c.rate << " " << c.maxBlock;
    const std::string report(reports[0]->payload.begin(), reports[0]->payload.end());
    EXPECT_NE(report.find("\"lifecycle\":\"failed\""), std::string::npos) << report;
    EXPECT_TRUE(peer->withId("tarvo.diag.hostFacts").empty());

    // The stored setup holds the refused format, so activation fails too and
    // the component stays inactive.
    peer->messages.clear();
    EXPECT_EQ(processor->setActive(true), kResultFalse);
    EXPECT_EQ(peer->withId("tarvo.runtimeDiagnostics").size(), 1u);
    EXPECT_TRUE(peer->withId("tarvo.diag.hostFacts").empty());
  }

  // A refused engine renders silence and fails its blocks.
  Block in = noise(64);
  Block out = noise(64, 3);
  EXPECT_EQ(process(&in, out, 64), kResultFalse);
  // One bit per channel: both output channels are flagged silent even though the call failed.
  EXPECT_EQ(lastSilenceFlags, 0b11u);
}

TEST_F(Processor, SendsRawHostFactsAfterSetupActivationAndBusChanges) {
  ASSERT_EQ(setup(44100, 512), kResultOk);
  ASSERT_EQ(peer->withId("tarvo.diag.hostFacts").size(), 1u);
  tarvo::HostFacts facts = lastHostFacts();
  EXPECT_EQ(facts.sampleRate, 44100.0);
  EXPECT_EQ(facts.maxBlockFrames, 512);
  // No block has been processed yet, which the facts show as -1.
  EXPECT_EQ(facts.lastBlockFrames, -1);
  EXPECT_EQ(facts.processMode, tarvo::ProcessModeRealtime);
  EXPECT_EQ(facts.sampleSize, 32);
  EXPECT_EQ(facts.latencySamples, 35);
  EXPECT_EQ(facts.tailKind, tarvo::TailInfinite) << "the echo and reverb ring on after the input stops";
  EXPECT_EQ(facts.tailSamples, 0);
  EXPECT_EQ(processor->getTailSamples(), kInfiniteTail);
  EXPECT_EQ(facts.internalSampleRate, 48000.0);
  EXPECT_EQ(facts.bypassKnown, 0);
  ASSERT_EQ(facts.busCount, 2u);
  const struct {
    const char* id;
    uint8 input;
  } buses[] = {{"in0", 1}, {"out0", 0}};
  for (uint32 i = 0; i < 2; ++i) {
    EXPECT_STREQ(facts.buses[i].id, buses[i].id);
    EXPECT_EQ(facts.buses[i].input, buses[i].input);
    EXPECT_EQ(facts.buses[i].channels, 2);
    EXPECT_EQ(facts.buses[i].active, 0) << "no bus is active before the host activates it";
    EXPECT_STREQ(facts.buses[i].layout, "stereo");
  }
  // Compares every byte, padding included: the message is a raw image of the processor's own
  // facts.
  EXPECT_EQ(std::memcmp(&facts, &processor->hostFacts(), sizeof facts), 0);

  // The host activates the buses, then the component, in offline mode.
  processor->activateBus(kAudio, kInput, 0, true);
  processor->activateBus(kAudio, kOutput, 0, true);
  ProcessSetup offline{kOffline, kSample32, 256, 48000};
  ASSERT_EQ(processor->setupProcessing(offline), kResultOk);
  ASSERT_EQ(processor->setActive(true), kResultOk);
  // One message from the first setup, one from the second and one from the activation make three.
  // The two activateBus calls send none; their effect shows in the next facts sent.
  EXPECT_EQ(peer->withId("tarvo.diag.hostFacts").size(), 3u);
  facts = lastHostFacts();
  EXPECT_EQ(facts.sampleRate, 48000.0);
  EXPECT_EQ(facts.maxBlockFrames, 256);
  EXPECT_EQ(facts.processMode, tarvo::ProcessModeOffline);
  EXPECT_EQ(facts.latencySamples, 0);
  EXPECT_EQ(facts.buses[0].active, 1);
  EXPECT_EQ(facts.buses[1].active, 1);
  EXPECT_STREQ(tarvo::diagnosticHostChangeKind(tarvo::HostFacts{}, facts), "sampleRateChanged");

  ASSERT_EQ(processor->setActive(false), kResultOk);
  EXPECT_EQ(peer->withId("tarvo.diag.hostFacts").size(), 4u);

  SpeakerArrangement stereo = SpeakerArr::kStereo;
  SpeakerArrangement stereoOut = SpeakerArr::kStereo;
  ASSERT_EQ(processor->setBusArrangements(&stereo, 1, &stereoOut, 1), kResultOk);
  EXPECT_EQ(peer->withId("tarvo.diag.hostFacts").size(), 5u);
}

// The peer stays connected here, so the host's refusal to make messages is the one thing that
// keeps the list empty.
TEST_F(Processor, SendsNothingWithoutAHostThatMakesMessages) {
  host->setCreatesMessages(false);
  EXPECT_EQ(setup(96000, 512), kResultOk);
  EXPECT_EQ(setup(0, 512), kResultFalse);
  EXPECT_TRUE(peer->messages.empty());
  // The facts are kept all the same.
  EXPECT_EQ(processor->hostFacts().sampleRate, 96000.0);
}

// The kernel's chain delays its input by a few hundred frames, so blocks
// that must sound are 1024 frames long.
TEST_F(Processor, FlagsSilentOutputChannels) {
  activate(48000, 1024);
  Block zeros(2, 1024);
  // Starts full of noise, so silence cannot be left over from a freshly zeroed buffer.
  Block out = noise(1024, 5);
  ASSERT_EQ(process(&zeros, out, 1024), kResultOk);
  EXPECT_EQ(lastSilenceFlags, 0b11u);

  Block in = noise(1024);
  ASSERT_EQ(process(&in, out, 1024), kResultOk);
  EXPECT_EQ(lastSilenceFlags, 0u);

  // A null channel counts as silent.
  out.pointers[1] = nullptr;
  ASSERT_EQ(process(&in, out, 1024), kResultOk);
  EXPECT_EQ(lastSilenceFlags, 0b10u);
}

TEST_F(Processor, SilenceFlagsCoverOnlyChannelsBelowSixtyThree) {
  activate(48000, 512);
  Block zeros(2, 128);
  Block wide(64, 128);
  ASSERT_EQ(process(&zeros, wide, 128), kResultOk);
  // Bits 0 to 62 are set. All 64 channels are silent, but channel 63 gets no bit. The 1 must be 64
  // bits wide before the shift.
  EXPECT_EQ(lastSilenceFlags, (uint64{1} << 63) - 1);
}

TEST_F(Processor, ABlockWithoutOutputsTakesItsChangesIntoTheShadowAndEmptiesTheQueue) {
  activate(48000, 512);
  ProcessData data;
  data.symbolicSampleSize = kSample32;
  data.numSamples = 64;
  AudioBusBuffers noChannels;
  // Far more refused calls than the queue holds: none of them may fill it.
  for (int call = 0; call < 3000; ++call) {
    IPtr<ParameterChanges> changes = IPtr<ParameterChanges>::adopt(new ParameterChanges);
    // Only the last call carries 0.25, so finding that value afterwards shows that even the final
    // refused block was taken in.
    changes->add(10, 0, call == 2999 ? 0.25 : 0.5);
    data.inputParameterChanges = changes;
    // Alternates between two ways of having no output: even calls pass no bus, odd calls pass one
    // bus without channels.
    data.numOutputs = call % 2;
    data.outputs = call % 2 ? &noChannels : nullptr;
    ASSERT_EQ(processor->process(data), kResultFalse);
    ASSERT_EQ(processor->engine().eventQueue().count(), 0);
  }
  EXPECT_EQ(processor->engine().paramValue(10), 0.25);
  EXPECT_TRUE(processor->engine().dirty()) << "the value is republished to the kernel with the next block";

  Block in = noise(64);
  Block out(2, 64);
  IPtr<ParameterChanges> later = IPtr<ParameterChanges>::adopt(new ParameterChanges);
  later->add(3, 0, 0.75);
  ASSERT_EQ(process(&in, out, 64, later), kResultOk);
  EXPECT_EQ(processor->engine().paramValue(3), 0.75) << "a later change is not dropped";
  // This block brought a change for parameter 3 alone, so 0.25 for parameter 10 can only have come
  // from the values kept during the refused calls.
  EXPECT_EQ(processor->engine().lastPushed(10), 0.25);
}

TEST_F(Processor, ZeroFrameCallsUpdateTheEngineAtOnceAndReachTheKernelWithTheNextBlock) {
  activate(48000, 512);
  IPtr<ParameterChanges> changes = IPtr<ParameterChanges>::adopt(new ParameterChanges);
  changes->add(0, 0, 0.9);
  changes->add(9, 0, 0.1);
  // No buses are attached. With zero frames that is accepted, while the same call with 64 frames
  // is refused in the test above.
  ProcessData flush;
  flush.symbolicSampleSize = kSample32;
  flush.numSamples = 0;
  flush.inputParameterChanges = changes;
  ASSERT_EQ(processor->process(flush), kResultOk);
  EXPECT_EQ(processor->engine().paramValue(0), 0.9);
  EXPECT_EQ(processor->engine().paramValue(9), 0.1);

  Block in = noise(512);
  Block flushed(2, 512);
  ASSERT_EQ(process(&in, flushed, 512), kResultOk);

  // A fresh processor given the same changes in its first block, and one
  // given none: the first must match, the second must not, or the
  // comparison says nothing.
  auto render = [&](IParameterChanges* firstChanges) {
    IPtr<tarvo::TarvoProcessor> other = IPtr<tarvo::TarvoProcessor>::adopt(new tarvo::TarvoProcessor);
    EXPECT_EQ(other->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    ProcessSetup s{kRealtime, kSample32, 512, 48000};
    EXPECT_EQ(other->setupProcessing(s), kResultOk);
    EXPECT_EQ(other->setActive(true), kResultOk);
    Block out(2, 512);
    EXPECT_EQ(runBlock(*other, &in, out, 512, firstChanges), kResultOk);
    other->setActive(false);
    other->terminate();
    return out.planes;
  };
  EXPECT_EQ(flushed.planes, render(changes));
  EXPECT_NE(flushed.planes, render(nullptr));
}

TEST_F(Processor, IgnoresParametersAboveTen) {
  activate(48000, 1024);
  Block in = noise(1024);
  Block plain(2, 1024);
  ASSERT_EQ(process(&in, plain, 1024), kResultOk);

  // Restarts the kernel, so this render begins from the same state as the plain one. Without it
  // the two would differ through carried-over state alone.
  activate(48000, 1024);
  IPtr<ParameterChanges> changes = IPtr<ParameterChanges>::adopt(new ParameterChanges);
  // 11 is the first id past the eleven parameters, 0 to 10, and 0xFFFFFFFF the largest a 32-bit id
  // can hold.
  changes->add(11, 0, 1.0);
  changes->add(0x3F010001, 0, 1.0);
  changes->add(0xFFFFFFFF, 10, 0.0);
  Block ignored(2, 1024);
  ASSERT_EQ(process(&in, ignored, 1024, changes), kResultOk);
  EXPECT_EQ(ignored.planes, plain.planes);
  EXPECT_EQ(processor->engine().paramValue(11), 0.0);

  // A queue for id 10 next to them still counts.
  activate(48000, 1024);
  // Added to the same object, so this block carries the three ignored ids along with the valid
  // one.
  changes->add(10, 0, 0.2);
  Block quieter(2, 1024);
  ASSERT_EQ(process(&in, quieter, 1024, changes), kResultOk);
  EXPECT_EQ(processor->engine().paramValue(10), 0.2);
  EXPECT_NE(quieter.planes, plain.planes);
}

// The kernel takes no notes: each note the engine passes on is refused and
// leaves realtime code 22, so the codes count the notes that reached it.
TEST_F(Processor, PassesNoteEventsToTheEngine) {
  activate(48000, 512);
  IPtr<EventList> events = IPtr<EventList>::adopt(new EventList);
  // Pitch and velocity go into the member that matches the event type, since note on and note off
  // share storage in the event.
  auto add = [&](uint16 type, int32 bus, int32 offset, int16 pitch, float velocity) {
    Event e{};
    e.busIndex = bus;
    e.sampleOffset = offset;
    e.type = type;
    if (type == Event::kNoteOffEvent) {
      e.noteOff.pitch = pitch;
      e.noteOff.velocity = velocity;
    } else {
      e.noteOn.pitch = pitch;
      e.noteOn.velocity = velocity;
    }
    events->addEvent(e);
  };
  add(Event::kNoteOnEvent, 0, 3, 60, 0.8f);
  // Bus numbers -1 here and 2 below are passed on too: the notes are not filtered by bus.
  add(Event::kNoteOffEvent, -1, 40, 60, 0.0f);
  add(Event::kNoteOnEvent, 2, 50, 64, 0.0f);  // velocity 0: a note off
  add(Event::kPolyPressureEvent, 0, 60, 64, 0.5f);
  Block in = noise(128);
  Block out(2, 128);
  ASSERT_EQ(process(&in, out, 128, nullptr, events), kResultOk);

  // The ring is read only after draining, which brings the codes into it.
  processor->engine().drainRuntimeDiagnostics();
  const tarvo_runtime_diagnostic_ring& ring = processor->engine().runtimeDiagnostics();
  uint32 refusedNotes = 0;
  for (uint32 i = 0; i < ring.count; ++i)
    if (ring.entries[i].code == 22) ++refusedNotes;
  // Four events went in and three count: the note on, the note off and the velocity-0 note on. The
  // poly pressure event is not passed on.
  EXPECT_EQ(refusedNotes, 3u);
}

// Activation runs a full engine setup: the kernel starts afresh, so the
// first block after it sounds as the first block ever did, while a second
// block without one carries the chain's state on.
TEST_F(Processor, EveryActivationStartsFromAFreshKernel) {
  activate(48000, 1024);
  Block in = noise(1024);
  Block first(2, 1024), second(2, 1024), afterReactivation(2, 1024);
  ASSERT_EQ(process(&in, first, 1024), kResultOk);
  ASSERT_EQ(process(&in, second, 1024), kResultOk);
  ASSERT_EQ(processor->setActive(false), kResultOk);
  // No new setup call is made; activation works from the stored format.
  ASSERT_EQ(processor->setActive(true), kResultOk);
  ASSERT_EQ(process(&in, afterReactivation, 1024), kResultOk);
  // Shows that state does carry over between blocks. If the same input gave the same output each
  // time, the match below would prove nothing about a restart.
  EXPECT_NE(second.planes, first.planes);
  EXPECT_EQ(afterReactivation.planes, first.planes);
}

}  // namespace
