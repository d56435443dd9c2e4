/*
 * Checks the text format that carries a bank request and its reply, in both directions. A reply
 * has the status on its first line, the message on its second and the instrument on its third;
 * each later line is a positioning, or a preset if it starts with \x01. Tabs part the fields of a
 * line and \x1F parts a preset's parameters. The encoder's exact bytes are pinned, while the
 * reader is also given damaged text, from which it keeps what it can use.
 */
#include "shell/banks/bank_payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

tarvo::StagedBank oneInstrumentBank() {
  tarvo::StagedBank bank;
  bank.instrumentId = "keys";
  bank.instrumentName = "Keys";
  bank.instrumentList = "instruments";
  bank.positionings.push_back({"keys", "Keys", "instruments"});
  bank.presets.push_back({"p1", "Warm", "keys", {{"drive.amount", 0.25}, {"echo.amount", 0.1}}});
  return bank;
}

TEST(RuntimeBankReply, FailureHasTwoLines) {
  EXPECT_EQ(tarvo::encodeRuntimeBankReply("bank-malformed", "bank.json declares no id", nullptr),
            "bank-malformed\nbank.json declares no id");
  // A null status is written as "missing", and the line break after it stays even when the message
  // is empty.
  EXPECT_EQ(tarvo::encodeRuntimeBankReply(nullptr, "", nullptr), "missing\n");
}

TEST(RuntimeBankReply, SuccessListsInstrumentPositioningsAndPresets) {
  const tarvo::StagedBank bank = oneInstrumentBank();
  const std::string text = tarvo::encodeRuntimeBankReply("ok", "", &bank);
  EXPECT_EQ(text,
            "ok\n\nkeys\tKeys\tinstruments\nkeys\tKeys\tinstruments\n\x01p1\tWarm\tkeys\t"
            "drive.amount=0.25\x1F" "echo.amount=0.10000000000000001");

  // Reading the encoder's own output back checks that the two sides agree on the format.
  const tarvo::RuntimeBankReply reply = tarvo::readRuntimeBankReply(text);
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(reply.message, "");
  EXPECT_EQ(reply.instrument.id, "keys");
  EXPECT_EQ(reply.instrument.list, "instruments");
  ASSERT_EQ(reply.positionings.size(), 1u);
  EXPECT_EQ(reply.positionings[0].name, "Keys");
  ASSERT_EQ(reply.presets.size(), 1u);
  EXPECT_EQ(reply.presets[0].params, bank.presets[0].params);  // 17 digits read back exactly

  // The empty instrument still takes up its line as two tabs, because the reader finds it by
  // position. A preset without parameters keeps its last tab, with nothing after it.
  tarvo::StagedBank noParams;
  noParams.presets.push_back({"p", "P", "", {}});
  EXPECT_EQ(tarvo::encodeRuntimeBankReply("ok", "", &noParams), "ok\n\n\t\t\n\x01p\tP\t\t");
}

TEST(RuntimeBankReply, ReaderPassesOverUnusablePieces) {
  const tarvo::RuntimeBankReply onlyOk = tarvo::readRuntimeBankReply("ok");
  EXPECT_TRUE(onlyOk.ok());
  EXPECT_TRUE(onlyOk.positionings.empty() && onlyOk.instrument.id.empty());
  // The status must match exactly, so "ok" with a trailing space is not a success.
  EXPECT_FALSE(tarvo::readRuntimeBankReply("ok \nx").ok());

  const tarvo::RuntimeBankReply reply = tarvo::readRuntimeBankReply(
      "ok\nmsg\n\x01" "p\tName\tkeys\tdrive.amount=0.25\x1F=1\x1Fnoequals\x1F" "a=abc\x1F" "b=inf\x1F\x1F"
      "c= 2.5x\x1F" "d=nan\n\nk2\tK2\tkits\textra\n\x01\tnoid\t\ta=1\n\x01q\tQ\t\tz=x");
  EXPECT_EQ(reply.message, "msg");
  EXPECT_TRUE(reply.instrument.id.empty());  // a preset line took the instrument line's place
  ASSERT_EQ(reply.presets.size(), 1u);
  // Parameters with an empty name, no equals sign, or a value that is no finite number are dropped
  // one by one, while " 2.5x" gives 2.5 from its leading number. Preset p survives; the one
  // without an id is dropped, and so is q, which has neither an instrument nor a readable
  // parameter.
  EXPECT_EQ(reply.presets[0].params,
            (std::vector<std::pair<std::string, double>>{{"drive.amount", 0.25}, {"c", 2.5}}));
  ASSERT_EQ(reply.positionings.size(), 1u);
  // The third field takes the rest of the line, further tabs included.
  EXPECT_EQ(reply.positionings[0].list, "kits\textra");

  // An empty third line leaves the instrument empty; the line after it does not move up but is
  // read as a positioning.
  const tarvo::RuntimeBankReply emptyFirst = tarvo::readRuntimeBankReply("ok\n\n\nkeys\tKeys\tinstruments");
  EXPECT_TRUE(emptyFirst.instrument.id.empty());
  ASSERT_EQ(emptyFirst.positionings.size(), 1u);
}

TEST(RuntimeBankPayloads, SplitFields) {
  const struct {
    std::string text;
    size_t count;
    Fields fields;
  } cases[] = {
      {"a\tb\tc", 1, {"a\tb\tc"}},
      {"a", 3, {"a", "", ""}},
      {"a\tb\tc\td", 3, {"a", "b", "c\td"}},
      {"", 2, {"", ""}},
      {"\t", 2, {"", ""}},
      {"x", 0, {}},
  };
  // The result has exactly count fields: missing ones are empty, and the last one keeps any
  // further tabs, so four letters split at 3 end in "c\td".
  for (const auto& c : cases) EXPECT_EQ(tarvo::splitFields(c.text, c.count), c.fields) << c.text;
}

TEST(RuntimeBankPayloads, RequestLines) {
  const tarvo::RuntimeBankRequest request{"hosted", "/cache/abc", "abc", "keys"};
  const std::string text = tarvo::encodeRuntimeBankRequest(request);
  EXPECT_EQ(text, "hosted\n/cache/abc\nabc\nkeys");
  const struct {
    std::string text;
    Fields fields;
  } cases[] = {
      {text, {"hosted", "/cache/abc", "abc", "keys"}},
      {"hosted\n/p\npin", {"hosted", "/p", "pin", ""}},
      {"\n/p", {"user-folder", "/p", "", ""}},
      {"", {"user-folder", "", "", ""}},
      {"a\nb\nc\nd\ne\nf", {"a", "b", "c", "d"}},
  };
  // An empty or absent first line reads as "user-folder", other absent lines read as empty, and
  // lines after the fourth are ignored.
  for (const auto& c : cases) {
    const tarvo::RuntimeBankRequest r = tarvo::readRuntimeBankRequest(c.text);
    EXPECT_EQ((Fields{r.source, r.path, r.sha256, r.instrument}), c.fields) << c.text;
  }
}

}  // namespace
