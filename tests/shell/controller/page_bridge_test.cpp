// The page bridge as a page, a test or a diagnostic tool drives it: the
// module's controller with its real processor connected through the
// connection points (messages delivered synchronously, as a host connects
// them), page messages delivered and the page's sink installed through the
// exported diagnostic bridge, answers read with the shell's JSON reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst3/host/connection.h"
#include "platform/vst3/host/host_message.h"
#include "platform/vst3/host/memory_stream.h"
#include "shell/diagnostics/transport_facts.h"
#include "tests/shell/controller/module_fixture.h"
#include "tests/shell/controller/page_client.h"

namespace {

using namespace controller_test;
using velmoranth::vst3host::HostConnection;
using velmoranth::vst3host::HostMessage;
using velmoranth::vst3host::MemoryStream;
using Call = RecordingComponentHandler::Call;

// Tests the exchange between page, controller and processor in the loaded module. Page messages go
// in through the exported bridge, and the answers come back through the sink as JSON text that the
// helpers parse. PageBridge connects the real processor, so setup calls and stored state take
// part; PageBridgeToPeer puts a recording peer in its place to see what the controller sends.
// Delivery is synchronous, so a test can look at the page and the handler's records right after
// each call.
constexpr ParamID kProgramChangeId = 0x3F010001;
// In program order: a preset's position over 5 is its program change value, so dub-mirage at
// position 4 is 0.8.
const char* const kPresetIds[6] = {"golden-hour", "dry-river", "palm-shadow", "last-light", "dub-mirage", "hotel-radio"};
// The preset's eleven values in parameter order, compared exactly by position: entry 0 is
// drive.amount and entry 2 is echo.amount.
const double kDubMirage[11] = {0.18, 0.35, 0.72, 0.8, 0.42, 0.28, 0.15, 0.35, 0.55, 0.9, 0.82};

class PageBridge : public ModuleFixture {
protected:
  void SetUp() override {
    ModuleFixture::SetUp();
    // A fatal assertion in the base leaves only the base's SetUp. Without this check the
    // connection would be made with null objects.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(connection.connect(component, controller));
    // Installed after connecting, so nothing sent while the two were being connected ends up on
    // the page.
    listen();
  }
  void TearDown() override {
    // The two sides are parted while both objects still exist; the base then terminates them.
    connection.disconnect();
    ModuleFixture::TearDown();
  }

  // A result of 1 means the text was handed over, not that it made sense: malformed messages get
  // it too. A failed assertion leaves this helper but not the calling test.
  void deliver(const std::string& text) { ASSERT_EQ(bridge.deliver(controller, text.data(), text.size()), 1); }

  // The page's messages of one type, in order.
  std::vector<JsonValue> received(const std::string& type) const {
    std::vector<JsonValue> out;
    for (const std::string& text : page) {
      // Every line is parsed again on each call, so clearing the page is what separates one step
      // of a test from the next.
      JsonValue message = readMessage(text);
      if (message["type"].text() == type) out.push_back(message);
    }
    return out;
  }

  JsonValue hello() {
    // Clears whatever the page had received, so read earlier messages before calling this.
    page.clear();
    deliver(R"({"type":"tarvo.ready"})");
    EXPECT_EQ(page.size(), 1u);
    return page.empty() ? JsonValue{} : readMessage(page.back());
  }

  // A message as the processor sends it: its id and the "json" bytes.
  tresult fromProcessor(const char* id, const std::string& payload) {
    IPtr<HostMessage> message = IPtr<HostMessage>::adopt(new HostMessage);
    message->setMessageID(id);
    // The payload goes with an explicit length, so zero bytes inside it arrive intact.
    message->getAttributes()->setBinary("json", payload.data(), static_cast<uint32>(payload.size()));
    FUnknownPtr<IConnectionPoint> point(controller);
    // Calls the controller's connection point directly, so the payload can be one the real
    // processor would not send.
    return point->notify(message);
  }

  void setup(double rate, int32 block) {
    FUnknownPtr<IAudioProcessor> processor(component);
    ProcessSetup processSetup{kRealtime, kSample32, block, rate};
    // The result is not checked, because one test passes a rate that is meant to be refused.
    processor->setupProcessing(processSetup);
  }

  std::string processorState() {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
    EXPECT_EQ(component->getState(stream), kResultOk);
    return std::string(stream->bytes().begin(), stream->bytes().end());
  }

  size_t count(Call call) const {
    size_t n = 0;
    // Each comparison adds 0 or 1, which makes the sum the number of matching calls.
    for (const auto& r : handler->records) n += r.call == call;
    return n;
  }

