// The processor loads runtime banks through the shell's real loader: a
// valid folder stages, the engine refuses the staged bank, and the refusal
// reaches the controller as the reply and as code 27 in the runtime-health
// report; a saved state names banks the same way, hosted ones by their pin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/vst3/host/host_application.h"
#include "platform/vst3/host/host_message.h"
#include "platform/vst3/host/memory_stream.h"
#include "shell/processor/processor.h"
#include "tests/shell/banks/bank_fixtures.h"
#include "tests/shell/processor/processor_support.h"

using namespace velmoranth::vst3host;
using tarvo_test::RecordingPeer;

namespace {

// Appears in both the reply and the health report, so the tests compare against a single copy of
// the text.
const char kRefusal[] = "the engine refused the staged bank (arena capacity)";

// Writes the smallest folder used here as valid: a manifest, one sound and one instrument whose
// zone refers to that sound's id. With `relative` "x" the manifest lands in x/bank.json; left
// empty, it lands in the folder itself. The ids "demo" and "keys" recur in expected messages
// below.
void writeValidBank(const bankfix::TempDir& dir, const std::string& relative = {}) {
  const std::string at = relative.empty() ? "" : relative + "/";
  dir.write(at + "bank.json",
            std::string("{\"format\":\"tarvo-sound-pack/v1\",\"id\":\"demo\",\"assetTable\":[{\"id\":\"a\","
                        "\"path\":\"a.wav\"}],\"instruments\":[{\"id\":\"keys\",\"document\":\"keys.json\"}]}"));
  dir.write(at + "a.wav", bankfix::monoWav16({1, 2, 3}));
  dir.write(at + "keys.json",
            std::string("{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[{\"assetId\":\"a\"}]}"));
}

class ProcessorBanks : public testing::Test {
protected:
  void SetUp() override {
    // Set before the processor exists, and pointed at a temporary folder, so that hosted banks are
    // looked up there and not in the user's own data.
    setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
    processor = IPtr<tarvo::TarvoProcessor>::adopt(new tarvo::TarvoProcessor);
    ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    // The peer stands in for the controller and records what the processor sends; the tests read
    // their answers from it.
    ASSERT_EQ(processor->connect(peer), kResultOk);
  }
  void TearDown() override {
    processor->terminate();
    unsetenv("XDG_DATA_HOME");
  }

  tresult restore(const std::string& text) {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(text.data(), text.size()));
    return processor->setState(stream);
  }
  // Expects kResultOk whatever becomes of the bank: the outcome travels in the reply message, not
  // in the result of notify. It returns void because ASSERT_EQ needs that.
  void request(const std::string& payload) {
    IPtr<HostMessage> message = IPtr<HostMessage>::adopt(new HostMessage);
    message->setMessageID("tarvo.loadRuntimeBank");
    message->getAttributes()->setBinary("json", payload.data(), static_cast<uint32>(payload.size()));
    ASSERT_EQ(processor->notify(message), kResultOk);
  }
  std::string last(const char* id) const {
    const auto sent = peer->withId(id);
    // The marker keeps "no such message was sent" apart from a message with an empty payload.
    return sent.empty() ? "<none>" : std::string(sent.back()->payload.begin(), sent.back()->payload.end());
  }
  // The last diagnostic in the processor's ring.
  const tarvo_runtime_diagnostic& lastDiagnostic() const {
    const tarvo_runtime_diagnostic_ring& ring = processor->engine().runtimeDiagnostics();
    EXPECT_GE(ring.count, 1u);
    // EXPECT_GE does not stop the function, so an empty ring falls back to entry 0 instead of
    // letting count - 1 wrap around.
    return ring.entries[ring.count == 0 ? 0 : ring.count - 1];
  }

  // Members are destroyed in reverse, so the processor's pointer is released before the peer, the
  // host and the temporary folders.
  bankfix::TempDir dataHome, banks;
  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
  IPtr<RecordingPeer> peer = IPtr<RecordingPeer>::adopt(new RecordingPeer);
  IPtr<tarvo::TarvoProcessor> processor;
};

TEST_F(ProcessorBanks, ValidFolderIsStagedAndRefusedByTheEngine) {
  writeValidBank(banks);
  // The payload holds one field per line: source, folder, a third field left empty here, and the
  // instrument, empty as well.
  request("user-folder\n" + banks.path() + "\n\n");
  // The reply is the outcome code, a line break and the message; getting this particular refusal
  // shows that the folder passed the loader.
  EXPECT_EQ(last("tarvo.runtimeBankResult"), std::string("bank-too-large\n") + kRefusal);
  const std::string report = last("tarvo.runtimeDiagnostics");
  EXPECT_NE(report.find("\"format\":\"tarvo-runtime-health/v1\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"code\":\"bank.missing\""), std::string::npos) << report;
  EXPECT_NE(report.find(std::string("runtime bank load refused (bank-too-large): ") + kRefusal), std::string::npos)
      << report;
  EXPECT_EQ(lastDiagnostic().code, 27u);
  // A refused bank leaves no locator behind, so the processor does not claim to hold it.
  EXPECT_TRUE(processor->bankLocator().empty());
}

