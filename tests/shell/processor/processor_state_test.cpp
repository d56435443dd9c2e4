// TarvoProcessor's state and messages: what a host saves comes back, what it
// cannot use changes nothing, and the controller's messages land in the
// saved state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/vst3/host/host_application.h"
#include "platform/vst3/host/host_message.h"
#include "platform/vst3/host/memory_stream.h"
#include "platform/vst3/host/parameter_changes.h"
#include "shell/codec/state_chunk.h"
#include "shell/processor/processor.h"
#include "tests/shell/processor/processor_support.h"

using namespace velmoranth::vst3host;
using tarvo_test::RecordingPeer;

namespace {

// All processors made by this fixture report to the same peer, so a test with a second processor
// sees the messages of both in one list.
class ProcessorState : public testing::Test {
protected:
  void SetUp() override { processor = makeProcessor(); }
  void TearDown() override { processor->terminate(); }

  // Uses EXPECT because ASSERT cannot stand in a function that returns a value. TearDown
  // terminates only the fixture's own processor; a test that makes another must terminate it.
  IPtr<tarvo::TarvoProcessor> makeProcessor() {
    IPtr<tarvo::TarvoProcessor> p = IPtr<tarvo::TarvoProcessor>::adopt(new tarvo::TarvoProcessor);
    EXPECT_EQ(p->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    EXPECT_EQ(p->connect(peer), kResultOk);
    return p;
  }

  // Without a target it acts on the fixture's processor. The result is returned unchecked, since
  // some tests want a refusal.
  tresult restore(const std::string& text, tarvo::TarvoProcessor* target = nullptr) {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(text.data(), text.size()));
    return (target ? target : processor.get())->setState(stream);
  }

  // Saving can also send a diagnostics report to the peer, so it is not free of side effects for
  // tests that count messages.
  std::string saved(tarvo::TarvoProcessor* target = nullptr) {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
    EXPECT_EQ((target ? target : processor.get())->getState(stream), kResultOk);
    return stream->text();
  }

  // A null payload sends the message without its "json" attribute, which the processor treats
  // differently from an attribute of zero length.
  tresult send(const char* id, const std::string* payload) {
    IPtr<HostMessage> message = IPtr<HostMessage>::adopt(new HostMessage);
    message->setMessageID(id);
    if (payload) message->getAttributes()->setBinary("json", payload->data(), static_cast<uint32>(payload->size()));
    return processor->notify(message);
  }
  // String literals end up here, while a plain nullptr picks the pointer overload, as that needs
  // no user-defined conversion.
  tresult send(const char* id, const std::string& payload) { return send(id, &payload); }

  std::string lastPayload(const char* id) const {
    const auto sent = peer->withId(id);
    if (sent.empty()) return "<none>";
    return std::string(sent.back()->payload.begin(), sent.back()->payload.end());
  }

