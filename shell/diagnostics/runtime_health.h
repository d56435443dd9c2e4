// The runtime health report: one JSON document made from a copy of the
// engine's runtime diagnostic ring, sent to the controller as
// "tarvo.runtimeDiagnostics" and passed on to the page.
//
// Main thread only, like everything that reads a tarvo_runtime_diagnostic_ring.
#pragma once

#include <cstdint>
#include <string>

#include "shell/diagnostics/runtime_diagnostics.h"

namespace tarvo {

// The report: lifecycle, status, counters, every held entry in ring order
// and, while it is still held, the first error once more. `moduleId` and
// `version` may be null ("unknown"); `failed` says the engine's last setup
// failed.
std::string writeRuntimeHealthJson(const tarvo_runtime_diagnostic_ring& ring, const char* moduleId,
                                   const char* version, double sampleRate, int32_t maxBlockFrames, bool failed);

// Appends one entry of the report's "diagnostics" list.
void appendRuntimeDiagnosticJson(std::string& out, const tarvo_runtime_diagnostic& diagnostic, const char* moduleId,
                                 const char* version, double sampleRate, int32_t maxBlockFrames);

}  // namespace tarvo
