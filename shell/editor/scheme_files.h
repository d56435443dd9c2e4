// Serving the page's files under the "tarvo-ui" scheme: the request path
// becomes a file inside the page folder, and the file's extension its MIME
// type. No state; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// The URL error of a request that cannot be served: file does not exist.
inline constexpr int kSchemeFileMissing = -1100;

struct SchemeFile {
  int error = 0;  // 0 or kSchemeFileMissing
  std::string mimeType;
  std::string body;
};

// The MIME type for a file name, by its extension in lower case.
const char* mimeTypeForPath(std::string_view path);

// A path in standard form: empty and "." components removed, ".."
// components resolved (never above the root), no trailing '/'.
std::string standardizePath(std::string_view path);

// Decodes %XX escapes of a URL path; a malformed escape stays as written.
std::string percentDecodePath(std::string_view path);

// Serves one request of the page by its URL path (percent-encoded as the URL
// carries it): "" and "/" mean "/index.html". The file must lie inside
// rootPath both by name (after standardisation) and on disk (symbolic links
// resolved), must be a regular file and must be readable whole; otherwise,
// and for a path that holds a NUL, the result carries kSchemeFileMissing.
SchemeFile serveSchemeFile(std::string_view rootPath, std::string_view urlPath);

}  // namespace tarvo
