/*
 * Checks the saved state document in both directions: the exact text the writer produces, and what
 * the reader puts into a chunk. The writer omits optional members that have nothing to say, and
 * the reader sets a present flag for many of them so that a caller can tell a missing member from
 * a zero or empty one. Some bad values are merely dropped and others fail the whole document, so
 * the tests fix that line member by member. Parameter values are matched by path and stored by
 * table index.
 */
#include "shell/codec/state_chunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using tarvo::StateChunk;

bool parse(const std::string& text, StateChunk& chunk) {
  return tarvo::parseStateJson(text.data(), text.size(), chunk);
}

const double kValues[11] = {0.15, 0.4, 0.42, 0.55, 0.32, 0.35, 0, 0.3, 0.35, 0.7, 0.9};

// Passes -1 as the variation, null pointers and zero codes, which makes the writer leave out each
// optional member.
std::string plainDocument() {
  return tarvo::writeStateJson(kValues, -1, nullptr, 0, 0, nullptr, nullptr, nullptr);
}

TEST(StateDocumentWriting, PlainStateIsTheParamsObjectAlone) {
  EXPECT_EQ(plainDocument(),
            "{\"params\":{\"drive.amount\":0.15,\"drive.tone\":0.4,\"echo.amount\":0.42,\"echo.feedback\":0.55,"
            "\"spring.amount\":0.32,\"spring.tone\":0.35,\"pulse.depth\":0,\"pulse.rate\":0.3,"
            "\"air.amount\":0.35,\"air.width\":0.7,\"master.level\":0.9}}");
}

TEST(StateDocumentWriting, OptionalMembersInOrder) {
  double values[11] = {};
  values[3] = std::numeric_limits<double>::quiet_NaN();
  tarvo::CcMap map;
  map.count = 1;
  map.bindings[0].cc = 7;
  map.bindings[0].param = 10;
  tarvo::SamplerPadOverrides pads;
  pads.pads.push_back({});
  pads.pads[0].id = "p1";
  pads.pads[0].mask = tarvo::PadGain;
  pads.pads[0].gain = 2;
  tarvo::BankStateRefOut bank;
  bank.id = "kit";
  bank.locator = "/banks/kit";
  // An empty source is written as "embedded", as the expected text below shows. The version,
  // checksum and instrument are not set here, and their members are left out.
  bank.source = "";
  bank.presetId = "warm";
  const uint8_t bytes[] = {0x4D, 0x61, 0x6E};
  tarvo::AuthoredStateOut authored{bytes, 3, 7};
  const std::string text = tarvo::writeStateJson(values, 16, &map, 0x53410002, 3, &bank, &pads, &authored);
  EXPECT_NE(text.find("\"echo.feedback\":null"), std::string::npos) << text;
  // The params object holds no nested object, so the first "}," in the text is its end. Adding 1
  // skips the brace and keeps the comma, so the tail also proves how the next member is joined.
  const std::string tail = text.substr(text.find("},") + 1);
  EXPECT_EQ(tail,
            ",\"variation\":16,\"ccMap\":{\"version\":1,\"bindings\":[{\"cc\":7,\"path\":\"master.level\"}]}"
            ",\"samplerAssetFault\":\"corrupt-in-memory-asset\""
            ",\"samplerZoneAbi\":\"tarvo-dual-stack-sampler/zone-layer/v1\",\"samplerZoneVersion\":1"
            ",\"samplerZoneProgram\":\"velocity-round-robin\""
            ",\"sampler\":{\"v\":1,\"pads\":{\"p1\":{\"gain\":2}}}"
            ",\"bank\":{\"version\":1,\"id\":\"kit\",\"locator\":\"/banks/kit\",\"source\":\"embedded\","
            "\"presetId\":\"warm\"}"
            ",\"authoredState\":{\"v\":7,\"bytes\":\"TWFu\"}}");
}

