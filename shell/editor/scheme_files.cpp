/*
 * Answers a page's file request with the bytes and MIME type of a file under one root folder. The
 * URL path is decoded once, joined to the root and normalised as text, and must still lie inside
 * the root. The same test is then repeated on the real paths, after symbolic links are resolved.
 * Every refusal or failure ends in the same "missing" reply, so the page cannot tell the cases
 * apart.
 */
#include "shell/editor/scheme_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace tarvo {

namespace {

struct MimeRow {
  const char* extension;
  const char* type;
};

// Extensions stand without the dot and in lower case; the lookup lowers the requested one first,
// so a row with capitals would never match.
constexpr MimeRow kMimeTypes[] = {
    {"css", "text/css"},          {"gif", "image/gif"},         {"htm", "text/html"},
    {"html", "text/html"},        {"ico", "image/x-icon"},      {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},        {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"json", "application/json"}, {"map", "application/json"},  {"png", "image/png"},
    {"svg", "image/svg+xml"},     {"ttf", "font/ttf"},          {"txt", "text/plain"},
    {"wasm", "application/wasm"}, {"woff", "font/woff"},        {"woff2", "font/woff2"},
};

// Expects normalised paths without a trailing slash. The character after the root must be a slash,
// so "/ui-old/a" is not inside "/ui" although it begins with the same text.
bool isInside(const std::string& candidate, const std::string& root) {
  if (candidate == root) return true;
  // The root "/" already ends in the slash that the general test looks for one place further on.
  if (root == "/") return candidate.size() > 1 && candidate[0] == '/';
  return candidate.size() > root.size() && candidate.compare(0, root.size(), root) == 0 &&
         candidate[root.size()] == '/';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A read may return less than was asked for, so it goes on until 0 marks the end. An interrupted
// read is retried; on another error the output may hold part of the file, and the caller discards
// it.
bool readWhole(int fd, std::string& out) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return true;
    if (errno != EINTR) return false;
  }
}

SchemeFile missing() { return SchemeFile{kSchemeFileMissing, {}, {}}; }

}  // namespace

const char* mimeTypeForPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  // Only the last component is searched for a dot, so "/a.b/readme" has no extension, while
  // "app.min.JS" is looked up as "js".
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const MimeRow& row : kMimeTypes)
    if (extension == row.extension) return row.type;
  return "application/octet-stream";
}

// Works on the text alone and never looks at the disk. "/a/./b/../c" becomes "/a/c". A ".." with
// nothing left to remove is dropped from an absolute path but kept in a relative one: "/a/../../b"
// gives "/b", "a/../../b" gives "../b".
std::string standardizePath(std::string_view path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Reached by a relative path whose parts cancel out, such as "a/..", which becomes ".".
  if (out.empty()) out.assign(1, absolute ? '/' : '.');
  return out;
}

std::string percentDecodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Needs two hex digits after the sign; otherwise the "%" is kept as it is. "%2e" gives 2 * 16
    // + 14 = 46, a dot. Decoded output is not scanned again, so "%252e" ends as "%2e".
    if (path[i] == '%' && i + 2 < path.size() && hexDigit(path[i + 1]) >= 0 && hexDigit(path[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(path[i + 1]) * 16 + hexDigit(path[i + 2])));
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  return out;
}

SchemeFile serveSchemeFile(std::string_view rootPath, std::string_view urlPath) {
  std::string path = percentDecodePath(urlPath);
  // Checked after decoding, since "%00" becomes a zero byte only then. The system calls below stop
  // at a zero, so they would see a shorter path than the one tested.
  if (path.find('\0') != std::string::npos || rootPath.find('\0') != std::string_view::npos) return missing();
  if (path.empty() || path == "/") path = "/index.html";
  const std::string root = standardizePath(rootPath);
  if (root.empty() || root[0] != '/') return missing();
  // Decoding came first, so ".." written with percent signs is resolved here too. With the root
  // "/ui", "/../x" becomes "/x" and fails the next test. The doubled slash from joining
  // disappears.
  const std::string candidate = standardizePath(root + "/" + path);
  if (!isInside(candidate, root)) return missing();

  // The same test on disk, where symbolic links may lead elsewhere.
  char realRoot[PATH_MAX];
  char realCandidate[PATH_MAX];
  // realpath also fails when the file does not exist, so this is where an ordinary missing file
  // ends.
  if (!::realpath(root.c_str(), realRoot) || !::realpath(candidate.c_str(), realCandidate)) return missing();
  const std::string diskRoot(realRoot);
  const std::string diskFile(realCandidate);
  if (diskFile == diskRoot || !isInside(diskFile, diskRoot)) return missing();

  // O_NOFOLLOW refuses a last component that has become a link since it was resolved. O_NONBLOCK
  // keeps the open from waiting on a pipe, which the regular-file test then turns away.
  const int fd = ::open(diskFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return missing();
  struct stat info {};
  SchemeFile file;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !readWhole(fd, file.body)) {
    ::close(fd);
    return missing();
  }
  ::close(fd);
  // Taken from the requested name, not from the file a link leads to, so the type follows the
  // URL's extension.
  file.mimeType = mimeTypeForPath(candidate);
  return file;
}

}  // namespace tarvo
