// Diagnostic identity: the block of the hello message that names the
// module, its version, plug-in format, fixed rate policy, state limits and
// ports, with the page's build facts from Resources/ui/manifest.json when
// the bundle carries one.
//
// The manifest is read at most once per process (a thread-safe one-time
// initialisation); after that every block reuses the facts. Everything else
// is a pure writer into the caller's string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

// The plug-in format named in diagnostics; any value above 4 is named
// "offline".
enum DiagnosticTarget : uint8_t {
  DiagnosticTargetVst3 = 0,
  DiagnosticTargetClap = 1,
  DiagnosticTargetAu = 2,
  DiagnosticTargetStandalone = 3,
  DiagnosticTargetOffline = 4,
};

const char* diagnosticTargetName(uint8_t target);

// The page's build facts; each text empty when the manifest is missing or
// lacks the member.
struct UiBundleFacts {
  char buildTime[64] = {};
  char sourceRevision[64] = {};
  char sha256[80] = {};
};

// The largest manifest read; a longer file gives no facts.
inline constexpr uint64_t kUiManifestMaxBytes = 1048576;

// Copies the value of the top-level string member `key` of the manifest
// text into `out` (capacity bytes, zero-terminated). A scan, not a parse:
// only the first top-level occurrence counts; a value that is not a string,
// that holds capacity - 1 bytes or more, or that the text cuts off, gives
// the empty text; a backslash ends the value early, keeping the bytes
// before it.
void uiManifestString(std::string_view text, const char* key, char* out, size_t capacity);

// The facts of the manifest file at `path` (no facts when it cannot be
// opened or is longer than kUiManifestMaxBytes).
UiBundleFacts readUiManifestFile(const char* path);

// The facts of this module's bundle (Contents/Resources/ui/manifest.json
// beside the folder that holds the module), read once per process.
const UiBundleFacts& readUiBundleFacts();

// Appends the identity block for `target`, with the facts given.
void writeDiagnosticIdentityJson(std::string& out, uint8_t target, const UiBundleFacts& facts);
// The same with this bundle's facts.
void writeDiagnosticIdentityJson(std::string& out, uint8_t target);

}  // namespace tarvo