TEST_F(ProcessorBanks, LoaderFailuresAreAnsweredWithTheirOutcomeAndMessage) {
  writeValidBank(banks);
  // The source line is left empty and the fourth line asks for an instrument that the manifest
  // lacks; the message lists the ones it has.
  request("\n" + banks.path() + "\n\nflute");
  EXPECT_EQ(last("tarvo.runtimeBankResult"),
            "bank-instrument-unknown\nbank demo has no instrument or kit \"flute\" (known: keys)");
  // Overwrites only the manifest, so the missing id is what fails. The request after it also ends
  // at the folder line, showing that the last two fields may be left out.
  banks.write("bank.json", std::string("{\"format\":\"tarvo-sound-pack/v1\"}"));
  request("user-folder\n" + banks.path());
  EXPECT_EQ(last("tarvo.runtimeBankResult"), "bank-malformed\nbank.json declares no id");
  EXPECT_NE(last("tarvo.runtimeDiagnostics").find("runtime bank load refused (bank-malformed): bank.json declares no id"),
            std::string::npos);
  EXPECT_EQ(lastDiagnostic().code, 27u);
}

TEST_F(ProcessorBanks, SavedStateNamingAValidFolderIsTakenAndTheRefusalReported) {
  writeValidBank(banks);
  // The state is accepted and its parameter applied although its bank is refused; the refusal
  // shows only in the health report.
  ASSERT_EQ(restore("{\"params\":{\"drive.amount\":0.4},\"bank\":{\"id\":\"demo\",\"source\":\"user-folder\","
                    "\"locator\":\"" + banks.path() + "\",\"instrument\":\"keys\"}}"),
            kResultOk);
  EXPECT_EQ(processor->engine().paramValue(0), 0.4);
  EXPECT_NE(last("tarvo.runtimeDiagnostics").find(std::string("runtime bank load refused (bank-too-large): ") + kRefusal),
            std::string::npos);
  EXPECT_TRUE(processor->bankLocator().empty());
}

TEST_F(ProcessorBanks, HostedBankOfASavedStateIsFoundByItsPinOnly) {
  const std::string pin(64, 'c');
  // The folder is named after the pin, while the state's locator is a web address. Reaching the
  // engine's refusal therefore proves that the pin led to the folder.
  writeValidBank(dataHome, "Tarvo/banks/" + pin);
  const auto state = [](const std::string& sha256) {
    return "{\"bank\":{\"id\":\"demo\",\"source\":\"hosted\",\"locator\":\"https://banks.example/demo.zip\","
           "\"sha256\":\"" + sha256 + "\"}}";
  };
  ASSERT_EQ(restore(state(pin)), kResultOk);
  EXPECT_NE(last("tarvo.runtimeDiagnostics").find(std::string("(bank-too-large): ") + kRefusal), std::string::npos)
      << "the cached folder was loaded";

  // The same digits in upper case, or one short, name no cached bank.
  for (const std::string& other : {std::string(64, 'C'), std::string(63, 'c')}) {
    ASSERT_EQ(restore(state(other)), kResultOk);
    const std::string report = last("tarvo.runtimeDiagnostics");
    EXPECT_NE(report.find("runtime bank load refused (bank-missing): hosted bank " + other + " is not a cached pin"),
              std::string::npos)
        << report;
  }
}

// The locator points to a loadable folder on purpose: were it used for a hosted bank, the report
// would say bank-too-large instead of bank-missing. Pins containing slashes or dots get the same
// answer as an absent one, so they never turn into a path.
TEST_F(ProcessorBanks, HostedBankWithoutAPinIsMissingEvenWhenItsLocatorIsAFolder) {
  writeValidBank(banks);
  for (const std::string& sha256 : {std::string(), std::string("../../x"), std::string("ab/cd")}) {
    ASSERT_EQ(restore("{\"bank\":{\"id\":\"demo\",\"source\":\"hosted\",\"locator\":\"" + banks.path() +
                      "\",\"sha256\":\"" + sha256 + "\"}}"),
              kResultOk);
    const std::string report = last("tarvo.runtimeDiagnostics");
    EXPECT_NE(report.find("runtime bank load refused (bank-missing): hosted bank names no cached pin"),
              std::string::npos)
        << sha256 << ": " << report;
  }
}

TEST_F(ProcessorBanks, LookingUpAHostedBankCreatesNoCacheFolder) {
  // Sixty-four lower-case digits pass the check on the pin's form, so the lookup goes on to read
  // the folder and fails there.
  ASSERT_EQ(restore("{\"bank\":{\"id\":\"demo\",\"source\":\"hosted\",\"locator\":\"https://b/x.zip\","
                    "\"sha256\":\"" + std::string(64, 'a') + "\"}}"),
            kResultOk);
  EXPECT_NE(last("tarvo.runtimeDiagnostics").find("(bank-missing): cannot read "), std::string::npos);
  // Looking must leave the data folder as it was; even the parent of the cache is not created.
  EXPECT_FALSE(std::filesystem::exists(dataHome / "Tarvo"));
}

}  // namespace
