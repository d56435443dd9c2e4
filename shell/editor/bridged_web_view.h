// The web view that shows the editor's page and carries its messages: the
// page's files are served from a folder under the scheme "tarvo-ui", the
// page's posts reach a tarvo::BridgeHost, and the host's answers come back
// through the sink that the view installs on it.
//
// On Linux the view is an opaque handle: the page itself runs in the
// web-view helper process (platform/webview), which embeds its window into
// the host's X11 window. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vst3/abi/plug_view.h"
#include "shell/controller/bridge_host.h"

// Where the web view goes: the host's X11 window, the host's run loop (which
// reads the helper's socket) and the view's rectangle in pixels.
struct TarvoWebViewFrame {
  uint64_t parentWindow = 0;
  Steinberg::Linux::IRunLoop* runLoop = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

namespace tarvo {
class BridgedWebView;
}

// Null when host or rootPath is null (host, when given, records the editor
// error "no ui root") or when the web view cannot be made ("webview
// allocation failed"). Otherwise the view holds two references to itself:
// the caller's and the sink's, which it installs on host.
__attribute__((visibility("default"))) tarvo::BridgedWebView* tarvoCreateBridgedWebView(tarvo::BridgeHost* host,
                                                                                         const char* rootPath,
                                                                                         const TarvoWebViewFrame& frame);

// Tells host the editor closed and removes its sink (when host is given),
// then closes view (when given) and gives up both references.
__attribute__((visibility("default"))) void tarvoDetachBridgedWebView(tarvo::BridgedWebView* view,
                                                                      tarvo::BridgeHost* host);

namespace tarvo {

// The page URL's folder hash: FNV-1a over the folder's bytes from the start
// value 0x14650fb0739d0383; a folder that is not valid UTF-8 hashes as the
// empty text.
uint64_t pageFolderHash(std::string_view rootPath);
// "tarvo-ui://bundle-%016llx" for the folder.
std::string pageOrigin(std::string_view rootPath);
// The page's URL: the origin followed by "/index.html".
std::string pageUrl(std::string_view rootPath);

// The script that hands one JSON text to the page, or empty when the text
// is not valid UTF-8.
std::string sinkScript(std::string_view json);

bool isValidUtf8(std::string_view text);

// Resizes an open view; nothing for null.
void resizeBridgedWebView(BridgedWebView* view, int32_t width, int32_t height);

}  // namespace tarvo
