// The engine-side bank functions beside the bank control, on a real engine
// (which refuses every staged bank in this build).
#include "shell/controller/bank_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/fixture_bank.h"

namespace {

using tarvo::KernelEngine;

// Runs a load against a real engine and reads the text reply that the bank control would adopt.
// The unknown instrument is reported even though the engine refuses all banks, so the instrument
// is checked before the engine is offered the bank.
TEST(BankEngine, LoadAndPublishAnswersWithTheOutcomeAndRecordsEveryFailure) {
  bankfix::TempDir bank;
  fixturebank::writeValidBank(bank.path());
  const struct {
    std::string folder;
    std::string instrument;
    std::string status;  // the reply's first line
  } cases[] = {
      {bank.path(), "", "bank-too-large"},
      {bank.path(), "nope", "bank-instrument-unknown"},
      {bank / "missing", "", "bank-missing"},
  };
  for (const auto& c : cases) {
    // A fresh engine for each case makes the diagnostic count of one belong to that load alone.
    KernelEngine engine;
    const std::string reply = tarvo::loadAndPublishRuntimeBank(engine, c.folder, "user-folder", c.instrument);
    EXPECT_EQ(reply.substr(0, reply.find('\n')), c.status) << c.folder;
    // One newline means a status line and a detail line with nothing trailing.
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1) << reply;  // a failure has two lines
    EXPECT_EQ(engine.runtimeDiagnostics().count, 1u) << c.folder;
    if (c.status == "bank-too-large") {
      EXPECT_EQ(reply, "bank-too-large\nthe engine refused the staged bank (arena capacity)");
    }
  }
}

// Recall goes ahead only when both presence flags are set, the locator is not empty and the source
// is one that can be loaded. Otherwise it returns false without touching the outputs or recording
// a diagnostic.
TEST(BankEngine, RecallFromAChunkNeedsALoadableReferenceAndEmptiesTheOutputsOnFailure) {
  bankfix::TempDir bank, home;
  fixturebank::writeValidBank(bank.path());
  const std::string pin(64, 'a');
  // The hosted case finds its bank under this directory, in a folder named by the pin, so the
  // variable must be set before the recall runs.
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  fixturebank::writeValidBank(home / ("Tarvo/banks/" + pin));
  // Every chunk carries the same pin and the instrument keys, so the cases differ only in source,
  // locator and the two flags.
  const auto chunk = [](const char* source, const std::string& locator, bool bankPresent, bool locatorPresent) {
    tarvo::StateChunk c;
    std::strncpy(c.bankSource, source, sizeof c.bankSource - 1);
    std::strncpy(c.locator, locator.c_str(), sizeof c.locator - 1);
    std::strncpy(c.bankSha256, std::string(64, 'a').c_str(), sizeof c.bankSha256 - 1);
    std::strncpy(c.instrument, "keys", sizeof c.instrument - 1);
    c.bankPresent = bankPresent;
    c.locatorPresent = locatorPresent;
    return c;
  };
  const struct {
    const char* what;
    tarvo::StateChunk chunk;
    bool touched;  // a load was tried (and failed: the engine refuses banks)
    uint32_t diagnostics;
  } cases[] = {
      {"no bank", chunk("user-folder", bank.path(), false, true), false, 0},
      {"no locator flag", chunk("user-folder", bank.path(), true, false), false, 0},
      {"empty locator", chunk("user-folder", "", true, true), false, 0},
      {"embedded", chunk("embedded", bank.path(), true, true), false, 0},
      {"folder", chunk("user-folder", bank.path(), true, true), true, 1},
      {"hosted, from the cache", chunk("hosted", "https://127.0.0.1:9/b.zip", true, true), true, 1},
  };
  for (const auto& c : cases) {
    KernelEngine engine;
    // The four markers tell the two kinds of failure apart: slhi means the outputs were left
    // alone, while an empty string means a load was tried and all four were cleared.
    std::string source = "s", locator = "l", sha = "h", instrument = "i";
    EXPECT_FALSE(tarvo::recallRuntimeBankFromChunk(engine, c.chunk, source, locator, sha, instrument)) << c.what;
    EXPECT_EQ(source + locator + sha + instrument, c.touched ? "" : "slhi") << c.what;
    EXPECT_EQ(engine.runtimeDiagnostics().count, c.diagnostics) << c.what;
  }
  unsetenv("XDG_DATA_HOME");
}

TEST(BankEngine, NoPublishedBankFillsNoReference) {
  KernelEngine engine;
  tarvo::BankStateRefOut out;
  std::string store;
  // The source, locator and pin passed in are not enough by themselves: with no bank published in
  // the engine, the call returns false and the id and source pointers stay null.
  EXPECT_FALSE(tarvo::fillBankStateRef(engine, "user-folder", "/b", "p", out, store));
  EXPECT_EQ(out.id, nullptr);
  EXPECT_EQ(out.source, nullptr);
}

}  // namespace
