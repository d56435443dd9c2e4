// A backend without a display, for the unit tests: it records what the
// editor asks of the view and lets a test act as the page (scheme requests,
// posted messages from a frame of its choice).
#pragma once

#include <string>
#include <vector>

#include "platform/webview/web_view.h"

namespace velmoranth::webview {

class HeadlessWebView;

class HeadlessBackend : public WebViewBackend {
public:
  ~HeadlessBackend() override;
  std::unique_ptr<WebView> create(const WebViewSpec& spec, WebViewClient& client, std::string& error) override;

  // The next create() fails with this reason when it is not empty.
  std::string failNext;
  // Views made by this backend that are still alive, oldest first.
  std::vector<HeadlessWebView*> views;
  int created = 0;
};

class HeadlessWebView : public WebView {
public:
  HeadlessWebView(HeadlessBackend& owner, const WebViewSpec& spec, WebViewClient& client);
  ~HeadlessWebView() override;

  void evaluateScript(std::string_view script) override;
  void setSize(int32_t width, int32_t height) override;
  void close() override;
  bool closed() const override { return isClosed; }

  // The page fetching a URL of its scheme; null reply after close.
  SchemeReply request(std::string_view path);
  // The page posting text from a frame showing `frameUri`; dropped unless
  // the view is open, the frame is the main frame and `frameUri` has the
  // page's origin. Returns whether the client received it.
  bool post(std::string_view text, std::string_view frameUri, bool mainFrame = true);
  // The same from the main frame of the page the view loaded.
  bool post(std::string_view text) { return post(text, spec.url, true); }

  WebViewSpec spec;
  std::vector<std::string> evaluated;
  int32_t width = 0;
  int32_t height = 0;

private:
  HeadlessBackend& owner;
  WebViewClient& client;
  bool isClosed = false;
};

}  // namespace velmoranth::webview