  // A processor with non-default values everywhere the state reaches.
  void makeEverythingNonDefault() {
    // Parameters and variation come from a state, the CC map and pad overrides from controller
    // messages, so both routes into the saved state are used. A failed ASSERT only leaves this
    // helper, not the test that called it.
    ASSERT_EQ(restore("{\"params\":{\"drive.amount\":0.8,\"echo.feedback\":0.125,\"master.level\":0.5},"
                      "\"variation\":3}"),
              kResultOk);
    ASSERT_EQ(send("tarvo.ccMap", "{\"bindings\":[{\"cc\":74,\"path\":\"drive.tone\",\"channel\":2}]}"), kResultOk);
    ASSERT_EQ(send("tarvo.padOverrides", "{\"p1\":{\"gain\":2,\"release\":0.5}}"), kResultOk);
  }

  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
  IPtr<RecordingPeer> peer = IPtr<RecordingPeer>::adopt(new RecordingPeer);
  IPtr<tarvo::TarvoProcessor> processor;
};

TEST_F(ProcessorState, SavedStateComesBackInAFreshProcessor) {
  makeEverythingNonDefault();
  const std::string text = saved();
  // Parameters that the restored state did not name appear with their defaults, in index order.
  // The CC map has gained a version and the pads their wrapper: the processor writes its own form
  // and does not echo the text it received.
  EXPECT_EQ(text,
            "{\"params\":{\"drive.amount\":0.8,\"drive.tone\":0.4,\"echo.amount\":0.42,\"echo.feedback\":0.125,"
            "\"spring.amount\":0.32,\"spring.tone\":0.35,\"pulse.depth\":0,\"pulse.rate\":0.3,\"air.amount\":0.35,"
            "\"air.width\":0.7,\"master.level\":0.5},\"variation\":3,"
            "\"ccMap\":{\"version\":1,\"bindings\":[{\"cc\":74,\"path\":\"drive.tone\",\"channel\":2}]},"
            "\"sampler\":{\"v\":1,\"pads\":{\"p1\":{\"gain\":2,\"release\":0.5}}}}");

  IPtr<tarvo::TarvoProcessor> other = makeProcessor();
  ASSERT_EQ(restore(text, other), kResultOk);
  // Saving what was restored must give the same text byte for byte, so repeated save and load
  // cycles cannot drift.
  EXPECT_EQ(saved(other), text);
  EXPECT_EQ(other->engine().paramValue(0), 0.8);
  EXPECT_EQ(other->engine().variation(), 3);
  EXPECT_TRUE(other->engine().dirty()) << "restored values are republished to the kernel";
  other->terminate();
}

TEST_F(ProcessorState, FreshProcessorSavesItsDefaultsAndTheDefaultVariation) {
  tarvo::StateChunk chunk;
  const std::string text = saved();
  ASSERT_TRUE(tarvo::parseStateJson(text.data(), text.size(), chunk)) << text;
  // Compared exactly, without a tolerance: writing a default as text and reading it back must give
  // the same double.
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) EXPECT_EQ(chunk.values[i], TARVO_PARAMS[i].defaultPlain);
  EXPECT_EQ(chunk.variation, 16);
  // Sections that hold nothing are left out of the document instead of being written empty.
  EXPECT_FALSE(chunk.ccMapPresent);
  EXPECT_FALSE(chunk.padsPresent);
  EXPECT_FALSE(chunk.bankPresent);
}

TEST_F(ProcessorState, ReadsTheStreamWhateverPiecesItComesIn) {
  std::string text = "{\"params\":{\"air.width\":0.25}}";
  // Trailing spaces make the stream longer than two reads of 4096 bytes and are valid after the
  // document, unlike other trailing text.
  text.resize(10000, ' ');
  for (const int32 piece : {0, 1808, 1000, 4096, 7}) {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(text.data(), text.size()));
    stream->setMaxReadChunk(piece);
    ASSERT_EQ(processor->setState(stream), kResultOk) << piece;
    EXPECT_EQ(processor->engine().paramValue(9), 0.25);
    // A single read takes at most 4096 bytes, and a piece of 0 stands for a stream without its own
    // limit. That case reads 4096, 4096 and 1808 bytes and then nothing, four calls; pieces of
    // 1000 take ten reads and an empty one, eleven calls.
    const int32 chunk = piece == 0 || piece > 4096 ? 4096 : piece;
    EXPECT_EQ(stream->readCalls(), (10000 + chunk - 1) / chunk + 1) << "reads until the stream gives nothing";
    // Puts another value back, so the next round cannot pass on the 0.25 left by this one.
    ASSERT_EQ(restore("{\"params\":{\"air.width\":0.7}}"), kResultOk);
  }
}