// A non-zero code without a name still writes its member, using the default name, whereas a zero
// code writes none. The second half shows that a bank without an id is left out even when it has a
// locator, and so is an empty pad list.
TEST(StateDocumentWriting, OddCodesFallBackToTheirNamedDefaults) {
  const std::string text = tarvo::writeStateJson(kValues, -1, nullptr, 0x1234, 9, nullptr, nullptr, nullptr);
  EXPECT_NE(text.find("\"samplerAssetFault\":\"none\""), std::string::npos);
  EXPECT_NE(text.find("\"samplerZoneProgram\":\"legacy-single-zone\""), std::string::npos);
  tarvo::SamplerPadOverrides empty;
  tarvo::BankStateRefOut noId;
  noId.locator = "/x";
  EXPECT_EQ(tarvo::writeStateJson(kValues, -1, nullptr, 0, 0, &noId, &empty, nullptr), plainDocument());
}

TEST(StateDocumentReading, WrittenStateReadsBack) {
  double values[11];
  // Fractions such as 1/3 have no short decimal form, so the exact comparison below fails if the
  // writer drops a digit.
  for (int i = 0; i < 11; ++i) values[i] = 1.0 / (i + 3);
  tarvo::CcMap map;
  map.count = 2;
  // Initialised by position: the second value is the cc and the tenth the minimum, as the checks
  // below show. Reordering the struct's fields would change the meaning of these rows.
  map.bindings[0] = {3, 20, 2, 1, 0, 2, false, true, false, 0.25, 0};
  map.bindings[1] = {0, 74, 0, 0, 0, 0, true, false, false, 0, 0};
  tarvo::SamplerPadOverrides pads;
  pads.pads.push_back({});
  pads.pads[0].id = "kick \"1\"";
  pads.pads[0].mask = tarvo::PadRelease;
  pads.pads[0].release = 0.5;
  tarvo::BankStateRefOut bank{"id", "1.2", "ab12", "hosted", "pre", "inst", "https://x/y.zip"};
  const std::string text = tarvo::writeStateJson(values, 5, &map, 0, 2, &bank, &pads, nullptr);

  StateChunk chunk;
  ASSERT_TRUE(parse(text, chunk)) << text;
  for (int i = 0; i < 11; ++i) {
    EXPECT_TRUE(chunk.present[i]);
    EXPECT_EQ(chunk.values[i], values[i]);
  }
  EXPECT_EQ(chunk.variation, 5);
  ASSERT_TRUE(chunk.ccMapPresent);
  ASSERT_EQ(chunk.ccMap.count, 2u);
  EXPECT_EQ(chunk.ccMap.bindings[0].cc, 20);
  EXPECT_FALSE(chunk.ccMap.bindings[0].enabled);
  EXPECT_EQ(chunk.ccMap.bindings[0].min, 0.25);
  EXPECT_TRUE(chunk.zoneProgramPresent);
  EXPECT_EQ(chunk.zoneProgram, 2u);
  ASSERT_TRUE(chunk.padsPresent);
  ASSERT_EQ(chunk.pads.pads.size(), 1u);
  EXPECT_EQ(chunk.pads.pads[0].id, "kick \"1\"");
  EXPECT_EQ(chunk.pads.pads[0].release, 0.5);
  EXPECT_TRUE(chunk.bankPresent);
  EXPECT_STREQ(chunk.bankId, "id");
  EXPECT_STREQ(chunk.bankVersion, "1.2");
  EXPECT_STREQ(chunk.bankSha256, "ab12");
  EXPECT_STREQ(chunk.bankSource, "hosted");
  EXPECT_STREQ(chunk.instrument, "inst");
  EXPECT_STREQ(chunk.presetId, "pre");
  EXPECT_TRUE(chunk.presetIdPresent);
  EXPECT_STREQ(chunk.locator, "https://x/y.zip");
  EXPECT_TRUE(chunk.locatorPresent);
  // A null second argument is allowed when only the returned number matters; a chunk without a
  // bank gives 0.
  EXPECT_EQ(tarvo::resolveBankStateRef(chunk, nullptr), 2u);
}

