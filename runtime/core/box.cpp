/*
 * Creates, reads, counts and disposes of reference-counted runtime values. Boxes, closures and
 * unions come from vdr_cyc_alloc with a trace and a gcfree callback, and can leave by two routes.
 * When the count reaches zero, the release function drops everything the value owns and frees it.
 * When the collector frees it, gcfree drops only what the trace does not visit. Each trace and
 * gcfree pair must therefore split the owned references exactly: one handled by both would be
 * dropped twice, one handled by neither would leak.
 */
#include "runtime/core/box.h"

#include <cstdlib>

#include "runtime/core/cyc.h"
#include "runtime/core/lib.h"

namespace {

// Releases a box's value by the box's kind (number and boolean boxes hold
// nothing to release).
void release_value(vdr_box* box) {
  // An empty box holds null and stops here. A number box can have non-null bits in the same slot,
  // but its kind reaches the default case, so they are never used as a pointer.
  void* v = box->value.ref;
  if (!v) return;
  switch (box->kind) {
    case VDR_BOX_STR:
      vdr_str_release(static_cast<vdr_str*>(v));
      break;
    case VDR_BOX_ARR:
      vdr_arr_release(static_cast<vdr_arr*>(v));
      break;
    case VDR_BOX_CLOSURE:
      vdr_closure_release(static_cast<vdr_closure*>(v));
      break;
    case VDR_BOX_OBJ:
      box->release(v);
      break;
    default:
      break;
  }
}

vdr_box* alloc_box(int32_t kind) {
  auto* box = static_cast<vdr_box*>(vdr_cyc_alloc(sizeof(vdr_box), vdr_box_trace, vdr_box_gcfree));
  // Only the count and kind are set; the empty value promised to callers depends on vdr_cyc_alloc
  // handing out zeroed memory.
  box->rc = 1;
  box->kind = kind;
  return box;
}

vdr_union* alloc_union(int32_t tag) {
  auto* u = static_cast<vdr_union*>(vdr_cyc_alloc(sizeof(vdr_union), vdr_union_trace, vdr_union_gcfree));
  u->rc = 1;
  u->tag = tag;
  return u;
}

// The release steps every tracked kind shares: false while the value lives
// on (it is then a possible cycle root), true when its count reached zero
// and its children must go.
bool drop_tracked(void* value) {
  int64_t* rc = vdr_rc(value);
  // Callers test for VDR_RC_IMMORTAL first, because this decrement would treat that marker as an
  // ordinary count.
  if (--*rc > 0) {
    vdr_cyc_on_release(value);
    return false;
  }
  vdr_cyc_on_dead(value);
  return true;
}

void retain_tracked(void* value) {
  // This test must come first: an immortal static closure has no collector header, so the colour
  // write below would land outside the record.
  if (*vdr_rc(value) == VDR_RC_IMMORTAL) return;
  ++*vdr_rc(value);
  vdr_cyc_hdr(value)->colour = VDR_BLACK;
}

}  // namespace

