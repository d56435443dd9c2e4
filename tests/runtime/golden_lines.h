// Reads a golden table under tests/runtime/golden/: its lines without the
// '#' comments, and the IEEE bits of its numbers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace golden {

// The table's lines; empty when the file cannot be read.
inline std::vector<std::string> lines(const char* name) {
  std::vector<std::string> out;
  const char* root = std::getenv("VELMORANTH_SOURCE_DIR");
  if (!root) return out;
  std::ifstream in(std::string(root) + "/tests/runtime/golden/" + name);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// A number written as the 16 hex digits of its bits.
inline double number(const std::string& hex) { return from_bits(std::stoull(hex, nullptr, 16)); }

}  // namespace golden
