/*
 * Implements the exported C entry points over the module's controller and a repeating host timer.
 * An entry point that takes a controller resolves the FUnknown to a TarvoController through
 * controllerOf, makes one call on it and turns an exception into 0. The clock functions share the
 * TarvoCadenceClock handle instead: starting registers it with a run loop, the run loop calls
 * onTimer, and stopping clears the callback before it unregisters the timer and releases the
 * caller's reference.
 */
#include "shell/controller/diagnostic_bridge.h"

#include <cmath>

#include "platform/vst3/abi/plug_view.h"
#include "platform/vst3/helpers/fobject.h"
#include "platform/vst3/helpers/plugin_factory.h"
#include "shell/controller/controller.h"

using namespace Steinberg;

// The handle: a timer handler registered with the host's run loop. The run
// loop holds references of its own while the timer is registered; the
// callback is cleared on stop, so a late firing does nothing.
struct TarvoCadenceClock : public FObject, public Linux::ITimerHandler {
  VST3_OBJECT_CLASS("TarvoCadenceClock", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    // FObject gets every other request, including those with a null iid or obj.
    if (obj && iid && queryAs<Linux::ITimerHandler>(this, iid, obj)) return kResultOk;
    return FObject::queryInterface(iid, obj);
  }
  VST3_FORWARD_REFCOUNT(FObject)

  void PLUGIN_API onTimer() override {
    if (callback) callback(context);
  }

  TarvoCadenceCallback callback = nullptr;
  void* context = nullptr;
  IPtr<Linux::IRunLoop> runLoop;  // null: inert
};

namespace tarvo {
namespace {

// Returns a borrowed pointer: the reference that queryInterface added is released before the
// return, so the caller's own reference on `object` has to keep the controller alive.
TarvoController* controllerOf(FUnknown* object) {
  if (object == nullptr) return nullptr;
  void* answer = nullptr;
  if (object->queryInterface(Vst::IEditController::iid, &answer) != kResultOk || answer == nullptr) return nullptr;
  auto* editController = static_cast<Vst::IEditController*>(answer);
  TarvoController* controller = TarvoController::fromEditController(editController);
  editController->release();
  return controller;
}

}  // namespace

uint64 cadenceIntervalMs(double intervalSeconds) {
  // The negated test also catches NaN, which fails every comparison. The default of 1/30 s is
  // 33.33 ms and rounds to 33.
  if (!(intervalSeconds > 0.0)) intervalSeconds = 1.0 / 30.0;
  const double ms = std::round(intervalSeconds * 1000.0);
  // Both limits come before the cast, because converting a double outside the range of uint64 is
  // undefined. An interval of 0.0004 s rounds to 0 ms and becomes 1; an infinite one becomes
  // 86400000.
  if (ms < 1.0) return 1;
  if (ms > 86400000.0) return 86400000;
  return static_cast<uint64>(ms);
}

TarvoCadenceClock* startCadenceClockOn(FUnknown* runLoop, TarvoCadenceCallback callback, void* context,
                                       double intervalSeconds) {
  if (callback == nullptr) return nullptr;
  auto* clock = new TarvoCadenceClock;
  clock->callback = callback;
  clock->context = context;
  FUnknownPtr<Linux::IRunLoop> loop(runLoop);
  // The run loop is kept only after a successful registration, so a non-null runLoop tells
  // tarvoStopCadenceClock that there is a timer to unregister.
  if (loop && loop->registerTimer(clock, cadenceIntervalMs(intervalSeconds)) == kResultOk) clock->runLoop = loop;
  return clock;
}

}  // namespace tarvo

TARVO_EXPORT int32_t tarvoDiagnosticBridgeAbiVersion() { return kTarvoDiagnosticBridgeAbiVersion; }

TARVO_EXPORT int32_t tarvoInstallDiagnosticBridgeSink(FUnknown* controller, TarvoBridgeSinkCallback callback,
                                                      void* context) {
  try {
    tarvo::TarvoController* target = tarvo::controllerOf(controller);
    if (target == nullptr) return 0;
    if (callback == nullptr) {
      target->setBridgeSink({});
    } else {
      // The sink captures `context` as a raw pointer, so it must stay valid until the sink is
      // replaced or removed.
      target->setBridgeSink([callback, context](const std::string& text) { callback(context, text.c_str(), text.size()); });
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

TARVO_EXPORT int32_t tarvoDeliverDiagnosticBridgeMessage(FUnknown* controller, const char* text, size_t length) {
  try {
    if (text == nullptr) return 0;
    tarvo::TarvoController* target = tarvo::controllerOf(controller);
    if (target == nullptr) return 0;
    target->handleBridgeMessage(text, length);
    return 1;
  } catch (...) {
    return 0;
  }
}

TARVO_EXPORT int32_t tarvoTickDiagnosticCadence(FUnknown* controller) {
  try {
    tarvo::TarvoController* target = tarvo::controllerOf(controller);
    if (target == nullptr) return 0;
    target->tickCadence();
    return 1;
  } catch (...) {
    return 0;
  }
}

TARVO_EXPORT TarvoCadenceClock* tarvoStartCadenceClock(TarvoCadenceCallback callback, void* context,
                                                       double intervalSeconds) {
  try {
    auto* factory = static_cast<CPluginFactory*>(gPluginFactory);
    return tarvo::startCadenceClockOn(factory ? factory->getHostRunLoop() : nullptr, callback, context,
                                      intervalSeconds);
  } catch (...) {
    return nullptr;
  }
}

TARVO_EXPORT void tarvoStopCadenceClock(TarvoCadenceClock* clock) {
  if (clock == nullptr) return;
  clock->callback = nullptr;
  clock->context = nullptr;
  if (clock->runLoop) {
    clock->runLoop->unregisterTimer(clock);
    clock->runLoop.reset();
  }
  // Gives up the reference that `new` created in startCadenceClockOn; the caller must not use the
  // handle afterwards.
  clock->release();
}
