// A Linux run loop for hosts that show editors for real: descriptors are
// watched with poll(), timers run on the monotonic clock. The host's
// thread drives it by calling runFor or runUntil.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "platform/vst3/abi/plug_view.h"
#include "platform/vst3/helpers/fobject.h"

namespace velmoranth::vst3host {

using namespace Steinberg;
using namespace Steinberg::Linux;

class PollRunLoop : public FObject, public IRunLoop {
public:
  VST3_OBJECT_CLASS("PollRunLoop", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  tresult PLUGIN_API registerEventHandler(IEventHandler* handler, FileDescriptor fd) override;
  tresult PLUGIN_API unregisterEventHandler(IEventHandler* handler) override;
  // A zero interval is refused; the loop holds a reference to the handler.
  tresult PLUGIN_API registerTimer(ITimerHandler* handler, TimerInterval milliseconds) override;
  tresult PLUGIN_API unregisterTimer(ITimerHandler* handler) override;

  // Runs handlers and timers for about `milliseconds`.
  void runFor(int milliseconds);
  // Runs until done() is true or `milliseconds` passed; returns done().
  bool runUntil(const std::function<bool()>& done, int milliseconds);
  // Also watch this descriptor (e.g. the host's own X11 connection) and
  // call onReady when it is readable.
  void watchHostDescriptor(int fd, std::function<void()> onReady);

  size_t timerCount() const { return timers.size(); }
  size_t eventHandlerCount() const { return handlers.size(); }
  size_t timerFirings() const { return firings; }

private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    IPtr<ITimerHandler> handler;
    TimerInterval interval;
    Clock::time_point due;
  };
  struct Handler {
    IPtr<IEventHandler> handler;
    FileDescriptor fd;
  };
  void step(int maxWaitMs);

  std::vector<Timer> timers;
  std::vector<Handler> handlers;
  int hostFd = -1;
  std::function<void()> hostReady;
  size_t firings = 0;
};

}  // namespace velmoranth::vst3host
