// The page's bank messages through the exported diagnostic bridge: with the
// module's real processor connected synchronously (its reply is adopted
// inside the request), and with a recording peer in its place where the
// test crafts the processor's replies itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/vst3/host/connection.h"
#include "platform/vst3/host/host_message.h"
#include "platform/vst3/host/memory_stream.h"
#include "tests/shell/controller/module_fixture.h"
#include "tests/shell/controller/page_client.h"
#include "tests/support/fixture_bank.h"

namespace {

using namespace controller_test;
using velmoranth::vst3host::HostConnection;
using velmoranth::vst3host::HostMessage;
using velmoranth::vst3host::MemoryStream;
using Call = RecordingComponentHandler::Call;

const char* const kFactoryIds[6] = {"golden-hour", "dry-river", "palm-shadow", "last-light", "dub-mirage",
                                    "hotel-radio"};

// What both fixtures share: page messages in, the page's answers by type.
template <typename Base>
class BankPage : public Base {
protected:
  void deliver(const std::string& text) {
    ASSERT_EQ(this->bridge.deliver(this->controller, text.data(), text.size()), 1);
  }
  std::vector<JsonValue> received(const std::string& type) const {
    std::vector<JsonValue> out;
    for (const std::string& text : this->page) {
      JsonValue message = readMessage(text);
      if (message["type"].text() == type) out.push_back(message);
    }
    return out;
  }
  // The one bank state the last messages gave.
  JsonValue onlyBankState() {
    const std::vector<JsonValue> states = received("tarvo.bankState");
    EXPECT_EQ(states.size(), 1u);
    return states.empty() ? JsonValue{} : states[0];
  }
  std::vector<std::string> itemIds(const JsonValue& state) const {
    std::vector<std::string> ids;
    for (const JsonValue& item : state["presets"]["items"].elements()) ids.push_back(item["id"].text());
    return ids;
  }
  size_t count(Call call) const {
    size_t n = 0;
    for (const auto& r : this->handler->records) n += r.call == call;
    return n;
  }
};

class BankBridge : public BankPage<ModuleFixture> {
protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);  // an empty bank cache of the test's own
    ModuleFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(connection.connect(component, controller));
    listen();
  }
  void TearDown() override {
    connection.disconnect();
    ModuleFixture::TearDown();
    unsetenv("XDG_DATA_HOME");
  }
  std::string processorState() {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
    EXPECT_EQ(component->getState(stream), kResultOk);
    return std::string(stream->bytes().begin(), stream->bytes().end());
  }
  void restoreController(const std::string& state) {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
    stream->write(const_cast<char*>(state.data()), static_cast<int32>(state.size()), nullptr);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(controller->setComponentState(stream), kResultOk);
  }

  bankfix::TempDir home;
  HostConnection connection;
};

TEST_F(BankBridge, RuntimeLoadsAreAnsweredByTheProcessorWithinTheRequest) {
  bankfix::TempDir bank;
  fixturebank::writeValidBank(bank.path());
  const std::string missing = bank / "nothing-here";
  const struct {
    std::string message;
    const char* code;
    std::string requested;
  } cases[] = {
      // A bank that passes every check is still refused by this build's engine.
      {R"({"type":"tarvo.loadBank","source":"user-folder","bankPath":")" + bank.path() + R"("})", "bank-too-large",
       bank.path()},
      {R"({"type":"tarvo.loadBank","source":"module-relative","bankPath":")" + bank.path() +
           R"(","instrument":"drums"})",
       "bank-too-large", "drums"},
      {R"({"type":"tarvo.loadBank","source":"user-folder","bankPath":")" + missing + R"("})", "bank-missing", missing},
      {R"({"type":"tarvo.loadBank","source":"user-folder","bankPath":""})", "bank-missing", "user-folder"},
      {R"({"type":"tarvo.loadBank","source":"user-folder"})", "bank-missing", "user-folder"},
  };
  for (const auto& c : cases) {
    page.clear();
    deliver(c.message);  // the processor's reply has been adopted when this returns
    const JsonValue state = onlyBankState();
    EXPECT_EQ(state["reason"].text(), "loadBank") << c.message;
    EXPECT_EQ(state["error"]["code"].text(), c.code) << c.message;
    EXPECT_EQ(state["error"]["requestedId"].text(), c.requested) << c.message;
    EXPECT_FALSE(state["runtime"].present()) << c.message;
    EXPECT_EQ(itemIds(state), std::vector<std::string>(kFactoryIds, kFactoryIds + 6)) << c.message;
  }

  page.clear();
  deliver(R"({"type":"tarvo.pickFolder"})");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], R"({"type":"tarvo.folderPicked","ok":false,"error":"this build has no folder picker"})");
}

