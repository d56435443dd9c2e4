/*
 * Checks the fixed-layout record of host facts and the text made from it. Records are built by
 * hand or by configured(), then go to the full JSON writer or, as a previous and a current state,
 * to the delta writer and the change classifier. The change message joins those two results with a
 * sequence number and a time. The last test takes raw bytes in through adoptHostFacts, which
 * bounds the counts and texts before the record is used.
 */
#include "shell/diagnostics/host_facts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using tarvo::HostFacts;

std::string hostJson(const HostFacts& f) {
  std::string out;
  tarvo::writeDiagnosticHostJson(out, f);
  return out;
}

// Also checks, on each use, that the returned flag agrees with the text: true exactly when
// something was appended. This holds because the string starts out empty.
std::string deltaJson(const HostFacts& a, const HostFacts& b) {
  std::string out;
  const bool changed = tarvo::writeDiagnosticHostDeltaJson(out, a, b);
  EXPECT_EQ(changed, !out.empty());
  return out;
}

// Turns the null that stands for no change into an empty string, so tables can compare it like any
// other kind.
std::string kindOf(const HostFacts& a, const HostFacts& b) {
  const char* kind = tarvo::diagnosticHostChangeKind(a, b);
  return kind ? kind : "";
}

// Common starting point with one input and one output bus. The bypass state stays unknown and the
// last block size stays at its default, so tests that need them set them first.
HostFacts configured() {
  HostFacts f;
  f.sampleRate = 44100;
  f.maxBlockFrames = 512;
  f.internalSampleRate = 48000;
  f.addBus("in0", true, 2, true, "stereo");
  f.addBus("out0", false, 2, true, "stereo");
  return f;
}

// Comparing all the bytes pins the layout as well as the defaults. The only nonzero bytes allowed
// are the -1 of lastBlockFrames at offset 724 and the 32 of sampleSize at offset 732, so moving a
// field or leaving padding unset breaks this test.
TEST(HostFactsRecord, FreshRecordHoldsTheDefaultsAndZeroElsewhere) {
  const HostFacts f;
  unsigned char expected[sizeof(HostFacts)] = {};
  const int32_t minusOne = -1;
  const int32_t thirtyTwo = 32;
  std::memcpy(expected + 724, &minusOne, 4);
  std::memcpy(expected + 732, &thirtyTwo, 4);
  EXPECT_EQ(std::memcmp(&f, expected, sizeof expected), 0);
  EXPECT_EQ(hostJson(f),
            "{\"sampleRate\":0,\"maxBlockFrames\":0,\"processMode\":\"realtime\",\"sampleSize\":32,"
            "\"latencySamples\":0,\"tailSamples\":\"unreported\",\"buses\":[]}");
}

// Texts are cut to leave room for the terminator: a 40-character id keeps 31 and a 30-character
// layout keeps 23. Null texts are stored as empty.
TEST(HostFactsRecord, AddBusCutsTextsAndStopsAtEight) {
  HostFacts f;
  const std::string id40(40, 'i');
  const std::string layout30(30, 'l');
  f.addBus(id40.c_str(), true, 6, false, layout30.c_str());
  f.addBus(nullptr, false, 1, true, nullptr);
  EXPECT_EQ(f.busCount, 2u);
  EXPECT_EQ(std::string(f.buses[0].id), std::string(31, 'i'));
  EXPECT_EQ(std::string(f.buses[0].layout), std::string(23, 'l'));
  EXPECT_EQ(f.buses[0].input, 1);
  EXPECT_EQ(f.buses[0].channels, 6);
  EXPECT_EQ(f.buses[0].active, 0);
  EXPECT_STREQ(f.buses[1].id, "");
  EXPECT_STREQ(f.buses[1].layout, "");

  for (int i = 2; i < 8; ++i) f.addBus("b", false, 2, true, "stereo");
  EXPECT_EQ(f.busCount, 8u);
  // A ninth bus must leave the record byte for byte as it was, with no partly written slot and no
  // raised count.
  HostFacts before = f;
  f.addBus("ninth", true, 2, true, "stereo");
  EXPECT_EQ(std::memcmp(&before, &f, sizeof f), 0);
}

