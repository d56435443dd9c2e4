// The editor view that the controller gives the host for "editor": a
// plug-in view that hosts the bridged web view inside the host's X11
// window, keeps its size within the editor's limits and, while attached,
// ticks the controller's cadence from the host's run loop.
//
// Main thread only: hosts create, attach, size and remove views on their
// user-interface thread, and the timer fires on the host's run loop there.
#pragma once

#include <functional>
#include <string>

#include "platform/vst3/abi/plug_view.h"
#include "shell/controller/bridge_host.h"

namespace tarvo {

inline constexpr Steinberg::int32 kEditorMinWidth = 480;
inline constexpr Steinberg::int32 kEditorMaxWidth = 1400;
inline constexpr Steinberg::int32 kEditorMinHeight = 360;
inline constexpr Steinberg::int32 kEditorMaxHeight = 1000;
inline constexpr Steinberg::int32 kEditorStartWidth = 720;
inline constexpr Steinberg::int32 kEditorStartHeight = 560;
// The view's cadence timer: 1/30 s in the run loop's whole milliseconds.
inline constexpr Steinberg::Linux::TimerInterval kEditorCadenceMs = 33;

using CadenceTick = std::function<void()>;

// The editor view for controller, showing the page folder uiRoot (null: the
// module's own Resources/ui folder). Without a controller or a folder: the
// line "tarvo-plugin-shell: no UI bundle found; editor disabled" on standard
// error, the editor error "no ui bundle in plugin" (when there is a
// controller) and null. tick runs the controller's cadence tick.
Steinberg::IPlugView* createWebViewEditor(BridgeHost* controller, CadenceTick tick, const char* uiRoot);

// Brings a rectangle into the editor's size limits: each of width and
// height is lowered to its maximum, then raised to its minimum; the right
// and bottom edges move.
void constrainEditorRect(Steinberg::ViewRect& rect);

// The page folder of a module image at imagePath: the image's folder's
// parent (the bundle's Contents), then "Resources/ui", in standard form;
// empty unless that is an existing folder.
std::string uiRootForImagePath(const std::string& imagePath);

// The module's own page folder, or empty.
std::string pluginUiRoot();

}  // namespace tarvo

// The page folder of the image that holds address (see uiRootForImagePath);
// empty for a null address or an address in no image.
__attribute__((visibility("default"))) std::string tarvoUiRootForImageAddress(const void* address);

// The module's page folder as a terminated UTF-8 text, or the empty text;
// valid until the calling thread calls again or ends.
extern "C" __attribute__((visibility("default"))) const char* tarvoPluginUiRootForDiagnostics();
