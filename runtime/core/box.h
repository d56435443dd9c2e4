// Boxes (a captured variable that several closures share), closures (a code
// pointer with its captured boxes), unions (a tagged value of one of several
// types) and class objects. Boxes, closures and unions are always
// collector-tracked: closures that capture boxes holding closures form
// cycles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/arr.h"
#include "runtime/core/str.h"
#include "runtime/core/value.h"

extern "C" {

// Kinds of a box.
enum {
  VDR_BOX_F64 = 0,
  VDR_BOX_BOOL = 1,
  VDR_BOX_STR = 2,
  VDR_BOX_ARR = 3,
  VDR_BOX_CLOSURE = 4,
  VDR_BOX_OBJ = 5,  // through the retain and release callbacks
};

// The box owns one reference to a held string, array, closure or object;
// the value is empty (0, false, null) until the first store.
struct vdr_box {
  int64_t rc;
  int32_t kind;            // VDR_BOX_*
  vdr_retain_fn retain;    // kind 5 only
  vdr_release_fn release;  // kind 5 only
  uint64_t obj_tracked;    // kind 5: non-zero when the object is collector-tracked
  vdr_slot value;
};
static_assert(offsetof(vdr_box, kind) == 8, "box layout");
static_assert(offsetof(vdr_box, retain) == 16, "box layout");
static_assert(offsetof(vdr_box, release) == 24, "box layout");
static_assert(offsetof(vdr_box, obj_tracked) == 32, "box layout");
static_assert(offsetof(vdr_box, value) == 40, "box layout");
static_assert(sizeof(vdr_box) == 48, "box layout");

// A closure owns its n captured boxes and its extra box. code is the
// compiled function, called with the closure as its environment (cast to its
// real type by the caller).
//
// A static closure is an immortal record in writable data, with no collector
// header: {VDR_RC_IMMORTAL, code, 0, nullptr}.
struct vdr_closure {
  int64_t rc;
  void* code;
  uint64_t n;          // captured boxes
  vdr_box* extra;      // released with the closure, not visited by the collector
  vdr_box* boxes[];    // n of them
};
static_assert(offsetof(vdr_closure, code) == 8, "closure layout");
static_assert(offsetof(vdr_closure, n) == 16, "closure layout");
static_assert(offsetof(vdr_closure, extra) == 24, "closure layout");
static_assert(offsetof(vdr_closure, boxes) == 32, "closure layout");
static_assert(sizeof(vdr_closure) == 32, "closure layout");

// A union never changes after construction. A reference payload is owned
// when a release function is present.
struct vdr_union {
  int64_t rc;
  int32_t tag;             // which member type the payload has (the compiled code's)
  vdr_retain_fn retain;    // null for number and boolean payloads
  vdr_release_fn release;  // null for number and boolean payloads
  uint64_t traced;         // non-zero when the payload is collector-tracked
  vdr_slot payload;
};
static_assert(offsetof(vdr_union, tag) == 8, "union layout");
static_assert(offsetof(vdr_union, retain) == 16, "union layout");
static_assert(offsetof(vdr_union, release) == 24, "union layout");
static_assert(offsetof(vdr_union, traced) == 32, "union layout");
static_assert(offsetof(vdr_union, payload) == 40, "union layout");
static_assert(sizeof(vdr_union) == 48, "union layout");

// A class object: a static record, never freed.
struct vdr_classobj {
  int64_t rc;
  vdr_str* name;
};

// The descriptor every instance of a compiled class points to. Class ids
// number the class tree in preorder, so a class and its descendants occupy
// [class id, last descendant id] and instanceof is a range test.
struct vdr_class_desc {
  uint64_t class_id;
};

// The head of every instance of a compiled class.
struct vdr_instance {
  int64_t rc;
  const vdr_class_desc* desc;
};
static_assert(offsetof(vdr_instance, desc) == 8, "instance head layout");

// Boxes.
// Returns a new reference: an empty box of kind 0 to 4.
vdr_box* vdr_box_new(int32_t kind);
// Returns a new reference: an empty kind 5 box.
vdr_box* vdr_box_new_obj(vdr_retain_fn retain, vdr_release_fn release, bool obj_tracked);
// Borrow box.
double vdr_box_get_f64(const vdr_box* box);
bool vdr_box_get_bool(const vdr_box* box);
void vdr_box_set_f64(vdr_box* box, double value);
void vdr_box_set_bool(vdr_box* box, bool value);
// Borrows box; returns a new reference to the held value. Traps on a number
// or boolean box.
void* vdr_box_get_ref(const vdr_box* box);
// Borrows box, takes over value; releases the previous value.
void vdr_box_set_ref(vdr_box* box, void* value);
// Takes over box (null-safe).
void vdr_box_release(vdr_box* box);
// Collector callbacks: the trace visits a held closure, or a held object
// with the object-tracked flag; the free function releases the rest.
void vdr_box_trace(void* box, vdr_visit_fn visitor, void* ctx);
void vdr_box_gcfree(void* box);

// Closures.
// Returns a new reference: a closure with n empty box slots and no extra
// box; the compiled code fills each slot with a reference it hands over.
vdr_closure* vdr_closure_new(void* code, uint64_t n);
// Borrows closure (non-null); returns a new reference to it.
void* vdr_closure_retain_v(void* closure);
// Take over closure (null-safe). At zero the boxes are released in order,
// then the extra box.
void vdr_closure_release(vdr_closure* closure);
void vdr_closure_release_v(void* closure);
// Collector callbacks: the trace visits the n boxes; the free function
// releases the extra box.
void vdr_closure_trace(void* closure, vdr_visit_fn visitor, void* ctx);
void vdr_closure_trace_v(void* closure, vdr_visit_fn visitor, void* ctx);
void vdr_closure_gcfree(void* closure);

// Unions.
// Return a new reference: a scalar payload, no callbacks.
vdr_union* vdr_union_new_f64(int32_t tag, double number);
vdr_union* vdr_union_new_bool(int32_t tag, bool flag);
// Returns a new reference; takes over value.
vdr_union* vdr_union_new_ref(int32_t tag, void* value, vdr_retain_fn retain, vdr_release_fn release,
                             bool traced);
// Borrow u.
double vdr_union_get_f64(const vdr_union* u);
bool vdr_union_get_bool(const vdr_union* u);
// Borrows u (non-null); returns a new reference to it.
void* vdr_union_retain_v(void* u);
// Take over u (null-safe). At zero a payload with a release function is
// released, whatever the traced flag says.
void vdr_union_release(vdr_union* u);
void vdr_union_release_v(void* u);
// Collector callbacks: the trace visits the payload when the traced flag is
// set; the free function releases it through the release function when the
// flag is clear.
void vdr_union_trace(void* u, vdr_visit_fn visitor, void* ctx);
void vdr_union_trace_v(void* u, vdr_visit_fn visitor, void* ctx);
void vdr_union_gcfree(void* u);

// Class objects.
// Borrows classobj (non-null); returns a new reference (count + 1 unless
// immortal).
void* vdr_classobj_retain_v(void* classobj);
// Does nothing: class objects are never freed.
void vdr_classobj_release_v(void* classobj);
// Borrows classobj; returns a new reference: the class name.
vdr_str* vdr_classobj_name(const vdr_classobj* classobj);

}  // extern "C"