  HostConnection connection;
};

TEST_F(PageBridge, ReadyGivesACompleteHelloAndASecondOneReflectsTheChanges) {
  JsonValue first = hello();
  // Key order is part of the check. There is no "ccMap" or "host" yet, since no map has been set
  // and the processor has not been set up.
  EXPECT_EQ(first.keys(), (std::vector<std::string>{"type", "plugin", "params", "factoryPresets", "identity",
                                                    "diagnostics", "presetState"}));
  EXPECT_EQ(first["type"].text(), "tarvo.hello");
  EXPECT_EQ(first["plugin"].raw,
            R"({"id":"tarvo.velmoranth","name":"Velmoranth","vendor":"Tarvo Music","version":"0.0.0"})");
  const std::vector<JsonValue> params = first["params"].elements();
  ASSERT_EQ(params.size(), 11u);
  EXPECT_EQ(params[0].raw, R"({"path":"drive.amount","value":0.15,"normalized":0.15})");
  EXPECT_EQ(params[10]["path"].text(), "master.level");
  const std::vector<JsonValue> presets = first["factoryPresets"].elements();
  ASSERT_EQ(presets.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(presets[i]["id"].text(), kPresetIds[i]);
  EXPECT_EQ(presets[0]["values"]["pulse.depth"].number(), 0);
  EXPECT_EQ(presets[3]["values"]["air.width"].number(), 1);
  EXPECT_EQ(presets[4]["values"].keys().size(), 11u);
  // Compared against "true" only, so this also holds if the flag is absent.
  EXPECT_FALSE(first["presetState"]["dirty"].raw == "true");

  // Changes from the page, the host and the processor's setup.
  setup(48000, 512);
  // The preset comes first because it writes all eleven values. The two later writes move
  // echo.amount from 0.72 to 1 and parameter 9 from 0.9 to 0.25, so the second hello must report a
  // dirty preset that is still dub-mirage.
  deliver(R"({"type":"tarvo.loadFactoryPreset","id":"dub-mirage"})");
  deliver(R"({"type":"tarvo.setParam","path":"echo.amount","value":1})");
  deliver(R"({"type":"tarvo.setCcMap","map":{"bindings":[{"cc":74,"path":"drive.tone"}]}})");
  controller->setParamNormalized(9, 0.25);

  JsonValue second = hello();
  EXPECT_EQ(second.keys(), (std::vector<std::string>{"type", "plugin", "params", "factoryPresets", "ccMap", "identity",
                                                     "host", "diagnostics", "presetState"}));
  const std::vector<JsonValue> now = second["params"].elements();
  ASSERT_EQ(now.size(), 11u);
  // Not touched after the preset, so it still holds the preset's 0.18.
  EXPECT_EQ(now[0]["value"].number(), kDubMirage[0]);
  EXPECT_EQ(now[2].raw, R"({"path":"echo.amount","value":1,"normalized":1})");
  EXPECT_EQ(now[9]["normalized"].number(), 0.25);
  EXPECT_EQ(second["ccMap"]["bindings"].elements().size(), 1u);
  EXPECT_EQ(second["host"]["sampleRate"].number(), 48000);
  EXPECT_EQ(second["presetState"]["currentId"].text(), "dub-mirage");
  EXPECT_EQ(second["presetState"]["dirty"].raw, "true");

  // Without a sink the page is still greeted (host changes then follow).
  ASSERT_EQ(bridge.installSink(controller, nullptr, nullptr), 1);
  page.clear();
  deliver(R"({"type":"tarvo.ready"})");
  EXPECT_TRUE(page.empty());
}

TEST_F(PageBridge, PageEditsReachTheHostWithoutAnEchoWhileHostWritesAreReported) {
  deliver(R"({"type":"tarvo.beginEdit","path":"drive.amount"})");
  deliver(R"({"type":"tarvo.setParam","path":"drive.amount","value":0.6})");
  deliver(R"({"type":"tarvo.setParam","path":"drive.amount","value":0.65})");
  deliver(R"({"type":"tarvo.endEdit","path":"drive.amount"})");
  // One begin, two values and one end: both values belong to a single gesture and neither is
  // merged away.
  ASSERT_EQ(handler->records.size(), 4u);
  EXPECT_EQ(handler->records[0].call, Call::beginEdit);
  EXPECT_EQ(handler->records[1].call, Call::performEdit);
  EXPECT_EQ(handler->records[1].value, 0.6);
  EXPECT_EQ(handler->records[2].value, 0.65);
  EXPECT_EQ(handler->records[3].call, Call::endEdit);
  EXPECT_EQ(controller->getParamNormalized(0), 0.65);
  EXPECT_TRUE(page.empty());

  // Paths are exact; a value out of range is clamped; no value, no edit.
  handler->records.clear();
  // None of these three may open or perform an edit: the first differs only in a capital letter,
  // the second has no value, and the third names no parameter.
  deliver(R"({"type":"tarvo.setParam","path":"Drive.amount","value":0.3})");
  deliver(R"({"type":"tarvo.setParam","path":"drive.amount"})");
  deliver(R"({"type":"tarvo.beginEdit","path":"nothing"})");
  EXPECT_TRUE(handler->records.empty());
  // 7 is above the range, so the host is given 1.0.
  deliver(R"({"type":"tarvo.setParam","path":"echo.feedback","value":7})");
  ASSERT_EQ(handler->records.size(), 1u);
  EXPECT_EQ(handler->records[0].value, 1.0);
  EXPECT_TRUE(page.empty());

  // The host's write is reported, also one equal to the page's last.
  controller->setParamNormalized(0, 0.65);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], R"({"type":"tarvo.paramChanged","path":"drive.amount","value":0.65,"normalized":0.65})");
}