// true and false are stored as 1 and 0. Null, a string or an array leaves the parameter absent
// without failing the document, and "0.5" in quotes is not converted. The bare word nan is stored
// as NaN, so callers must expect it.
TEST(StateDocumentReading, ParamsValues) {
  StateChunk chunk;
  ASSERT_TRUE(parse("{\"params\":{\"drive.amount\":true,\"drive.tone\":null,\"echo.amount\":false,"
                    "\"spring.tone\":\"0.5\",\"pulse.rate\":[1],\"air.width\":nan,\"unknown\":3,"
                    "\"master.level\":5}}",
                    chunk));
  EXPECT_TRUE(chunk.present[0]);
  EXPECT_EQ(chunk.values[0], 1.0);
  EXPECT_FALSE(chunk.present[1]);
  EXPECT_TRUE(chunk.present[2]);
  EXPECT_EQ(chunk.values[2], 0.0);
  EXPECT_FALSE(chunk.present[5]);
  EXPECT_FALSE(chunk.present[7]);
  EXPECT_TRUE(chunk.present[9]);
  EXPECT_TRUE(std::isnan(chunk.values[9]));
  // No range check here: callers clamp.
  EXPECT_EQ(chunk.values[10], 5.0);
}

// Outside params, a wrong type for a member the reader uses is usually fatal: a null variation or
// a numeric asset fault rejects the whole document. Misspelt literals, a second top-level value, a
// trailing comma and a missing brace are fatal too.
TEST(StateDocumentReading, MalformedDocumentsFail) {
  const char* const cases[] = {
      "{\"params\":{\"drive.amount\":tru}}",
      "{\"params\":{\"drive.amount\":fals}}",
      "{\"params\":{\"drive.amount\":nul}}",
      "{\"params\":[]}",
      "{\"params\":null}",
      "{\"variation\":\"3\"}",
      "{\"variation\":null}",
      "{\"samplerAssetFault\":1}",
      "{\"samplerZoneProgram\":null}",
      "{\"sampler\":{\"v\":\"1\"}}",
      "{\"authoredState\":{\"v\":true}}",
      "{\"ccMap\":{\"bindings\":[{\"path\":5}]}}",
      "{\"params\":{}} x",
      "{\"params\":{}}{}",
      "{\"params\":{},}",
      "[]",
      "",
      "{\"params\":{\"drive.amount\":0.5}",
  };
  for (const char* text : cases) {
    StateChunk chunk;
    EXPECT_FALSE(parse(text, chunk)) << text;
  }
}

TEST(StateDocumentReading, EmptyAndUnknownMembersAreAccepted) {
  StateChunk chunk;
  // A number for samplerZoneAbi is accepted although the writer emits a string there, so its type
  // isn't enforced on reading.
  ASSERT_TRUE(parse(" {\"params\":{},\"future\":{\"a\":[1,{\"b\":null}]},\"samplerZoneAbi\":3} \n", chunk));
  for (bool p : chunk.present) EXPECT_FALSE(p);
  EXPECT_EQ(chunk.variation, -1);
  EXPECT_FALSE(chunk.ccMapPresent);
  EXPECT_FALSE(chunk.bankPresent);
  EXPECT_EQ(tarvo::resolveBankStateRef(chunk, nullptr), 0u);
}

// Truncation goes towards zero, so -2.5 gives -2 and not -3. Converting an out-of-range double to
// int32_t is undefined in C++, so large values must be held at the limits first, and NaN needs its
// own result, 0.
TEST(StateDocumentReading, VariationIsTruncatedAndSaturated) {
  const struct {
    const char* text;
    int32_t variation;
  } cases[] = {
      {"3.9", 3},           {"-2.5", -2},         {"nan", 0},          {"inf", 2147483647},
      {"-inf", INT32_MIN},  {"1e300", 2147483647}, {"-1e300", INT32_MIN}, {"2147483647.5", 2147483647},
      {"-2147483648.9", INT32_MIN},
  };
  for (const auto& c : cases) {
    StateChunk chunk;
    ASSERT_TRUE(parse(std::string("{\"variation\":") + c.text + "}", chunk)) << c.text;
    EXPECT_EQ(chunk.variation, c.variation) << c.text;
  }
}

