// The archive extractor over arbitrary bytes, into a fresh folder inside a
// temporary one: nothing appears outside the folder, and nothing but plain
// folders and files appears inside it (no link of either kind).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/banks/archive_extract.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Never destroyed, so that the exit handler that removes it can still read it.
const std::string& outerFolder() {
  static const std::string& folder = *new std::string([] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmoranth-archive-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(outerFolder(), ignored);
    });
    return pattern;
  }());
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  const std::string outer = outerFolder();
  const std::string staging = outer + "/staging";
  FUZZ_CHECK(mkdir(staging.c_str(), 0700) == 0);

  tarvo::ArchiveLimits limits;
  limits.maxEntries = 256;
  limits.maxBytes = 1 << 20;
  std::string error;
  tarvo::extractZipArchive(reinterpret_cast<const uint8_t*>(input.data()), input.size(), staging, limits, error);

  for (const auto& entry : std::filesystem::directory_iterator(outer))
    FUZZ_CHECK(entry.path().filename() == "staging");
  FUZZ_CHECK(std::filesystem::is_directory(std::filesystem::symlink_status(staging)));
  uint64_t written = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(staging)) {
    struct stat info;
    FUZZ_CHECK(lstat(entry.path().c_str(), &info) == 0);
    FUZZ_CHECK(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode));
    if (S_ISREG(info.st_mode)) {
      FUZZ_CHECK(info.st_nlink == 1);
      written += static_cast<uint64_t>(info.st_size);
    }
  }
  FUZZ_CHECK(written <= limits.maxBytes);
  std::filesystem::remove_all(staging);
  return 0;
}
