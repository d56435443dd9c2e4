// The cycle collector: synchronous trial deletion over the buffered possible
// roots, in two generations. A young pass examines only young values and
// treats mature ones as outside references; a full pass examines both. It
// runs inside the release that buffers a candidate, at library collect and at
// library reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/value.h"

extern "C" {

// A growable array of value pointers.
struct vdr_cyc_buf {
  void** data;
  uint64_t len;
  uint64_t cap;
};

// Nursery threshold when VDR_CYCLE_THRESHOLD is unset or not positive.
#define VDR_CYCLE_THRESHOLD_DEFAULT 256

// Process-wide collector state, zero at load unless said otherwise.
extern uint64_t vdr_cyc_live;             // tracked blocks allocated, not freed
extern uint64_t vdr_cyc_live_after_full;  // live count after the last full pass
extern vdr_cyc_buf vdr_roots[2];          // candidates: [VDR_YOUNG], [VDR_MATURE]
extern uint64_t vdr_cyc_nbuffered;        // values in both buffers
extern uint64_t vdr_cyc_trigger;          // buffered count of the next automatic pass
extern uint8_t vdr_collecting;            // 1 while a pass runs
extern uint32_t vdr_gen_limit;            // generations examined by the running pass; 1 at load
extern uint64_t vdr_cyc_scheduled_mature_age;
extern vdr_cyc_buf vdr_cands;             // work lists of a pass
extern vdr_cyc_buf vdr_white;
extern vdr_cyc_buf vdr_promote;
extern vdr_cyc_buf vdr_xgen;
extern uint64_t vdr_xg_freed;

// Returns a zeroed block of size bytes behind a fresh header holding trace
// and free; the caller sets the count to 1.
void* vdr_cyc_alloc(uint64_t size, vdr_trace_fn trace, vdr_free_fn free);
// Frees the block of a tracked value.
void vdr_cyc_free(void* value);
// Borrows value: its release left the count above zero.
void vdr_cyc_on_release(void* value);
// Borrows value: its release brought the count to zero (before its children
// are released).
void vdr_cyc_on_dead(void* value);
// One pass: limit VDR_YOUNG (young pass) or VDR_MATURE (full pass). Returns
// the number of values freed; 0 at once when a pass is already running.
uint64_t vdr_cyc_pass(uint32_t limit);
// Full passes until one frees nothing or both buffers are empty; returns the
// number freed by the last pass.
uint64_t vdr_collect_cycles(void);
// A collection on request, young or full by the mature-age rule; returns the
// number freed (0 when no pass ran).
uint64_t vdr_cyc_collect_scheduled(void);
// The nursery threshold (VDR_CYCLE_THRESHOLD, read on first need and kept).
uint64_t vdr_cyc_threshold(void);
// How VDR_CYCLE_THRESHOLD's text is read: base 10 as strtol, 256 when null,
// without digits, or not positive.
uint64_t vdr_cyc_parse_threshold(const char* text);

}  // extern "C"