TEST_F(ProcessorState, ClampsValuesToTheirRangeAndIgnoresValuesThatAreNotFinite) {
  // The reader accepts nan, inf and booleans as values; what then happens to each is decided per
  // parameter and does not refuse the state.
  ASSERT_EQ(restore("{\"params\":{\"drive.amount\":5.0,\"drive.tone\":-1,\"echo.amount\":nan,"
                    "\"echo.feedback\":inf,\"spring.amount\":-inf,\"spring.tone\":true,\"pulse.depth\":false,"
                    "\"pulse.rate\":1e-320,\"air.amount\":\"0.1\"}}"),
            kResultOk);
  const tarvo::KernelEngine& engine = processor->engine();
  // 5.0 is cut to the upper end and -1 raised to the lower one. Infinity is not cut that way: it
  // counts as not finite and leaves the default.
  EXPECT_EQ(engine.paramValue(0), 1.0);
  EXPECT_EQ(engine.paramValue(1), 0.0);
  EXPECT_EQ(engine.paramValue(2), 0.42) << "a NaN leaves the value as it was";
  EXPECT_EQ(engine.paramValue(3), 0.55);
  EXPECT_EQ(engine.paramValue(4), 0.32);
  // Booleans are taken as numbers, true as 1 and false as 0.
  EXPECT_EQ(engine.paramValue(5), 1.0);
  EXPECT_EQ(engine.paramValue(6), 0.0);
  // A number this close to zero must survive as it is, neither refused nor rounded to 0.
  EXPECT_EQ(engine.paramValue(7), 1e-320);
  // A number in quotes is not taken as a number, so the default stays.
  EXPECT_EQ(engine.paramValue(8), 0.35);
}

TEST_F(ProcessorState, RefusedStateChangesNothing) {
  makeEverythingNonDefault();
  const std::string before = saved();
  // Each non-empty text asks for a drive.amount of 0.1 where the processor holds 0.8, so a state
  // applied before its fault was found would show in the next save. The faults are a missing
  // brace, a CC path that is no string, a comma too many, trailing text and a broken literal.
  const char* const refused[] = {
      "",
      "{\"params\":{\"drive.amount\":0.1}",
      "{\"params\":{\"drive.amount\":0.1},\"ccMap\":[{\"path\":5}]}",
      "{\"params\":{\"drive.amount\":0.1},\"variation\":2,\"sampler\":{\"v\":1,\"pads\":{\"a\":{\"gain\":1},}}}",
      "{\"params\":{\"drive.amount\":0.1},\"bank\":{\"id\":\"b\",\"locator\":\"/x\"}} trailing",
      "{\"params\":{\"drive.amount\":tru}}",
  };
  for (const char* text : refused) {
    EXPECT_EQ(restore(text), kResultFalse) << text;
    EXPECT_EQ(saved(), before) << text;
  }
  EXPECT_EQ(processor->setState(nullptr), kResultFalse);
  // The stream holds a state that would be accepted, so only the failing read can be the cause of
  // the refusal.
  IPtr<MemoryStream> failing = IPtr<MemoryStream>::adopt(new MemoryStream(before.data(), before.size()));
  failing->setFailReads(true);
  EXPECT_EQ(processor->setState(failing), kResultFalse);
  EXPECT_EQ(saved(), before);
}

// Absent sections do not all behave alike: parameters, variation and the CC map keep their values,
// while absent pads clear the overrides.
TEST_F(ProcessorState, PartialStatesKeepWhatTheyDoNotName) {
  makeEverythingNonDefault();
  ASSERT_EQ(restore("{\"variation\":-1}"), kResultOk);
  tarvo::StateChunk chunk;
  const std::string text = saved();
  ASSERT_TRUE(tarvo::parseStateJson(text.data(), text.size(), chunk));
  EXPECT_EQ(chunk.values[0], 0.8) << "no params: no parameter changes";
  // A negative variation leaves the current one in place, whereas 99 further down is cut to the
  // highest, 19.
  EXPECT_EQ(chunk.variation, 3);
  EXPECT_TRUE(chunk.ccMapPresent) << "a state without a CC map keeps the copy";
  EXPECT_FALSE(chunk.padsPresent) << "a state without pads publishes an empty set";
  ASSERT_EQ(restore("{\"variation\":99}"), kResultOk);
  EXPECT_EQ(processor->engine().variation(), 19);
}

