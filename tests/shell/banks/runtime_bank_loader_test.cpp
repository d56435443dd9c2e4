/*
 * Checks the loading of a bank folder from its manifest to a staged instrument: bank.json is
 * parsed, each listed asset is read and compared with its declared size and digest, an instrument
 * or kit document is chosen, and its zones are staged into the arena. writeBank() lays down one
 * valid bank, and the tests replace its manifest or single files to reach one outcome at a time.
 * Later tests cover a source of files in memory and the path, file and digest helpers that the
 * loader builds on.
 */
#include "shell/banks/runtime_bank_loader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/shell/banks/bank_fixtures.h"

namespace {

using bankfix::Bytes;
using bankfix::TempDir;

// These decode to 0.5, -0.5, 0 and 0.25. The snare below is 32-bit float at another rate, so frame
// counts and rates tell the two apart.
const Bytes kKick = bankfix::monoWav16({16384, -16384, 0, 8192});
const Bytes kSnare = bankfix::wav(3, 1, 22050, 32, bankfix::float32({0.5f, 0.25f}));

std::string kickDigest() { return tarvo::sha256Hex(kKick.data(), kKick.size()); }

// A manifest with the two assets pinned, one instrument and one kit.
std::string manifest(const std::string& assetTable, const std::string& extra = {}) {
  // The extra text is inserted before the closing brace and must begin with a comma.
  return "{\"format\":\"tarvo-sound-pack/v1\",\"id\":\"demo\",\"version\":\"1.2\",\"name\":\"Demo Bank\","
         "\"assetTable\":" + assetTable + extra + "}";
}

// Only the kick declares a size and a digest. The snare is unpinned, and its path, with "./" and a
// doubled slash, must still find samples/snare.wav.
std::string pinnedAssets() {
  return "[{\"id\":\"kick\",\"path\":\"samples/kick.wav\",\"bytes\":" + std::to_string(kKick.size()) +
         ",\"sha256\":\"" + kickDigest() + "\"},{\"id\":\"snare\",\"path\":\"./samples//snare.wav\",\"codec\":\"wav\"}]";
}

// The first instrument has no document and the last kit has an empty id, so choosing a default
// must pass over the one, and the listing must leave out the other.
const char kLists[] =
    ",\"instruments\":[{\"id\":\"empty\",\"name\":\"No document\"},{\"id\":\"keys\",\"name\":\"Keys\","
    "\"document\":\"instruments/keys.json\"}],\"kits\":[{\"id\":\"drums\",\"name\":\"Drums\","
    "\"document\":\"kits/drums.json\"},{\"id\":\"\",\"document\":\"x.json\"}]";

// The zones name the snare first, which puts it ahead of the kick in the arena although the asset
// table lists the kick first.
const char kKeys[] =
    "{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[{\"id\":\"low\",\"assetId\":\"snare\"},"
    "{\"id\":\"high\",\"assetId\":\"kick\",\"lowKey\":61}]}";
const char kDrums[] =
    "{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[{\"id\":\"k\",\"assetId\":\"kick\"}]}";

// The valid bank; `bankJson` replaces its manifest when given.
void writeBank(const TempDir& dir, const std::string& bankJson = {}) {
  // An empty text selects the default manifest, so a caller that wants no bank.json at all has to
  // remove the file afterwards.
  dir.write("bank.json", bankJson.empty() ? manifest(pinnedAssets(), std::string(kLists) +
                                                                          ",\"presets\":[{\"id\":\"p1\",\"document\":"
                                                                          "\"presets/p1.json\"}]")
                                          : bankJson);
  dir.write("samples/kick.wav", kKick);
  dir.write("samples/snare.wav", kSnare);
  dir.write("instruments/keys.json", std::string(kKeys));
  dir.write("kits/drums.json", std::string(kDrums));
  dir.write("presets/p1.json", std::string("{\"params\":{\"echo.amount\":0.5,\"drive.amount\":0.25,\"x\":\"t\"}}"));
}

TEST(RuntimeBankLoader, StagesAValidFolder) {
  TempDir dir;
  writeBank(dir);
  const tarvo::RuntimeBankLoad load = tarvo::loadRuntimeBank(dir.path(), 0, "");
  ASSERT_EQ(load.outcome, tarvo::RuntimeBankOk) << load.error;
  EXPECT_EQ(load.error, "");
  const tarvo::StagedBank& bank = load.bank;
  EXPECT_EQ(bank.id, "demo");
  EXPECT_EQ(bank.version, "1.2");
  EXPECT_EQ(bank.name, "Demo Bank");
  EXPECT_EQ(bank.instrumentId, "keys");  // the first instrument with a document
  EXPECT_EQ(bank.instrumentName, "Keys");
  EXPECT_EQ(bank.instrumentList, "instruments");
  Bytes manifestBytes;
  ASSERT_TRUE(tarvo::readWholeFile(dir / "bank.json", manifestBytes));
  // The digest is taken over the file's bytes as they are on disk, not over the parsed JSON.
  EXPECT_EQ(bank.manifestSha256, tarvo::sha256Hex(manifestBytes.data(), manifestBytes.size()));
  // The instrument without a document is still listed here, although it cannot be loaded; only the
  // kit with the empty id is missing.
  ASSERT_EQ(bank.positionings.size(), 3u);
  EXPECT_EQ(bank.positionings[0].id, "empty");
  EXPECT_EQ(bank.positionings[2].id, "drums");
  EXPECT_EQ(bank.positionings[2].list, "kits");
  ASSERT_EQ(bank.presets.size(), 1u);
  // A preset without a name takes its id as the name.
  EXPECT_EQ(bank.presets[0].name, "p1");
  // Parameters come out sorted by name, whatever their order in the file, and the one with a text
  // value is left out.
  EXPECT_EQ(bank.presets[0].params,
            (std::vector<std::pair<std::string, double>>{{"drive.amount", 0.25}, {"echo.amount", 0.5}}));
  // Snare first (first named), then kick; the bank rate is the first zone's.
  EXPECT_EQ(bank.arena, (std::vector<float>{0.5f, 0.25f, 0.5f, -0.5f, 0.0f, 0.25f}));
  ASSERT_EQ(bank.zones.size(), 2u);
  EXPECT_EQ(bank.zones[1].assetOffset, 2u);
  EXPECT_EQ(bank.zones[1].lowKey, 61u);
  EXPECT_EQ(bank.sampleRate, 22050.0);
}

TEST(RuntimeBankLoader, ChoosesTheRequestedInstrumentOrKit) {
  TempDir dir;
  writeBank(dir);
  // A requested id is looked up in the kits as well as the instruments. Only the kick's 4 frames
  // are staged, because the drums name no other asset.
  const tarvo::RuntimeBankLoad kit = tarvo::loadRuntimeBank(dir.path(), 0, "drums");
  ASSERT_EQ(kit.outcome, tarvo::RuntimeBankOk) << kit.error;
  EXPECT_EQ(kit.bank.instrumentList, "kits");
  EXPECT_EQ(kit.bank.arena.size(), 4u);

  const tarvo::RuntimeBankLoad unknown = tarvo::loadRuntimeBank(dir.path(), 0, "flute");
  EXPECT_EQ(unknown.outcome, tarvo::RuntimeBankInstrumentUnknown);
  // The list of known ids includes "empty", although asking for it fails in the same way.
  EXPECT_EQ(unknown.error, "bank demo has no instrument or kit \"flute\" (known: empty, keys, drums)");
  EXPECT_TRUE(unknown.bank.zones.empty());

  // Listed but without a document: not choosable either.
  EXPECT_EQ(tarvo::loadRuntimeBank(dir.path(), 0, "empty").outcome, tarvo::RuntimeBankInstrumentUnknown);

  TempDir bare;
  // This manifest lists no instruments or kits. Asking for one by id and asking for the default
  // give different outcomes and messages.
  writeBank(bare, manifest(pinnedAssets()));
  const tarvo::RuntimeBankLoad none = tarvo::loadRuntimeBank(bare.path(), 0, "keys");
  EXPECT_EQ(none.error, "bank demo has no instrument or kit \"keys\" (the bank lists none)");
  const tarvo::RuntimeBankLoad first = tarvo::loadRuntimeBank(bare.path(), 0, "");
  EXPECT_EQ(first.outcome, tarvo::RuntimeBankMalformed);
  EXPECT_EQ(first.error, "bank.json names no readable instrument/kit document");
}

TEST(RuntimeBankLoader, EveryOutcomeWithItsMessage) {
  // Both assets are used by this instrument, so the arena needs 2 + 4 = 6 frames. The capacity
  // cases below set 5 and 6 to show that an exact fit is accepted.
  const std::string keysOnly = ",\"instruments\":[{\"id\":\"keys\",\"document\":\"instruments/keys.json\"}]";
  const std::string kickPath = "samples/kick.wav";
  // Declared sizes follow the count rule in 64 bits: 12.5 is compared as 12, and 1e300 is held at
  // the largest 64-bit value, which no file matches. A negative size or one given as text counts
  // as no pin at all. Digests are compared by exact case, so an upper-case one does not match.
  const struct {
    const char* what;
    std::string bankJson;  // empty: no bank.json at all
    uint64_t capacity;
    tarvo::RuntimeBankOutcome outcome;
    std::string error;     // "$" stands for the folder
  } cases[] = {
      {"no bank.json", "", 0, tarvo::RuntimeBankMissing, "cannot read $/bank.json"},
      {"not an object", "[1]", 0, tarvo::RuntimeBankMalformed, "bank.json is not a JSON object"},
      {"not JSON", "{", 0, tarvo::RuntimeBankMalformed, "bank.json is not a JSON object"},
      {"no format", "{\"id\":\"x\"}", 0, tarvo::RuntimeBankMalformed,
       "bank.json format is \"\", expected tarvo-sound-pack/v1"},
      {"wrong format", "{\"format\":\"tarvo-sound-pack/v2\"}", 0, tarvo::RuntimeBankMalformed,
       "bank.json format is \"tarvo-sound-pack/v2\", expected tarvo-sound-pack/v1"},
      {"no id", "{\"format\":\"tarvo-sound-pack/v1\",\"id\":7}", 0, tarvo::RuntimeBankMalformed,
       "bank.json declares no id"},
      {"empty asset table", manifest("[]"), 0, tarvo::RuntimeBankMalformed, "bank.json declares no assetTable"},
      {"asset without path", manifest("[{\"id\":\"a\"}]"), 0, tarvo::RuntimeBankMalformed,
       "assetTable entry missing id or path"},
      {"escaping path", manifest("[{\"id\":\"a\",\"path\":\"sub/../x.wav\"}]"), 0, tarvo::RuntimeBankMalformed,
       "asset \"a\" path escapes the bank directory"},
      {"absolute path", manifest("[{\"id\":\"a\",\"path\":\"/etc/passwd\"}]"), 0, tarvo::RuntimeBankMalformed,
       "asset \"a\" path escapes the bank directory"},
      {"other codec", manifest("[{\"id\":\"a\",\"path\":\"a.flac\",\"codec\":\"flac\"}]"), 0,
       tarvo::RuntimeBankUnsupportedCodec,
       "asset \"a\" codec \"flac\" is not decoded by the native runtime loader (wav only)"},
      {"missing asset", manifest("[{\"id\":\"a\",\"path\":\"samples/none.wav\"}]"), 0, tarvo::RuntimeBankMissing,
       "asset \"a\" file missing: samples/none.wav"},
      {"asset is a folder", manifest("[{\"id\":\"a\",\"path\":\"samples\"}]"), 0, tarvo::RuntimeBankMissing,
       "asset \"a\" file missing: samples"},
      {"wrong size", manifest("[{\"id\":\"k\",\"path\":\"samples/kick.wav\",\"bytes\":12.5}]"), 0,
       tarvo::RuntimeBankHashMismatch, "asset \"k\" is " + std::to_string(kKick.size()) + " bytes, manifest declares 12"},
      {"huge size never matches", manifest("[{\"id\":\"k\",\"path\":\"samples/kick.wav\",\"bytes\":1e300}]"), 0,
       tarvo::RuntimeBankHashMismatch,
       "asset \"k\" is " + std::to_string(kKick.size()) + " bytes, manifest declares 18446744073709551615"},
      {"upper-case digest", manifest("[{\"id\":\"k\",\"path\":\"samples/kick.wav\",\"sha256\":\"" +
                                     [] { std::string d = kickDigest(); for (char& c : d) c = static_cast<char>(std::toupper(c)); return d; }() + "\"}]"),
       0, tarvo::RuntimeBankHashMismatch,
       "asset \"k\" sha256 " + kickDigest().substr(0, 16) + "\xE2\x80\xA6 does not match the manifest"},
      {"instrument document missing",
       manifest(pinnedAssets(), ",\"instruments\":[{\"id\":\"keys\",\"document\":\"none.json\"}]"), 0,
       tarvo::RuntimeBankMissing, "instrument document missing: none.json"},
      {"instrument document escapes",
       manifest(pinnedAssets(), ",\"instruments\":[{\"id\":\"keys\",\"document\":\"../keys.json\"}]"), 0,
       tarvo::RuntimeBankMalformed, "bank.json names no readable instrument/kit document"},
      {"arena over capacity", manifest(pinnedAssets(), keysOnly), 5, tarvo::RuntimeBankTooLarge,
       "bank needs 6 arena frames, the kernel published 5"},
      {"arena at capacity", manifest(pinnedAssets(), keysOnly), 6, tarvo::RuntimeBankOk, ""},
      {"unpinned accepted", manifest("[{\"id\":\"kick\",\"path\":\"" + kickPath + "\",\"bytes\":-1},"
                                     "{\"id\":\"snare\",\"path\":\"samples/snare.wav\",\"bytes\":\"9\"}]", keysOnly),
       0, tarvo::RuntimeBankOk, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeBank(dir, c.bankJson.empty() ? "x" : c.bankJson);
    // writeBank() cannot leave the manifest out, so a placeholder is written first and then
    // removed.
    if (c.bankJson.empty()) std::filesystem::remove(dir / "bank.json");
    const tarvo::RuntimeBankLoad load = tarvo::loadRuntimeBank(dir.path(), c.capacity, "");
    std::string expected = c.error;
    // The folder name differs on each run, so it is put into the expected text only here.
    if (const size_t at = expected.find('$'); at != std::string::npos) expected.replace(at, 1, dir.path());
    EXPECT_EQ(load.outcome, c.outcome) << c.what;
    EXPECT_EQ(load.error, expected) << c.what;
    if (load.outcome != tarvo::RuntimeBankOk) {
      // The id must be empty too, even in cases where the manifest was read well enough to know
      // it.
      EXPECT_TRUE(load.bank.arena.empty() && load.bank.zones.empty() && load.bank.id.empty()) << c.what;
      EXPECT_EQ(load.bank.sampleRate, 48000.0) << c.what;
    }
  }
}

// Two rules are shown in turn. A missing file fails the load even if no zone uses the asset, yet
// once the file exists its content need not be a WAV, since only assets that a zone names are
// decoded. With "kick" listed twice, the second path counts: 4 frames rather than the snare's 2.
TEST(RuntimeBankLoader, EveryAssetIsVerifiedAndTheLaterOfTwoIdsWins) {
  TempDir dir;
  writeBank(dir, manifest("[{\"id\":\"kick\",\"path\":\"samples/snare.wav\"},{\"id\":\"kick\",\"path\":\"samples/kick.wav\"},"
                          "{\"id\":\"unused\",\"path\":\"samples/gone.wav\"}]",
                          ",\"kits\":[{\"id\":\"drums\",\"document\":\"kits/drums.json\"}]"));
  EXPECT_EQ(tarvo::loadRuntimeBank(dir.path(), 0, "").error, "asset \"unused\" file missing: samples/gone.wav");
  dir.write("samples/gone.wav", std::string("not a wav, but never decoded"));
  const tarvo::RuntimeBankLoad load = tarvo::loadRuntimeBank(dir.path(), 0, "");
  ASSERT_EQ(load.outcome, tarvo::RuntimeBankOk) << load.error;
  EXPECT_EQ(load.bank.arena.size(), 4u);  // the kick, not the snare
}

// Each preset but the last has one fault: no document, no params, no usable number, a path leaving
// the folder, an empty id, or not being an object. None of these fails the load.
TEST(RuntimeBankLoader, UnusablePresetsAreLeftOutSilently) {
  TempDir dir;
  writeBank(dir, manifest(pinnedAssets(), std::string(kLists) +
                              ",\"presets\":[{\"id\":\"nodoc\"},{\"id\":\"noparams\",\"document\":\"presets/a.json\"},"
                              "{\"id\":\"texts\",\"document\":\"presets/b.json\"},{\"id\":\"out\",\"document\":\"../c.json\"},"
                              "{\"id\":\"\",\"document\":\"presets/p1.json\"},7,"
                              "{\"id\":\"good\",\"name\":\"Good\",\"instrument\":\"keys\",\"document\":\"presets/p1.json\"}]"));
  dir.write("presets/a.json", std::string("{\"format\":\"x\"}"));
  // Text and null are not numbers, and 1e999 is too large for a finite double, so no parameter
  // remains and the preset is dropped.
  dir.write("presets/b.json", std::string("{\"params\":{\"a\":\"1\",\"b\":null,\"c\":1e999}}"));
  const tarvo::RuntimeBankLoad load = tarvo::loadRuntimeBank(dir.path(), 0, "");
  ASSERT_EQ(load.outcome, tarvo::RuntimeBankOk) << load.error;
  ASSERT_EQ(load.bank.presets.size(), 1u);
  EXPECT_EQ(load.bank.presets[0].id, "good");
  EXPECT_EQ(load.bank.presets[0].name, "Good");
  EXPECT_EQ(load.bank.presets[0].instrument, "keys");
}

TEST(RuntimeBankLoader, InstrumentFailuresEndTheLoad) {
  TempDir dir;
  writeBank(dir);
  // The first zone is valid, so this failure comes after staging has begun, and it still ends the
  // load.
  dir.write("instruments/keys.json", std::string("{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[{\"assetId\":\"kick\"},"
                                                 "{\"id\":\"z\",\"assetId\":\"eight\"}]}"));
  const tarvo::RuntimeBankLoad unknownAsset = tarvo::loadRuntimeBank(dir.path(), 0, "");
  EXPECT_EQ(unknownAsset.outcome, tarvo::RuntimeBankMalformed);
  EXPECT_EQ(unknownAsset.error, "zone \"z\" names asset \"eight\" which the assetTable does not declare");

  // writeBank() also restores the default keys.json, so the changed document has to be written
  // after it.
  writeBank(dir, manifest("[{\"id\":\"eight\",\"path\":\"samples/eight.wav\"}]", kLists));
  dir.write("samples/eight.wav", bankfix::wav(1, 1, 8000, 8, Bytes{1, 2, 3}));
  dir.write("instruments/keys.json", std::string("{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[{\"assetId\":\"eight\"}]}"));
  const tarvo::RuntimeBankLoad codec = tarvo::loadRuntimeBank(dir.path(), 0, "");
  EXPECT_EQ(codec.outcome, tarvo::RuntimeBankUnsupportedCodec);
  EXPECT_EQ(codec.error, "asset \"eight\": unsupported WAV format tag 1 / 8-bit");
}

// Files in memory, as the fuzz harness reads them.
class MemoryFiles final : public tarvo::BankFileSource {
public:
  std::map<std::string, Bytes> files;
  // Looks up the exact joined path, with no normalising. A missing file returns false and leaves
  // the output as it was.
  bool read(const std::string& path, std::vector<uint8_t>& bytes) override {
    const auto it = files.find(path);
    if (it == files.end()) return false;
    bytes = it->second;
    return true;
  }
};

TEST(RuntimeBankLoader, ReadsThroughAnyFileSource) {
  MemoryFiles files;
  files.files["mem/bank.json"] = bankfix::text(manifest("[{\"id\":\"kick\",\"path\":\"kick.wav\"}]",
                                                        ",\"kits\":[{\"id\":\"d\",\"document\":\"d.json\"}]"));
  files.files["mem/kick.wav"] = kKick;
  files.files["mem/d.json"] = bankfix::text(kDrums);
  // The folder name ends in a slash, and the map keys have just one, so joining must not add a
  // second.
  const tarvo::RuntimeBankLoad load = tarvo::loadRuntimeBank("mem/", 0, "", files);
  ASSERT_EQ(load.outcome, tarvo::RuntimeBankOk) << load.error;
  EXPECT_EQ(load.bank.instrumentId, "d");
}

// An absolute second part replaces the folder, which is why paths from a manifest need the
// containment check before they are joined.
TEST(BankPaths, JoinAndContainment) {
  EXPECT_EQ(tarvo::joinPath("/b", ""), "/b");
  EXPECT_EQ(tarvo::joinPath("/b", "/abs"), "/abs");
  EXPECT_EQ(tarvo::joinPath("", "rel"), "rel");
  EXPECT_EQ(tarvo::joinPath("/b/", "rel"), "/b/rel");
  EXPECT_EQ(tarvo::joinPath("/b", "rel"), "/b/rel");

  // Containment goes by the text alone, segment by segment. A segment equal to ".." is refused
  // even where the path would end up inside, as in "sub/../x.wav", while "..x" is an ordinary
  // name. Empty and absolute paths, backslashes and NUL characters are refused too.
  const struct {
    std::string path;
    bool contained;
  } cases[] = {
      {"x.wav", true},        {"./x.wav", true},       {"sub//x.wav", true}, {"a/./b", true},
      {"..x/y", true},        {"x..", true},           {"", false},          {"/x", false},
      {"..", false},          {"sub/../x.wav", false}, {"a/..", false},      {"a\\b", false},
      {std::string("a\0/../b", 7), false},             {std::string("ok\0", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(tarvo::pathIsContained(c.path), c.contained) << c.path;
}

TEST(BankPaths, ReadWholeFileAndDigest) {
  TempDir dir;
  dir.write("empty", Bytes{});
  // The buffer starts with one byte, so reading an empty file has to clear it as well as succeed.
  Bytes bytes{1};
  EXPECT_TRUE(tarvo::readWholeFile(dir / "empty", bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(tarvo::readWholeFile(dir / "none", bytes));
  // A folder is no readable file, which is what makes an asset path naming a folder count as
  // missing.
  EXPECT_FALSE(tarvo::readWholeFile(dir.path(), bytes));
  // A null pointer is accepted when the length is 0.
  EXPECT_EQ(tarvo::sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(tarvo::sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The position in this array is the outcome's numeric value. The last entry stands for 7, which
  // has no name of its own and, like 200 below, falls back to "bank-missing".
  const char* const names[] = {"ok",           "bank-missing",           "bank-hash-mismatch",
                               "bank-malformed", "bank-unsupported-codec", "bank-too-large",
                               "bank-instrument-unknown", "bank-missing"};
  for (int v = 0; v < 8; ++v)
    EXPECT_STREQ(tarvo::runtimeBankOutcomeName(static_cast<tarvo::RuntimeBankOutcome>(v)), names[v]);
  EXPECT_STREQ(tarvo::runtimeBankOutcomeName(static_cast<tarvo::RuntimeBankOutcome>(200)), "bank-missing");
}

}  // namespace