TEST(HostFactsJson, FullBlockInMemberOrder) {
  HostFacts f = configured();
  std::strcpy(f.hostName, "Ardour");
  std::strcpy(f.hostVersion, "7.3");
  std::strcpy(f.hostPath, "/usr/bin/\"ardour\"");
  f.validatorHost = tarvo::ValidatorPluginval;
  // Zero frames is a real value and is written; only a negative count means that there was no
  // block.
  f.lastBlockFrames = 0;
  f.processMode = tarvo::ProcessModeOffline;
  f.sampleSize = 64;
  f.latencySamples = 35;
  f.tailKind = tarvo::TailSamples;
  f.tailSamples = 4800;
  f.bypassKnown = 1;
  f.bypassed = 1;
  f.addBus("side", true, 1, false, "mono");
  // Without a layout text the bus object ends after active, instead of carrying an empty layout.
  f.addBus("aux", false, 8, true, nullptr);
  EXPECT_EQ(hostJson(f),
            "{\"hostName\":\"Ardour\",\"hostVersion\":\"7.3\",\"hostPath\":\"/usr/bin/\\\"ardour\\\"\","
            "\"validatorHost\":\"pluginval\",\"sampleRate\":44100,\"maxBlockFrames\":512,\"lastBlockFrames\":0,"
            "\"processMode\":\"offline\",\"sampleSize\":64,\"latencySamples\":35,\"tailSamples\":4800,"
            "\"internalSampleRate\":48000,\"buses\":["
            "{\"id\":\"in0\",\"direction\":\"input\",\"channels\":2,\"active\":true,\"layout\":\"stereo\"},"
            "{\"id\":\"out0\",\"direction\":\"output\",\"channels\":2,\"active\":true,\"layout\":\"stereo\"},"
            "{\"id\":\"side\",\"direction\":\"input\",\"channels\":1,\"active\":false,\"layout\":\"mono\"},"
            "{\"id\":\"aux\",\"direction\":\"output\",\"channels\":8,\"active\":true}],"
            "\"bypassed\":true}");
}

TEST(HostFactsJson, EnumeratedFieldsAndOptionalMembers) {
  // The kind number is the index here. Both ends are null: 0 stands for no validator, and 6 is the
  // first number past the named ones.
  const char* validators[] = {nullptr, "pluginval", "clap-validator", "auval", "steinberg-validator", "tarvo-probe",
                              nullptr};
  for (uint8_t k = 0; k < std::size(validators); ++k) {
    const char* name = tarvo::hostValidatorName(k);
    if (validators[k] == nullptr) {
      EXPECT_EQ(name, nullptr) << int(k);
    } else {
      EXPECT_STREQ(name, validators[k]);
    }
  }
  // Each edit starts from a fresh record. Numbers outside an enumeration fall back to realtime or
  // unreported, and a bypassKnown of 2 counts as unknown because only 1 means known. Fragments
  // that include a brace or a neighbouring member also prove the position: "]}" shows that nothing
  // follows the buses.
  const struct {
    void (*edit)(HostFacts&);
    const char* fragment;  // expected inside the block
    const char* absent;    // a member that must not appear, or null
  } cases[] = {
      {[](HostFacts& f) { f.validatorHost = 6; }, "{\"sampleRate\"", "validatorHost"},
      {[](HostFacts& f) { f.processMode = 2; }, "\"processMode\":\"prefetch\"", nullptr},
      {[](HostFacts& f) { f.processMode = 9; }, "\"processMode\":\"realtime\"", nullptr},
      {[](HostFacts& f) { f.tailKind = 2; f.tailSamples = 5; }, "\"tailSamples\":\"infinite\"", nullptr},
      {[](HostFacts& f) { f.tailKind = 7; f.tailSamples = 5; }, "\"tailSamples\":\"unreported\"", nullptr},
      {[](HostFacts& f) { f.bypassKnown = 1; }, "\"bypassed\":false}", nullptr},
      {[](HostFacts& f) { f.bypassKnown = 2; f.bypassed = 1; }, "]}", "bypassed"},
      {[](HostFacts& f) { f.sampleRate = std::numeric_limits<double>::quiet_NaN(); }, "\"sampleRate\":null", nullptr},
      {[](HostFacts& f) { f.internalSampleRate = -1; }, "\"tailSamples\"", "internalSampleRate"},
      {[](HostFacts& f) { f.lastBlockFrames = -2; }, "\"maxBlockFrames\":0,\"processMode\"", "lastBlockFrames"},
  };
  for (const auto& c : cases) {
    HostFacts f;
    c.edit(f);
    const std::string json = hostJson(f);
    EXPECT_NE(json.find(c.fragment), std::string::npos) << json;
    if (c.absent) {
      EXPECT_EQ(json.find(c.absent), std::string::npos) << json;
    }
  }
}