// A text that is too long is dropped, never shortened: a locator of 1023 characters is kept, and
// one of 1024 reads as empty and not present. Apart from the id, a bad field doesn't cost the bank
// its other fields, and an unknown source name reads as empty.
TEST(StateDocumentReading, BankReferenceLimits) {
  const std::string id127(127, 'i'), id128(128, 'i');
  const std::string loc1023(1023, 'l'), loc1024(1024, 'l');
  const std::string pre63(63, 'p'), pre64(64, 'p');
  const std::string sha65(65, 'a'), ver32(32, 'v');
  {
    StateChunk chunk;
    ASSERT_TRUE(parse("{\"bank\":{\"id\":\"" + id127 + "\",\"source\":\"cloud\",\"locator\":\"" + loc1024 +
                          "\",\"presetId\":\"" + pre64 + "\",\"instrument\":\"" + pre64 + "\",\"sha256\":\"" +
                          sha65 + "\",\"bankVersion\":\"" + ver32 + "\"}}",
                      chunk));
    EXPECT_TRUE(chunk.bankPresent);
    EXPECT_EQ(chunk.bankId, id127);
    EXPECT_STREQ(chunk.bankSource, "");
    EXPECT_STREQ(chunk.locator, "");
    EXPECT_FALSE(chunk.locatorPresent);
    EXPECT_STREQ(chunk.presetId, "");
    EXPECT_FALSE(chunk.presetIdPresent);
    EXPECT_STREQ(chunk.instrument, "");
    EXPECT_STREQ(chunk.bankSha256, "");
    EXPECT_STREQ(chunk.bankVersion, "");
  }
  {
    StateChunk chunk;
    ASSERT_TRUE(parse("{\"bank\":{\"id\":\"b\",\"locator\":\"" + loc1023 + "\",\"presetId\":\"" + pre63 +
                          "\",\"source\":\"user-folder\",\"version\":9,\"instrument\":7}}",
                      chunk));
    EXPECT_EQ(chunk.locator, loc1023);
    EXPECT_TRUE(chunk.locatorPresent);
    EXPECT_EQ(chunk.presetId, pre63);
    EXPECT_STREQ(chunk.bankSource, "user-folder");
    EXPECT_STREQ(chunk.instrument, "");
  }
  // The id decides for the whole reference: if it is missing, empty or over 127 characters, the
  // locator is discarded with it.
  for (const std::string& bank : {"{\"id\":\"" + id128 + "\",\"locator\":\"/x\"}", std::string("{\"locator\":\"/x\"}"),
                                  std::string("{\"id\":\"\",\"locator\":\"/x\"}")}) {
    StateChunk chunk;
    ASSERT_TRUE(parse("{\"bank\":" + bank + "}", chunk)) << bank;
    EXPECT_FALSE(chunk.bankPresent) << bank;
    EXPECT_STREQ(chunk.bankId, "");
    EXPECT_FALSE(chunk.locatorPresent) << bank;
  }
}

TEST(StateDocumentReading, BankTextsEndAtTheirFirstZeroByte) {
  // Built by count because a zero byte inside a plain literal would end the text when it is turned
  // into a string.
  const std::string zero(1, '\0');
  StateChunk chunk;
  ASSERT_TRUE(parse("{\"bank\":{\"id\":\"kit" + zero + "x\",\"locator\":\"" + zero + "/banks\",\"source\":\"hosted" +
                        zero + "!\",\"presetId\":\"" + zero + "p\"}}",
                    chunk));
  EXPECT_TRUE(chunk.bankPresent);
  EXPECT_STREQ(chunk.bankId, "kit");
  EXPECT_STREQ(chunk.bankSource, "hosted");
  EXPECT_FALSE(chunk.locatorPresent) << "an empty locator is no locator";
  EXPECT_FALSE(chunk.presetIdPresent);

  StateChunk noId;
  ASSERT_TRUE(parse("{\"bank\":{\"id\":\"" + zero + "kit\",\"locator\":\"/x\"}}", noId));
  EXPECT_FALSE(noId.bankPresent);
}

