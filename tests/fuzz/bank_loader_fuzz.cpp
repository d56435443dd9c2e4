// The loader over a fuzzed "bank.json" with its other files in memory: the
// outcome and the staged bank keep their rules, and nothing is read but
// "bank.json" and paths inside the bank folder.
#include <map>
#include <string>
#include <vector>

#include "shell/banks/runtime_bank_loader.h"
#include "tests/fuzz/bank_checks.h"

namespace {

const std::string kFolder = "/banks/demo";

// Serves the loader from a map keyed by full path. The path checks come before the lookup, so a
// path outside the folder fails the run even when no such file exists.
class MemoryFiles final : public tarvo::BankFileSource {
public:
  std::map<std::string, std::vector<uint8_t>> files;
  bool read(const std::string& path, std::vector<uint8_t>& bytes) override {
    // The slash is part of the comparison, so a sibling such as "/banks/demo2/a.wav" fails
    // although it begins with the folder's name.
    FUZZ_CHECK(path.compare(0, kFolder.size() + 1, kFolder + "/") == 0);
    FUZZ_CHECK(tarvo::pathIsContained(path.substr(kFolder.size() + 1)));
    const auto it = files.find(path);
    if (it == files.end()) return false;
    // A copy, so the loader cannot alter the stored files and both loads below see the same
    // contents.
    bytes = it->second;
    return true;
  }
};

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  MemoryFiles files;
  // Only the manifest is fuzzed. The files beside it are fixed and well formed, so a mutated
  // manifest can get past them to the zone checks. In "i.json" zone "a" starts at frame 2 of 8 and
  // zone "b" loops from 1 to 3 within 4 frames.
  files.files[kFolder + "/bank.json"] = std::vector<uint8_t>(input.data(), input.data() + input.size());
  files.files[kFolder + "/a.wav"] = fuzz::tinyWav(false);
  files.files[kFolder + "/b.wav"] = fuzz::tinyWav(true);
  files.files[kFolder + "/i.json"] = bytesOf(
      "{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[{\"assetId\":\"a\",\"startFrame\":2},"
      "{\"assetId\":\"b\",\"loopMode\":\"forward\",\"loopStartFrame\":1,\"loopEndFrame\":3}]}");
  files.files[kFolder + "/p.json"] = bytesOf("{\"params\":{\"drive.amount\":0.5}}");
  // Loads once with no instrument named and once asking for "i"; either may fail, but each result
  // must keep the rules.
  for (const char* requested : {"", "i"}) {
    const tarvo::RuntimeBankLoad load = tarvo::loadRuntimeBank(kFolder, 0, requested, files);
    fuzz::checkStagedBank(load.outcome, load.bank, load.error);
    if (load.outcome == tarvo::RuntimeBankOk) {
      FUZZ_CHECK(load.error.empty());
      // 64 is the length of a SHA-256 digest in hexadecimal, two digits for each of its 32 bytes.
      FUZZ_CHECK(!load.bank.id.empty() && load.bank.manifestSha256.size() == 64);
      for (const tarvo::StagedPreset& p : load.bank.presets) FUZZ_CHECK(!p.id.empty() && !p.params.empty());
    }
  }
  return 0;
}
