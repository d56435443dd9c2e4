// The real backend: each view is a helper process of ours (the program
// velmoranth-webview, shipped beside the module) that shows the page with
// WebKitGTK in a window embedded into the host's X11 window. The module
// speaks to it over a socket pair in the frames of frame_protocol.h and
// reads its side through the host's IRunLoop, so no thread of ours runs.
#pragma once

#include <string>

#include "platform/webview/web_view.h"

namespace velmoranth::webview {

class HelperProcessBackend : public WebViewBackend {
public:
  // An empty path means the helper beside the image that holds this code.
  explicit HelperProcessBackend(std::string helperPath = {});
  std::unique_ptr<WebView> create(const WebViewSpec& spec, WebViewClient& client, std::string& error) override;

  const std::string& path() const { return helperPath; }

  // How long create() waits for the helper to show its window.
  int startTimeoutMs = 20000;

private:
  std::string helperPath;
};

// The folder of the loaded image (module or program) that contains this
// code, without a trailing '/'; empty when the loader cannot tell.
std::string thisImageFolder();

inline constexpr const char* kHelperProgramName = "velmoranth-webview";

}  // namespace velmoranth::webview
