// The tests' own VST3 host pieces for the controller: a host context with
// a run loop whose timers the test fires by hand, and a connection peer that
// records the messages it is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vst3/abi/messages.h"
#include "platform/vst3/abi/plug_view.h"
#include "platform/vst3/helpers/fobject.h"
#include "platform/vst3/host/host_application.h"

namespace controller_test {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Timers registered by the plug-in; fireTimers() runs each once, as one
// turn of a host's main loop would.
class TestRunLoop : public Linux::IRunLoop {
public:
  struct Timer {
    IPtr<Linux::ITimerHandler> handler;
    Linux::TimerInterval milliseconds;
  };

  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override {
    return kNotImplemented;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kNotImplemented; }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override {
    if (!handler) return kInvalidArgument;
    timers.push_back({IPtr<Linux::ITimerHandler>(handler), milliseconds});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->handler.get() == handler) {
        timers.erase(it);
        return kResultOk;
      }
    }
    return kResultFalse;
  }
  void fireTimers() {
    const std::vector<Timer> due = timers;  // a handler may unregister itself
    for (const Timer& timer : due) timer.handler->onTimer();
  }

  std::vector<Timer> timers;
};

// A host application that also offers its run loop, as a Linux host's
// context may.
class RunLoopHost : public velmoranth::vst3host::HostApplication, public TestRunLoop {
public:
  explicit RunLoopHost(std::u16string name = u"controller-test-host") : HostApplication(std::move(name)) {}

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (obj && iid && queryAs<Linux::IRunLoop>(this, iid, obj)) return kResultOk;
    return HostApplication::queryInterface(iid, obj);
  }
  uint32 PLUGIN_API addRef() override { return HostApplication::addRef(); }
  uint32 PLUGIN_API release() override { return HostApplication::release(); }

  FUnknown* context() { return static_cast<IHostApplication*>(this); }
};

// A connection peer that keeps what it receives.
class RecordingPeer : public FObject, public IConnectionPoint {
public:
  struct Received {
    std::string id;
    bool hasReset = false;
    int64 reset = 0;
    bool hasPayload = false;
    std::string payload;
  };

  VST3_OBJECT_CLASS("RecordingPeer", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (obj && iid && queryAs<IConnectionPoint>(this, iid, obj)) return kResultOk;
    return FObject::queryInterface(iid, obj);
  }
  VST3_FORWARD_REFCOUNT(FObject)

  tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
  tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
  tresult PLUGIN_API notify(IMessage* message) override {
    if (!message) return kInvalidArgument;
    Received r;
    r.id = message->getMessageID() ? message->getMessageID() : "";
    if (IAttributeList* attributes = message->getAttributes()) {
      r.hasReset = attributes->getInt("reset", r.reset) == kResultOk;
      const void* data = nullptr;
      uint32 size = 0;
      if (attributes->getBinary("json", data, size) == kResultOk) {
        r.hasPayload = true;
        r.payload.assign(static_cast<const char*>(data), size);
      }
    }
    received.push_back(r);
    return kResultOk;
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const Received& r : received) out.push_back(r.id);
    return out;
  }

  std::vector<Received> received;
};

}  // namespace controller_test