TEST_F(PageBridge, FactoryPresetFromThePageIsOneProgramChangeWithElevenEchoes) {
  deliver(R"({"type":"tarvo.loadFactoryPreset","id":"dub-mirage"})");
  // The count is 1 + 11 * 3 + 1 + 1 = 36: the program change begins, each parameter gets a begin,
  // perform and end at records 1 to 33, and then the program change is performed and ended.
  ASSERT_EQ(handler->records.size(), 36u);
  EXPECT_EQ(handler->records[0].call, Call::beginEdit);
  EXPECT_EQ(handler->records[0].id, kProgramChangeId);
  EXPECT_EQ(handler->records[34].call, Call::performEdit);
  EXPECT_EQ(handler->records[34].id, kProgramChangeId);
  // Position 4 of 0 to 5, so 4 / 5.
  EXPECT_EQ(handler->records[34].value, 0.8);
  EXPECT_EQ(handler->records[35].call, Call::endEdit);
  EXPECT_EQ(controller->getParamNormalized(kProgramChangeId), 0.8);
  // Unlike a single page edit, these values are reported back, because the page sent only an id
  // and cannot know them.
  const std::vector<JsonValue> echoes = received("tarvo.paramChanged");
  ASSERT_EQ(echoes.size(), 11u);
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(echoes[i]["normalized"].number(), kDubMirage[i]) << i;

  // Unknown ids and an empty id do nothing.
  handler->records.clear();
  page.clear();
  // Ids are matched with their case, so this one is unknown.
  deliver(R"({"type":"tarvo.loadFactoryPreset","id":"Dub-Mirage"})");
  deliver(R"({"type":"tarvo.loadFactoryPreset","id":""})");
  EXPECT_TRUE(handler->records.empty());
  EXPECT_TRUE(page.empty());
}

TEST_F(PageBridge, StateRoundTripsThroughThePage) {
  deliver(R"({"type":"tarvo.getState"})");
  std::vector<JsonValue> states = received("tarvo.state");
  ASSERT_EQ(states.size(), 1u);
  const JsonValue plain = states[0]["state"];
  EXPECT_FALSE(plain["ccMap"].present());  // none adopted yet
  EXPECT_EQ(plain["params"]["drive.amount"].number(), 0.15);

  deliver(R"({"type":"tarvo.setCcMap","map":{"bindings":[{"cc":21,"path":"air.width","channel":3}]}})");
  // 0.875 is exact in binary, so it can be compared for equality after being written as text and
  // read back.
  deliver(R"({"type":"tarvo.setParam","path":"spring.tone","value":0.875})");
  page.clear();
  deliver(R"({"type":"tarvo.getState"})");
  states = received("tarvo.state");
  ASSERT_EQ(states.size(), 1u);
  const std::string saved = states[0]["state"].raw;
  EXPECT_TRUE(states[0]["state"]["ccMap"].present());

  // Another controller state; then the saved one back through the page.
  deliver(R"({"type":"tarvo.setCcMap","map":{"bindings":[]}})");
  controller->setParamNormalized(5, 0.1);
  handler->records.clear();
  page.clear();
  // The saved state is spliced in as a JSON object, not as a quoted string.
  const std::string restore = R"({"type":"tarvo.setState","state":)" + saved + "}";
  deliver(restore);
  EXPECT_EQ(controller->getParamNormalized(5), 0.875);
  // Each of the eleven parameters gets a gesture of its own, whether or not its value differs from
  // the current one.
  EXPECT_EQ(count(Call::beginEdit), 11u);
  EXPECT_EQ(count(Call::endEdit), 11u);
  EXPECT_EQ(received("tarvo.paramChanged").size(), 11u);  // no marker: every value is reported
  ASSERT_EQ(received("tarvo.ccMapChanged").size(), 1u);
  EXPECT_EQ(received("tarvo.ccMapChanged")[0]["map"]["bindings"].elements().size(), 1u);
  const std::vector<JsonValue> banks = received("tarvo.bankState");
  ASSERT_EQ(banks.size(), 1u);
  EXPECT_EQ(banks[0]["reason"].text(), "restore");

  // A state of one value edits one parameter and still restores the rest.
  handler->records.clear();
  page.clear();
  // Only drive.amount is named, so the other ten parameters must not be edited, yet the page is
  // still sent its bank state.
  deliver(R"({"type":"tarvo.setState","state":{"params":{"drive.amount":0.5}}})");
  EXPECT_EQ(count(Call::performEdit), 1u);
  EXPECT_EQ(received("tarvo.bankState").size(), 1u);
}

