// What every harness shares: the input copied to a heap buffer of exactly
// its size, with no terminating zero, so that a read one byte past the end
// is caught by AddressSanitizer; and a check that stops the run loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {

class Input {
public:
  Input(const uint8_t* data, size_t size) : bytes_(new char[size]), size_(size) {
    if (size != 0) std::memcpy(bytes_.get(), data, size);
  }
  const char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (0)
