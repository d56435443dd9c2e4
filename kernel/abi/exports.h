// The kernel library's exported interface: the only way into the DSP kernel.
//
// Up to 32 instances live in process-wide slots. A handle is
// slot + 32 * (generation - 1) + 1; 0 means no instance. Each instance owns a
// planar input and output region of 2 x 128 single-precision floats (channel
// 0 at 0, channel 1 at 128) and a queue of up to 64 timed parameter events.
//
// Arguments are 32-bit unsigned integers (handles, counts, frames, kinds,
// parameter indexes) and doubles (rate, value); every result (handle, status,
// version) comes back as a double.
//
// Every export except set_panic_sink opens with the runtime's library entry
// and every export except set_panic_sink and collect ends with its
// pending-exception check. A fault inside the kernel is a trap: the trap
// record goes to the installed panic sink and the process ends.
//
// The library takes no lock: calls into any of these functions must never
// overlap anywhere in the process.
#pragma once

#include <cstdint>

extern "C" {

// Receives a trap record (valid during the call only: 0x01, message, 0x1F,
// trap code, 0x1F, the entry's symbol) and the code address that raised it.
// The same shape as the runtime's vdr_library_sink_fn.
typedef void (*vdpr_tarvo_velmoranth_8d631edec9d2_panic_sink_fn)(void* ctx, const uint8_t* record,
                                                                 uint64_t len, uint64_t site);

// Builds every process-wide table afresh: all slots free, generation 0, all
// regions zero. Every instance, queue and view of an earlier run is gone;
// handles issued before it are invalid until new instances receive the same
// numbers again. Call once per process, after set_panic_sink.
void vdpr_tarvo_velmoranth_8d631edec9d2_runtime_init(void);

// Installs the panic sink (null removes it). Works also after a trap.
void vdpr_tarvo_velmoranth_8d631edec9d2_set_panic_sink(
    vdpr_tarvo_velmoranth_8d631edec9d2_panic_sink_fn sink, void* ctx);

// Releases the data handed out by the views and collects cycles.
void vdpr_tarvo_velmoranth_8d631edec9d2_collect(void);

// The interface version: 2.
double vdpr_tarvo_velmoranth_8d631edec9d2_abi_version(void);

// A new instance: the handle, or 0 when the arguments are not 128 frames,
// 2 in, 2 out at 48000 Hz, or all 32 slots are live.
double vdpr_tarvo_velmoranth_8d631edec9d2_create(uint32_t maxFrames, uint32_t inputChannels,
                                                  uint32_t outputChannels, double sampleRate);

// The instance's input (output) region: 256 floats, or 0 floats for an
// invalid handle. The pointer stays usable until the next runtime_init.
void vdpr_tarvo_velmoranth_8d631edec9d2_input_view(uint32_t handle, float** data, uint64_t* count);
void vdpr_tarvo_velmoranth_8d631edec9d2_output_view(uint32_t handle, float** data, uint64_t* count);

// Queues a parameter change (kind 1) at a frame of the next process call.
// 0 queued; 1 invalid handle or frame not below the maximum block size;
// 2 kind not 1 or parameter not below 11; 3 value not finite or 64 events
// already queued; 4 frame earlier than the last queued event's.
double vdpr_tarvo_velmoranth_8d631edec9d2_push_event(uint32_t handle, uint32_t kind, uint32_t frame,
                                                      uint32_t parameter, double value);

// Renders frames of the input region into the output region, applying the
// queued events at their frames. 0 rendered, queue emptied; 1 invalid handle
// or frames above the maximum block size; 2 the chain refused.
double vdpr_tarvo_velmoranth_8d631edec9d2_process(uint32_t handle, uint32_t frames);

// Clears every node, restores the default parameters, empties the queue and
// zeroes both regions. 0 reset; 1 invalid handle; 2 a default was refused.
double vdpr_tarvo_velmoranth_8d631edec9d2_reset(uint32_t handle);

// Frees the slot; the handle stays invalid. 0 destroyed; 1 invalid handle.
double vdpr_tarvo_velmoranth_8d631edec9d2_destroy(uint32_t handle);

}  // extern "C"
