/*
 * Matches a URI to an origin by prefix.
 */
#include "platform/webview/web_view.h"

namespace velmoranth::webview {

bool uriHasOrigin(std::string_view uri, std::string_view origin) {
  return !origin.empty() && uri.size() > origin.size() && uri.substr(0, origin.size()) == origin &&
         uri[origin.size()] == '/';
}

}  // namespace velmoranth::webview
