// The bank control on its own, with a host that records: the bank state
// message in its every form, and replies from the processor.
#include "shell/controller/bank_control.h"

#include <gtest/gtest.h>

#include "shell/controller/controller.h"

#include <string>
#include <vector>

namespace {

using tarvo::BankControl;

// Stands in for the host side of BankControl and keeps outgoing messages, edits and selections in
// call order. It drops bank requests without answering, so a test using it directly plays the
// processor by calling adoptRuntimeBankReply itself.
class RecordingBankHost : public tarvo::BankControlHost {
public:
  void sendBankJson(const std::string& text) override { sent.push_back(text); }
  // Values are kept exactly as BankControl passes them, so an out-of-range preset value shows up
  // here unclamped.
  void editParam(uint32_t id, double value) override { edits.push_back({id, value}); }
  double readParam(uint32_t) override { return 0; }
  void requestRuntimeBank(const std::string&, const std::string&, const std::string&, const std::string&) override {}
  bool applyPadOverrides(const tarvo::SamplerPadOverrides&) override { return acceptPads; }
  bool pickFolder(std::string& path, std::string& error) override {
    path.clear();
    error = "this build has no folder picker";
    return false;
  }
  void notePresetSelected(const std::string& id, const std::string&) override { selected.push_back(id); }

  std::vector<std::string> sent;
  std::vector<std::pair<uint32_t, double>> edits;
  std::vector<std::string> selected;
  bool acceptPads = true;
};

// This is the presets fragment of a state that has no bank presets. It is matched as raw text, so
// key order and spacing count; unlike bank presets, these items carry no instrument or params.
const char* const kFactoryItems =
    R"("presets":{"bankScoped":false,"items":[{"id":"golden-hour","name":"Golden Hour"},)"
    R"({"id":"dry-river","name":"Dry River"},{"id":"palm-shadow","name":"Palm Shadow"},)"
    R"({"id":"last-light","name":"Last Light"},{"id":"dub-mirage","name":"Dub Mirage"},)"
    R"({"id":"hotel-radio","name":"Hotel Radio"}]})";

TEST(BankState, LoadedBankWithInstrumentPositioningsAndSeventeenDigitPresets) {
  RecordingBankHost host;
  BankControl banks(host);
  // The reply carries neither source nor locator. BankControl takes both from these members when
  // it writes the runtime facts, so they are set before the reply is adopted.
  banks.source = "user-folder";
  banks.locator = "/banks/a";
  // After the status and an empty line, the first tabbed line is the loaded instrument and later
  // ones are positionings. The third field keeps any further tabs, and a missing one becomes an
  // empty list. A \x01 line is a preset whose pairs are split by \x1f; nopairs has none and is
  // dropped. The literal is broken before echo because e is a hex digit and would extend the
  // escape.
  banks.adoptRuntimeBankReply(
      "ok\n\ninst\tPiano\tinstruments\nkit\tDrums\nodd\tName\tkits\textra\n"
      "\x01p1\tBright\tinst\tdrive.amount=0.15\x1f" "echo.amount=1e-7\x1fnot.a.path=0.5\n\x01nopairs\tX\tinst");
  ASSERT_EQ(host.sent.size(), 1u);
  // Numbers are written with 17 significant digits, so 0.15 appears as 0.14999999999999999 and
  // 1e-7 as 9.9999999999999995e-08. The unknown path is still listed.
  EXPECT_EQ(host.sent[0],
            R"({"type":"tarvo.bankState","reason":"loadBank","stateVersion":1,"pads":{},"banks":[],)"
            R"("runtime":{"source":"user-folder","locator":"/banks/a","instrument":{"id":"inst","name":"Piano",)"
            R"("list":"instruments"},"positionings":[{"id":"kit","name":"Drums","list":""},)"
            "{\"id\":\"odd\",\"name\":\"Name\",\"list\":\"kits\\textra\"}]},"
            R"("presets":{"bankScoped":true,"items":[{"id":"p1","name":"Bright","instrument":"inst",)"
            R"("params":{"drive.amount":0.14999999999999999,"echo.amount":9.9999999999999995e-08,"not.a.path":0.5}}]}})");

  // Its preset edits the known paths only, then one state follows.
  host.sent.clear();
  banks.handleBankPreset("p1");
  // Three pairs were stored, but not.a.path maps to no parameter, leaving ids 0 and 2.
  ASSERT_EQ(host.edits.size(), 2u);
  EXPECT_EQ(host.edits[0].first, 0u);
  EXPECT_EQ(host.edits[1].first, 2u);
  EXPECT_EQ(host.selected, std::vector<std::string>{"p1"});
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].find("\"error\""), std::string::npos);
}

