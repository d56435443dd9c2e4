/*
 * Provides a view frame and a run loop whose clock moves only when told to. Registered handlers
 * are held by reference and called from advance or signalDescriptor, on the caller's thread. The
 * frame owns one such loop and passes queries for IRunLoop to it.
 */
#include "platform/vst3/host/plug_frame.h"

#include <algorithm>

namespace velmoranth::vst3host {

tresult PLUGIN_API ManualRunLoop::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IRunLoop>(this, iid, obj)) return kResultOk;
  return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API ManualRunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
  if (!handler) return kInvalidArgument;
  handlers.push_back(Handler{handler, fd});
  return kResultTrue;
}

tresult PLUGIN_API ManualRunLoop::unregisterEventHandler(IEventHandler* handler) {
  const size_t before = handlers.size();
  // Removes each entry of this handler, whatever its descriptor.
  std::erase_if(handlers, [handler](const Handler& h) { return h.handler.get() == handler; });
  return handlers.size() != before ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ManualRunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
  if (!handler || milliseconds == 0) return kInvalidArgument;
  timers.push_back(Timer{handler, milliseconds, nowMs + milliseconds});
  return kResultTrue;
}

tresult PLUGIN_API ManualRunLoop::unregisterTimer(ITimerHandler* handler) {
  const size_t before = timers.size();
  std::erase_if(timers, [handler](const Timer& t) { return t.handler.get() == handler; });
  return timers.size() != before ? kResultTrue : kResultFalse;
}

void ManualRunLoop::advance(uint64 milliseconds) {
  const uint64 end = nowMs + milliseconds;
  for (;;) {
    // Searched afresh each round because a handler may have changed the timers; on equal times the
    // one registered earlier goes first.
    auto next = std::min_element(timers.begin(), timers.end(),
                                 [](const Timer& x, const Timer& y) { return x.due < y.due; });
    if (next == timers.end() || next->due > end) break;
    // The clock stands at the due time during the call, so a timer registered by the handler
    // counts from there.
    nowMs = next->due;
    // Stepping from the old due time avoids drift: an interval of 30 fires at 30, 60 and 90 in
    // advance(100) from 0, and is next due at 120.
    next->due += next->interval;
    IPtr<ITimerHandler> handler = next->handler;  // the call may unregister it
    handler->onTimer();
  }
  nowMs = end;
}

void ManualRunLoop::signalDescriptor(FileDescriptor fd) {
  // Collected before the first call, since a handler may change the list being walked.
  std::vector<IPtr<IEventHandler>> due;
  for (const Handler& h : handlers)
    if (h.fd == fd) due.push_back(h.handler);
  for (auto& handler : due) handler->onFDIsSet(fd);
}

PlugFrame::PlugFrame() : loop(IPtr<ManualRunLoop>::adopt(new ManualRunLoop)) {}

tresult PLUGIN_API PlugFrame::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IPlugFrame>(this, iid, obj)) return kResultOk;
  if (obj && iid && iidEqual(iid, IRunLoop::iid)) return loop->queryInterface(iid, obj);
  return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
  if (!view || !newSize) return kInvalidArgument;
  // Counts requests with valid arguments, whatever the view answers.
  ++resizeCount;
  return view->onSize(newSize);
}

}  // namespace velmoranth::vst3host