TEST_F(ProcessorState, SaveSucceedsOnlyWhenTheStreamTookEveryByte) {
  IPtr<MemoryStream> shortWrites = IPtr<MemoryStream>::adopt(new MemoryStream);
  // The document is longer than 100 bytes, so the stream takes only part of it. One write call
  // shows that the processor gives up and does not send the rest in pieces.
  shortWrites->setMaxWriteChunk(100);
  EXPECT_EQ(processor->getState(shortWrites), kResultFalse);
  EXPECT_EQ(shortWrites->writeCalls(), 1);
  IPtr<MemoryStream> failing = IPtr<MemoryStream>::adopt(new MemoryStream);
  failing->setFailWrites(true);
  // Any result but success will do here, since the test does not fix which code a failing stream
  // leads to.
  EXPECT_NE(processor->getState(failing), kResultOk);
  EXPECT_EQ(processor->getState(nullptr), kResultFalse);
  IPtr<MemoryStream> whole = IPtr<MemoryStream>::adopt(new MemoryStream);
  EXPECT_EQ(processor->getState(whole), kResultOk);
  EXPECT_EQ(whole->writeCalls(), 1);
  EXPECT_EQ(whole->text().back(), '}') << "no terminating zero";
}

TEST_F(ProcessorState, SavingFirstReportsWhatTheAudioThreadPosted) {
  ProcessSetup setup{kRealtime, kSample32, 64, 48000};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  // The processor must be set up and active before process runs below, where the code is posted.
  ASSERT_EQ(processor->setActive(true), kResultOk);
  saved();
  EXPECT_TRUE(peer->withId("tarvo.runtimeDiagnostics").empty()) << "nothing posted, nothing sent";

  // A non-finite input sample makes the audio thread post a code.
  tarvo_test::Block in(2, 64), out(2, 64);
  // One bad sample in one channel is enough; the rest of the block stays as Block built it.
  in.planes[0][5] = NAN;
  AudioBusBuffers inBus, outBus;
  inBus.numChannels = outBus.numChannels = 2;
  inBus.channelBuffers32 = in.pointers.data();
  outBus.channelBuffers32 = out.pointers.data();
  ProcessData data;
  data.symbolicSampleSize = kSample32;
  data.numSamples = 64;
  data.numInputs = data.numOutputs = 1;
  data.inputs = &inBus;
  data.outputs = &outBus;
  ASSERT_EQ(processor->process(data), kResultOk);
  // The audio thread only posts its code. This save picks it up and sends the report, which is why
  // the message appears now and not right after process.
  saved();
  ASSERT_EQ(peer->withId("tarvo.runtimeDiagnostics").size(), 1u);
  EXPECT_NE(lastPayload("tarvo.runtimeDiagnostics").find("audio callback"), std::string::npos);
  saved();
  EXPECT_EQ(peer->withId("tarvo.runtimeDiagnostics").size(), 1u) << "drained: no second report";
  // Deactivated here because TearDown only terminates.
  processor->setActive(false);
}