TEST_F(BankBridge, HostedLoadsComeFromTheCacheAndABadPinFailsWithTheUrl) {
  // The bank is in the cache under its pin; its address could not be reached.
  const std::string pin(64, 'c');
  fixturebank::writeValidBank(home / ("Tarvo/banks/" + pin));
  const std::string url = "https://127.0.0.1:9/bank.zip";
  deliver(R"({"type":"tarvo.loadBank","source":"hosted","url":")" + url + R"(","sha256":")" + pin + R"("})");
  JsonValue state = onlyBankState();
  EXPECT_EQ(state["error"]["code"].text(), "bank-too-large");  // loaded by the processor, refused by the engine
  EXPECT_EQ(state["error"]["requestedId"].text(), url);

  for (const std::string& badPin : {std::string("c"), std::string(64, 'g'), std::string()}) {
    page.clear();
    deliver(R"({"type":"tarvo.loadBank","source":"hosted","url":")" + url + R"(","sha256":")" + badPin + R"("})");
    state = onlyBankState();
    EXPECT_EQ(state["error"]["code"].text(), "bank-fetch-failed") << badPin;
    EXPECT_EQ(state["error"]["requestedId"].text(), url) << badPin;
  }
}

TEST_F(BankBridge, PadOverridesRoundTripThroughTheProcessorAndARestoreSendsTheFactoryPresets) {
  deliver(R"({"type":"tarvo.setPadOverrides","pads":{"kick":{"gain":0.5},"snare":{"pan":-0.25}}})");
  JsonValue state = onlyBankState();
  EXPECT_EQ(state["reason"].text(), "setPadOverrides");
  const std::string sent = state["pads"].raw;
  EXPECT_EQ(state["pads"].keys(), (std::vector<std::string>{"kick", "snare"}));

  // The processor saved them; its state restored into the controller brings them back.
  const std::string saved = processorState();
  EXPECT_NE(saved.find("\"kick\""), std::string::npos) << saved;
  deliver(R"({"type":"tarvo.setPadOverrides","pads":{}})");
  page.clear();
  restoreController(saved);
  state = onlyBankState();
  EXPECT_EQ(state["reason"].text(), "restore");
  EXPECT_EQ(state["pads"].raw, sent);
  EXPECT_FALSE(state["error"].present());
  EXPECT_FALSE(state["runtime"].present());
  EXPECT_EQ(state["presets"]["bankScoped"].raw, "false");
  EXPECT_EQ(itemIds(state), std::vector<std::string>(kFactoryIds, kFactoryIds + 6));
}

// A recording peer stands in for the processor; the test writes its replies.
class BankBridgeToPeer : public BankPage<ModuleFixture> {
protected:
  void SetUp() override {
    ModuleFixture::SetUp();
    if (HasFatalFailure()) return;
    point = FUnknownPtr<IConnectionPoint>(controller);
    ASSERT_TRUE(point);
    ASSERT_EQ(point->connect(peer), kResultOk);
    listen();
  }
  void TearDown() override {
    if (point) point->disconnect(peer);
    ModuleFixture::TearDown();
  }
  void reply(const std::string& text) {
    IPtr<HostMessage> message = IPtr<HostMessage>::adopt(new HostMessage);
    message->setMessageID("tarvo.runtimeBankResult");
    message->getAttributes()->setBinary("json", text.data(), static_cast<uint32>(text.size()));
    ASSERT_EQ(point->notify(message), kResultOk);
  }
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : peer->received)
      if (r.id == "tarvo.loadRuntimeBank") out.push_back(r.payload);
    return out;
  }

  IPtr<RecordingPeer> peer = IPtr<RecordingPeer>::adopt(new RecordingPeer);
  IPtr<IConnectionPoint> point;
};

// An "ok" reply for instrument "keys": positionings with fewer and more tabs
// than three fields, an empty line, and presets (one without parameters,
// which is dropped; one for the kit).
const std::string kOkReply = std::string("ok\n\nkeys\tKeys\tinstruments\nkeys\tKeys\tinstruments\nshort\n\n") +
                             "drums\tDrums\tkits\textra\n" +
                             "\x01warm\tWarm\tkeys\tdrive.amount=0.14999999999999999\x1f" "echo.amount=1.7\x1f"
                             "nothing=0.5\x1f" "echo.feedback=0.5\x1f" "drive.tone=0.2\x1f" "spring.amount=0.3\x1f"
                             "spring.tone=0.4\x1f" "pulse.depth=0.6\x1f" "pulse.rate=0.7\x1f" "air.amount=0.8\x1f"
                             "air.width=0.9\x1f" "master.level=-3\n"
                             "\x01" "empty\tEmpty\tkeys\t\n"
                             "\x01" "beat\tBeat\tdrums\tpulse.rate=9.9999999999999995e-08";

