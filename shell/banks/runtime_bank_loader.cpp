/*
 * Loads a bank folder in a fixed order: manifest, asset table, listed instruments, kits and
 * presets, then the chosen document, which goes to staging together with the checked assets.
 * Assets are read once and kept in memory, so the bytes that were compared with the manifest are
 * the very bytes that get decoded. The inner load fills the bank as it goes and returns at the
 * first failure; the public wrapper clears the partial bank and turns running out of memory into
 * an outcome. File access goes through the file source, and paths taken from the bank are tested
 * for containment before they are joined and read.
 */
#include "shell/banks/runtime_bank_loader.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <new>

#include "shell/banks/bank_json.h"
#include "shell/banks/instrument_staging.h"

namespace tarvo {

namespace {

constexpr const char kEllipsis[] = "\xE2\x80\xA6";  // U+2026

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Holds no state, so one on the stack per load is enough.
class DiskBankFiles final : public BankFileSource {
public:
  bool read(const std::string& path, std::vector<uint8_t>& bytes) override { return readWholeFile(path, bytes); }
};

// "bytes" as an unsigned 64-bit size, fraction cut off; -1 (and any other
// negative value or NaN) when no size is pinned. A value at or beyond 2^64
// saturates, and no file can have that size.
bool pinnedSize(const JsonValue& entry, uint64_t& size) {
  const JsonValue* v = entry.find("bytes");
  if (v == nullptr || v->type != JsonValue::Number || !(v->number >= 0.0)) return false;
  size = v->number >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(v->number);
  return true;
}

// A member of another type is treated like a missing one, so callers test only for null.
const JsonValue* arrayMember(const JsonValue& doc, const char* name) {
  const JsonValue* v = doc.find(name);
  return v != nullptr && v->type == JsonValue::Array ? v : nullptr;
}

// Records the entries that have an id, tagged with the list they came from. Entries are kept even
// without a document, and their ids later appear in the message for an unknown instrument.
void collectPositionings(const JsonValue& doc, const char* list, StagedBank& bank) {
  const JsonValue* entries = arrayMember(doc, list);
  if (entries == nullptr) return;
  for (const JsonValue& entry : entries->items) {
    if (entry.type != JsonValue::Object) continue;
    StagedPositioning p{entry.str("id"), entry.str("name"), list};
    if (!p.id.empty()) bank.positionings.push_back(std::move(p));
  }
}

// Presets are optional: an entry whose document is missing, unreadable or malformed is left out,
// and the bank still loads.
void collectPresets(const JsonValue& doc, const std::string& folder, BankFileSource& files, StagedBank& bank) {
  const JsonValue* entries = arrayMember(doc, "presets");
  if (entries == nullptr) return;
  for (const JsonValue& entry : entries->items) {
    if (entry.type != JsonValue::Object) continue;
    StagedPreset preset;
    preset.id = entry.str("id");
    if (preset.id.empty()) continue;
    preset.name = entry.str("name");
    if (preset.name.empty()) preset.name = preset.id;
    preset.instrument = entry.str("instrument");
    const std::string document = entry.str("document");
    std::vector<uint8_t> bytes;
    JsonValue presetDoc;
    // The order matters: the path is tested before the read, and the bytes are parsed only after a
    // successful read.
    if (document.empty() || !pathIsContained(document) || !files.read(joinPath(folder, document), bytes) ||
        !parseJsonDocument(bytes.data(), bytes.size(), presetDoc) || presetDoc.type != JsonValue::Object)
      continue;
    const JsonValue* params = presetDoc.find("params");
    if (params == nullptr || params->type != JsonValue::Object) continue;
    // Parameters that are not finite numbers are dropped one by one. A preset left with none is
    // not listed at all.
    for (const auto& [name, value] : params->members)  // the map is in byte order already
      if (value.type == JsonValue::Number && std::isfinite(value.number)) preset.params.emplace_back(name, value.number);
    if (!preset.params.empty()) bank.presets.push_back(std::move(preset));
  }
}

// On failure `bank` may be partly filled, with the id and presets for example; the caller has to
// discard it.
RuntimeBankOutcome load(const std::string& folder, uint64_t capacity, const std::string& requested,
                        BankFileSource& files, StagedBank& bank, std::string& error) {
  const std::string manifestPath = joinPath(folder, "bank.json");
  std::vector<uint8_t> manifest;
  if (!files.read(manifestPath, manifest)) {
    error = "cannot read " + manifestPath;
    return RuntimeBankMissing;
  }
  JsonValue doc;
  if (!parseJsonDocument(manifest.data(), manifest.size(), doc) || doc.type != JsonValue::Object) {
    error = "bank.json is not a JSON object";
    return RuntimeBankMalformed;
  }
  const std::string format = doc.str("format");
  if (format != "tarvo-sound-pack/v1") {
    error = "bank.json format is " + quoted(format) + ", expected tarvo-sound-pack/v1";
    return RuntimeBankMalformed;
  }
  bank.id = doc.str("id");
  bank.version = doc.str("version");
  bank.name = doc.str("name");
  if (bank.id.empty()) {
    error = "bank.json declares no id";
    return RuntimeBankMalformed;
  }
  // Taken over the file's raw bytes, so a change in spacing alone gives another digest.
  bank.manifestSha256 = sha256Hex(manifest.data(), manifest.size());
  const JsonValue* assetTable = arrayMember(doc, "assetTable");
  if (assetTable == nullptr || assetTable->items.empty()) {
    error = "bank.json declares no assetTable";
    return RuntimeBankMalformed;
  }

  VerifiedAssetTable assets;
  // Every asset object listed is read and checked, even if no zone of the chosen instrument uses
  // it, so one bad entry fails the whole bank. Entries that are not objects are skipped.
  for (const JsonValue& entry : assetTable->items) {
    if (entry.type != JsonValue::Object) continue;
    const std::string id = entry.str("id");
    const std::string path = entry.str("path");
    if (id.empty() || path.empty()) {
      error = "assetTable entry missing id or path";
      return RuntimeBankMalformed;
    }
    // Must stay ahead of the read, since joinPath takes an absolute path as it is and does not
    // look for "..".
    if (!pathIsContained(path)) {
      error = "asset " + quoted(id) + " path escapes the bank directory";
      return RuntimeBankMalformed;
    }
    const std::string codec = entry.str("codec", "wav");
    if (codec != "wav") {
      error = "asset " + quoted(id) + " codec " + quoted(codec) +
              " is not decoded by the native runtime loader (wav only)";
      return RuntimeBankUnsupportedCodec;
    }
    VerifiedAsset asset{path, {}};
    if (!files.read(joinPath(folder, path), asset.bytes)) {
      error = "asset " + quoted(id) + " file missing: " + path;
      return RuntimeBankMissing;
    }
    uint64_t declared = 0;
    // The size is compared first because it costs nothing; a mismatch is reported without hashing
    // the file.
    if (pinnedSize(entry, declared) && declared != asset.bytes.size()) {
      error = "asset " + quoted(id) + " is " + std::to_string(asset.bytes.size()) + " bytes, manifest declares " +
              std::to_string(declared);
      return RuntimeBankHashMismatch;
    }
    const std::string pinnedDigest = entry.str("sha256");
    // An entry without a digest is accepted on its size alone, or unchecked if it pins neither.
    // The comparison is of text, so a pin must use lower-case digits. Should hashing fail, the
    // empty result cannot equal a pin that is not empty, and the load ends as a mismatch.
    if (!pinnedDigest.empty()) {
      const std::string digest = sha256Hex(asset.bytes.data(), asset.bytes.size());
      if (digest != pinnedDigest) {
        error = "asset " + quoted(id) + " sha256 " + digest.substr(0, 16) + kEllipsis + " does not match the manifest";
        return RuntimeBankHashMismatch;
      }
    }
    // When an id appears twice, the later entry replaces the earlier one; both have been checked
    // by then.
    assets.insert_or_assign(id, std::move(asset));
  }

  collectPositionings(doc, "instruments", bank);
  collectPositionings(doc, "kits", bank);
  collectPresets(doc, folder, files, bank);

  std::string document;
  // Instruments are searched before kits, so an id present in both picks the instrument. With no
  // requested id, the first entry that names a document wins. A matching entry without a document
  // does not end the search.
  for (const char* list : {"instruments", "kits"}) {
    const JsonValue* entries = arrayMember(doc, list);
    if (entries == nullptr) continue;
    for (const JsonValue& entry : entries->items) {
      if (entry.type != JsonValue::Object) continue;
      const std::string id = entry.str("id");
      if (!requested.empty() && id != requested) continue;
      const std::string candidate = entry.str("document");
      if (candidate.empty()) continue;
      document = candidate;
      bank.instrumentId = id;
      bank.instrumentName = entry.str("name");
      bank.instrumentList = list;
      break;
    }
    // The inner break leaves only one list; without this one, a kit could replace the instrument
    // already chosen.
    if (!document.empty()) break;
  }
  if (document.empty()) {
    if (requested.empty()) {
      error = "bank.json names no readable instrument/kit document";
      return RuntimeBankMalformed;
    }
    error = "bank " + bank.id + " has no instrument or kit " + quoted(requested);
    if (bank.positionings.empty()) {
      error += " (the bank lists none)";
    } else {
      error += " (known: ";
      for (size_t i = 0; i < bank.positionings.size(); ++i) {
        if (i != 0) error += ", ";
        error += bank.positionings[i].id;
      }
      error += ")";
    }
    return RuntimeBankInstrumentUnknown;
  }
  // Tested after the choice, so a path that leaves the folder fails the load instead of moving on
  // to the next entry.
  if (!pathIsContained(document)) {
    error = "bank.json names no readable instrument/kit document";
    return RuntimeBankMalformed;
  }
  std::vector<uint8_t> instrument;
  if (!files.read(joinPath(folder, document), instrument)) {
    error = "instrument document missing: " + document;
    return RuntimeBankMissing;
  }
  return stageInstrumentDocument(instrument, assets, capacity, bank, error);
}

}  // namespace

const char* runtimeBankOutcomeName(RuntimeBankOutcome outcome) {
  switch (outcome) {
    case RuntimeBankOk: return "ok";
    case RuntimeBankHashMismatch: return "bank-hash-mismatch";
    case RuntimeBankMalformed: return "bank-malformed";
    case RuntimeBankUnsupportedCodec: return "bank-unsupported-codec";
    case RuntimeBankTooLarge: return "bank-too-large";
    case RuntimeBankInstrumentUnknown: return "bank-instrument-unknown";
    case RuntimeBankMissing:
    default: return "bank-missing";
  }
}

RuntimeBankLoad loadRuntimeBank(const std::string& folder, uint64_t capacity, const std::string& requested) {
  DiskBankFiles files;
  return loadRuntimeBank(folder, capacity, requested, files);
}

// The partial bank is discarded here for every outcome but ok. Only std::bad_alloc is caught,
// whether from reading, parsing or decoding, and it is reported as a bank that is too large.
RuntimeBankLoad loadRuntimeBank(const std::string& folder, uint64_t capacity, const std::string& requested,
                                BankFileSource& files) {
  RuntimeBankLoad result;
  try {
    result.outcome = load(folder, capacity, requested, files, result.bank, result.error);
  } catch (const std::bad_alloc&) {
    result.outcome = RuntimeBankTooLarge;
    result.error = "not enough memory to load the bank";
  }
  if (result.outcome != RuntimeBankOk) {
    result.bank = StagedBank();
  } else {
    result.error.clear();
  }
  return result;
}

// Gives an empty string when the digest cannot be computed, so callers must not take the result
// for 64 digits unchecked.
std::string sha256Hex(const uint8_t* bytes, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  static const uint8_t kNothing = 0;
  // An empty vector may hand over a null pointer; the static byte gives the digest call a valid
  // address, and with length 0 it is not read.
  if (EVP_Digest(bytes != nullptr ? bytes : &kNothing, length, digest, &size, EVP_sha256(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so byte 0xA7 becomes "a7".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // fopen would stop at the zero byte and open a different, shorter path.
  if (path.find('\0') != std::string::npos) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool ok = false;
  // A folder opens too, and its end position is no size: regular files only.
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && fseeko(file, 0, SEEK_END) == 0) {
    const off_t size = ftello(file);
    if (size >= 0 && fseeko(file, 0, SEEK_SET) == 0) {
      try {
        // The resize can throw for a huge file. The handle is a plain FILE pointer that no
        // destructor closes, so it is closed before the exception goes on.
        bytes.resize(static_cast<size_t>(size));
      } catch (...) {
        std::fclose(file);
        throw;
      }
      // A file that has become shorter since it was measured counts as a failed read. For an empty
      // file 0 equals 0, which is a success.
      ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
  }
  std::fclose(file);
  if (!ok) bytes.clear();
  return ok;
}

std::string joinPath(const std::string& folder, const std::string& relative) {
  if (relative.empty()) return folder;
  if (relative.front() == '/') return relative;
  if (folder.empty()) return relative;
  if (folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
}

// Judges the text alone, segment by segment, without touching the disk. "a/../b" is refused
// although it would end up inside, while "a..b" passes because only a whole segment of ".."
// counts.
bool pathIsContained(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // With no slash left, the length is npos and substr takes the rest of the path as the last
    // segment.
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace tarvo