TEST_F(ProcessorState, BankNamedByAStateIsReportedMissingAndTheStateIsStillTaken) {
  // The folder does not exist, yet the state counts as good: a project whose bank has gone must
  // still restore its other settings.
  ASSERT_EQ(restore("{\"params\":{\"drive.amount\":0.6},\"bank\":{\"id\":\"kit\",\"source\":\"user-folder\","
                    "\"locator\":\"/nonexistent/bank\",\"instrument\":\"drums\"}}"),
            kResultOk);
  EXPECT_EQ(processor->engine().paramValue(0), 0.6);
  const std::string report = lastPayload("tarvo.runtimeDiagnostics");
  EXPECT_NE(report.find("runtime bank load refused (bank-missing): "), std::string::npos) << report;
  // The bank's details are JSON inside a JSON string, so their quotes arrive with backslashes.
  EXPECT_NE(report.find("\\\"source\\\":\\\"user-folder\\\""), std::string::npos) << report;
  EXPECT_TRUE(processor->bankLocator().empty());

  // The recall diagnostic follows the load's report, for the next one.
  const tarvo_runtime_diagnostic_ring& ring = processor->engine().runtimeDiagnostics();
  // At least two entries are needed: the load's refusal and, after it, the recall entry read
  // below.
  ASSERT_GE(ring.count, 2u);
  const tarvo_runtime_diagnostic& recall = ring.entries[ring.count - 1];
  EXPECT_EQ(recall.code, 27u);
  EXPECT_EQ(recall.phase, tarvo::PhaseState);
  EXPECT_STREQ(recall.detail, "{\"bank\":\"kit\",\"banks\":0}");
  // The report had already been sent when the recall entry was added, so its text cannot contain
  // that entry.
  EXPECT_EQ(report.find("state recall named a bank"), std::string::npos);

  // An embedded bank is not loaded: no load report, only the recall.
  const size_t reports = peer->withId("tarvo.runtimeDiagnostics").size();
  // An embedded source is not looked up at all, even with a locator present, so the number of
  // reports stays the same.
  ASSERT_EQ(restore("{\"bank\":{\"id\":\"kit\",\"source\":\"embedded\",\"locator\":\"/x\"}}"), kResultOk);
  EXPECT_EQ(peer->withId("tarvo.runtimeDiagnostics").size(), reports);
  EXPECT_FALSE(saved().find("\"bank\"") != std::string::npos) << "this build never holds a bank";
}