TEST(HostFactsJson, TextsAreReadOnlyWithinTheirFields) {
  // A received record need not be zero-terminated.
  HostFacts f;
  // The fields are filled to their last byte with no terminator, so a reader that looked for a
  // zero would run on into the next field. The full widths of 128, 32 and 24 characters must come
  // out.
  std::memset(f.hostName, 'n', sizeof f.hostName);
  f.busCount = 1;
  std::memset(f.buses[0].id, 'b', sizeof f.buses[0].id);
  std::memset(f.buses[0].layout, 'l', sizeof f.buses[0].layout);
  const std::string json = hostJson(f);
  EXPECT_NE(json.find("\"hostName\":\"" + std::string(128, 'n') + "\","), std::string::npos);
  EXPECT_NE(json.find("\"id\":\"" + std::string(32, 'b') + "\","), std::string::npos);
  EXPECT_NE(json.find("\"layout\":\"" + std::string(24, 'l') + "\"}"), std::string::npos);

  f.busCount = 200;  // never read past the eight slots
  EXPECT_NO_FATAL_FAILURE(hostJson(f));
}

// The delta and the kind are judged separately. The delta holds the new value of changed members,
// in the order of the full block, while the kind names one change by a fixed precedence. A value
// that goes to none, such as lastBlockFrames becoming -1, still has a kind but no member to write.
// A null delta in a row means that only the start of the text is checked, since any bus change
// resends the whole bus list.
TEST(HostFactsChange, DeltaAndKindForEachField) {
  const struct {
    const char* label;
    void (*edit)(HostFacts&);
    const char* delta;
    const char* kind;
  } cases[] = {
      {"identity only", [](HostFacts& f) { std::strcpy(f.hostName, "Other"); f.validatorHost = 3; }, "", ""},
      {"reserved bytes only", [](HostFacts& f) { f.reserved0[0] = 1; f.buses[0].reserved1[2] = 9; }, "", ""},
      {"last block to none", [](HostFacts& f) { f.lastBlockFrames = -1; }, "", "blockSizeChanged"},
      {"last block", [](HostFacts& f) { f.lastBlockFrames = 128; }, "{\"lastBlockFrames\":128}", "blockSizeChanged"},
      {"rate and latency", [](HostFacts& f) { f.sampleRate = 96000; f.latencySamples = 12; },
       "{\"sampleRate\":96000,\"latencySamples\":12}", "sampleRateChanged"},
      {"max block", [](HostFacts& f) { f.maxBlockFrames = 1024; }, "{\"maxBlockFrames\":1024}", "blockSizeChanged"},
      {"bus channels", [](HostFacts& f) { f.buses[1].channels = 1; },
       "{\"buses\":[{\"id\":\"in0\",\"direction\":\"input\",\"channels\":2,\"active\":true,\"layout\":\"stereo\"},"
       "{\"id\":\"out0\",\"direction\":\"output\",\"channels\":1,\"active\":true,\"layout\":\"stereo\"}]}",
       "busLayoutChanged"},
      {"bus layout", [](HostFacts& f) { std::strcpy(f.buses[0].layout, "mono"); }, nullptr, "busLayoutChanged"},
      {"bus id", [](HostFacts& f) { std::strcpy(f.buses[0].id, "x"); }, nullptr, "busLayoutChanged"},
      {"bus active", [](HostFacts& f) { f.buses[0].active = 0; }, nullptr, "busLayoutChanged"},
      {"bus direction", [](HostFacts& f) { f.buses[0].input = 0; }, nullptr, "busLayoutChanged"},
      {"bus count", [](HostFacts& f) { f.busCount = 1; }, nullptr, "busLayoutChanged"},
      {"latency", [](HostFacts& f) { f.latencySamples = 64; }, "{\"latencySamples\":64}", "latencyChanged"},
      {"tail kind", [](HostFacts& f) { f.tailKind = 2; }, "{\"tailSamples\":\"infinite\"}", "tailChanged"},
      {"tail samples", [](HostFacts& f) { f.tailSamples = 9; }, "{\"tailSamples\":\"unreported\"}", "tailChanged"},
      {"process mode", [](HostFacts& f) { f.processMode = 1; }, "{\"processMode\":\"offline\"}",
       "processModeChanged"},
      {"bypass known false", [](HostFacts& f) { f.bypassKnown = 1; }, "{\"bypassed\":false}", "bypassChanged"},
      {"bypass unknown again", [](HostFacts& f) { f.bypassed = 1; }, "", ""},
      {"sample size", [](HostFacts& f) { f.sampleSize = 64; }, "{\"sampleSize\":64}", "configured"},
      {"internal rate", [](HostFacts& f) { f.internalSampleRate = 96000; }, "{\"internalSampleRate\":96000}",
       "sampleRateChanged"},
      {"internal rate to none", [](HostFacts& f) { f.internalSampleRate = 0; }, "", "sampleRateChanged"},
      {"first rule wins", [](HostFacts& f) { f.processMode = 2; f.latencySamples = 3; f.tailKind = 2; },
       "{\"processMode\":\"prefetch\",\"latencySamples\":3,\"tailSamples\":\"infinite\"}", "latencyChanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HostFacts previous = configured();
    // A known last block size lets the table test both a move to another size, 128, and a move to
    // none.
    previous.lastBlockFrames = 256;
    HostFacts current = previous;
    c.edit(current);
    const std::string delta = deltaJson(previous, current);
    if (c.delta) {
      EXPECT_EQ(delta, c.delta);
    } else {
      EXPECT_EQ(delta.rfind("{\"buses\":[", 0), 0u) << delta;
    }
    EXPECT_EQ(kindOf(previous, current), c.kind);
  }
}

// The bypassed flag has meaning only together with bypassKnown. A flip from 0 to 1 while known is
// a change, but losing the knowledge writes nothing, since there is no value left to report.
TEST(HostFactsChange, BypassFlipsAreChangesOnlyWhileKnown) {
  HostFacts a;
  a.bypassKnown = 1;
  HostFacts b = a;
  b.bypassed = 1;
  EXPECT_EQ(deltaJson(a, b), "{\"bypassed\":true}");
  EXPECT_EQ(kindOf(a, b), "bypassChanged");
  EXPECT_EQ(deltaJson(a, a), "");
  EXPECT_EQ(kindOf(a, a), "");
  HostFacts unknown = b;
  unknown.bypassKnown = 0;
  EXPECT_EQ(deltaJson(b, unknown), "");
}

TEST(HostChangedMessage, CarriesTheChangeAndItsEvent) {
  HostFacts previous = configured();
  HostFacts current = previous;
  current.sampleRate = 48000;
  current.latencySamples = 0;
  current.latencySamples = 20;
  // Text already in the string must stay in front, as the message is appended and does not replace
  // it.
  std::string out = "prefix:";
  EXPECT_TRUE(tarvo::writeDiagnosticHostChangedJson(out, previous, current, 7, 1500.25));
  EXPECT_EQ(out,
            "prefix:{\"type\":\"tarvo.hostChanged\",\"host\":{\"sampleRate\":48000,\"latencySamples\":20},"
            "\"event\":{\"seq\":7,\"timeMs\":1500.25,\"kind\":\"sampleRateChanged\"}}");

  out.clear();
  // The sequence number is printed as unsigned, so its largest 32-bit value does not turn
  // negative. JSON has no infinity, so such a time is written as null.
  EXPECT_TRUE(tarvo::writeDiagnosticHostChangedJson(out, previous, current, 4294967295u,
                                                    std::numeric_limits<double>::infinity()));
  EXPECT_NE(out.find("\"event\":{\"seq\":4294967295,\"timeMs\":null,"), std::string::npos) << out;
}

// The return value follows the delta, not the kind. A host rename gives neither, and a last block
// size going from 256 to -1 gives a kind without a member; both must return false and leave the
// string untouched.
TEST(HostChangedMessage, NothingIsWrittenWithoutAChangeObject) {
  HostFacts previous = configured();
  previous.lastBlockFrames = 256;
  HostFacts current = previous;
  std::strcpy(current.hostName, "Renamed");
  std::string out = "keep";
  EXPECT_FALSE(tarvo::writeDiagnosticHostChangedJson(out, previous, current, 1, 0));
  current.lastBlockFrames = -1;  // named blockSizeChanged, but no member to write
  EXPECT_FALSE(tarvo::writeDiagnosticHostChangedJson(out, previous, current, 1, 0));
  EXPECT_EQ(out, "keep");
}

}  // namespace

