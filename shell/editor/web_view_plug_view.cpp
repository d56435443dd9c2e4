/*
 * Implements the VST3 view that shows the editor page in an X11 host, and finds the folder the
 * page is loaded from. createWebViewEditor settles the folder and builds the view; attached()
 * creates the web view in the host's window and registers a timer on the host's run loop, which
 * runs the tick until removed() or the destructor stops it. Sizes from the host pass through
 * constrainEditorRect before they reach the web view. The default folder comes from the module's
 * own address, which dladdr turns into a file path that is then cut back to the bundle.
 */
#include "shell/editor/web_view_plug_view.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/vst3/helpers/plugin_view.h"
#include "shell/editor/bridged_web_view.h"
#include "shell/editor/scheme_files.h"

namespace tarvo {

using namespace Steinberg;
using namespace Steinberg::Linux;

namespace {

class CadenceTimer : public FObject, public ITimerHandler {
public:
  explicit CadenceTimer(CadenceTick t) : tick(std::move(t)) {}
  VST3_OBJECT_CLASS("TarvoEditorCadenceTimer", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    // FObject does not know ITimerHandler, so this interface is answered here before the base
    // class is asked.
    if (obj && iid && queryAs<ITimerHandler>(this, iid, obj)) return kResultOk;
    return FObject::queryInterface(iid, obj);
  }
  VST3_FORWARD_REFCOUNT(FObject)
  void PLUGIN_API onTimer() override {
    if (tick) tick();
  }
  CadenceTick tick;
};

class WebViewPlugView : public CPluginView {
public:
  WebViewPlugView(BridgeHost* owner, CadenceTick tick, std::string folder)
      : controller(owner), cadenceTick(std::move(tick)), uiRoot(std::move(folder)) {
    rect = ViewRect(0, 0, kEditorStartWidth, kEditorStartHeight);
  }

  // Repeats the work of removed() for a view destroyed while still attached; after removed() both
  // calls find nothing left to do.
  ~WebViewPlugView() override {
    stopCadenceTimer();
    detachWebView();
  }

  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
  }

  tresult PLUGIN_API attached(void* parent, FIDString type) override {
    if (!type || std::strcmp(type, kPlatformTypeX11EmbedWindowID) != 0 || !parent) return kResultFalse;
    if (webView) return kResultFalse;  // attached already
    FUnknownPtr<IRunLoop> loop(plugFrame.get());
    TarvoWebViewFrame frame;
    frame.parentWindow = reinterpret_cast<uintptr_t>(parent);
    frame.runLoop = loop.get();
    frame.width = rect.getWidth();
    frame.height = rect.getHeight();
    webView = tarvoCreateBridgedWebView(controller, uiRoot.c_str(), frame);
    if (!webView) return kResultFalse;
    // Clears any earlier timer first, so that at most one is registered. Without a run loop, or
    // when registration fails, the view still attaches but does not tick.
    stopCadenceTimer();
    if (controller && loop) {
      auto timer = IPtr<CadenceTimer>::adopt(new CadenceTimer(cadenceTick));
      if (loop->registerTimer(timer.get(), kEditorCadenceMs) == kResultOk) {
        cadenceTimer = timer;
        timerLoop = loop.get();
      }
    }
    return CPluginView::attached(parent, type);
  }

  tresult PLUGIN_API removed() override {
    // The timer stops before the web view goes, so no tick from this timer comes after the detach.
    stopCadenceTimer();
    detachWebView();
    return CPluginView::removed();
  }

  tresult PLUGIN_API onSize(ViewRect* newSize) override {
    if (!newSize) return kResultFalse;
    constrainEditorRect(*newSize);
    const tresult result = CPluginView::onSize(newSize);
    // Uses rect, which the base class has just updated, so the web view gets the constrained size.
    resizeBridgedWebView(webView, rect.getWidth(), rect.getHeight());
    return result;
  }

  tresult PLUGIN_API canResize() override { return kResultTrue; }

