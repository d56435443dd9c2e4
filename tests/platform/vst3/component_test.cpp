// The component base, buses and AudioEffect as a host drives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vst3/helpers/audio_effect.h"
#include "platform/vst3/helpers/edit_controller.h"
#include "platform/vst3/helpers/ustring.h"
#include "platform/vst3/host/connection.h"
#include "platform/vst3/host/host_application.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using velmoranth::vst3host::HostApplication;
using velmoranth::vst3host::HostConnection;

namespace {

// Records what it was told; answers "ping" with "pong" from inside notify.
class Listener : public EditController {
public:
  // Logs first and acts afterwards, so received shows each message, handled or not. Anything but
  // "ping" goes on to the base, which passes text messages to receiveText and answers kResultFalse
  // for an id it does not know.
  tresult PLUGIN_API notify(IMessage* message) override {
    if (message) received.push_back(message->getMessageID() ? message->getMessageID() : "(null)");
    if (message && std::string(message->getMessageID()) == "ping") {
      // adopt takes over the reference that allocateMessage hands out without adding another, so
      // the reply is released when this block ends.
      IPtr<IMessage> reply = IPtr<IMessage>::adopt(allocateMessage());
      reply->setMessageID("pong");
      // The peer receives this reply while its own sendMessage is still running, so its notify
      // must be able to cope with being entered at that point.
      sendMessage(reply);
      return kResultOk;
    }
    return EditController::notify(message);
  }
  // Reached from the base's notify and not called by the peer directly. The text is copied into a
  // string, so nothing depends on the pointer after the call.
  tresult receiveText(const char8* text) override {
    texts.push_back(text);
    return kResultOk;
  }
  std::vector<std::string> received;
  std::vector<std::string> texts;
};

class Effect : public AudioEffect {
public:
  // Records the id and leaves the answer to the base, so the log has no influence on the result
  // the sender sees.
  tresult PLUGIN_API notify(IMessage* message) override {
    if (message) received.push_back(message->getMessageID());
    return AudioEffect::notify(message);
  }
  std::vector<std::string> received;
  using AudioEffect::processSetup;
};

// Each member holds its object's creation reference. Members are destroyed in reverse order,
// controller, effect, host, so the host outlives the objects that were given it as context.
struct Objects {
  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
  IPtr<Effect> effect = IPtr<Effect>::adopt(new Effect);
  IPtr<Listener> controller = IPtr<Listener>::adopt(new Listener);
  // Going through IHostApplication yields the same FUnknown address on each call, which the tests
  // rely on when they compare it with getHostContext.
  FUnknown* context() { return static_cast<IHostApplication*>(host.get()); }
};

// The first non-null context wins: a second initialize is refused and leaves the stored one in
// place until terminate clears it.
TEST(ComponentBase, KeepsTheFirstContextUntilTerminate) {
  Objects o;
  IPtr<HostApplication> other = IPtr<HostApplication>::adopt(new HostApplication(u"other"));
  EXPECT_EQ(o.effect->initialize(o.context()), kResultOk);
  EXPECT_EQ(o.effect->initialize(static_cast<IHostApplication*>(other.get())), kResultFalse);
  EXPECT_EQ(o.effect->getHostContext(), o.context());
  EXPECT_EQ(o.effect->terminate(), kResultOk);
  EXPECT_EQ(o.effect->getHostContext(), nullptr);
  EXPECT_EQ(o.effect->initialize(nullptr), kResultOk);  // a null context is no context
  // Succeeds without a terminate in between, because the null context of the call before did not
  // count as one.
  EXPECT_EQ(o.effect->initialize(o.context()), kResultOk);
  o.effect->terminate();
}

// Follows one exchange through both peers. The effect sends "ping", the listener logs it and sends
// "pong" from inside its notify, the effect logs that, and only then does the first sendMessage
// return. Both logs are complete at that point, with no waiting.
TEST(ComponentBase, MessagesTravelSynchronouslyBetweenConnectedPeers) {
  Objects o;
  o.effect->initialize(o.context());
  o.controller->initialize(o.context());
  // Without a peer nothing is sent; without a host context nothing is made.
  IPtr<IMessage> lonely = IPtr<IMessage>::adopt(o.effect->allocateMessage());
  // ASSERT, since the sends below need a real message: a null one is refused as well and would
  // hide the missing peer.
  ASSERT_TRUE(lonely);
  EXPECT_EQ(o.effect->sendMessage(lonely), kResultFalse);
  EXPECT_EQ(o.effect->sendMessage(nullptr), kResultFalse);

  HostConnection connection;
  // One connect serves both directions: the ping needs the effect's peer, and the pong needs the
  // controller's.
  ASSERT_TRUE(connection.connect(static_cast<IAudioProcessor*>(o.effect.get()),
                                 static_cast<IEditController*>(o.controller.get())));
  IPtr<IMessage> ping = IPtr<IMessage>::adopt(o.effect->allocateMessage());
  ping->setMessageID("ping");
  EXPECT_EQ(o.effect->sendMessage(ping), kResultOk);
  // The answer arrived inside the send.
  EXPECT_EQ(o.controller->received, std::vector<std::string>{"ping"});
  EXPECT_EQ(o.effect->received, std::vector<std::string>{"pong"});

  // The text passes through the listener's notify to the base and from there to receiveText, which
  // is why it ends up in texts.
  EXPECT_EQ(o.effect->sendTextMessage("hello"), kResultOk);
  EXPECT_EQ(o.controller->texts, std::vector<std::string>{"hello"});
  // The result of the receiver's notify travels back as the sender's result, so a sender can tell
  // that nobody handled the id.
  EXPECT_EQ(o.effect->sendMessageID("unknown.id"), kResultFalse);  // the base's notify

  // terminate disconnects both sides.
  o.effect->terminate();
  EXPECT_EQ(o.effect->getPeer(), nullptr);
  // Terminating one side has to clear the other side's peer too, or the controller could go on
  // sending to an effect that has shut down.
  EXPECT_EQ(o.controller->getPeer(), nullptr);
  // The effect's host context went with terminate, and without it there is nothing to create a
  // message with.
  EXPECT_EQ(o.effect->allocateMessage(), nullptr);
  o.controller->terminate();
}

// A connection point has at most one peer. A second connect is refused even for the same peer, and
// disconnect works only when it names the current one, so a wrong argument leaves the connection
// as it was. None of this needs a call to initialize.
TEST(ComponentBase, ConnectionPointRules) {
  Objects o;
  IConnectionPoint* a = o.effect.get();
  IConnectionPoint* b = o.controller.get();
  EXPECT_EQ(a->connect(nullptr), kInvalidArgument);
  EXPECT_EQ(a->connect(b), kResultOk);
  EXPECT_EQ(a->connect(b), kResultFalse);
  EXPECT_EQ(a->disconnect(a), kResultFalse);
  EXPECT_EQ(a->disconnect(b), kResultOk);
  EXPECT_EQ(a->disconnect(b), kResultFalse);
  EXPECT_EQ(a->notify(nullptr), kInvalidArgument);
}

TEST(ComponentBase, HostWithoutMessagesGivesNoMessage) {
  Objects o;
  // Has to come before allocateMessage, which asks the host for the message.
  o.host->setCreatesMessages(false);
  o.effect->initialize(o.context());
  EXPECT_EQ(o.effect->allocateMessage(), nullptr);
  EXPECT_EQ(o.effect->sendTextMessage("x"), kResultFalse);
  o.effect->terminate();
}

// Checks the COM identity rule: asking for FUnknown through any interface of one object must give
// the same pointer, since callers compare those pointers to tell whether two interfaces belong
// together.
TEST(AudioEffect, AnswersItsInterfacesWithOneIdentity) {
  Objects o;
  Effect* effect = o.effect.get();
  const char* const iids[] = {FUnknown::iid,       IPluginBase::iid, IComponent::iid, IAudioProcessor::iid,
                              IConnectionPoint::iid, IProcessContextRequirements::iid};
  void* unknownFromFirst = nullptr;
  for (const char* via : iids) {
    void* viaObject = nullptr;
    ASSERT_EQ(effect->queryInterface(via, &viaObject), kResultOk);
    void* unknown = nullptr;
    // Treating the void pointer as FUnknown is valid for each id in the list, because the table of
    // each interface starts with the FUnknown methods.
    ASSERT_EQ(static_cast<FUnknown*>(viaObject)->queryInterface(FUnknown::iid, &unknown), kResultOk);
    // The first round supplies the pointer that the later rounds are compared with.
    if (!unknownFromFirst) unknownFromFirst = unknown;
    EXPECT_EQ(unknown, unknownFromFirst);
    // Each round took two references and returns both, which is what allows the count of 1 to be
    // checked after the loop.
    static_cast<FUnknown*>(unknown)->release();
    static_cast<FUnknown*>(viaObject)->release();
  }
  // Starts out non-null, so the null seen afterwards must have been written by the failed query.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(effect->queryInterface(IEditController::iid, &none), kNoInterface);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(effect->getRefCount(), 1u);

  EXPECT_STREQ(effect->isA(), "AudioEffect");
  // isA compares with the object's own class name only, while isTypeOf also searches the bases.
  // The test's subclass declares no name, so it answers as AudioEffect.
  EXPECT_TRUE(effect->isA("AudioEffect"));
  EXPECT_FALSE(effect->isA("Component"));
  for (const char* name : {"AudioEffect", "Component", "ComponentBase", "FObject"})
    EXPECT_TRUE(effect->isTypeOf(name)) << name;
  // With false as second argument the search stops at the object's own class, so a base name no
  // longer matches.
  EXPECT_FALSE(effect->isTypeOf("Component", false));
  EXPECT_FALSE(effect->isTypeOf(nullptr));
}

TEST(AudioEffect, BusesStartInactiveAndReportTheirChannels) {
  Objects o;
  Effect& e = *o.effect;
  e.initialize(o.context());
  e.addAudioInput(u"Stereo In", SpeakerArr::kStereo);
  e.addAudioOutput(u"Mono Out", SpeakerArr::kMono, kAux, 0);
  e.addEventOutput(u"Event Out", 1);
  // The default-active flag reported below is a hint for the host; the bus itself stays inactive
  // until activateBus is called.
  EXPECT_FALSE(e.getAudioInput(0)->isActive());
  EXPECT_EQ(e.getAudioInput(1), nullptr);
  EXPECT_EQ(e.getAudioInput(-1), nullptr);

  BusInfo info{};
  ASSERT_EQ(e.getBusInfo(kAudio, kInput, 0, info), kResultTrue);
  EXPECT_EQ(info.channelCount, 2);
  EXPECT_EQ(std::u16string(info.name), u"Stereo In");
  EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
  ASSERT_EQ(e.getBusInfo(kAudio, kOutput, 0, info), kResultTrue);
  EXPECT_EQ(info.channelCount, 1);
  EXPECT_EQ(info.busType, kAux);
  ASSERT_EQ(e.getBusInfo(kEvent, kOutput, 0, info), kResultTrue);
  // For an event bus this is the number passed to addEventOutput; an audio bus derives it from its
  // speaker arrangement.
  EXPECT_EQ(info.channelCount, 1);
  EXPECT_EQ(info.mediaType, kEvent);

  // The cases are one index past the end, a negative index, an unknown media type, and a direction
  // that has no event bus. getBusInfo and activateBus must reject each of them alike.
  struct Row {
    MediaType type;
    BusDirection dir;
    int32 index;
  } bad[] = {{kAudio, kInput, 1}, {kAudio, kInput, -1}, {7, kInput, 0}, {kEvent, kInput, 0}};
  for (const Row& row : bad) {
    EXPECT_EQ(e.getBusInfo(row.type, row.dir, row.index, info), kInvalidArgument);
    EXPECT_EQ(e.activateBus(row.type, row.dir, row.index, 1), kInvalidArgument);
  }
  EXPECT_EQ(e.getBusCount(7, kInput), 0);
  EXPECT_EQ(e.getBusCount(kAudio, 5), 1);  // any direction but input is output

  EXPECT_EQ(e.activateBus(kAudio, kInput, 0, 1), kResultTrue);
  EXPECT_TRUE(e.getAudioInput(0)->isActive());
  e.terminate();
  // terminate drops the buses, so adding them belongs in initialize, where they are built afresh
  // for each run.
  EXPECT_EQ(e.getBusCount(kAudio, kInput), 0);
  EXPECT_EQ(e.getBusCount(kEvent, kOutput), 0);
}

TEST(AudioEffect, BusArrangements) {
  Objects o;
  Effect& e = *o.effect;
  e.addAudioInput(u"In", SpeakerArr::kStereo);
  e.addAudioOutput(u"Out", SpeakerArr::kStereo);
  SpeakerArrangement mono = SpeakerArr::kMono;
  SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
  // One arrangement per existing bus is accepted and replaces the stereo that the buses were
  // created with.
  EXPECT_EQ(e.setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
  SpeakerArrangement got = 0;
  ASSERT_EQ(e.getBusArrangement(kInput, 0, got), kResultTrue);
  EXPECT_EQ(got, SpeakerArr::kMono);
  // Two inputs for a single input bus is a well-formed request that cannot be met, hence
  // kResultFalse. A negative count, or a null array with a positive count, is a malformed one and
  // gives kInvalidArgument.
  EXPECT_EQ(e.setBusArrangements(two, 2, two, 1), kResultFalse);
  EXPECT_EQ(e.setBusArrangements(two, -1, two, 1), kInvalidArgument);
  EXPECT_EQ(e.setBusArrangements(nullptr, 1, two, 1), kInvalidArgument);
  // Null arrays are fine when the counts are zero, as there is nothing to read.
  EXPECT_EQ(e.setBusArrangements(nullptr, 0, nullptr, 0), kResultTrue);
  EXPECT_EQ(e.getBusArrangement(kOutput, 1, got), kInvalidArgument);
  // Stricter than getBusCount, which treats an unknown direction as output.
  EXPECT_EQ(e.getBusArrangement(3, 0, got), kInvalidArgument);
}

TEST(AudioEffect, SetupIsStoredBeforeTheSampleSizeIsChecked) {
  Objects o;
  Effect& e = *o.effect;
  // These defaults are in place before a host has called setupProcessing.
  EXPECT_EQ(e.processSetup.sampleRate, 44100.0);
  EXPECT_EQ(e.processSetup.maxSamplesPerBlock, 1024);
  ProcessSetup setup{kOffline, kSample64, 256, 96000.0};
  // A refusal does not mean that nothing changed: mode, block size and sample rate are taken over
  // from the rejected setup. Only the sample size keeps its old value, kSample32.
  EXPECT_EQ(e.setupProcessing(setup), kResultFalse);
  EXPECT_EQ(e.processSetup.sampleRate, 96000.0);
  EXPECT_EQ(e.processSetup.maxSamplesPerBlock, 256);
  EXPECT_EQ(e.processSetup.processMode, kOffline);
  EXPECT_EQ(e.processSetup.symbolicSampleSize, kSample32);
  setup.symbolicSampleSize = kSample32;
  EXPECT_EQ(e.setupProcessing(setup), kResultOk);

  EXPECT_EQ(e.canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(e.canProcessSampleSize(kSample64), kResultFalse);
  EXPECT_EQ(e.getLatencySamples(), 0u);
  EXPECT_EQ(e.getTailSamples(), kNoTail);
  // The base leaves setProcessing, setIoMode and process unimplemented, yet accepts setActive. An
  // effect has to override process to produce sound.
  EXPECT_EQ(e.setProcessing(1), kNotImplemented);
  EXPECT_EQ(e.setActive(1), kResultOk);
  EXPECT_EQ(e.setIoMode(kSimple), kNotImplemented);
  ProcessData data;
  EXPECT_EQ(e.process(data), kNotImplemented);
  EXPECT_EQ(e.getProcessContextRequirements(), 0u);
  e.setProcessContextRequirements(IProcessContextRequirements::kNeedTempo);
  EXPECT_EQ(e.getProcessContextRequirements(), IProcessContextRequirements::kNeedTempo);
}

TEST(Component, ControllerClassIdOnlyOnceSet) {
  Objects o;
  TUID out;
  // The pattern shows whether a refused call leaves the caller's buffer alone.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(o.effect->getControllerClassId(out), kResultFalse);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x55);
  const FUID id(1, 2, 3, 4);
  o.effect->setControllerClass(id);
  EXPECT_EQ(o.effect->getControllerClassId(out), kResultTrue);
  // Builds an id from the returned bytes, so the comparison covers all four words and not just the
  // first byte.
  EXPECT_EQ(FUID(out), id);
}

}  // namespace