TEST_F(PageBridge, CcMapReachesTheProcessorAndTheHostRereadsTheMapping) {
  deliver(R"({"type":"tarvo.setCcMap","map":{"bindings":[{"cc":74,"path":"drive.tone","channel":2}]}})");
  ASSERT_EQ(handler->records.size(), 1u);
  EXPECT_EQ(handler->records[0].call, Call::restartComponent);
  // This flag tells the host to ask for the controller assignments again. It is the only record,
  // so setting a map edits no parameter.
  EXPECT_EQ(handler->records[0].flags, kMidiCCAssignmentChanged);
  // The page hears about the map even though it sent it, unlike its own parameter edits.
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(readMessage(page[0])["type"].text(), "tarvo.ccMapChanged");

  // The processor keeps the map in its state.
  const JsonValue state = readMessage(processorState());
  const std::vector<JsonValue> bindings = state["ccMap"]["bindings"].elements();
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0]["cc"].number(), 74);
  EXPECT_EQ(bindings[0]["path"].text(), "drive.tone");

  // A message without a map changes nothing.
  handler->records.clear();
  deliver(R"({"type":"tarvo.setCcMap"})");
  EXPECT_TRUE(handler->records.empty());
}

TEST_F(PageBridge, ComponentStateMirrorsTheProcessorsValuesClamped) {
  FUnknownPtr<IEditController> edit(controller);
  deliver(R"({"type":"tarvo.setParam","path":"echo.amount","value":0.5})");
  page.clear();
  // The processor's own state, holding the page's 0.5 and one value out of
  // range.
  std::string text = processorState();
  // Swaps the number behind a quoted key for other text by cutting up to the next comma or closing
  // brace. For drive.amount that turns "drive.amount":0.15 into "drive.amount":1.4. It would not
  // do for a value that is itself an object or an array.
  const auto set = [&text](const std::string& path, const char* value) {
    const std::string key = "\"" + path + "\":";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t end = text.find_first_of(",}", at + key.size());
    text.replace(at + key.size(), end - at - key.size(), value);
  };
  set("drive.amount", "1.4");
  set("echo.amount", "0.5");
  IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(text.data(), text.size()));
  // Drops the record of the page's edit above, so the list shows only what loading the state does.
  handler->records.clear();
  ASSERT_EQ(controller->setComponentState(stream), kResultOk);
  // The stored 1.4 is brought back into range before it is kept.
  EXPECT_EQ(controller->getParamNormalized(0), 1.0);
  EXPECT_TRUE(handler->records.empty());  // mirrored, not edited
  const std::vector<JsonValue> changed = received("tarvo.paramChanged");
  // All eleven are reported, including those whose value did not change.
  ASSERT_EQ(changed.size(), 11u);
  EXPECT_EQ(changed[0]["normalized"].number(), 1.0);
  EXPECT_EQ(changed[2]["normalized"].number(), 0.5);  // the page's marker was already used
  EXPECT_EQ(received("tarvo.bankState").size(), 1u);

  // A state that does not parse changes nothing; a null stream is refused.
  IPtr<MemoryStream> broken = IPtr<MemoryStream>::adopt(new MemoryStream("{\"params\":", 10));
  EXPECT_EQ(controller->setComponentState(broken), kResultFalse);
  EXPECT_EQ(controller->setComponentState(nullptr), kResultFalse);
  // Still the 1.0 from the good state: neither refused call altered anything.
  EXPECT_EQ(controller->getParamNormalized(0), 1.0);
}

TEST_F(PageBridge, ControllerStateCarriesTheCcMapAndReadsInPieces) {
  IPtr<MemoryStream> empty = IPtr<MemoryStream>::adopt(new MemoryStream);
  ASSERT_EQ(controller->getState(empty), kResultOk);
  EXPECT_EQ(std::string(empty->bytes().begin(), empty->bytes().end()), "{}");

  deliver(R"({"type":"tarvo.setCcMap","map":{"bindings":[{"cc":1,"path":"pulse.rate"}]}})");
  IPtr<MemoryStream> saved = IPtr<MemoryStream>::adopt(new MemoryStream);
  ASSERT_EQ(controller->getState(saved), kResultOk);
  const std::string text(saved->bytes().begin(), saved->bytes().end());
  // The map is all the controller stores for itself; the parameter values travel in the
  // processor's state.
  EXPECT_EQ(readMessage(text).keys(), std::vector<std::string>{"ccMap"});

  // An empty stream keeps the map; a state padded to 5000 bytes, read in
  // pieces of at most 4096, restores it.
  deliver(R"({"type":"tarvo.setCcMap","map":{"bindings":[]}})");
  IPtr<MemoryStream> none = IPtr<MemoryStream>::adopt(new MemoryStream);
  EXPECT_EQ(controller->setState(none), kResultOk);
  std::string padded = text;
  // Puts 5000 - n spaces before the closing brace of an n-byte text. The brace becomes byte 5000,
  // so a reader that stops after its first 4096 bytes is left with an incomplete object.
  padded.insert(padded.size() - 1, std::string(5000 - padded.size(), ' '));
  padded.back() = '}';
  IPtr<MemoryStream> big = IPtr<MemoryStream>::adopt(new MemoryStream(padded.data(), padded.size()));
  ASSERT_EQ(controller->setState(big), kResultOk);
  FUnknownPtr<IMidiMapping> mapping(controller);
  ParamID id = 99;
  // The binding named no channel, so it answers host channel 0. The id starts at 99 to show that
  // it is written, and 7 is pulse.rate.
  EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 1, id), kResultOk);
  EXPECT_EQ(id, 7u);
  // Valid JSON, but an array where an object is needed.
  IPtr<MemoryStream> bad = IPtr<MemoryStream>::adopt(new MemoryStream("[]", 2));
  EXPECT_EQ(controller->setState(bad), kResultFalse);
}