  tresult PLUGIN_API checkSizeConstraint(ViewRect* r) override {
    if (!r) return kInvalidArgument;
    constrainEditorRect(*r);
    return kResultOk;
  }

private:
  void stopCadenceTimer() {
    // Unregisters while both references are still held; the loop must let go of the handler before
    // the view drops it.
    if (cadenceTimer && timerLoop) timerLoop->unregisterTimer(cadenceTimer.get());
    cadenceTimer = nullptr;
    timerLoop = nullptr;
  }

  void detachWebView() {
    if (!webView) return;
    BridgedWebView* view = webView;
    // Cleared before the detach call, so a nested call into this view finds no web view.
    webView = nullptr;
    tarvoDetachBridgedWebView(view, controller);
  }

  // A plain pointer with no reference held; it is used again on detach, so the controller must
  // live at least that long.
  BridgeHost* controller;
  CadenceTick cadenceTick;
  std::string uiRoot;
  BridgedWebView* webView = nullptr;
  IPtr<CadenceTimer> cadenceTimer;
  IPtr<IRunLoop> timerLoop;
};

}  // namespace

void constrainEditorRect(ViewRect& r) {
  // Works in 64 bits because right - left can overflow 32. A width of 2000 becomes 1400 and a
  // negative width becomes 480.
  auto limit = [](int64_t size, int64_t lo, int64_t hi) { return std::max(std::min(size, hi), lo); };
  const int64_t width = limit(static_cast<int64_t>(r.right) - r.left, kEditorMinWidth, kEditorMaxWidth);
  const int64_t height = limit(static_cast<int64_t>(r.bottom) - r.top, kEditorMinHeight, kEditorMaxHeight);
  // An edge near the end of the coordinate range cannot move past it.
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(r.left) + width, INT32_MAX);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(r.top) + height, INT32_MAX);
  r.right = static_cast<int32>(right);
  r.bottom = static_cast<int32>(bottom);
}

std::string uiRootForImagePath(const std::string& imagePath) {
  if (imagePath.empty()) return {};
  std::string path = imagePath;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return {};
    path = std::string(cwd) + "/" + path;
  }
  path = standardizePath(path);
  // Cuts two components: /x/A/Contents/arch/a.so becomes /x/A/Contents. At the root the slash is
  // kept, so the path never becomes empty.
  for (int i = 0; i < 2; ++i) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.erase(slash == 0 ? 1 : slash);
  }
  const std::string folder = standardizePath(path + "/Resources/ui");
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return folder;
}

// Any address inside this module would do; its own is at hand and leads dladdr to the plug-in's
// file, not the host's.
std::string pluginUiRoot() { return tarvoUiRootForImageAddress(reinterpret_cast<const void*>(&pluginUiRoot)); }

IPlugView* createWebViewEditor(BridgeHost* controller, CadenceTick tick, const char* uiRoot) {
  // Only a null uiRoot falls back to the module's folder; an empty text counts as no folder.
  std::string folder = uiRoot ? std::string(uiRoot) : pluginUiRoot();
  if (controller && !folder.empty()) return new WebViewPlugView(controller, std::move(tick), std::move(folder));
  std::fputs("tarvo-plugin-shell: no UI bundle found; editor disabled\n", stderr);
  if (controller) controller->onEditorError("no ui bundle in plugin");
  return nullptr;
}

}  // namespace tarvo

std::string tarvoUiRootForImageAddress(const void* address) {
  if (!address) return {};
  try {
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname) return {};
    return tarvo::uiRootForImagePath(info.dli_fname);
  } catch (...) {
    return {};
  }
}

const char* tarvoPluginUiRootForDiagnostics() {
  // One text per thread, so a call on another thread cannot change what a returned pointer shows.
  thread_local std::string text;
  try {
    text = tarvo::pluginUiRoot();
  } catch (...) {
    text.clear();
  }
  return text.c_str();
}
