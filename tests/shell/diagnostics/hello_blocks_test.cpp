/*
 * Checks the JSON blocks that describe the plugin and its UI bundle, from the scan of a manifest
 * text up to the joined run of blocks. The manifest tests go from a string in memory to a file on
 * disk, whose values land in the fixed-size text fields of a UiBundleFacts. The block tests pass
 * such fact records to writers that append to a string, so the output is cleared between calls and
 * compared as exact text. Facts that are not known are expected to leave their member out.
 */
#include "shell/diagnostics/hello_blocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using tarvo::BankFacts;
using tarvo::PresetStateFacts;
using tarvo::UiBundleFacts;

// The buffer is filled with 'x' first, so the returned string ends correctly only if the scan
// wrote its own terminator, even when it finds nothing. The capacity passed on must not exceed the
// 128 bytes of the buffer.
std::string scan(const std::string& text, const char* key, size_t capacity = 64) {
  char out[128];
  std::memset(out, 'x', sizeof out);
  tarvo::uiManifestString(text, key, out, capacity);
  return out;
}

// The longest accepted value is two bytes shorter than the capacity: 62 characters pass at 64 and
// 78 at 80, while 63 and 79 give an empty string instead of a cut one. Keys count at the top level
// only, the first of two equal keys wins, and a value that is unterminated or not a string gives
// empty. An escape is not decoded: the copy stops at the backslash, so ab\"cd yields ab.
TEST(UiManifestScan, TakesTopLevelStringsWithinCapacity) {
  const struct {
    std::string text;
    const char* key;
    size_t capacity;
    std::string expected;
  } cases[] = {
      {"{\"buildTime\":\"2026-01-02\"}", "buildTime", 64, "2026-01-02"},
      {" { \"a\" : 1 , \"buildTime\" \n:\t \"t\" } ", "buildTime", 64, "t"},
      {"{\"buildTime\":\"" + std::string(62, 'b') + "\"}", "buildTime", 64, std::string(62, 'b')},
      {"{\"buildTime\":\"" + std::string(63, 'b') + "\"}", "buildTime", 64, ""},
      {"{\"sha256\":\"" + std::string(64, 'f') + "\"}", "sha256", 80, std::string(64, 'f')},
      {"{\"sha256\":\"" + std::string(78, 'f') + "\"}", "sha256", 80, std::string(78, 'f')},
      {"{\"sha256\":\"" + std::string(79, 'f') + "\"}", "sha256", 80, ""},
      {"{\"nested\":{\"buildTime\":\"inner\"}}", "buildTime", 64, ""},
      {"{\"list\":[\"buildTime\"],\"buildTime\":\"top\"}", "buildTime", 64, "top"},
      {"{\"buildTime\":12}", "buildTime", 64, ""},
      {"{\"buildTime\":\"ab\\\"cd\"}", "buildTime", 64, "ab"},
      {"{\"buildTime\":\"cut", "buildTime", 64, ""},
      {"{\"buildTime\"", "buildTime", 64, ""},
      {"{\"buildTimeX\":\"no\",\"buildTime\":\"yes\"}", "buildTime", 64, "yes"},
      {"{\"buildTime\":\"first\",\"buildTime\":\"second\"}", "buildTime", 64, "first"},
      {"{\"s\":\"}\\\"\",\"buildTime\":\"after\"}", "buildTime", 64, "after"},
      {"{}{\"buildTime\":\"second document\"}", "buildTime", 64, "second document"},
      {"]{\"buildTime\":\"x\"}", "buildTime", 64, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.text, c.key, c.capacity), c.expected) << c.text;
}

TEST(UiManifestFile, MissingOrTooLongFilesGiveNoFacts) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velmoranth-manifest-test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "manifest.json").string();

  EXPECT_EQ(tarvo::readUiManifestFile((dir / "none.json").c_str()).buildTime[0], '\0');

  const std::string body = "{\"buildTime\":\"t1\",\"sourceRevision\":\"r2\",\"sha256\":\"" + std::string(64, 'a') + "\"}";
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(path, std::ios::binary) << body;
  }
  UiBundleFacts facts = tarvo::readUiManifestFile(path.c_str());
  EXPECT_STREQ(facts.buildTime, "t1");
  EXPECT_STREQ(facts.sourceRevision, "r2");
  EXPECT_EQ(std::string(facts.sha256), std::string(64, 'a'));

  // The size limit is inclusive. Trailing spaces bring the same valid body to exactly the limit,
  // where buildTime is still t1, and then one byte past it, where the field comes back empty.
  for (const uint64_t size : {tarvo::kUiManifestMaxBytes, tarvo::kUiManifestMaxBytes + 1}) {
    std::string padded = body;
    padded.resize(size, ' ');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << padded;
    facts = tarvo::readUiManifestFile(path.c_str());
    EXPECT_EQ(std::string(facts.buildTime), size == tarvo::kUiManifestMaxBytes ? "t1" : "") << size;
  }
  std::filesystem::remove_all(dir);
}

