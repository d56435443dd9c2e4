/*
 * Connects a web view to the bridge host and manages how long the connection lives. Page posts go
 * straight to the host, file requests go to the scheme file server, and the host's answers come
 * back through a sink that wraps the JSON in a script call. The view counts its references: one
 * for the caller and one for the sink, whose copies share a small state object. Detaching cuts
 * both directions before the references are given up, so sink copies that outlive the view find a
 * null pointer and do nothing.
 */
#include "shell/editor/bridged_web_view.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/webview/web_view.h"
#include "shell/editor/scheme_files.h"
#include "shell/editor/user_script.h"

namespace tarvo {

namespace wv = velmoranth::webview;

struct SinkState;

class BridgedWebView : public wv::WebViewClient {
public:
  // The count starts at 1, which is the reference of whoever creates the object.
  BridgedWebView(BridgeHost* bridgeHost, std::string folder) : host(bridgeHost), rootPath(std::move(folder)) {}

  void retain() { refs.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    // The release half publishes this owner's writes and the acquire half lets the last owner see
    // them before it deletes.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  void onScriptMessage(std::string_view text) override {
    if (host) host->handleBridgeMessage(text.data(), text.size());
  }

  wv::SchemeReply onSchemeRequest(std::string_view path) override {
    SchemeFile file = serveSchemeFile(rootPath, path);
    return wv::SchemeReply{file.error, std::move(file.mimeType), std::move(file.body)};
  }

  void deliver(const std::string& json) {
    if (!view || view->closed()) return;
    const std::string script = sinkScript(json);
    if (!script.empty()) view->evaluateScript(script);
  }

  // Removes the handler, leaves the parent and ends the page.
  void close() {
    // Cleared before the page ends, so a message that arrives during or after closing is not
    // passed to the host.
    host = nullptr;
    if (view) view->close();
  }

  BridgeHost* host;
  std::string rootPath;
  std::unique_ptr<wv::WebView> view;
  // What the installed sink holds; null once every copy of the sink is gone.
  SinkState* sinkState = nullptr;

private:
  // Private, so the object can be neither placed on the stack nor deleted from outside; release()
  // is the way to end it.
  ~BridgedWebView() override = default;
  std::atomic<int> refs{1};
};

// The sink's own reference to the view, shared by every copy of the sink
// (main thread only, so a plain count). The reference is given up once: by
// detaching, or when the last copy goes.
struct SinkState {
  BridgedWebView* view = nullptr;
  int copies = 1;

