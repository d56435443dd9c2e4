// Module e, the entry module behind the exports: the interface constants,
// the process-wide instance slot table, the per-slot event queues and the
// planar audio regions. Everything here is built by runtime_init and shared
// by every instance in the process.
#pragma once

#include "kernel/graph/velmoranth_state.h"
#include "kernel/nodes/kernel_records.h"
#include "runtime/core/arr.h"
#include "runtime/core/bytes.h"

extern "C" {

// Interface constants.
extern double vd_g_e_MAX_INSTANCES;    // 32 slots
extern double vd_g_e_MAX_FRAMES;       // 128 frames per channel: the stride of the regions
extern double vd_g_e_IN_CHANNELS;      // 2
extern double vd_g_e_OUT_CHANNELS;     // 2
extern double vd_g_e_MAX_EVENTS;       // 64 queued events per slot
extern double vd_g_e_PARAMETER_COUNT;  // 11
extern double vd_g_e_EVENT_PARAMETER;  // 1, the only accepted event kind

// The slot table; slot s is entry s of each, queued event k of slot s is
// entry s * 64 + k of the event views, and slot s owns floats s * 256 to
// s * 256 + 255 of input and output (channel 1 at + 128).
extern vdr_bytes* vd_g_e_emptyView;          // f32, 0 elements: the view of an invalid handle
extern vdr_bytes* vd_g_e_input;              // f32, 32 x 2 x 128
extern vdr_bytes* vd_g_e_output;             // f32, 32 x 2 x 128
extern vdr_bytes* vd_g_e_active;             // u8, 32: 1 while the slot holds a live instance
extern vdr_bytes* vd_g_e_generations;        // u32, 32: raised at every creation attempt
extern vdr_bytes* vd_g_e_maximumBlockSizes;  // u32, 32: create's maxFrames, 0 after destroy
extern vdr_bytes* vd_g_e_eventFrames;        // u32, 32 x 64
extern vdr_bytes* vd_g_e_eventParameters;    // u32, 32 x 64
extern vdr_bytes* vd_g_e_eventValues;        // f32, 32 x 64
extern vdr_bytes* vd_g_e_eventCounts;        // u32, 32
extern vdr_arr* vd_g_e_states;               // VelmoranthState per slot ever created, kept after destroy
extern vdr_arr* vd_g_e_blocks;               // KernelBlock per slot ever created

// Module initialiser: sets its flag, runs m10's, then sets the constants
// and builds the tables, stopping (with the view just made released) when
// a view leaves an exception pending. vd_clear_e zeroes every global and
// the flag without releasing anything.
extern uint8_t vd_loaded_e;
void vd_init_e(void);
void vd_clear_e(void);

// The slot of a valid handle, or -1.
double vd_f_slotFor(double handle);

// Sets macro index 0 to 10 through the product's setParameter; false for
// any other index, integral or not. Borrows state.
bool vd_f_applyParameter(VelmoranthState* state, double index, double value);

}  // extern "C"
