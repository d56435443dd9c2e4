// A host frame for editor views, with a Linux run loop that a test drives
// by advancing time by hand instead of running an event loop.
#pragma once

#include <vector>

#include "platform/vst3/abi/plug_view.h"
#include "platform/vst3/helpers/fobject.h"

namespace velmoranth::vst3host {

using namespace Steinberg;
using namespace Steinberg::Linux;

class ManualRunLoop : public FObject, public IRunLoop {
public:
  VST3_OBJECT_CLASS("ManualRunLoop", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  tresult PLUGIN_API registerEventHandler(IEventHandler* handler, FileDescriptor fd) override;
  tresult PLUGIN_API unregisterEventHandler(IEventHandler* handler) override;
  // A zero interval is refused; the loop holds a reference to the handler.
  tresult PLUGIN_API registerTimer(ITimerHandler* handler, TimerInterval milliseconds) override;
  tresult PLUGIN_API unregisterTimer(ITimerHandler* handler) override;

  // Moves the clock on and fires every timer as often as it came due, in
  // time order. Handlers may register or unregister timers while called.
  void advance(uint64 milliseconds);
  // Calls onFDIsSet of every handler registered for fd.
  void signalDescriptor(FileDescriptor fd);
  size_t timerCount() const { return timers.size(); }
  size_t eventHandlerCount() const { return handlers.size(); }
  uint64 now() const { return nowMs; }

private:
  struct Timer {
    IPtr<ITimerHandler> handler;
    TimerInterval interval;
    uint64 due;
  };
  struct Handler {
    IPtr<IEventHandler> handler;
    FileDescriptor fd;
  };
  std::vector<Timer> timers;
  std::vector<Handler> handlers;
  uint64 nowMs = 0;
};

class PlugFrame : public FObject, public IPlugFrame {
public:
  PlugFrame();

  VST3_OBJECT_CLASS("PlugFrame", FObject)
  // Answers IRunLoop with its run loop, as Linux hosts do.
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  // Accepts the size and tells the view through onSize.
  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override;

  ManualRunLoop& runLoop() { return *loop; }
  int32 resizeRequests() const { return resizeCount; }

private:
  IPtr<ManualRunLoop> loop;
  int32 resizeCount = 0;
};

}  // namespace velmoranth::vst3host