TEST_F(PageBridge, SubscriptionReplaysTheLifecycleAndResetsThePoll) {
  page.clear();
  deliver(R"({"type":"tarvo.diag.subscribe","feeds":["lifecycle","transport"],"hz":120})");
  // Just the lifecycle replay: no transport fact has arrived yet, so there is none to send along.
  ASSERT_EQ(page.size(), 1u);
  const JsonValue replay = readMessage(page[0]);
  EXPECT_EQ(replay["type"].text(), "tarvo.lifecycle");
  const std::vector<JsonValue> events = replay["events"].elements();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["kind"].text(), "created");

  // Every later event is published alone.
  page.clear();
  // Installing the sink again must neither end the subscription nor repeat the replay, or the
  // count of one below would not hold.
  bridge.installSink(controller, collect, &page);
  deliver(R"({"type":"tarvo.setCcMap","map":{"bindings":[]}})");
  const std::vector<JsonValue> one = received("tarvo.lifecycle");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["events"].elements().size(), 1u);
  EXPECT_EQ(one[0]["events"].elements()[0]["kind"].text(), "ccMapChanged");

  // Unsubscribed: nothing more.
  deliver(R"({"type":"tarvo.diag.unsubscribe"})");
  page.clear();
  deliver(R"({"type":"tarvo.setCcMap","map":{"bindings":[]}})");
  EXPECT_TRUE(received("tarvo.lifecycle").empty());
}

// What the processor is sent, seen at a recording peer in its place.
class PageBridgeToPeer : public ModuleFixture {
protected:
  void SetUp() override {
    ModuleFixture::SetUp();
    // Keeps the code below from using a controller that the base failed to create.
    if (HasFatalFailure()) return;
    point = FUnknownPtr<IConnectionPoint>(controller);
    ASSERT_TRUE(point);
    // The controller is connected straight to the recorder, so the processor from the base fixture
    // is initialised but takes no part in the messages.
    ASSERT_EQ(point->connect(peer), kResultOk);
    listen();
  }
  void TearDown() override {
    // Still null if SetUp stopped early.
    if (point) point->disconnect(peer);
    ModuleFixture::TearDown();
  }
  void deliver(const std::string& text) { ASSERT_EQ(bridge.deliver(controller, text.data(), text.size()), 1); }
  tresult transport(const tarvo::TransportFact& fact) {
    IPtr<HostMessage> message = IPtr<HostMessage>::adopt(new HostMessage);
    message->setMessageID("tarvo.diag.transport");
    // Despite the name "json", the attribute carries the raw bytes of the struct.
    message->getAttributes()->setBinary("json", &fact, sizeof fact);
    return point->notify(message);
  }
  size_t transportsOnPage() const {
    size_t n = 0;
    for (const std::string& text : page) n += readMessage(text)["type"].text() == "tarvo.transport";
    return n;
  }

  IPtr<RecordingPeer> peer = IPtr<RecordingPeer>::adopt(new RecordingPeer);
  IPtr<IConnectionPoint> point;
};

