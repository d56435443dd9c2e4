// The module's exported diagnostic bridge and cadence clock, plain C
// symbols for a client in the same process (an inspection tool that created
// one of this module's controllers): install a sink for the controller's
// page messages, deliver page messages as the page would, tick the cadence
// by hand, and run a repeating clock on the host's run loop.
//
// Main thread only. No exception leaves any of these functions. Every
// function that takes a controller confirms that it is a live controller of
// this module before using it; anything else gives 0 with nothing done. The
// caller keeps its own reference for the duration of the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vst3/abi/funknown.h"

#define TARVO_EXPORT extern "C" __attribute__((visibility("default")))

// A repeating timer on a host run loop. Inert (never fires) when there was
// no run loop to schedule it on.
struct TarvoCadenceClock;

using TarvoBridgeSinkCallback = void (*)(void* context, const char* text, size_t length);
using TarvoCadenceCallback = void (*)(void* context);

inline constexpr int32_t kTarvoDiagnosticBridgeAbiVersion = 2;

// 2.
TARVO_EXPORT int32_t tarvoDiagnosticBridgeAbiVersion();
// With a callback, the controller's page sink becomes callback(context,
// text, length) for each page message; a null callback removes the sink.
// Either replaces the sink installed before. 1 on success.
TARVO_EXPORT int32_t tarvoInstallDiagnosticBridgeSink(Steinberg::FUnknown* controller,
                                                      TarvoBridgeSinkCallback callback, void* context);
// Hands `length` bytes of `text` to the controller as a page message. 0 for
// a null text.
TARVO_EXPORT int32_t tarvoDeliverDiagnosticBridgeMessage(Steinberg::FUnknown* controller, const char* text,
                                                         size_t length);
// One cadence tick of the controller.
TARVO_EXPORT int32_t tarvoTickDiagnosticCadence(Steinberg::FUnknown* controller);
// A clock on the run loop the host gave the module's factory (inert without
// one) that calls callback(context) every `intervalSeconds`, or every 1/30 s
// when the interval is not above 0. Null, scheduling nothing, for a null
// callback. The handle is the caller's until tarvoStopCadenceClock.
TARVO_EXPORT TarvoCadenceClock* tarvoStartCadenceClock(TarvoCadenceCallback callback, void* context,
                                                       double intervalSeconds);
// Stops the clock and releases the handle; null does nothing.
TARVO_EXPORT void tarvoStopCadenceClock(TarvoCadenceClock* clock);

namespace tarvo {

// The clock of tarvoStartCadenceClock on a given run loop (an FUnknown that
// answers the Linux IRunLoop, or null for an inert clock).
TarvoCadenceClock* startCadenceClockOn(Steinberg::FUnknown* runLoop, TarvoCadenceCallback callback, void* context,
                                       double intervalSeconds);

// The timer period in milliseconds for an interval in seconds: 1/30 s when
// the interval is not above 0 (NaN included), at least 1 ms, at most a day.
Steinberg::uint64 cadenceIntervalMs(double intervalSeconds);

}  // namespace tarvo