// The pads count only when "v" is 1, and "v" may come after them, so acceptance can't be decided
// until the whole object has been read. An empty pads object still counts as present, which lets a
// saved empty list differ from no list.
TEST(StateDocumentReading, SamplerExtension) {
  const struct {
    const char* sampler;
    bool padsPresent;
    size_t pads;
  } cases[] = {
      {"{\"v\":1,\"pads\":{\"a\":{\"gain\":2}}}", true, 1},
      {"{\"pads\":{\"a\":{\"gain\":2}},\"v\":1}", true, 1},
      {"{\"v\":2,\"pads\":{\"a\":{\"gain\":2}}}", false, 0},
      {"{\"pads\":{\"a\":{\"gain\":2}}}", false, 0},
      {"{\"v\":1,\"pads\":[1]}", false, 0},
      {"{\"v\":1,\"pads\":{}}", true, 0},
      {"7", false, 0},
  };
  for (const auto& c : cases) {
    StateChunk chunk;
    ASSERT_TRUE(parse(std::string("{\"sampler\":") + c.sampler + "}", chunk)) << c.sampler;
    EXPECT_EQ(chunk.padsPresent, c.padsPresent) << c.sampler;
    EXPECT_EQ(chunk.pads.pads.size(), c.pads) << c.sampler;
  }
}

TEST(StateDocumentReading, AuthoredStateDecodesOrIsDropped) {
  StateChunk chunk;
  ASSERT_TRUE(parse("{\"authoredState\":{\"v\":3.7,\"bytes\":\"TWFu\"}}", chunk));
  EXPECT_TRUE(chunk.authoredPresent);
  EXPECT_EQ(chunk.authoredVersion, 3);
  EXPECT_EQ(chunk.authoredBytes, (std::vector<uint8_t>{0x4D, 0x61, 0x6E}));

  // Bad base64, empty bytes or a non-string here drops only the authored state. The variation that
  // follows shows that reading went on past the bad member.
  for (const char* bad : {"{\"v\":1,\"bytes\":\"TW!u\"}", "{\"v\":1,\"bytes\":\"\"}", "{\"v\":1,\"bytes\":5}",
                          "{\"v\":nan,\"bytes\":\"T\"}"}) {
    StateChunk other;
    ASSERT_TRUE(parse(std::string("{\"authoredState\":") + bad + ",\"variation\":4}", other)) << bad;
    EXPECT_FALSE(other.authoredPresent) << bad;
    EXPECT_EQ(other.variation, 4) << bad;
  }
}

// For a repeated key the later value wins, as with variation and drive.amount. The zone program
// differs: a later name that isn't known leaves the earlier result in place, so it stays 1 and
// doesn't fall back to 0.
TEST(StateDocumentReading, SamplerNamesAndRepeatedKeys) {
  StateChunk chunk;
  ASSERT_TRUE(parse("{\"samplerAssetFault\":\"moved-in-memory-asset\",\"samplerZoneProgram\":\"one-shot-drum\","
                    "\"samplerZoneProgram\":\"unknown\",\"variation\":1,\"variation\":2,"
                    "\"params\":{\"drive.amount\":0.1},\"params\":{\"drive.amount\":0.2}}",
                    chunk));
  EXPECT_TRUE(chunk.assetFaultPresent);
  EXPECT_EQ(chunk.assetFault, 0x53410003u);
  EXPECT_EQ(chunk.zoneProgram, 1u);
  EXPECT_EQ(chunk.variation, 2);
  EXPECT_EQ(chunk.values[0], 0.2);
  // Reads into the same chunk again: the fault from the first document must not survive, and an
  // unknown fault name sets none.
  ASSERT_TRUE(parse("{\"samplerAssetFault\":\"other\"}", chunk));
  EXPECT_FALSE(chunk.assetFaultPresent);
  EXPECT_EQ(chunk.assetFault, 0u);
}

TEST(StateDocumentNames, KnownNames) {
  EXPECT_TRUE(tarvo::bankSourceNameKnown("hosted"));
  EXPECT_FALSE(tarvo::bankSourceNameKnown("Hosted"));
  EXPECT_FALSE(tarvo::bankSourceNameKnown(nullptr));
  EXPECT_TRUE(tarvo::samplerZoneProgramNameKnown("voice-limit-steal"));
  EXPECT_FALSE(tarvo::samplerZoneProgramNameKnown(nullptr));
  EXPECT_EQ(tarvo::samplerZoneProgramFromName("stereo-multi-mic"), 5u);
  // An unknown name gives 0 and no error, so callers that must notice one need the separate check
  // for known names.
  EXPECT_EQ(tarvo::samplerZoneProgramFromName("x"), 0u);
}

}  // namespace
