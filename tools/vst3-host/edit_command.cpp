// vst3-host edit BUNDLE [--screenshot FILE.png]
//
// Creates the bundle's first audio module with its controller, asks the
// controller for its "editor" view and attaches it to a plain X11 window
// ("X11EmbedWindowID"), with a run loop of ours behind the host frame. The
// window stays until it is closed; with --screenshot the tool waits for the
// page to draw, writes a PNG of the window and exits.
#include "tools/vst3-host/edit_command.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/vst3/host/poll_run_loop.h"
#include "platform/vst3/host/x11_host_window.h"
#include "tools/vst3-host/module_loader.h"
#include "tools/vst3-host/plugin_instance.h"

namespace vst3host_tool {

// Goes to standard output for --help and is appended to each bad-command-line message on standard
// error.
const char* const kEditUsage =
    "usage: vst3-host edit BUNDLE [--screenshot FILE.png]\n"
    "\n"
    "Opens the editor of the bundle's first audio module in a window of its\n"
    "own (X11, $DISPLAY) until the window is closed. With --screenshot it\n"
    "waits until the editor has drawn, writes a PNG of the window and exits.\n";

namespace {

using velmoranth::vst3host::PollRunLoop;
using velmoranth::vst3host::X11HostWindow;

constexpr int kSettleMs = 2500;      // the page's first drawing after its window appears
// Upper limit for the wait until the editor's child window is viewable; kSettleMs is waited in
// addition, after that.
constexpr int kAppearTimeoutMs = 30000;

// The host's frame: the run loop for the view, and resize requests that
// the window follows.
class EditFrame : public FObject, public IPlugFrame {
public:
  // The window is held by plain reference, so it must outlive the frame. runEditCommand declares
  // it earlier for that reason of lifetime.
  EditFrame(PollRunLoop* l, X11HostWindow& w) : loop(l), window(w) {}
  VST3_OBJECT_CLASS("EditFrame", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (obj && iid && queryAs<IPlugFrame>(this, iid, obj)) return kResultOk;
    // The run loop is a separate object, so its own queryInterface answers. A view on Linux
    // obtains its timers and descriptor events by asking its frame for this interface.
    if (obj && iid && iidEqual(iid, Linux::IRunLoop::iid)) return loop->queryInterface(iid, obj);
    return FObject::queryInterface(iid, obj);
  }
  // Both base classes declare reference counting; forwarding it gives the object the single count
  // kept by FObject.
  VST3_FORWARD_REFCOUNT(FObject)
  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override {
    if (!view || !size) return kInvalidArgument;
    // The host window changes size first and the view is then told through onSize, whose result
    // becomes the answer to the request.
    window.resize(size->getWidth(), size->getHeight());
    return view->onSize(size);
  }

private:
  IPtr<PollRunLoop> loop;
  X11HostWindow& window;
};

// Returns the exit status for a failed run, so callers can report and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "vst3-host: %s\n", message.c_str());
  return 1;
}

}  // namespace

// Parsing starts at 2, after the program name and "edit". Status 2 is for a bad command line, 1
// for anything that fails afterwards.
int runEditCommand(int argc, char** argv) {
  std::string bundle, screenshot;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kEditUsage, stdout);
      return 0;
    } else if (arg == "--screenshot") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vst3-host: --screenshot needs a file\n\n%s", kEditUsage);
        return 2;
      }
      screenshot = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "vst3-host: unknown option %s\n\n%s", arg.c_str(), kEditUsage);
      return 2;
    } else if (bundle.empty()) {
      bundle = arg;
    } else {
      std::fprintf(stderr, "vst3-host: edit takes one BUNDLE\n\n%s", kEditUsage);
      return 2;
    }
  }
  if (bundle.empty()) {
    std::fprintf(stderr, "vst3-host: edit takes one BUNDLE\n\n%s", kEditUsage);
    return 2;
  }

  std::string error;
  // Declared outside the block below so that it is destroyed last. The instance, view and frame in
  // that block call into or are called from the module's code, which must stay loaded until they
  // are gone, on the early returns too.
  Vst3Module module;
  if (!module.open(bundle, error)) return fail(error);
  int result = 0;
  {
    PluginInstance instance;
    int32 classIndex = -1;
    if (!instance.create(module.factory(), classIndex, error)) return fail(error);
    if (!instance.controller()) return fail("the audio module names no controller");
    // createView hands over a reference that the caller owns, so it is adopted without adding
    // another.
    IPtr<IPlugView> view = IPtr<IPlugView>::adopt(instance.controller()->createView("editor"));
    if (!view) return fail("the controller gives no editor view");
    if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
      return fail("the editor cannot be embedded into an X11 window");
    ViewRect size;
    view->getSize(&size);

    X11HostWindow window;
    if (!window.open(size.getWidth(), size.getHeight(), "Velmoranth editor", error)) return fail(error);
    auto loop = IPtr<PollRunLoop>::adopt(new PollRunLoop);
    // Lets the run loop serve the X connection, so window events are still handled while runUntil
    // and runFor are waiting.
    loop->watchHostDescriptor(window.connectionFd(), [&window] { window.pump(); });
    auto frame = IPtr<EditFrame>::adopt(new EditFrame(loop.get(), window));
    // checkSizeConstraint may alter the rectangle; the view is given the altered one, not the raw
    // window size.
    window.onResize = [&](int w, int h) {
      ViewRect r(0, 0, w, h);
      if (view->checkSizeConstraint(&r) == kResultOk) view->onSize(&r);
    };
    // Set before attached(), because the view may need the run loop behind the frame while it is
    // attaching.
    view->setFrame(frame.get());
    // The X11 window id itself travels in the pointer argument; it is a number, not an address.
    if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.id())), kPlatformTypeX11EmbedWindowID) !=
        kResultOk) {
      view->setFrame(nullptr);
      return fail("the editor could not be attached (see the plug-in's message above)");
    }

    if (!screenshot.empty()) {
      // A viewable child of the host window is taken as the sign that the editor has embedded its
      // own window.
      const bool shown = loop->runUntil(
          [&] {
            for (const auto& child : window.children())
              if (child.viewable) return true;
            return false;
          },
          kAppearTimeoutMs);
      if (!shown) {
        result = fail("the editor's window never appeared");
      } else {
        // A viewable window may still be blank, so the loop keeps running for 2.5 seconds before
        // the picture is taken.
        loop->runFor(kSettleMs);
        if (!window.savePng(screenshot, error)) result = fail(error);
      }
    } else {
      while (window.pump()) loop->runFor(100);
    }
    // The view is detached, loses its frame and is released while window, loop and frame still
    // exist. A failed screenshot also passes here, since its status is kept in `result` and not
    // returned at once.
    view->removed();
    view->setFrame(nullptr);
    view = nullptr;
  }
  return result;
}

}  // namespace vst3host_tool