TEST_F(PageBridgeToPeer, SubscriptionPollsWithResetAndTheNextFactCountsAsChanged) {
  tarvo::TransportFact stopped{};
  // Accepted but not shown, as nobody has subscribed; the controller keeps it for the first
  // subscriber.
  ASSERT_EQ(transport(stopped), kResultOk);  // held before any subscription
  // At 1 Hz a repeat has to wait a full second, far longer than the steps below take, so whatever
  // does arrive was sent because it changed.
  deliver(R"({"type":"tarvo.diag.subscribe","feeds":["lifecycle","transport"],"hz":1})");
  // The replay, then the held fact, then a poll with "reset" 1.
  ASSERT_GE(page.size(), 2u);
  EXPECT_EQ(readMessage(page[0])["type"].text(), "tarvo.lifecycle");
  EXPECT_EQ(readMessage(page[1])["type"].text(), "tarvo.transport");
  ASSERT_FALSE(peer->received.empty());
  EXPECT_EQ(peer->received.back().id, "tarvo.diag.transportPoll");
  EXPECT_EQ(peer->received.back().reset, 1);
  // The next tick polls without it.
  ASSERT_EQ(bridge.tick(controller), 1);
  // A tick sends the poll and then the drain, so the poll is the second from the end.
  EXPECT_EQ(peer->received[peer->received.size() - 2].reset, 0);

  // The same stopped fact again: sent once (it counts as changed), then
  // never while it stays the same.
  page.clear();
  // Although it equals the held fact, the first one is sent, because the subscription reset the
  // comparison. The second has nothing new and is dropped.
  transport(stopped);
  transport(stopped);
  EXPECT_EQ(transportsOnPage(), 1u);

  // A playing fact at 1 Hz: the change goes at once, a repeat waits; a new
  // tempo goes at once and is recorded with the old one.
  page.clear();
  tarvo::TransportFact playing = stopped;
  playing.playing = 1;
  playing.hasTempo = 1;
  transport(playing);
  transport(playing);
  EXPECT_EQ(transportsOnPage(), 1u);
  // Only the tempo differs from the last fact, and that is enough to get past the one-second wait.
  playing.tempo = 96;
  transport(playing);
  EXPECT_EQ(transportsOnPage(), 2u);
  // Starting to play may have recorded events too, so the tempo event is searched for by kind and
  // not by position.
  bool tempoEvent = false;
  for (const std::string& text : page) {
    const JsonValue message = readMessage(text);
    if (message["type"].text() != "tarvo.lifecycle") continue;
    const JsonValue event = message["events"].elements()[0];
    if (event["kind"].text() == "tempoChanged") {
      tempoEvent = true;
      EXPECT_EQ(event["detail"]["tempo"].number(), 96);
      // No fact here sets an earlier tempo, and the event must still name 120 as the one before.
      EXPECT_EQ(event["detail"]["previous"].number(), 120);
    }
  }
  EXPECT_TRUE(tempoEvent);
}

TEST_F(PageBridgeToPeer, SubscribedRateIsLimitedToThirtyPerSecond) {
  tarvo::TransportFact playing{};
  // The fact has to be playing: an unchanged stopped fact is not repeated at any rate, so it would
  // prove nothing about the limit.
  playing.playing = 1;
  deliver(R"({"type":"tarvo.diag.subscribe","feeds":["transport"],"hz":120})");
  page.clear();
  const auto start = std::chrono::steady_clock::now();
  transport(playing);  // first after the subscription: sent
  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  transport(playing);  // 12 ms later: inside 1/30 s, though outside 1/120 s
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Past 1/30 s, about 33 ms, the second fact may rightly be sent, so a slow run is skipped and
  // not failed.
  if (elapsed >= std::chrono::milliseconds(30)) GTEST_SKIP() << "the machine stalled past the interval";
  EXPECT_EQ(transportsOnPage(), 1u);
}

TEST_F(PageBridgeToPeer, PadOverridesGoToTheProcessorAndBankMessagesAnswerWithoutABank) {
  deliver(R"({"type":"tarvo.getBankState"})");
  ASSERT_EQ(page.size(), 1u);
  // The answer is compared byte for byte, including key order. With no bank loaded, the preset
  // list falls back to the six factory presets, marked as not bank-scoped.
  EXPECT_EQ(page[0],
            R"({"type":"tarvo.bankState","reason":"query","stateVersion":1,"pads":{},"banks":[],)"
            R"("presets":{"bankScoped":false,"items":[{"id":"golden-hour","name":"Golden Hour"},)"
            R"({"id":"dry-river","name":"Dry River"},{"id":"palm-shadow","name":"Palm Shadow"},)"
            R"({"id":"last-light","name":"Last Light"},{"id":"dub-mirage","name":"Dub Mirage"},)"
            R"({"id":"hotel-radio","name":"Hotel Radio"}]}})");
  // Where there is an answer, it names what was asked for: the id if there is one, or
  // "user-folder" for a folder request with an empty path. An embedded request without an id, or
  // overrides without pads, gets no answer at all.
  const struct {
    const char* message;
    const char* code;       // null: no answer
    const char* requested;
  } cases[] = {
      {R"({"type":"tarvo.loadBank","source":"user-folder","bankPath":""})", "bank-missing", "user-folder"},
      {R"({"type":"tarvo.loadBank","source":"embedded","id":"lost"})", "bank-missing", "lost"},
      {R"({"type":"tarvo.loadBank","source":"embedded"})", nullptr, nullptr},
      {R"({"type":"tarvo.loadBankPreset","id":"p1"})", "bank-missing", "p1"},
      {R"({"type":"tarvo.setPadOverrides"})", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    page.clear();
    deliver(c.message);
    if (c.code == nullptr) {
      EXPECT_TRUE(page.empty()) << c.message;
      continue;
    }
    ASSERT_EQ(page.size(), 1u) << c.message;
    const JsonValue state = readMessage(page[0]);
    // A failed loadBankPreset gives the same reason as a failed loadBank.
    EXPECT_EQ(state["reason"].text(), "loadBank");
    EXPECT_EQ(state["error"]["code"].text(), c.code);
    EXPECT_EQ(state["error"]["requestedId"].text(), c.requested);
  }
  page.clear();
  deliver(R"({"type":"tarvo.pickFolder"})");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], R"({"type":"tarvo.folderPicked","ok":false,"error":"this build has no folder picker"})");

  page.clear();
  peer->received.clear();
  // Has two effects that are checked apart: the overrides go to the processor, and the page gets a
  // bank state that already contains them.
  deliver(R"({"type":"tarvo.setPadOverrides","pads":{"kick":{"gain":0.5}}})");
  ASSERT_EQ(peer->received.size(), 1u);
  EXPECT_EQ(peer->received[0].id, "tarvo.padOverrides");
  ASSERT_EQ(page.size(), 1u);
  const JsonValue state = readMessage(page[0]);
  EXPECT_EQ(state["reason"].text(), "setPadOverrides");
  EXPECT_EQ(state["pads"].keys(), std::vector<std::string>{"kick"});
}