namespace {

TEST(HostFactsAdopt, ARawRecordIsBoundedBeforeItIsKept) {
  HostFacts sent = configured();
  // The spare byte keeps the too-long length of 1313 within the array when it is passed below.
  unsigned char bytes[sizeof(HostFacts) + 1];
  std::memcpy(bytes, &sent, sizeof sent);
  // A peer's record with every text full to its last byte and a bus count
  // far beyond the slots.
  HostFacts& raw = *reinterpret_cast<HostFacts*>(bytes);
  std::memset(raw.hostName, 'n', sizeof raw.hostName);
  std::memset(raw.hostVersion, 'v', sizeof raw.hostVersion);
  std::memset(raw.hostPath, 'p', sizeof raw.hostPath);
  for (auto& bus : raw.buses) {
    std::memset(bus.id, 'i', sizeof bus.id);
    std::memset(bus.layout, 'l', sizeof bus.layout);
  }
  raw.busCount = 0xFFFFFFFFu;

  HostFacts kept;
  // The length must match the record exactly. One byte less or more is refused, and the bus count
  // of 0 shows that the refused bytes did not reach the target.
  EXPECT_FALSE(tarvo::adoptHostFacts(bytes, 1311, kept));
  EXPECT_FALSE(tarvo::adoptHostFacts(bytes, 1313, kept));
  EXPECT_EQ(kept.busCount, 0u);
  ASSERT_TRUE(tarvo::adoptHostFacts(bytes, 1312, kept));
  // The count is brought down to the eight slots, so 0xFFFFFFFF becomes 8 and later loops over the
  // buses stay in the array.
  EXPECT_EQ(kept.busCount, 8u);
  // The last byte of each text becomes the terminator, which costs one character: 128 bytes of 'n'
  // are kept as 127. After that, strlen and other string functions can be used on the kept record.
  EXPECT_EQ(std::strlen(kept.hostName), sizeof kept.hostName - 1);
  EXPECT_EQ(std::strlen(kept.hostVersion), sizeof kept.hostVersion - 1);
  EXPECT_EQ(std::strlen(kept.hostPath), sizeof kept.hostPath - 1);
  for (const auto& bus : kept.buses) {
    EXPECT_EQ(std::strlen(bus.id), sizeof bus.id - 1);
    EXPECT_EQ(std::strlen(bus.layout), sizeof bus.layout - 1);
  }
  const std::string text = hostJson(kept);
  // The JSON therefore cannot hold a run of 128 'n', unlike the output for an unadopted record
  // with a full field.
  EXPECT_EQ(text.find(std::string(sizeof kept.hostName, 'n')), std::string::npos);
  EXPECT_EQ(kept.sampleRate, 44100);
}

}  // namespace
