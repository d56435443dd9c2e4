/*
 * Stands in for a real web view by recording scripts and sizes and by passing a test's requests
 * and posts straight to the client. Each view adds itself to its backend's list when built and
 * leaves it when destroyed, so a closed view stays listed. After close, calls on the view no
 * longer record anything or reach the client.
 */
#include "platform/webview/headless_backend.h"

#include <algorithm>

namespace velmoranth::webview {

HeadlessBackend::~HeadlessBackend() {
  for (HeadlessWebView* view : views) view->close();
}

std::unique_ptr<WebView> HeadlessBackend::create(const WebViewSpec& spec, WebViewClient& client, std::string& error) {
  // The reason is cleared once used, so one setting fails one create and does not count in
  // created.
  if (!failNext.empty()) {
    error = failNext;
    failNext.clear();
    return nullptr;
  }
  ++created;
  return std::make_unique<HeadlessWebView>(*this, spec, client);
}

HeadlessWebView::HeadlessWebView(HeadlessBackend& backend, const WebViewSpec& viewSpec, WebViewClient& viewClient)
    : spec(viewSpec), width(viewSpec.width), height(viewSpec.height), owner(backend), client(viewClient) {
  owner.views.push_back(this);
}

HeadlessWebView::~HeadlessWebView() { std::erase(owner.views, this); }

void HeadlessWebView::evaluateScript(std::string_view script) {
  if (!isClosed) evaluated.emplace_back(script);
}

void HeadlessWebView::setSize(int32_t w, int32_t h) {
  if (isClosed) return;
  width = w;
  height = h;
}

void HeadlessWebView::close() { isClosed = true; }

SchemeReply HeadlessWebView::request(std::string_view path) {
  if (isClosed) return SchemeReply{};
  return client.onSchemeRequest(path);
}

bool HeadlessWebView::post(std::string_view text, std::string_view frameUri, bool mainFrame) {
  if (isClosed || !mainFrame || !uriHasOrigin(frameUri, spec.origin)) return false;
  client.onScriptMessage(text);
  return true;
}

}  // namespace velmoranth::webview
