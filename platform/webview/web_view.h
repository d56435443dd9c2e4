// The seam between the editor and whatever shows its web page.
//
// Two backends stand behind it: the helper process (a program of ours
// linked with WebKitGTK that shows the page in a window embedded into the
// host's X11 window; the module itself never links or loads GTK) and the
// headless backend, which serves the unit tests without a display. Both
// apply the same rules: the page's scheme requests and messages go to the
// client, and messages count only when they come from the main frame of
// the page's own origin.
//
// Main thread only, as the host's IRunLoop calls the helper backend there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/vst3/abi/plug_view.h"

namespace velmoranth::webview {

struct WebViewSpec {
  uint64_t parentWindow = 0;  // the host's X11 window id
  int32_t width = 0;
  int32_t height = 0;
  std::string url;     // the page to load
  std::string origin;  // e.g. "tarvo-ui://bundle-0123456789abcdef": the main frame stays on it
  std::string scheme;  // the page's private scheme, e.g. "tarvo-ui"
  std::string messageHandlerName;
  std::string userScript;  // runs at document start, main frame only
  Steinberg::Linux::IRunLoop* runLoop = nullptr;  // borrowed; needed by the helper backend
};

struct SchemeReply {
  int32_t error = 0;  // 0, or the URL error code the request fails with
  std::string mimeType;
  std::string body;
};

class WebViewClient {
public:
  virtual ~WebViewClient() = default;
  // One text that the page's main frame posted to the message handler.
  virtual void onScriptMessage(std::string_view text) = 0;
  // One request of the page's scheme, by the URL's path (still
  // percent-encoded, as the URL carries it).
  virtual SchemeReply onSchemeRequest(std::string_view path) = 0;
};

class WebView {
public:
  virtual ~WebView() = default;
  // Runs script in the page's main frame, without waiting for a result.
  virtual void evaluateScript(std::string_view script) = 0;
  virtual void setSize(int32_t width, int32_t height) = 0;
  // Removes the message handler, leaves the parent window and ends the
  // helper; nothing reaches the client afterwards. Idempotent.
  virtual void close() = 0;
  virtual bool closed() const = 0;
};

class WebViewBackend {
public:
  virtual ~WebViewBackend() = default;
  // Null with a reason when the view cannot be made (no helper, no display).
  virtual std::unique_ptr<WebView> create(const WebViewSpec& spec, WebViewClient& client, std::string& error) = 0;
};

// The backend the editor uses: the helper process unless a test put
// another in place. `backend` is borrowed; null restores the helper.
WebViewBackend& currentWebViewBackend();
void setWebViewBackend(WebViewBackend* backend);

// True when `uri` names a document of `origin` ("scheme://host"): the
// origin itself followed by "/" and anything, compared byte for byte.
bool uriHasOrigin(std::string_view uri, std::string_view origin);

}  // namespace velmoranth::webview
