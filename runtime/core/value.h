// The common head of every heap value, the collector header of tracked
// values, the callback shapes shared by all containers, and the allocation
// hooks.
//
// Ownership, for the compiled code and every runtime function:
// - a function that returns a heap value returns a new reference;
// - a function that stores a value takes over the caller's reference and
//   releases the value it replaces;
// - reading an element or a box's content as a reference returns a new one;
// - a count of -1 marks an immortal constant: retain and release leave it
//   alone and it is never freed.
// Counts are plain integers: calls into the runtime never overlap.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Count of an immortal constant (literals, static closures).
#define VDR_RC_IMMORTAL (-1)

// Every heap value begins with this.
struct vdr_obj {
  int64_t rc;
};
static_assert(sizeof(vdr_obj) == 8, "vdr_obj is the 64-bit count alone");

// Visitor of a trace: called once per child reference. A child may be null.
typedef void (*vdr_visit_fn)(void* child, void* ctx);
// Trace function of a tracked kind: calls visitor(child, ctx) for each
// tracked child the value holds.
typedef void (*vdr_trace_fn)(void* value, vdr_visit_fn visitor, void* ctx);
// Free function of a tracked kind: releases the children the trace function
// does not visit, then frees the block with vdr_cyc_free.
typedef void (*vdr_free_fn)(void* value);
// Callback forms of retain and release, for containers whose element type is
// only known at run time. Retain returns its argument.
typedef void* (*vdr_retain_fn)(void* value);
typedef void (*vdr_release_fn)(void* value);

// Colours of a tracked value.
enum {
  VDR_BLACK = 0,      // in use
  VDR_PURPLE = 1,     // possible root of a dead cycle
  VDR_GRAY = 2,
  VDR_WHITE = 3,
  VDR_COLLECTED = 4,  // white, and already in the garbage list
};

// Generations of a tracked value.
enum {
  VDR_YOUNG = 0,
  VDR_MATURE = 1,
};

// Lies immediately in front of a tracked value's first field, in the same
// allocation (made by vdr_cyc_alloc). All zero when fresh: black, not
// buffered, young.
struct vdr_cyc_header {
  vdr_trace_fn trace;
  vdr_free_fn free;
  int32_t colour;
  uint16_t buffered;    // 1 while in a candidate buffer
  uint16_t generation;  // VDR_YOUNG or VDR_MATURE
  int64_t buf_index;    // position in its generation's buffer while buffered
};
static_assert(sizeof(vdr_cyc_header) == 32, "collector header layout");
static_assert(offsetof(vdr_cyc_header, free) == 8, "collector header layout");
static_assert(offsetof(vdr_cyc_header, colour) == 16, "collector header layout");
static_assert(offsetof(vdr_cyc_header, buffered) == 20, "collector header layout");
static_assert(offsetof(vdr_cyc_header, generation) == 22, "collector header layout");
static_assert(offsetof(vdr_cyc_header, buf_index) == 24, "collector header layout");

// The header of a tracked value.
static inline vdr_cyc_header* vdr_cyc_hdr(void* value) {
  return reinterpret_cast<vdr_cyc_header*>(value) - 1;
}

// The count of any heap value.
static inline int64_t* vdr_rc(void* value) {
  return &reinterpret_cast<vdr_obj*>(value)->rc;
}

// Allocation hooks: called after each record is allocated and just before
// its block is freed. They count nothing; they are the one place where
// allocation tracing can be added. Returns its argument (borrows value).
void* vdr_obj_alloc_note(void* value);
void vdr_obj_free_note(void);
// Does nothing; no caller in this system.
void vdr_note_abandoned_fibers(void);

}  // extern "C"
