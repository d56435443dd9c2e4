// Shared by the host library's tests: a fresh temporary folder removed with
// everything in it, strings from text, and small file helpers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/core/str.h"
#include "tests/runtime/builtins/text_support.h"

namespace host_test {

using text_test::take;
using text_test::take_error;
using text_test::thrown;

// A string reference released at the end of the scope.
struct S {
  vdr_str* s;
  explicit S(const std::string& text) : s(vdr_str_new(text.data(), text.size())) {}
  ~S() { vdr_str_release(s); }
  S(const S&) = delete;
  S& operator=(const S&) = delete;
  operator vdr_str*() const { return s; }
};

class TempDir {
public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vdr-host-XXXXXX").string();
    path_ = mkdtemp(templ.data()) ? templ : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace host_test