TEST_F(BankBridgeToPeer, AnOkReplyBecomesTheRuntimeFactsAndBankPresets) {
  deliver(R"({"type":"tarvo.loadBank","source":"user-folder","bankPath":"/banks/demo"})");
  EXPECT_EQ(requests(), std::vector<std::string>{"user-folder\n/banks/demo\n\n"});  // empty pin and instrument
  EXPECT_TRUE(received("tarvo.bankState").empty());  // the state follows the reply

  reply(kOkReply);
  const JsonValue state = onlyBankState();
  EXPECT_EQ(state["reason"].text(), "loadBank");
  EXPECT_FALSE(state["error"].present());
  EXPECT_EQ(state["runtime"].raw,
            R"({"source":"user-folder","locator":"/banks/demo","instrument":{"id":"keys","name":"Keys",)"
            R"("list":"instruments"},"positionings":[{"id":"keys","name":"Keys","list":"instruments"},)"
            R"({"id":"short","name":"","list":""},{"id":"drums","name":"Drums","list":"kits\textra"}]})");
  EXPECT_EQ(state["presets"]["bankScoped"].raw, "true");
  const std::vector<JsonValue> items = state["presets"]["items"].elements();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"].text(), "warm");
  EXPECT_EQ(items[0]["instrument"].text(), "keys");
  // The reply's order and 17 digits, names the page does not know included.
  EXPECT_EQ(items[0]["params"].keys(),
            (std::vector<std::string>{"drive.amount", "echo.amount", "nothing", "echo.feedback", "drive.tone",
                                      "spring.amount", "spring.tone", "pulse.depth", "pulse.rate", "air.amount",
                                      "air.width", "master.level"}));
  EXPECT_NE(items[0]["params"].raw.find("\"drive.amount\":0.14999999999999999"), std::string::npos);
  EXPECT_EQ(items[1]["params"].raw, R"({"pulse.rate":9.9999999999999995e-08})");

  // "ok" alone: loaded, with nothing known of it.
  page.clear();
  reply("ok");
  const JsonValue bare = onlyBankState();
  EXPECT_EQ(bare["runtime"].raw, R"({"source":"user-folder","locator":"/banks/demo","positionings":[]})");
  EXPECT_EQ(bare["presets"]["bankScoped"].raw, "false");
  EXPECT_EQ(itemIds(bare), std::vector<std::string>(kFactoryIds, kFactoryIds + 6));
}

TEST_F(BankBridgeToPeer, ABankPresetEditsTheElevenParametersNotesTheSelectionAndSendsOneState) {
  deliver(R"({"type":"tarvo.loadBank","source":"user-folder","bankPath":"/banks/demo","sha256":"ab"})");
  reply(kOkReply);
  page.clear();
  peer->received.clear();
  handler->records.clear();

  deliver(R"({"type":"tarvo.loadBankPreset","id":"warm"})");
  EXPECT_EQ(count(Call::beginEdit), 11u);
  EXPECT_EQ(count(Call::endEdit), 11u);
  EXPECT_EQ(controller->getParamNormalized(0), 0.15);
  EXPECT_EQ(controller->getParamNormalized(2), 1.0);   // 1.7 clamped
  EXPECT_EQ(controller->getParamNormalized(10), 0.0);  // -3 clamped
  EXPECT_EQ(received("tarvo.paramChanged").size(), 11u);
  const JsonValue state = onlyBankState();
  EXPECT_EQ(state["reason"].text(), "loadBank");
  EXPECT_FALSE(state["error"].present());
  EXPECT_TRUE(requests().empty());  // same instrument: no reload
  bool told = false;
  for (const auto& r : peer->received) told |= r.id == "tarvo.diag.presetLoaded" && r.payload == "warm";
  EXPECT_TRUE(told);
  page.clear();
  deliver(R"({"type":"tarvo.ready"})");
  EXPECT_EQ(received("tarvo.hello")[0]["presetState"]["currentId"].text(), "warm");
  EXPECT_EQ(received("tarvo.hello")[0]["presetState"]["currentName"].text(), "Warm");

  // A preset of the kit reloads the bank for it first; its failure is the
  // only state, and the edits and the selection still happen.
  page.clear();
  handler->records.clear();
  deliver(R"({"type":"tarvo.loadBankPreset","id":"beat"})");
  EXPECT_EQ(requests(), std::vector<std::string>{"user-folder\n/banks/demo\nab\ndrums"});
  EXPECT_EQ(count(Call::performEdit), 1u);
  EXPECT_TRUE(received("tarvo.bankState").empty());  // the reply has not come
  reply("bank-instrument-unknown\nno instrument or kit \"drums\"");
  JsonValue failed = onlyBankState();
  EXPECT_EQ(failed["error"]["code"].text(), "bank-instrument-unknown");
  EXPECT_EQ(failed["error"]["requestedId"].text(), "drums");
  EXPECT_FALSE(failed["runtime"].present());

  // The facts are gone; the next preset is not found.
  page.clear();
  deliver(R"({"type":"tarvo.loadBankPreset","id":"warm"})");
  failed = onlyBankState();
  EXPECT_EQ(failed["error"]["code"].text(), "bank-missing");
  EXPECT_EQ(failed["error"]["requestedId"].text(), "warm");
}

}  // namespace
