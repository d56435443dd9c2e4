/*
 * Feeds JSON texts to tarvo::parseBridgeMessage and checks which members of BridgeMessage get
 * filled, which keep their defaults and which texts are refused. Nested state, map, pads and
 * stimulus values land in the same message object, with flags telling whether state, map and pads
 * were really read. Most tests use a fresh message for each text, because the checks on defaults
 * depend on it.
 */
#include "shell/codec/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarvo::BridgeMessage;

bool parse(const std::string& text, BridgeMessage& message) {
  return tarvo::parseBridgeMessage(text.data(), text.size(), message);
}

TEST(BridgeMessageParsing, SetParamMessage) {
  BridgeMessage m;
  ASSERT_TRUE(parse("{\"type\":\"tarvo.setParam\",\"path\":\"drive.amount\",\"value\":0.5}", m));
  EXPECT_EQ(m.type, "tarvo.setParam");
  EXPECT_EQ(m.path, "drive.amount");
  EXPECT_EQ(m.value, 0.5);
  EXPECT_TRUE(m.valuePresent);
  EXPECT_EQ(m.diagnosticCommand, tarvo::DiagnosticCommandNone);
}

// A repeated member takes its last value, so id ends as "j", and the unknown "extra" is skipped
// with its nested content. White space around the object is accepted. Members that are not in the
// text keep their defaults, such as 440 Hz for the stimulus.
TEST(BridgeMessageParsing, EveryTextAndNumberMember) {
  BridgeMessage m;
  ASSERT_TRUE(parse(" {\"id\":\"i\",\"source\":\"hosted\",\"bankPath\":\"/b\",\"url\":\"https://h/x.zip\","
                    "\"sha256\":\"ab\",\"instrument\":\"kit\",\"note\":60,\"velocity\":0.8,\"hz\":30,"
                    "\"id\":\"j\",\"extra\":{\"deep\":[[[]]]}}\t",
                    m));
  EXPECT_EQ(m.id, "j");
  EXPECT_EQ(m.source, "hosted");
  EXPECT_EQ(m.bankPath, "/b");
  EXPECT_EQ(m.url, "https://h/x.zip");
  EXPECT_EQ(m.sha256, "ab");
  EXPECT_EQ(m.instrument, "kit");
  EXPECT_EQ(m.note, 60);
  EXPECT_EQ(m.velocity, 0.8);
  EXPECT_EQ(m.hz, 30);
  EXPECT_FALSE(m.valuePresent);
  EXPECT_EQ(m.stimulus.frequencyHz, 440.0);
  EXPECT_EQ(m.stimulus.timeSignatureNumerator, 4);
}

TEST(BridgeMessageParsing, SubscribeFeedsAndCommands) {
  BridgeMessage m;
  ASSERT_TRUE(parse("{\"type\":\"tarvo.diag.subscribe\",\"feeds\":[\"host\",\"lifecycle\",\"warp\"],\"hz\":60,"
                    "\"feeds\":[\"clock\"]}",
                    m));
  EXPECT_EQ(m.diagnosticCommand, tarvo::DiagnosticCommandSubscribe);
  // The two feeds lists add up: 1 + 64 + 1024 is three bits for four names, as a name that is not
  // known adds none.
  EXPECT_EQ(m.feedMask, 65u | 1024u);
  EXPECT_EQ(m.hz, 60);

  const struct {
    const char* type;
    uint8_t command;
  } commands[] = {{"tarvo.diag.unsubscribe", 2}, {"tarvo.diag.stimulus", 3}, {"tarvo.diag.subscribe ", 0}};
  // The type must match exactly: a trailing space gives command 0, yet the message still parses. A
  // null feeds member is passed over too.
  for (const auto& c : commands) {
    BridgeMessage n;
    ASSERT_TRUE(parse(std::string("{\"type\":\"") + c.type + "\",\"feeds\":null,\"stimulus\":{\"kind\":\"sine\","
                          "\"hz\":3}}",
                      n));
    EXPECT_EQ(n.diagnosticCommand, c.command) << c.type;
    EXPECT_EQ(n.stimulusKind, "sine");
  }
  EXPECT_EQ(tarvo::diagnosticFeedBit("scope"), 32u);
  EXPECT_EQ(tarvo::diagnosticFeedBit("Scope"), 0u);
}

// Repeated members differ here: a second pads object adds to the first, so both "a" and "b"
// remain, while a second map replaces the first even when it has no bindings list.
TEST(BridgeMessageParsing, NestedDocuments) {
  BridgeMessage m;
  ASSERT_TRUE(parse("{\"state\":{\"params\":{\"echo.amount\":0.25},\"variation\":2},"
                    "\"map\":[{\"cc\":1,\"path\":\"drive.tone\"}],"
                    "\"pads\":{\"a\":{\"gain\":2}},\"pads\":{\"b\":{\"pan\":-1}}}",
                    m));
  EXPECT_TRUE(m.statePresent);
  EXPECT_TRUE(m.state.present[2]);
  EXPECT_EQ(m.state.values[2], 0.25);
  EXPECT_EQ(m.state.variation, 2);
  EXPECT_TRUE(m.mapPresent);
  ASSERT_EQ(m.map.count, 1u);
  EXPECT_EQ(m.map.bindings[0].param, 1);
  EXPECT_TRUE(m.padsPresent);
  EXPECT_EQ(m.pads.pads.size(), 2u);

  // A nested member of the wrong kind is skipped without failing the message, and its flag stays
  // false.
  BridgeMessage skipped;
  ASSERT_TRUE(parse("{\"state\":null,\"map\":5,\"pads\":[],\"stimulus\":\"x\",\"feeds\":{}}", skipped));
  EXPECT_FALSE(skipped.statePresent);
  EXPECT_FALSE(skipped.mapPresent);
  EXPECT_FALSE(skipped.padsPresent);
  EXPECT_EQ(skipped.state.variation, -1);

  BridgeMessage noList;
  ASSERT_TRUE(parse("{\"map\":[{\"cc\":1,\"path\":\"drive.tone\"}],\"map\":{\"version\":1}}", noList));
  EXPECT_FALSE(noList.mapPresent);
  EXPECT_EQ(noList.map.count, 0u);
}

TEST(BridgeMessageParsing, EmptyMessage) {
  BridgeMessage m;
  ASSERT_TRUE(parse("{ }  ", m));
  EXPECT_TRUE(m.type.empty());
}

// Unlike a null state, a text or number member of the wrong kind fails the whole message, also
// inside a nested object. So do trailing commas, text after the closing brace and input that ends
// early; the last case ends in a lone backslash.
TEST(BridgeMessageParsing, MalformedMessagesFail) {
  const char* const cases[] = {
      "{} x",
      "{}{}",
      "{\"type\":\"a\"}{\"type\":\"b\"}",
      "{\"value\":\"0.5\"}",
      "{\"type\":1}",
      "{\"feeds\":[1]}",
      "{\"hz\":null}",
      "{\"note\":true}",
      "{\"stimulus\":{\"kind\":3}}",
      "{\"state\":{\"params\":1}}",
      "{\"map\":{\"bindings\":[{\"path\":null}]}}",
      "{\"pads\":{\"a\":1,}}",
      "[]",
      "",
      "{\"type\":\"a\",}",
      "{\"type\":\"a\"",
      "{\"type\":\"a\\",
  };
  for (const char* text : cases) {
    BridgeMessage m;
    EXPECT_FALSE(parse(text, m)) << text;
  }
}

}  // namespace
