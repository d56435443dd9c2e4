// The text payloads of "tarvo.loadRuntimeBank" (controller to processor) and
// "tarvo.runtimeBankResult" (processor to controller), carried in the
// attribute "json" with their exact length.
//
// Plain lines: line feed between lines (none after the last), tab between
// the fields of a line, 0x01 opening a preset line and 0x1F between a
// preset's parameter pairs. There is no escape: a text holding one of these
// bytes splits where it stands. Readers never reject a text; missing fields
// read as empty. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/banks/staged_bank.h"

namespace tarvo {

struct RuntimeBankRequest {
  std::string source;      // "hosted", "user-folder", "module-relative", ...
  std::string path;        // the bank folder
  std::string sha256;      // the bank's pin, or empty
  std::string instrument;  // instrument or kit id, or empty for the first
};

// source, path, sha256 and instrument joined by line feeds.
std::string encodeRuntimeBankRequest(const RuntimeBankRequest& request);

// Field k is the text after the (k-1)-th line feed up to the k-th or the
// end; missing fields are empty, text after a fourth line feed is ignored.
// An empty source reads as "user-folder".
RuntimeBankRequest readRuntimeBankRequest(std::string_view text);

// The reply: status ("missing" when null), line feed, message; with a bank,
// its instrument line, one line per positioning and one per preset (values
// with 17 significant digits).
std::string encodeRuntimeBankReply(const char* status, std::string_view message, const StagedBank* bank);

// Appends the bank's lines of a reply (instrument, positionings, presets),
// each after a line feed.
void appendRuntimeBankReplyLines(std::string& text, const StagedBank& bank);

// Exactly `count` fields of `text` split at tabs; the last field keeps any
// surplus tabs, missing fields are empty.
std::vector<std::string> splitFields(std::string_view text, size_t count);

struct RuntimeBankReply {
  std::string status;
  std::string message;
  StagedPositioning instrument;  // from the instrument line (empty without one)
  std::vector<StagedPositioning> positionings;
  std::vector<StagedPreset> presets;

  bool ok() const { return status == "ok"; }
};

// Reads a reply as the bank control adopts it: preset pieces without a
// name, without "=", or with no finite number are dropped, and a preset
// survives only with an id and at least one pair.
RuntimeBankReply readRuntimeBankReply(std::string_view text);

}  // namespace tarvo