TEST(BankState, FailedReplyClearsTheFactsAndNamesTheRequest) {
  RecordingBankHost host;
  BankControl banks(host);
  banks.source = "user-folder";
  banks.locator = "/banks/a";
  // With no instrument requested, the error names the locator. Had one been set, the error would
  // name that instead, as the drums reload below shows.
  banks.requestedInstrument = "";
  banks.adoptRuntimeBankReply("missing\n/banks/a");
  ASSERT_EQ(host.sent.size(), 1u);
  // A failed load leaves out the runtime key altogether and falls back to the factory items, with
  // the error as the last key.
  EXPECT_EQ(host.sent[0], std::string(R"({"type":"tarvo.bankState","reason":"loadBank","stateVersion":1,)"
                                       R"("pads":{},"banks":[],)") +
                              kFactoryItems + R"(,"error":{"code":"missing","requestedId":"/banks/a"}})");
  EXPECT_TRUE(banks.source.empty());

  // "ok" alone: loaded, nothing listed, factory items; an empty error code
  // is still written.
  host.sent.clear();
  // The failure emptied source and locator. Only source is set again, which is why the locator
  // below is an empty string.
  banks.source = "hosted";
  banks.adoptRuntimeBankReply("ok");
  // Without a reason the state says query. This call reports on its own and needs no reply first.
  banks.sendBankState(nullptr, "", nullptr);
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_NE(host.sent[0].find(R"("runtime":{"source":"hosted","locator":"","positionings":[]})"), std::string::npos)
      << host.sent[0];
  EXPECT_NE(host.sent[0].find(kFactoryItems), std::string::npos);
  EXPECT_NE(host.sent[1].find(R"("reason":"query")"), std::string::npos);
  EXPECT_NE(host.sent[1].find(R"("error":{"code":"","requestedId":""})"), std::string::npos);
}

// The return value of handleMessage tells whether the message type belongs to the bank control,
// not whether the request succeeded. A refusal by the host therefore still returns true, sends no
// state and leaves the stored pads as they were.
TEST(BankState, RefusedPadOverridesAreTakenSilently) {
  RecordingBankHost host;
  BankControl banks(host);
  tarvo::BridgeMessage message;
  message.type = "tarvo.setPadOverrides";
  message.padsPresent = true;
  message.pads.pads.resize(1);
  host.acceptPads = false;
  EXPECT_TRUE(banks.handleMessage(message));
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(banks.pads().pads.empty());
  host.acceptPads = true;
  EXPECT_TRUE(banks.handleMessage(message));
  EXPECT_EQ(banks.pads().pads.size(), 1u);
  message.type = "tarvo.somethingElse";
  EXPECT_FALSE(banks.handleMessage(message));
}

}  // namespace