// The folder is the cache root plus the pin only for a hosted source with a usable pin and a known
// root; in the other cases the locator comes back unchanged. The short mixed-case pin passes here:
// this function rules out path characters, while the length and case of a pin are judged later, in
// the load.
TEST(StateBankFolder, HostedPinsOnlyUnderTheCacheRoot) {
  const std::string pin(64, 'a');
  const struct {
    const char* source;
    std::string sha256;
    const char* root;
    std::string folder;
  } cases[] = {
      {"hosted", pin, "/cache", "/cache/" + pin},
      {"hosted", "0123ABCdef", "/cache", "/cache/0123ABCdef"},
      {"hosted", "", "/cache", "https://h/b.zip"},
      {"hosted", pin, "", "https://h/b.zip"},
      {"hosted", "../../etc", "/cache", "https://h/b.zip"},
      {"hosted", "ab/cd", "/cache", "https://h/b.zip"},
      {"user-folder", pin, "/cache", "https://h/b.zip"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tarvo::stateBankFolder(c.source, "https://h/b.zip", c.sha256, c.root), c.folder) << c.sha256;
}

TEST_F(ProcessorState, RuntimeBankRequestsAreAnsweredBankMissing) {
  // The second line, the folder, is empty. The answer is the bare outcome with an empty message,
  // and no diagnostic is reported.
  ASSERT_EQ(send("tarvo.loadRuntimeBank", "hosted\n\nabc\nkit"), kResultOk);
  EXPECT_EQ(lastPayload("tarvo.runtimeBankResult"), "bank-missing\n") << "an empty path touches nothing";
  EXPECT_TRUE(peer->withId("tarvo.runtimeDiagnostics").empty());

  // An empty source line is reported as user-folder. The extra fifth line must not disturb the
  // request.
  ASSERT_EQ(send("tarvo.loadRuntimeBank", "\n/some/folder\n\n\nignored"), kResultOk);
  const std::string reply = lastPayload("tarvo.runtimeBankResult");
  // rfind with position 0 matches only at the very start, so this tests for a prefix.
  EXPECT_EQ(reply.rfind("bank-missing\n", 0), 0u) << reply;
  EXPECT_GT(reply.size(), std::string("bank-missing\n").size()) << "the loader's message follows";
  const std::string report = lastPayload("tarvo.runtimeDiagnostics");
  EXPECT_NE(report.find("\\\"source\\\":\\\"user-folder\\\""), std::string::npos) << report;
  // The report goes out before the reply.
  ASSERT_GE(peer->messages.size(), 2u);
  // A controller that acts on the reply can rely on the diagnostics having arrived already.
  EXPECT_EQ(peer->messages[peer->messages.size() - 2].id, "tarvo.runtimeDiagnostics");
  EXPECT_EQ(peer->messages.back().id, "tarvo.runtimeBankResult");

  const size_t sent = peer->messages.size();
  EXPECT_EQ(send("tarvo.loadRuntimeBank", nullptr), kResultOk);
  EXPECT_EQ(peer->messages.size(), sent) << "no payload: no answer";
}

TEST_F(ProcessorState, ControllerMessagesReachTheSavedState) {
  makeEverythingNonDefault();
  const std::string before = saved();
  // The same kind of fault that makes setState refuse a whole state is answered with kResultOk
  // here; only the unchanged save shows that the message was dropped.
  EXPECT_EQ(send("tarvo.ccMap", "{\"bindings\":[{\"cc\":1,\"path\":5}]}"), kResultOk);
  EXPECT_EQ(send("tarvo.ccMap", nullptr), kResultOk);
  // The outer brace is never closed, so the payload fails as text, whereas the next one is well
  // formed and fails on its empty id.
  EXPECT_EQ(send("tarvo.padOverrides", "{\"p2\":{\"gain\":3}"), kResultOk);
  EXPECT_EQ(send("tarvo.padOverrides", "{\"\":{\"gain\":3}}"), kResultOk) << "the engine refuses an empty id";
  EXPECT_EQ(saved(), before) << "payloads that do not decode change nothing";

  // A bare empty array is a valid CC map and replaces the earlier bindings.
  EXPECT_EQ(send("tarvo.ccMap", "[]"), kResultOk);
  EXPECT_EQ(send("tarvo.padOverrides", "{}"), kResultOk);
  const std::string after = saved();
  // Clearing leaves different traces: an emptied CC map is still saved, with no bindings, while
  // emptied pad overrides drop the whole sampler section.
  EXPECT_NE(after.find("\"ccMap\":{\"version\":1,\"bindings\":[]}"), std::string::npos) << after;
  EXPECT_EQ(after.find("\"sampler\""), std::string::npos) << after;
}

TEST_F(ProcessorState, MessageIdsAndTheirAnswers) {
  EXPECT_EQ(send("tarvo.diag.presetLoaded", "warm-pad"), kResultOk);
  EXPECT_EQ(processor->presetId(), "warm-pad");
  EXPECT_EQ(send("tarvo.diag.presetLoaded", ""), kResultOk);
  EXPECT_EQ(processor->presetId(), "") << "a factory preset leaves no preset id";
  // Sets an id first, so the check after the next message shows that a missing payload clears it
  // and does not merely leave it empty.
  EXPECT_EQ(send("tarvo.diag.presetLoaded", "x"), kResultOk);
  EXPECT_EQ(send("tarvo.diag.presetLoaded", nullptr), kResultOk);
  EXPECT_EQ(processor->presetId(), "");

  // Refused, unlike the other messages without a payload around it.
  EXPECT_EQ(send("tarvo.stageResourceSlot", nullptr), kResultFalse);
  EXPECT_EQ(send("tarvo.diag.feedDrain", nullptr), kResultOk);
  EXPECT_EQ(send("tarvo.diag.resetCounters", nullptr), kResultOk);
  IPtr<HostMessage> poll = IPtr<HostMessage>::adopt(new HostMessage);
  poll->setMessageID("tarvo.diag.transportPoll");
  // This request carries an integer attribute instead of the "json" payload, so it cannot go
  // through send().
  poll->getAttributes()->setInt("reset", 1);
  EXPECT_EQ(processor->notify(poll), kResultOk);
  EXPECT_FALSE(processor->transportPending());
  // Ids the processor does not handle go to the base class.
  EXPECT_EQ(send("tarvo.runtimeBankResult", "ok"), kResultFalse);
  EXPECT_EQ(send("tarvo.unknown", nullptr), kResultFalse);
  // A null message has its own result, different from the kResultFalse that a null stream gets
  // from setState and getState.
  EXPECT_EQ(processor->notify(nullptr), kInvalidArgument);
  // None of the messages above makes the processor send anything back; their results are the whole
  // answer.
  EXPECT_TRUE(peer->messages.empty());
}

}  // namespace