// Payload sizes at their limits, from the processor's side.
TEST_F(PageBridge, PayloadSizeRulesHoldAtTheirLimits) {
  // Without this subscription neither facts nor lifecycle events would reach the page, and the
  // refusals below would pass for the wrong reason.
  deliver(R"({"type":"tarvo.diag.subscribe","feeds":["lifecycle","transport"],"hz":30})");
  const auto lifecycleKinds = [&] {
    std::vector<std::string> kinds;
    for (const JsonValue& m : received("tarvo.lifecycle")) kinds.push_back(m["events"].elements()[0]["kind"].text());
    return kinds;
  };

  // Transport: exactly 88 bytes.
  for (size_t size : {87u, 88u, 89u}) {
    page.clear();
    // The controller answers kResultOk whatever the size, so only the page shows whether the
    // payload was taken.
    EXPECT_EQ(fromProcessor("tarvo.diag.transport", std::string(size, '\0')), kResultOk);
    EXPECT_EQ(received("tarvo.transport").size(), size == 88 ? 1u : 0u) << size;
  }

  // Lifecycle names: 1 to 63 bytes of a known kind.
  page.clear();
  fromProcessor("tarvo.diag.lifecycle", "");
  fromProcessor("tarvo.diag.lifecycle", "editorOpened");
  fromProcessor("tarvo.diag.lifecycle", "noSuchKind");
  // Twelve letters, a zero and an x make 14 bytes. Reading it as a C string would stop at the zero
  // and wrongly find a known kind.
  fromProcessor("tarvo.diag.lifecycle", std::string("editorOpened\0x", 14));
  fromProcessor("tarvo.diag.lifecycle", std::string(64, 'a'));
  // One of the five payloads is taken; the empty, the unknown, the one with a zero inside and the
  // 64-byte one are dropped.
  EXPECT_EQ(lifecycleKinds(), std::vector<std::string>{"editorOpened"});

  // Runtime reports: 1 to 65536 bytes, one JSON object in valid UTF-8.
  const auto report = [](size_t size) {
    std::string text = "{\"pad\":\"";
    // The opening is 8 bytes and the closing 2, so the filler is size - 10 characters: 65526 for a
    // report of exactly 65536 bytes.
    text += std::string(size - text.size() - 2, 'x');
    return text + "\"}";
  };
  // Trailing blanks are allowed, but a second object or any other text after the first is not, nor
  // is a top-level array or string. In the UTF-8 rows C3 A9 is a proper two-byte character, C3
  // alone is cut short, ED A0 80 encodes a surrogate and C0 AF is an overlong form.
  const struct {
    std::string payload;
    bool taken;
  } reports[] = {
      {"", false},
      {"{}", true},
      {report(65535), true},
      {report(65536), true},
      {report(65537), false},
      {"{\"a\":1} ", true},
      {"{\"a\":1}{\"b\":2}", false},
      {"{\"a\":1};alert(1)", false},
      {"[1,2]", false},
      {"\"text\"", false},
      {"{\"a\":\"\xC3\xA9\"}", true},
      {"{\"a\":\"\xC3\"}", false},
      {"{\"a\":\"\xED\xA0\x80\"}", false},
      {"{\"a\":\"\xC0\xAF\"}", false},
      {"{\"a\":", false},
  };
  for (const auto& r : reports) {
    page.clear();
    EXPECT_EQ(fromProcessor("tarvo.runtimeDiagnostics", r.payload), kResultOk);
    const std::vector<JsonValue> forwarded = received("tarvo.runtimeDiagnostics");
    ASSERT_EQ(forwarded.size(), r.taken ? 1u : 0u) << r.payload.size() << " " << r.payload.substr(0, 40);
    if (r.taken) {
      // The report is forwarded byte for byte, apart from the blanks after its closing brace.
      EXPECT_EQ(forwarded[0]["report"].raw, r.payload.substr(0, r.payload.find_last_not_of(' ') + 1));
      EXPECT_EQ(lifecycleKinds(), std::vector<std::string>{"runtimeDiagnostic"});
    } else {
      // A refused report leaves no lifecycle event either.
      EXPECT_TRUE(page.empty());
    }
  }
  // The last report taken is the hello's runtime health.
  EXPECT_EQ(hello()["runtimeHealth"].raw, "{\"a\":\"\xC3\xA9\"}");

  // Host facts: exactly 1312 bytes.
  for (size_t size : {1311u, 1313u}) {
    page.clear();
    std::string facts(size, '\0');
    // One non-zero byte makes these facts differ from blank ones. As the hello above has also
    // opened the way for host changes, only the wrong size can keep the page empty.
    facts[712 + 6] = 0x40;  // a sample rate, so the facts would differ
    fromProcessor("tarvo.diag.hostFacts", facts);
    EXPECT_TRUE(page.empty()) << size;
  }
}

