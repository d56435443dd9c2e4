// The runtime bank loader: a folder with "bank.json" ("tarvo-sound-pack/v1"),
// instrument and kit documents, preset documents and WAV files, checked
// against the sizes and SHA-256 digests its asset table pins, and staged
// into one StagedBank.
//
// Main thread (the host's), one call per load, no state kept between calls;
// everything built is handed back by value. Nothing throws to the caller and
// nothing is logged here: every failure is an outcome with an English
// message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/banks/staged_bank.h"

namespace tarvo {

// Where the loader reads a bank's files: the disk, or in tests and the fuzz
// harness a table in memory.
class BankFileSource {
public:
  virtual ~BankFileSource() = default;
  // Fills `bytes` with the whole file; false when it cannot be read.
  virtual bool read(const std::string& path, std::vector<uint8_t>& bytes) = 0;
};

// Reads the folder from disk.
RuntimeBankLoad loadRuntimeBank(const std::string& folder, uint64_t capacity, const std::string& requested);
// The same over any file source.
RuntimeBankLoad loadRuntimeBank(const std::string& folder, uint64_t capacity, const std::string& requested,
                                BankFileSource& files);

// 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string sha256Hex(const uint8_t* bytes, size_t length);

// True with the whole file in `bytes` (an empty file too); false otherwise,
// `bytes` then empty. May throw std::bad_alloc for a file too big to hold.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

// The folder joined with a path relative to it (an absolute or empty
// relative path is taken as it is).
std::string joinPath(const std::string& folder, const std::string& relative);

// Whether a path written in a bank stays inside the bank's folder: not
// empty, not absolute, no backslash, no zero byte and no ".." segment
// ("." and empty segments are allowed).
bool pathIsContained(std::string_view path);

}  // namespace tarvo
