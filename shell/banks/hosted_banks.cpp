/*
 * Fetches a bank archive into a per-user cache in which each bank's folder is named by its SHA-256
 * pin. fetchHostedBank() clears the results and turns exceptions into error texts, while fetch()
 * does the steps in order: check the pin, look in the cache, check the URL, download, compare the
 * hash, unpack. Unpacking happens in a staging folder beside the destination, and a rename then
 * publishes the bank under its final name. Several instances may share the cache, so names found
 * taken on the way are expected and handled.
 */
#include "shell/banks/hosted_banks.h"

#include <curl/curl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "shell/banks/runtime_bank_loader.h"

namespace tarvo {

namespace {

constexpr const char kEllipsis[] = "\xE2\x80\xA6";  // U+2026
constexpr int kStagingAttempts = 64;

bool isDirectory(const std::string& path) {
  struct stat info;
  // stat follows links, so a link to a folder counts as a folder.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool pathExists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a link whose target is gone still counts as present.
  return lstat(path.c_str(), &info) == 0;
}

// Removes whatever is at `path` (never following a link); errors ignored.
void removeAll(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// mkdir -p with mode 0700 for every folder it creates.
bool makeFolders(const std::string& path) {
  // Creates one level per turn: for "/a/b" first "/a", then "/a/b". The search starts at 1 to step
  // over the leading slash. A level that exists is accepted only if it is a folder.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && !(errno == EEXIST && isDirectory(part))) return false;
    if (slash == std::string::npos) return true;
  }
}

// Tries XDG_DATA_HOME, then HOME, then the user's password record, and takes absolute paths only.
// An empty result means that no home was found.
std::string dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;  // a relative value is ignored
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else {
    // The strings of `record` lie in this buffer, so the folder is copied into `home` before the
    // buffer goes away.
    std::vector<char> buffer(16384);
    passwd record;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  if (home.empty()) return {};
  return home + "/.local/share";
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned randomStagingNumber() {
  try {
    std::random_device device;
    // The number needs no guarantee of being unique, because the mkdir in fetch() decides whether
    // a name is free. random_device may throw, hence the fallback to the process id.
    return std::uniform_int_distribution<unsigned>(0, 999999)(device);
  } catch (...) {
    return static_cast<unsigned>(getpid()) % 1000000u;
  }
}

// The URL's scheme in lower case; false when the text is no URL.
bool urlScheme(const std::string& url, std::string& scheme) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return false;
  char* part = nullptr;
  const bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(handle, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part != nullptr;
  if (ok) {
    scheme = part;
    for (char& c : scheme)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  curl_free(part);
  curl_url_cleanup(handle);
  return ok;
}

// The bank's root inside the unpacked staging folder: staging itself when
// "bank.json" stands at its top, else its only folder whose name does not
// begin with ".", else staging.
std::string bankRootIn(const std::string& staging) {
  if (pathExists(staging + "/bank.json")) return staging;
  std::string only;
  int folders = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
    const std::string name = entry.path().filename().string();
    // Dot folders do not count, and neither do plain files: "Grand/" beside "readme.txt" gives
    // "Grand", while two visible folders give staging.
    if (name.empty() || name.front() == '.') continue;
    std::error_code typeError;
    if (!entry.is_directory(typeError)) continue;
    ++folders;
    only = entry.path().string();
  }
  // An error while opening the folder also falls back to staging.
  return folders == 1 && !ec ? only : staging;
}

// Unpacks the verified body into the staging folder and moves the bank's
// root to dest. Every way out removes the staging folder but an exception,
// which the caller handles.
bool unpackIntoCache(std::vector<uint8_t>& body, const std::string& staging, const std::string& dest,
                     const ArchiveLimits& limits, std::string& path, std::string& error) {
  std::string reason;
  if (!extractZipArchive(body.data(), body.size(), staging, limits, reason)) {
    removeAll(staging);
    error = "the downloaded archive is not a readable zip";
    return false;
  }
  // Frees the archive's memory before the move. clear() would keep the capacity.
  body = std::vector<uint8_t>();

  const std::string bankRoot = bankRootIn(staging);
  // A folder at dest now was put there by another instance fetching the
  // same pin: the same bytes, so it is used and ours is dropped.
  if (!isDirectory(dest)) {
    // Whatever is here is not a folder, and a plain file or dead link would make the rename of a
    // folder fail.
    removeAll(dest);
    // Staging and dest share a parent folder, so the rename is a single step and other instances
    // do not see a half-filled bank. If it fails but dest is now a folder, another instance
    // finished first and its bank is used.
    if (std::rename(bankRoot.c_str(), dest.c_str()) != 0 && !isDirectory(dest)) {
      removeAll(staging);
      error = "cannot move the unpacked bank into the cache";
      return false;
    }
  }
  // If staging itself was the root, the rename has already taken it away. Otherwise this removes
  // what stood beside the bank's folder.
  removeAll(staging);
  path = dest;
  return true;
}

bool fetch(const std::string& url, const std::string& pin, std::string& path, std::string& error,
           BankTransport& transport, const ArchiveLimits& limits) {
  // Checked first because the pin becomes a folder name below. Sixty-four hex digits cannot hold a
  // slash or a dot.
  if (pin.size() != 64 || !std::all_of(pin.begin(), pin.end(), isHexDigit)) {
    error = "a hosted bank must pin a 64-hex sha256";
    return false;
  }
  const std::string root = hostedBankCacheRoot();
  if (root.empty()) {
    error = "cannot create the bank cache directory";
    return false;
  }
  const std::string dest = root + "/" + pin;
  // A cached bank is returned before the URL is even parsed, so it needs no network.
  if (isDirectory(dest)) {
    path = dest;
    return true;
  }
  std::string scheme;
  if (!urlScheme(url, scheme)) {
    error = "hosted bank url is not a valid URL";
    return false;
  }
  if (scheme != "https") {
    error = "hosted banks must be served over https";
    return false;
  }
  std::vector<uint8_t> body;
  std::string downloadError;
  if (!transport.get(url, body, downloadError)) {
    error = downloadError.empty() ? "download failed" : downloadError;
    return false;
  }
  const std::string digest = sha256Hex(body.data(), body.size());
  // Compared before anything is unpacked, so bytes with another hash do not reach the archive
  // reader or the disk.
  if (digest != pin) {
    error = "downloaded bytes hash to " + digest.substr(0, 16) + kEllipsis + " which does not match the pinned sha256";
    return false;
  }

  std::string staging;
  for (int attempt = 0; attempt < kStagingAttempts && staging.empty(); ++attempt) {
    const std::string candidate = dest + ".staging-" + std::to_string(randomStagingNumber());
    // mkdir both tests and claims the name, so two instances cannot share a staging folder. A
    // taken name leads to another try, up to 64 in all. Any other error ends the loop, since a new
    // number would not cure it.
    if (mkdir(candidate.c_str(), 0700) == 0) {
      staging = candidate;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (staging.empty()) {
    error = "cannot create the staging directory";
    return false;
  }
  try {
    return unpackIntoCache(body, staging, dest, limits, path, error);
  } catch (...) {
    // Only the staging folder is cleaned up here. The rethrown exception becomes an error text in
    // fetchHostedBank().
    removeAll(staging);
    throw;
  }
}

}  // namespace

// Works out the path without creating anything, which lets hostedBankCachedFolder() ask without
// touching the disk. hostedBankCacheRoot() is the variant that creates the folders.
std::string hostedBankCachePath() {
  try {
    const std::string base = dataHome();
    return base.empty() ? std::string() : base + "/Tarvo/banks";
  } catch (const std::exception&) {
    return {};
  }
}

std::string hostedBankCacheRoot() {
  const std::string root = hostedBankCachePath();
  return !root.empty() && makeFolders(root) ? root : std::string();
}

bool isHostedBankPin(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string hostedBankCachedFolder(std::string_view pin) {
  // The pin is checked before it joins the path. The result says where the bank would be, not that
  // it is there.
  if (!isHostedBankPin(pin)) return {};
  const std::string root = hostedBankCachePath();
  if (root.empty()) return {};
  return root + "/" + std::string(pin);
}

bool fetchHostedBank(const std::string& url, const std::string& pin, std::string& path, std::string& error) {
  CurlBankTransport transport;
  return fetchHostedBank(url, pin, path, error, transport);
}

bool fetchHostedBank(const std::string& url, const std::string& pin, std::string& path, std::string& error,
                     BankTransport& transport, const ArchiveLimits& limits) {
  path.clear();
  error.clear();
  try {
    return fetch(url, pin, path, error, transport, limits);
  } catch (const std::bad_alloc&) {
    path.clear();
    error = "not enough memory for the downloaded archive";
  } catch (const std::exception&) {
    path.clear();
    error = "download failed";
  }
  return false;
}

bool pickBankFolder(std::string& path, std::string& error) {
  path.clear();
  error = "this build has no folder picker";
  return false;
}

}  // namespace tarvo