TEST_F(PageBridge, ProcessorsOwnFailureReportReachesThePage) {
  deliver(R"({"type":"tarvo.diag.subscribe","feeds":["lifecycle"],"hz":30})");
  page.clear();
  // The report comes from the real processor during this call, through the connection, and not
  // from a payload made up by the test.
  setup(0.5e-7, 512);  // a rate the engine refuses: it reports why
  const std::vector<JsonValue> reports = received("tarvo.runtimeDiagnostics");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0]["report"].keys().size() > 0) << reports[0].raw;
}

TEST_F(PageBridge, HostChangedFollowsTheProcessorsSetupAfterTheHello) {
  // Before the hello: recorded, not sent.
  deliver(R"({"type":"tarvo.diag.subscribe","feeds":["lifecycle"],"hz":30})");
  // Also sets the 48000 that the later change must name as the previous rate.
  setup(48000, 512);
  EXPECT_TRUE(received("tarvo.hostChanged").empty());
  hello();
  page.clear();
  // The block size stays at 512, so exactly one change is expected.
  setup(44100, 512);
  const std::vector<JsonValue> changes = received("tarvo.hostChanged");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["host"]["sampleRate"].number(), 44100);
  EXPECT_EQ(changes[0]["event"]["kind"].text(), "sampleRateChanged");
  bool recorded = false;
  // The same change is checked twice: once as the message about the host, and here as the event in
  // the lifecycle feed.
  for (const JsonValue& m : received("tarvo.lifecycle")) {
    const JsonValue event = m["events"].elements()[0];
    if (event["kind"].text() != "sampleRateChanged") continue;
    recorded = true;
    EXPECT_EQ(event["detail"]["sampleRate"].number(), 44100);
    EXPECT_EQ(event["detail"]["previous"].number(), 48000);
  }
  EXPECT_TRUE(recorded);
  // The same setup again changes nothing; a closed editor stops the
  // messages until the next hello.
  page.clear();
  // Asks for the rate that is already set, so there is no difference to report.
  setup(44100, 512);
  EXPECT_TRUE(received("tarvo.hostChanged").empty());
}

TEST_F(PageBridge, MalformedMessageGivesOneErrorLineAndNoReply) {
  // The second row is a valid message followed by " x", 24 bytes in all, and must not be greeted
  // as ready. Notes become whole numbers: 60.7 is cut to 60, -1e300 and 1e300 stop at the limits
  // of a 32-bit integer, and nan becomes 0. An unknown type is ignored without a line.
  const struct {
    std::string text;
    const char* line;
  } cases[] = {
      {"{\"typ", "tarvo-plugin-shell: malformed bridge message (5 bytes)\n"},
      {"{\"type\":\"tarvo.ready\"} x", "tarvo-plugin-shell: malformed bridge message (24 bytes)\n"},
      {"", "tarvo-plugin-shell: malformed bridge message (0 bytes)\n"},
      {R"({"type":"tarvo.noteOn","note":60.7})", "tarvo-plugin-shell: bridge tarvo.noteOn note=60\n"},
      {R"({"type":"tarvo.noteOff","note":-1e300})", "tarvo-plugin-shell: bridge tarvo.noteOff note=-2147483648\n"},
      {R"({"type":"tarvo.noteOn","note":1e300})", "tarvo-plugin-shell: bridge tarvo.noteOn note=2147483647\n"},
      {R"({"type":"tarvo.noteOn","note":nan})", "tarvo-plugin-shell: bridge tarvo.noteOn note=0\n"},
      {R"({"type":"tarvo.unknown"})", ""},
  };
  for (const auto& c : cases) {
    page.clear();
    // Capture redirects the process's stderr, so it also picks up what the loaded module writes;
    // it wraps this one delivery to keep the rows apart.
    testing::internal::CaptureStderr();
    deliver(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.text;
    // Neither a malformed text nor a note may answer the page or cause an edit.
    EXPECT_TRUE(page.empty());
    EXPECT_TRUE(handler->records.empty());
  }
}

}  // namespace
