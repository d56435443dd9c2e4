// The page's request paths: whatever the page asks for, nothing outside
// the page folder is served, and standard paths are already standard.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "shell/editor/scheme_files.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// base/ui/index.html and base/ui/sub/a.txt inside; base/secret.txt and
// base/ui2/b.txt outside, each with its own text.
const std::string& pageFolder() {
  static const std::string root = [] {
    char pattern[] = "/tmp/scheme-path-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    const std::string base = pattern;
    mkdir((base + "/ui").c_str(), 0700);
    mkdir((base + "/ui/sub").c_str(), 0700);
    mkdir((base + "/ui2").c_str(), 0700);
    std::ofstream(base + "/ui/index.html") << "inside";
    std::ofstream(base + "/ui/sub/a.txt") << "inside";
    std::ofstream(base + "/secret.txt") << "outside";
    std::ofstream(base + "/ui2/b.txt") << "outside";
    if (symlink("../secret.txt", (base + "/ui/link.txt").c_str()) != 0) std::abort();
    return base + "/ui";
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  const std::string_view path(input.data(), input.size());
  const tarvo::SchemeFile file = tarvo::serveSchemeFile(pageFolder(), path);
  FUZZ_CHECK(file.error == 0 || file.error == tarvo::kSchemeFileMissing);
  if (file.error == 0) FUZZ_CHECK(file.body == "inside");
  else FUZZ_CHECK(file.body.empty());
  const std::string standard = tarvo::standardizePath(path);
  FUZZ_CHECK(tarvo::standardizePath(standard) == standard);
  FUZZ_CHECK(standard.find("//") == std::string::npos);
  return 0;
}