  // The pointer is cleared before the release, so a second call does nothing. The view's back
  // pointer is cleared first as well, because release() may delete the view.
  void giveUp() {
    BridgedWebView* held = view;
    view = nullptr;
    if (held) {
      held->sinkState = nullptr;
      held->release();
    }
  }
};

class SinkHandle {
public:
  // Takes over the first count that SinkState starts with, so it does not add one.
  explicit SinkHandle(SinkState* s) : state(s) {}
  // std::function copies its target when it is copied itself. No move constructor is declared, so
  // a move lands here too and the count stays right.
  SinkHandle(const SinkHandle& other) : state(other.state) { ++state->copies; }
  SinkHandle& operator=(const SinkHandle&) = delete;
  ~SinkHandle() {
    // The last copy gives up the view's reference, if detaching has not done so already, and then
    // frees the state.
    if (--state->copies == 0) {
      state->giveUp();
      delete state;
    }
  }
  void operator()(const std::string& json) const {
    if (state->view) state->view->deliver(json);
  }

private:
  SinkState* state;
};

// Checks the lead byte, then the continuation bytes, then the decoded value. E2 82 AC gives 0x2,
// 0x82 and finally 0x20AC, which passes; E0 80 80 decodes to 0, which needs no three bytes, and
// fails. Empty text is valid.
bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Needs the lead byte and all its continuation bytes, so a sequence cut off at the end fails
    // before anything past the text is read.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above 0x10FFFF. Two-byte overlong forms never
    // get here, because the leads C0 and C1 are refused above.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

uint64_t pageFolderHash(std::string_view rootPath) {
  uint64_t h = 0x14650fb0739d0383ull;
  if (!isValidUtf8(rootPath)) return h;
  for (char c : rootPath) {
    // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string pageOrigin(std::string_view rootPath) {
  char text[64];
  // Sixteen padded digits give every origin the same length: 18 + 16 characters and the zero, 35
  // of the 64 bytes.
  std::snprintf(text, sizeof text, "tarvo-ui://bundle-%016llx",
                static_cast<unsigned long long>(pageFolderHash(rootPath)));
  return text;
}

std::string pageUrl(std::string_view rootPath) { return pageOrigin(rootPath) + "/index.html"; }

std::string sinkScript(std::string_view json) {
  if (!isValidUtf8(json)) return {};
  // The JSON goes in unquoted, as a script expression, so the page receives a value and not a
  // string. The leading test makes the call a no-op while the page has no tarvoHost object.
  std::string script = "window.tarvoHost && window.tarvoHost._deliver(";
  script.append(json.data(), json.size());
  script += ");";
  return script;
}

void resizeBridgedWebView(BridgedWebView* view, int32_t width, int32_t height) {
  if (view && view->view && !view->view->closed()) view->view->setSize(width, height);
}

}  // namespace tarvo

using tarvo::BridgedWebView;


namespace {

BridgedWebView* createBridgedWebView(tarvo::BridgeHost* host, const char* rootPath, const TarvoWebViewFrame& frame) {
  if (!host || !rootPath) {
    if (host) host->onEditorError("no ui root");
    return nullptr;
  }
  auto* bridged = new BridgedWebView(host, rootPath);
  namespace wv = velmoranth::webview;
  wv::WebViewSpec spec;
  spec.parentWindow = frame.parentWindow;
  spec.width = frame.width;
  spec.height = frame.height;
  spec.url = tarvo::pageUrl(bridged->rootPath);
  spec.origin = tarvo::pageOrigin(bridged->rootPath);
  spec.scheme = "tarvo-ui";
  spec.messageHandlerName = "tarvo";
  spec.userScript = tarvo::kTarvoHostUserScript;
  spec.runLoop = frame.runLoop;
  std::string error;
  bridged->view = wv::currentWebViewBackend().create(spec, *bridged, error);
  if (!bridged->view) {
    std::fprintf(stderr, "tarvo-plugin-shell: web view not created: %s\n", error.c_str());
    host->onEditorError("webview allocation failed");
    // Drops the only reference and so deletes the object; no sink has been installed yet.
    bridged->release();
    return nullptr;
  }
  bridged->retain();  // the sink's reference
  auto* state = new tarvo::SinkState;
  state->view = bridged;
  bridged->sinkState = state;
  host->setBridgeSink(tarvo::SinkHandle(state));
  // Comes after the sink is installed, so a host that answers from within this call already has a
  // way to reach the page.
  host->onEditorOpened();
  return bridged;
}

}  // namespace

BridgedWebView* tarvoCreateBridgedWebView(tarvo::BridgeHost* host, const char* rootPath,
                                          const TarvoWebViewFrame& frame) {
  try {
    return createBridgedWebView(host, rootPath, frame);
  } catch (...) {
    if (host) host->onEditorError("webview allocation failed");
    return nullptr;
  }
}

void tarvoDetachBridgedWebView(BridgedWebView* view, tarvo::BridgeHost* host) {
  if (host) {
    try {
      host->onEditorClosed();
    } catch (...) {
      // The editor closes all the same.
    }
    // Usually destroys the sink's last copy, which gives up its reference and nulls sinkState. If
    // the host still holds a copy, the explicit giveUp below does it instead.
    host->setBridgeSink({});
  }
  if (!view) return;
  view->close();
  // The sink's reference (unless the sink is gone already), then the caller's.
  if (view->sinkState) view->sinkState->giveUp();
  view->release();
}