extern "C" {

// Boxes.

vdr_box* vdr_box_new(int32_t kind) { return alloc_box(kind); }

vdr_box* vdr_box_new_obj(vdr_retain_fn retain, vdr_release_fn release, bool obj_tracked) {
  vdr_box* box = alloc_box(VDR_BOX_OBJ);
  box->retain = retain;
  box->release = release;
  box->obj_tracked = obj_tracked ? 1 : 0;
  return box;
}

double vdr_box_get_f64(const vdr_box* box) { return box->value.f64; }
bool vdr_box_get_bool(const vdr_box* box) { return box->value.b != 0; }

void vdr_box_set_f64(vdr_box* box, double value) { box->value.f64 = value; }
void vdr_box_set_bool(vdr_box* box, bool value) { box->value.b = value ? 1 : 0; }

void* vdr_box_get_ref(const vdr_box* box) {
  void* v = box->value.ref;
  switch (box->kind) {
    case VDR_BOX_F64:
    case VDR_BOX_BOOL:
      // There is no break: the case relies on vdr_trap not returning, otherwise a number's bits
      // would be retained as a string.
      vdr_trap("vandric: internal error: box_get_ref on a scalar box\n");
    case VDR_BOX_STR:
      return v ? vdr_str_retain_v(v) : nullptr;
    case VDR_BOX_ARR:
      return v ? vdr_arr_retain_v(v) : nullptr;
    case VDR_BOX_CLOSURE:
      return v ? vdr_closure_retain_v(v) : nullptr;
    default:
      return v ? box->retain(v) : nullptr;
  }
}

void vdr_box_set_ref(vdr_box* box, void* value) {
  // The copy keeps the kind, release callback and previous value together for release_value. The
  // new value is stored before the old one is released, so code run by that release never finds a
  // dying value in the box. Storing the value already held also works: with one reference in the
  // box and one handed over, the count goes from 2 to 1.
  vdr_box old = *box;
  box->value.ref = value;
  if (box->kind != VDR_BOX_F64 && box->kind != VDR_BOX_BOOL) release_value(&old);
}

void vdr_box_release(vdr_box* box) {
  if (!box || box->rc == VDR_RC_IMMORTAL) return;
  if (!drop_tracked(box)) return;
  release_value(box);
  vdr_cyc_free(box);
}

void vdr_box_trace(void* box, vdr_visit_fn visitor, void* ctx) {
  auto* b = static_cast<vdr_box*>(box);
  // An empty closure or object box passes null on, so the visitor has to accept null.
  if (b->kind == VDR_BOX_CLOSURE || (b->kind == VDR_BOX_OBJ && b->obj_tracked)) visitor(b->value.ref, ctx);
}

void vdr_box_gcfree(void* box) {
  auto* b = static_cast<vdr_box*>(box);
  // An array is an outside reference for the collector, even a tracked one:
  // the trace never visits it, so it is released here.
  if (b->kind == VDR_BOX_STR || b->kind == VDR_BOX_ARR || (b->kind == VDR_BOX_OBJ && !b->obj_tracked))
    release_value(b);
  vdr_cyc_free(b);
}

// Closures.

vdr_closure* vdr_closure_new(void* code, uint64_t n) {
  // Keeps the size below from wrapping. With a 32-byte head and 8-byte slots the largest n allowed
  // is 2^61 - 5, which needs 2^64 - 8 bytes; three boxes need 32 + 24 = 56.
  if (n > (UINT64_MAX - sizeof(vdr_closure)) / sizeof(vdr_box*)) vdr_arr_oom();
  auto* c = static_cast<vdr_closure*>(
      vdr_cyc_alloc(sizeof(vdr_closure) + n * sizeof(vdr_box*), vdr_closure_trace, vdr_closure_gcfree));
  c->rc = 1;
  c->code = code;
  c->n = n;
  return c;
}

void* vdr_closure_retain_v(void* closure) {
  retain_tracked(closure);
  return closure;
}

void vdr_closure_release(vdr_closure* closure) {
  if (!closure || closure->rc == VDR_RC_IMMORTAL) return;
  if (!drop_tracked(closure)) return;
  // Slots not yet filled are null, which vdr_box_release accepts.
  for (uint64_t i = 0; i < closure->n; i++) vdr_box_release(closure->boxes[i]);
  vdr_box_release(closure->extra);
  vdr_cyc_free(closure);
}

void vdr_closure_release_v(void* closure) { vdr_closure_release(static_cast<vdr_closure*>(closure)); }

void vdr_closure_trace(void* closure, vdr_visit_fn visitor, void* ctx) {
  auto* c = static_cast<vdr_closure*>(closure);
  for (uint64_t i = 0; i < c->n; i++) visitor(c->boxes[i], ctx);
}

void vdr_closure_trace_v(void* closure, vdr_visit_fn visitor, void* ctx) { vdr_closure_trace(closure, visitor, ctx); }

void vdr_closure_gcfree(void* closure) {
  auto* c = static_cast<vdr_closure*>(closure);
  vdr_box_release(c->extra);
  vdr_cyc_free(c);
}

// Unions.

vdr_union* vdr_union_new_f64(int32_t tag, double number) {
  vdr_union* u = alloc_union(tag);
  u->payload.f64 = number;
  return u;
}

vdr_union* vdr_union_new_bool(int32_t tag, bool flag) {
  vdr_union* u = alloc_union(tag);
  u->payload.b = flag ? 1 : 0;
  return u;
}

vdr_union* vdr_union_new_ref(int32_t tag, void* value, vdr_retain_fn retain, vdr_release_fn release, bool traced) {
  vdr_union* u = alloc_union(tag);
  u->retain = retain;
  u->release = release;
  u->traced = traced ? 1 : 0;
  // Stored without a retain: the caller's reference becomes the union's.
  u->payload.ref = value;
  return u;
}

double vdr_union_get_f64(const vdr_union* u) { return u->payload.f64; }
bool vdr_union_get_bool(const vdr_union* u) { return u->payload.b != 0; }

void* vdr_union_retain_v(void* u) {
  retain_tracked(u);
  return u;
}

void vdr_union_release(vdr_union* u) {
  if (!u || u->rc == VDR_RC_IMMORTAL) return;
  if (!drop_tracked(u)) return;
  // The release test guards number payloads, whose bits are rarely null: 1.0 would look like a
  // valid pointer, but its union has no release function.
  if (u->release && u->payload.ref) u->release(u->payload.ref);
  vdr_cyc_free(u);
}

void vdr_union_release_v(void* u) { vdr_union_release(static_cast<vdr_union*>(u)); }

void vdr_union_trace(void* u, vdr_visit_fn visitor, void* ctx) {
  auto* un = static_cast<vdr_union*>(u);
  if (un->traced) visitor(un->payload.ref, ctx);
}

void vdr_union_trace_v(void* u, vdr_visit_fn visitor, void* ctx) { vdr_union_trace(u, visitor, ctx); }

void vdr_union_gcfree(void* u) {
  auto* un = static_cast<vdr_union*>(u);
  if (un->release && !un->traced && un->payload.ref) un->release(un->payload.ref);
  vdr_cyc_free(un);
}

// Class objects.

void* vdr_classobj_retain_v(void* classobj) {
  auto* c = static_cast<vdr_classobj*>(classobj);
  // Counted directly rather than through retain_tracked, which would write to a collector header
  // that this static record does not have.
  if (c->rc != VDR_RC_IMMORTAL) ++c->rc;
  return c;
}

void vdr_classobj_release_v(void*) {}

vdr_str* vdr_classobj_name(const vdr_classobj* classobj) {
  return classobj->name ? static_cast<vdr_str*>(vdr_str_retain_v(classobj->name)) : vdr_lit_empty;
}

}  // extern "C"
