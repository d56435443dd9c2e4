/*
 * Waits on descriptors with poll() and fires timers between waits, all on the calling thread.
 * runUntil repeats single steps until its condition holds or time runs out; each step polls, calls
 * ready descriptor handlers, then the host's callback, then due timers. Handlers may change the
 * registrations, so each round works from copies and checks them again before calling.
 */
#include "platform/vst3/host/poll_run_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace velmoranth::vst3host {

tresult PLUGIN_API PollRunLoop::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IRunLoop>(this, iid, obj)) return kResultOk;
  return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API PollRunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
  if (!handler || fd < 0) return kInvalidArgument;
  handlers.push_back(Handler{handler, fd});
  return kResultTrue;
}

tresult PLUGIN_API PollRunLoop::unregisterEventHandler(IEventHandler* handler) {
  const size_t before = handlers.size();
  std::erase_if(handlers, [handler](const Handler& h) { return h.handler.get() == handler; });
  return handlers.size() != before ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API PollRunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
  if (!handler || milliseconds == 0) return kInvalidArgument;
  timers.push_back(Timer{handler, milliseconds, Clock::now() + std::chrono::milliseconds(milliseconds)});
  return kResultTrue;
}

tresult PLUGIN_API PollRunLoop::unregisterTimer(ITimerHandler* handler) {
  const size_t before = timers.size();
  std::erase_if(timers, [handler](const Timer& t) { return t.handler.get() == handler; });
  return timers.size() != before ? kResultTrue : kResultFalse;
}

void PollRunLoop::watchHostDescriptor(int fd, std::function<void()> onReady) {
  // One host descriptor is kept; a new call replaces it, and a negative one stops the watching.
  hostFd = fd;
  hostReady = std::move(onReady);
}

void PollRunLoop::step(int maxWaitMs) {
  const auto now = Clock::now();
  int wait = maxWaitMs;
  for (const Timer& t : timers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
    // The nearest timer shortens the wait: with a limit of 50 and timers due in 20 and 70 ms it is
    // 20, and an overdue timer makes it 0.
    wait = std::min<int>(wait, left < 0 ? 0 : static_cast<int>(left));
  }
  std::vector<pollfd> fds;
  for (const Handler& h : handlers) fds.push_back(pollfd{h.fd, POLLIN, 0});
  // Entries match the handlers by index, and the host's descriptor comes last; the lookups below
  // rely on this order.
  if (hostFd >= 0) fds.push_back(pollfd{hostFd, POLLIN, 0});
  const int r = ::poll(fds.data(), fds.size(), wait);
  // A timeout gives 0 and an error such as an interrupting signal gives -1; both go straight on to
  // the timers.
  if (r > 0) {
    // Handlers may unregister themselves or others while called.
    std::vector<std::pair<IPtr<IEventHandler>, int>> ready;
    for (size_t i = 0; i < handlers.size() && i < fds.size(); ++i)
      if (fds[i].revents) ready.emplace_back(handlers[i].handler, handlers[i].fd);
    for (auto& entry : ready) {
      IEventHandler* handler = entry.first.get();
      const bool stillRegistered = std::any_of(handlers.begin(), handlers.end(),
                                               [handler](const Handler& h) { return h.handler.get() == handler; });
      // An earlier handler in this round may have removed this one; the copied reference keeps the
      // object alive for the test.
      if (stillRegistered) handler->onFDIsSet(entry.second);
    }
    if (hostFd >= 0 && fds.back().revents && hostReady) hostReady();
  }
  const auto after = Clock::now();
  std::vector<IPtr<ITimerHandler>> due;
  for (Timer& t : timers) {
    if (t.due <= after) {
      due.push_back(t.handler);
      // Counted from now, not from the old due time, so missed periods are dropped: a 20 ms timer
      // that is 70 ms late fires once, then again 20 ms later.
      t.due = after + std::chrono::milliseconds(t.interval);
    }
  }
  for (auto& handler : due) {
    const bool stillRegistered = std::any_of(timers.begin(), timers.end(), [&](const Timer& t) {
      return t.handler.get() == handler.get();
    });
    if (!stillRegistered) continue;
    ++firings;
    handler->onTimer();
  }
}

void PollRunLoop::runFor(int milliseconds) {
  // The condition is never true, so the whole time is used.
  runUntil([] { return false; }, milliseconds);
}

bool PollRunLoop::runUntil(const std::function<bool()>& done, int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // Asked once more at the end, as the condition may have become true since the loop test.
    if (left <= 0) return done();
    // Waits are cut to 50 ms so that done() is checked regularly even when nothing happens.
    step(static_cast<int>(std::min<long long>(left, 50)));
  }
  return true;
}

}  // namespace velmoranth::vst3host