TEST(DiagnosticIdentity, BlockNamesTheModuleAndTheUiOnlyWhenKnown) {
  // The expected text is split at the point where the optional ui member goes, between build and
  // ratePolicy, so both cases share the same two halves.
  const std::string tail =
      ",\"ratePolicy\":{\"mode\":\"fixed\",\"sampleRate\":48000},\"state\":{\"version\":1,\"maxBytes\":65536},"
      "\"ports\":[{\"id\":\"in\",\"kind\":\"audio\",\"direction\":\"input\",\"busRole\":\"main\",\"channels\":2},"
      "{\"id\":\"out\",\"kind\":\"audio\",\"direction\":\"output\",\"busRole\":\"main\",\"channels\":2},"
      "{\"id\":\"midi-in\",\"kind\":\"midi\",\"direction\":\"input\",\"busRole\":\"main\"}]}";
  const std::string head =
      "{\"moduleId\":\"tarvo.velmoranth\",\"name\":\"Velmoranth\",\"vendor\":\"Tarvo Music\",\"version\":\"0.0.0\","
      "\"hostClass\":\"effect\",\"target\":\"vst3\",\"sdkVersion\":\"0.0.0\","
      "\"build\":{\"mode\":\"production\",\"configuration\":\"Release\"}";
  std::string out;
  tarvo::writeDiagnosticIdentityJson(out, 0, UiBundleFacts{});
  EXPECT_EQ(out, head + tail);

  UiBundleFacts facts;
  std::strcpy(facts.sourceRevision, "abc");
  out.clear();
  tarvo::writeDiagnosticIdentityJson(out, 0, facts);
  EXPECT_EQ(out, head + ",\"ui\":{\"sourceRevision\":\"abc\"}" + tail);

  const struct {
    uint8_t target;
    const char* name;
  } targets[] = {{0, "vst3"}, {1, "clap"}, {2, "au"}, {3, "standalone"}, {4, "offline"}, {9, "offline"}};
  // A target number outside the named ones, such as 9, falls back to offline.
  for (const auto& t : targets) EXPECT_STREQ(tarvo::diagnosticTargetName(t.target), t.name);
}

TEST(HelloBlocks, PresetStateAndBankWriteOnlyWhatIsKnown) {
  PresetStateFacts facts;
  facts.factoryCount = 6;
  std::string out;
  tarvo::writeDiagnosticPresetStateJson(out, facts);
  EXPECT_EQ(out, "{\"factoryCount\":6,\"dirty\":false,\"userPresetsSupported\":false}");

  std::strcpy(facts.currentId, "dry-river");
  std::strcpy(facts.currentName, "Dry River");
  facts.dirty = true;
  // Zero is a known size and is written; the untouched default above leaves the member out.
  facts.lastStateBytes = 0;
  std::strcpy(facts.bank.id, "bank-1");
  facts.bank.index = 0;
  out.clear();
  tarvo::writeDiagnosticPresetStateJson(out, facts);  // bank not valid: left out
  EXPECT_EQ(out,
            "{\"factoryCount\":6,\"currentId\":\"dry-river\",\"currentName\":\"Dry River\",\"dirty\":true,"
            "\"userPresetsSupported\":false,\"lastStateBytes\":0}");
  facts.bank.valid = true;
  out.clear();
  tarvo::writeDiagnosticBankJson(out, facts.bank);
  EXPECT_EQ(out, "{\"id\":\"bank-1\",\"index\":0}");

  EXPECT_EQ(tarvo::compiledBankCount(), 0u);
  // A failed lookup also resets the record it was given: the id, index and valid flag set above
  // must not survive as stale facts.
  EXPECT_FALSE(tarvo::describeCompiledBank(0, facts.bank));
  EXPECT_FALSE(facts.bank.valid);
  EXPECT_EQ(facts.bank.index, -1);
  EXPECT_EQ(facts.bank.id[0], '\0');
  EXPECT_EQ(facts.bank.padCount, -1);
  out.clear();
  tarvo::writeDiagnosticBanksJson(out);
  EXPECT_TRUE(out.empty());
}

// The joined blocks start with a comma, so they continue an object that already has a member. With
// the default sample rate of 0 the host block is left out; at 44100 it stands between identity and
// diagnostics.
TEST(HelloBlocks, HostBlockOnlyWithASampleRate) {
  tarvo::HostFacts host;
  PresetStateFacts presets;
  presets.factoryCount = 6;
  std::string out;
  tarvo::appendDiagnosticHelloBlocks(out, 0, host, presets);
  EXPECT_EQ(out.rfind(",\"identity\":{\"moduleId\":", 0), 0u);
  EXPECT_EQ(out.find(",\"host\":"), std::string::npos);
  const std::string ending =
      ",\"diagnostics\":{\"feeds\":[],\"commands\":[],\"maxFeedHz\":0},\"presetState\":{\"factoryCount\":6,"
      "\"dirty\":false,\"userPresetsSupported\":false}";
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending);

  host.sampleRate = 44100;
  out.clear();
  tarvo::appendDiagnosticHelloBlocks(out, 0, host, presets);
  std::string hostBlock;
  tarvo::writeDiagnosticHostJson(hostBlock, host);
  EXPECT_NE(out.find(",\"host\":" + hostBlock + ",\"diagnostics\":"), std::string::npos);
}

}  // namespace
