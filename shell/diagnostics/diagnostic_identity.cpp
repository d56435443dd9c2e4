/*
 * Builds the identity JSON from fixed text, the target name and the page's build facts. The facts
 * flow from the module's own path to the manifest path, through a size-limited file read and a
 * small key scanner, into fixed-size text fields. A failure on that path leaves fields empty, and
 * the writer then drops those members instead of reporting an error. The overload without facts
 * uses a process-wide copy, filled on its first use.
 */
#include "shell/diagnostics/diagnostic_identity.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "shell/codec/json_write.h"

namespace tarvo {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `first` changes only when a member is written, so skipped empty values leave no stray comma.
void appendFact(std::string& out, bool& first, const char* key, const char* value) {
  if (value[0] == '\0') return;
  if (!first) out += ',';
  first = false;
  jsonAppendQuoted(out, key);
  out += ':';
  jsonAppendQuoted(out, value);
}

// dladdr on this function's own address gives the file of the module that contains it, not that of
// the host program. Two path parts are then removed: "X/Contents/arch/m.so" becomes "X/Contents",
// to which the manifest's place is added. A path with fewer than two slashes gives the empty
// string.
std::string bundleManifestPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&bundleManifestPath), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string path = info.dli_fname;
  for (int i = 0; i < 2; ++i) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);
  }
  return path + "/Resources/ui/manifest.json";
}

}  // namespace

const char* diagnosticTargetName(uint8_t target) {
  switch (target) {
    case DiagnosticTargetVst3: return "vst3";
    case DiagnosticTargetClap: return "clap";
    case DiagnosticTargetAu: return "au";
    case DiagnosticTargetStandalone: return "standalone";
    default: return "offline";
  }
}

// Walks the text once, tracking string state and nesting depth, so that braces inside strings do
// not count and keys of nested objects are passed over. `out` is emptied first, so each early
// return before the copy leaves the empty text.
void uiManifestString(std::string_view text, const char* key, char* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = '\0';
  const size_t keyLength = std::strlen(key);
  const size_t n = text.size();
  bool inString = false;
  int depth = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      continue;
    }
    if (c == '}' || c == ']') {
      if (depth == 0) return;
      --depth;
      continue;
    }
    if (c != '"') continue;
    // Depth 1 is the inside of the outermost object. The length test comes first because it keeps
    // the read of the closing quote within the text; that quote stops "sha256" from matching a
    // longer key such as "sha256sum".
    const bool keyHere = depth == 1 && n - i >= keyLength + 2 && text.compare(i + 1, keyLength, key) == 0 &&
                         text[i + 1 + keyLength] == '"';
    if (!keyHere) {
      inString = true;
      continue;
    }
    // Steps over the key and its two quotes.
    size_t p = i + keyLength + 2;
    while (p < n && isSpace(text[p])) ++p;
    if (p >= n || text[p] != ':') return;
    ++p;
    while (p < n && isSpace(text[p])) ++p;
    if (p >= n || text[p] != '"') return;
    ++p;
    size_t length = 0;
    for (;; ++p) {
      if (p >= n) {
        out[0] = '\0';
        return;
      }
      if (text[p] == '"' || text[p] == '\\') break;
      // With a capacity of 64 the longest value kept is 62 bytes; a 63rd clears the output.
      // Refusing the value outright means a shortened one is not taken for the whole.
      if (length + 1 >= capacity - 1) {  // the value would fill the buffer
        out[0] = '\0';
        return;
      }
      out[length++] = text[p];
    }
    out[length] = '\0';
    return;
  }
}

UiBundleFacts readUiManifestFile(const char* path) {
  UiBundleFacts facts;
  if (path == nullptr || path[0] == '\0') return facts;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return facts;
  std::string text;
  char piece[4096];
  bool tooLong = false;
  for (;;) {
    const size_t got = std::fread(piece, 1, sizeof piece, file);
    if (got == 0) break;
    // Tested before appending, so `text` never grows past the limit; a file of exactly 1048576
    // bytes is still accepted. The break, rather than a return, lets the file be closed.
    if (text.size() + got > kUiManifestMaxBytes) {
      tooLong = true;
      break;
    }
    text.append(piece, got);
  }
  std::fclose(file);
  if (tooLong || text.empty()) return facts;
  uiManifestString(text, "buildTime", facts.buildTime, sizeof facts.buildTime);
  uiManifestString(text, "sourceRevision", facts.sourceRevision, sizeof facts.sourceRevision);
  uiManifestString(text, "sha256", facts.sha256, sizeof facts.sha256);
  return facts;
}

const UiBundleFacts& readUiBundleFacts() {
  static UiBundleFacts facts;
  static std::once_flag once;
  // Concurrent first callers wait here until the facts are filled. Later changes to the manifest
  // on disk are not seen by this process.
  std::call_once(once, [] { facts = readUiManifestFile(bundleManifestPath().c_str()); });
  return facts;
}

void writeDiagnosticIdentityJson(std::string& out, uint8_t target, const UiBundleFacts& facts) {
  out += "{\"moduleId\":\"tarvo.velmoranth\",\"name\":\"Velmoranth\",\"vendor\":\"Tarvo Music\","
         "\"version\":\"0.0.0\",\"hostClass\":\"effect\",\"target\":";
  jsonAppendQuoted(out, diagnosticTargetName(target));
  out += ",\"sdkVersion\":\"0.0.0\",\"build\":{\"mode\":\"production\",\"configuration\":\"Release\"}";
  // The "ui" object is left out when all three facts are empty, so a reader never gets an empty
  // one.
  if (facts.buildTime[0] != '\0' || facts.sourceRevision[0] != '\0' || facts.sha256[0] != '\0') {
    out += ",\"ui\":{";
    bool first = true;
    appendFact(out, first, "buildTime", facts.buildTime);
    appendFact(out, first, "sourceRevision", facts.sourceRevision);
    appendFact(out, first, "sha256", facts.sha256);
    out += '}';
  }
  out += ",\"ratePolicy\":{\"mode\":\"fixed\",\"sampleRate\":48000},\"state\":{\"version\":1,\"maxBytes\":65536},"
         "\"ports\":[{\"id\":\"in\",\"kind\":\"audio\",\"direction\":\"input\",\"busRole\":\"main\",\"channels\":2},"
         "{\"id\":\"out\",\"kind\":\"audio\",\"direction\":\"output\",\"busRole\":\"main\",\"channels\":2},"
         "{\"id\":\"midi-in\",\"kind\":\"midi\",\"direction\":\"input\",\"busRole\":\"main\"}]}";
}

void writeDiagnosticIdentityJson(std::string& out, uint8_t target) {
  writeDiagnosticIdentityJson(out, target, readUiBundleFacts());
}

}  // namespace tarvo