namespace {

// A processor that answers inside the request, as a direct connection does.
class NestedReplyHost : public RecordingBankHost {
public:
  // Adopting the reply here re-enters BankControl before its own request call has returned, so
  // anything it needs afterwards must survive that nested call.
  void requestRuntimeBank(const std::string& source, const std::string& path, const std::string& sha256,
                          const std::string& instrument) override {
    // The copy is taken before the reply is adopted, because the arguments may refer to members
    // that a failing reply clears.
    requests.push_back(source + "|" + path + "|" + sha256 + "|" + instrument);
    if (control != nullptr) control->adoptRuntimeBankReply(reply);
  }
  // Set after construction, since BankControl needs the host first. While it is null, requests are
  // recorded but not answered.
  BankControl* control = nullptr;
  std::string reply;
  std::vector<std::string> requests;
};

// Covers the order that is easiest to break: the nested failure wipes source, locator and the
// preset list while the preset is still being applied, yet its edits and selection must follow.
TEST(BankControl, AReloadForAPresetsInstrumentThatFailsInsideTheRequestStillAppliesThePreset) {
  NestedReplyHost host;
  BankControl banks(host);
  host.control = &banks;
  // The loaded instrument is keys while the only preset belongs to drums, so choosing that preset
  // forces a reload.
  host.reply = "ok\n\nkeys\tKeys\tinstruments\n\x01" "beat\tBeat\tdrums\tpulse.rate=0.25\x1f" "air.width=2";
  banks.handleMessage([] {
    tarvo::BridgeMessage m;
    m.type = "tarvo.loadBank";
    m.source = "user-folder";
    m.bankPath = "/banks/demo";
    m.sha256 = "pin";
    return m;
  }());
  ASSERT_EQ(host.requests, std::vector<std::string>{"user-folder|/banks/demo|pin|"});
  ASSERT_EQ(banks.presets.size(), 1u);

  // The reload clears the very members it was called with while it runs.
  host.sent.clear();
  host.reply = "bank-instrument-unknown\nno kit";
  banks.handleBankPreset("beat");
  // The reload repeats the source, path and pin of the first load and changes only the instrument,
  // from empty to drums.
  EXPECT_EQ(host.requests.back(), "user-folder|/banks/demo|pin|drums");
  // The nested reply has already sent a state, so the usual closing state after a preset is left
  // out.
  ASSERT_EQ(host.sent.size(), 1u);  // the failure only
  EXPECT_NE(host.sent[0].find(R"("error":{"code":"bank-instrument-unknown","requestedId":"drums"})"),
            std::string::npos) << host.sent[0];
  // The pairs come from a preset whose list entry was erased during the reload, so its values must
  // be held separately from that list.
  EXPECT_EQ(host.edits, (std::vector<std::pair<uint32_t, double>>{{7, 0.25}, {9, 2.0}}));  // the host clamps
  EXPECT_EQ(host.selected, std::vector<std::string>{"beat"});
  EXPECT_EQ(banks.selectedPresetId, "beat");
  // Unlike source and locator, the requested instrument outlives the failure.
  EXPECT_EQ(banks.requestedInstrument, "drums");
  EXPECT_TRUE(banks.source.empty() && banks.locator.empty() && banks.presets.empty());
}

TEST(BankControl, WithoutAProcessorMessageTheLoadIsAnsweredMissingWithThePath) {
  // A controller that was never given a host context cannot make a message.
  Steinberg::IPtr<tarvo::TarvoController> controller =
      Steinberg::IPtr<tarvo::TarvoController>::adopt(new tarvo::TarvoController);
  std::vector<std::string> page;
  controller->setBridgeSink([&](const std::string& text) { page.push_back(text); });
  const std::string message = R"({"type":"tarvo.loadBank","source":"user-folder","bankPath":"/p","instrument":""})";
  controller->handleBridgeMessage(message.data(), message.size());
  ASSERT_EQ(page.size(), 1u);
  EXPECT_NE(page[0].find(R"("error":{"code":"missing","requestedId":"/p"})"), std::string::npos) << page[0];
  // The sink holds a reference to page, which is destroyed before controller because it was
  // declared later. Clearing the sink keeps the controller from holding a dangling reference
  // during its own teardown.
  controller->setBridgeSink({});
}

}  // namespace
