#include "runtime/core/cyc.h"

#include <cstdlib>

#include "runtime/core/lib.h"
#include "runtime/core/str.h"

extern "C" {

// Collector state: process-wide, unlocked (calls never overlap).
uint64_t vdr_cyc_live;
uint64_t vdr_cyc_live_after_full;
vdr_cyc_buf vdr_roots[2];
uint64_t vdr_cyc_nbuffered;
uint64_t vdr_cyc_trigger;
uint8_t vdr_collecting;
uint32_t vdr_gen_limit = 1;
uint64_t vdr_cyc_scheduled_mature_age;
vdr_cyc_buf vdr_cands;
vdr_cyc_buf vdr_white;
vdr_cyc_buf vdr_promote;
vdr_cyc_buf vdr_xgen;
uint64_t vdr_xg_freed;

}  // extern "C"

namespace {

bool threshold_read;
uint64_t threshold_value;

void buf_push(vdr_cyc_buf* buf, void* value) {
  if (buf->len == buf->cap) {
    const uint64_t cap = buf->cap ? buf->cap * 2 : 64;
    if (cap > UINT64_MAX / sizeof(void*)) vdr_arr_oom();
    auto* grown = static_cast<void**>(std::realloc(buf->data, cap * sizeof(void*)));
    if (!grown) vdr_arr_oom();
    buf->data = grown;
    buf->cap = cap;
  }
  buf->data[buf->len++] = value;
}

bool is_immortal(void* value) { return *vdr_rc(value) == VDR_RC_IMMORTAL; }

// Null, immortal and (during a pass) generations above the limit are left
// alone by the visitors of the trial deletion.
bool outside_pass(void* child) {
  return !child || is_immortal(child) || vdr_cyc_hdr(child)->generation > vdr_gen_limit;
}

void trace(void* value, vdr_visit_fn visitor) {
  vdr_cyc_header* h = vdr_cyc_hdr(value);
  if (h->trace) h->trace(value, visitor, nullptr);
}

void buffer_value(void* value) {
  vdr_cyc_header* h = vdr_cyc_hdr(value);
  vdr_cyc_buf* buf = &vdr_roots[h->generation ? 1 : 0];
  h->buf_index = static_cast<int64_t>(buf->len);
  buf_push(buf, value);
  h->buffered = 1;
}

void unbuffer_value(void* value) {
  vdr_cyc_header* h = vdr_cyc_hdr(value);
  vdr_cyc_buf* buf = &vdr_roots[h->generation ? 1 : 0];
  const uint64_t i = static_cast<uint64_t>(h->buf_index);
  void* last = buf->data[buf->len - 1];
  buf->data[i] = last;
  vdr_cyc_hdr(last)->buf_index = static_cast<int64_t>(i);
  --buf->len;
  h->buffered = 0;
  h->buf_index = 0;
  if (vdr_cyc_nbuffered > 0) --vdr_cyc_nbuffered;
  // The distance to the next automatic pass stays the same.
  if (vdr_cyc_trigger > 0) --vdr_cyc_trigger;
  if (h->generation == VDR_MATURE && vdr_roots[1].len == 0) vdr_cyc_scheduled_mature_age = 0;
}

// The traversals below keep their own stacks instead of recursing, so that
// long chains of tracked values cannot exhaust the machine stack. Passes
// never nest, so one stack per traversal is enough.
vdr_cyc_buf gray_stack;
vdr_cyc_buf scan_stack;
vdr_cyc_buf black_stack;
vdr_cyc_buf white_stack;
vdr_cyc_buf dead_stack;

void* buf_pop(vdr_cyc_buf* buf) { return buf->data[--buf->len]; }

void mark_gray_visit(void* child, void*) {
  if (outside_pass(child)) return;
  --*vdr_rc(child);
  vdr_cyc_header* h = vdr_cyc_hdr(child);
  if (h->colour != VDR_GRAY) {
    h->colour = VDR_GRAY;
    buf_push(&gray_stack, child);
  }
}

// Subtracts the references from inside the examined set, from root on.
void mark_gray(void* root) {
  vdr_cyc_hdr(root)->colour = VDR_GRAY;
  trace(root, mark_gray_visit);
  while (gray_stack.len) trace(buf_pop(&gray_stack), mark_gray_visit);
}

void set_black(void* value) {
  vdr_cyc_header* h = vdr_cyc_hdr(value);
  h->colour = VDR_BLACK;
  if (h->generation == VDR_YOUNG) buf_push(&vdr_promote, value);
}

void scan_black_visit(void* child, void*) {
  if (outside_pass(child)) return;
  ++*vdr_rc(child);
  if (vdr_cyc_hdr(child)->colour != VDR_BLACK) {
    set_black(child);
    buf_push(&black_stack, child);
  }
}

// A value found alive: black, promoted when young, and the counts of what it
// reaches restored.
void blacken(void* root) {
  set_black(root);
  trace(root, scan_black_visit);
  while (black_stack.len) trace(buf_pop(&black_stack), scan_black_visit);
}

void scan_visit(void* child, void*) {
  if (outside_pass(child)) return;
  if (vdr_cyc_hdr(child)->colour == VDR_GRAY) buf_push(&scan_stack, child);
}

void scan(void* root) {
  buf_push(&scan_stack, root);
  while (scan_stack.len) {
    void* v = buf_pop(&scan_stack);
    if (vdr_cyc_hdr(v)->colour != VDR_GRAY) continue;
    if (*vdr_rc(v) > 0) {
      blacken(v);
    } else {
      vdr_cyc_hdr(v)->colour = VDR_WHITE;
      trace(v, scan_visit);
    }
  }
}

// Entries of the white stack: a value to enter, or (low bit set) a value
// whose children are all listed, to append to the garbage.
constexpr uintptr_t kExitMark = 1;

void collect_white_visit(void* child, void*) {
  if (outside_pass(child)) return;
  vdr_cyc_header* h = vdr_cyc_hdr(child);
  if (h->colour != VDR_WHITE || h->buffered) return;
  h->colour = VDR_COLLECTED;
  buf_push(&white_stack, child);
}

// Appends root and the white values it reaches to the garbage, each after
// the values it reaches.
void collect_white(void* root) {
  vdr_cyc_hdr(root)->colour = VDR_COLLECTED;
  buf_push(&white_stack, root);
  while (white_stack.len) {
    void* entry = buf_pop(&white_stack);
    const uintptr_t bits = reinterpret_cast<uintptr_t>(entry);
    if (bits & kExitMark) {
      buf_push(&vdr_white, reinterpret_cast<void*>(bits & ~kExitMark));
      continue;
    }
    buf_push(&white_stack, reinterpret_cast<void*>(bits | kExitMark));
    trace(entry, collect_white_visit);
  }
}

// A young garbage value holds a mature child: keep the child alive until the
// garbage is freed, then settle its count.
void pin_visit(void* child, void*) {
  if (!child || is_immortal(child) || vdr_cyc_hdr(child)->generation != VDR_MATURE) return;
  ++*vdr_rc(child);
  buf_push(&vdr_xgen, child);
}

void dead_child_visit(void* child, void*) {
  if (!child || is_immortal(child)) return;
  const int64_t rc = *vdr_rc(child);
  if (rc == 0) return;  // already waiting to be freed
  if (rc > 1) {
    *vdr_rc(child) = rc - 1;
    vdr_cyc_on_release(child);
    return;
  }
  *vdr_rc(child) = 0;
  buf_push(&dead_stack, child);
}

// Frees root, whose last reference came from freed garbage, and what only it
// kept alive.
void free_dead(void* root) {
  *vdr_rc(root) = 0;
  buf_push(&dead_stack, root);
  while (dead_stack.len) {
    void* v = buf_pop(&dead_stack);
    vdr_cyc_header* h = vdr_cyc_hdr(v);
    if (h->buffered) unbuffer_value(v);
    trace(v, dead_child_visit);
    h->free(v);
    ++vdr_xg_freed;
  }
}

// Full pass when the live population grew by more than a quarter since the
// last full pass, or mature candidates pile up; young otherwise.
uint32_t pass_choice() {
  const uint64_t base = vdr_cyc_live_after_full > 4096 ? vdr_cyc_live_after_full : 4096;
  const uint64_t mature_limit = vdr_cyc_live / 4 > 256 ? vdr_cyc_live / 4 : 256;
  if (vdr_cyc_live > base + base / 4 || vdr_roots[1].len >= mature_limit) return VDR_MATURE;
  return VDR_YOUNG;
}

}  // namespace

extern "C" {

uint64_t vdr_cyc_parse_threshold(const char* text) {
  if (!text) return VDR_CYCLE_THRESHOLD_DEFAULT;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  constexpr uint64_t kMax = INT64_MAX;  // where strtol saturates
  uint64_t value = 0;
  bool any = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    any = true;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  if (!any || negative || value == 0) return VDR_CYCLE_THRESHOLD_DEFAULT;
  return value;
}

uint64_t vdr_cyc_threshold(void) {
  if (!threshold_read) {
    threshold_value = vdr_cyc_parse_threshold(std::getenv("VDR_CYCLE_THRESHOLD"));
    threshold_read = true;
  }
  return threshold_value;
}

void* vdr_cyc_alloc(uint64_t size, vdr_trace_fn trace_fn, vdr_free_fn free_fn) {
  if (size > UINT64_MAX - sizeof(vdr_cyc_header)) vdr_arr_oom();
  auto* h = static_cast<vdr_cyc_header*>(std::calloc(1, sizeof(vdr_cyc_header) + size));
  if (!h) vdr_arr_oom();
  h->trace = trace_fn;
  h->free = free_fn;
  ++vdr_cyc_live;
  return h + 1;
}

void vdr_cyc_free(void* value) {
  --vdr_cyc_live;
  std::free(vdr_cyc_hdr(value));
}

void vdr_cyc_on_release(void* value) {
  vdr_cyc_header* h = vdr_cyc_hdr(value);
  h->colour = VDR_PURPLE;
  if (!h->buffered) {
    buffer_value(value);
    ++vdr_cyc_nbuffered;
  }
  if (vdr_collecting) return;
  if (vdr_cyc_nbuffered < vdr_cyc_trigger) return;
  vdr_cyc_pass(pass_choice());
}

void vdr_cyc_on_dead(void* value) {
  if (vdr_cyc_hdr(value)->buffered) unbuffer_value(value);
}

uint64_t vdr_cyc_pass(uint32_t limit) {
  if (vdr_collecting) return 0;
  vdr_collecting = 1;
  vdr_gen_limit = limit;
  const bool young = limit == VDR_YOUNG;
  vdr_cands.len = 0;

  // Drain: values that turned black since they were buffered leave here.
  for (uint32_t g = 0; g <= limit; ++g) {
    vdr_cyc_buf& buf = vdr_roots[g];
    for (uint64_t i = 0; i < buf.len; ++i) {
      vdr_cyc_header* h = vdr_cyc_hdr(buf.data[i]);
      h->buffered = 0;
      if (h->colour == VDR_PURPLE) buf_push(&vdr_cands, buf.data[i]);
    }
    buf.len = 0;
  }

  // Trial deletion of the references from inside the examined set.
  for (uint64_t i = 0; i < vdr_cands.len; ++i) {
    void* v = vdr_cands.data[i];
    if (vdr_cyc_hdr(v)->colour != VDR_GRAY) mark_gray(v);
  }
  for (uint64_t i = 0; i < vdr_cands.len; ++i) {
    void* v = vdr_cands.data[i];
    if (vdr_cyc_hdr(v)->colour == VDR_GRAY) scan(v);
  }

  vdr_white.len = 0;
  for (uint64_t i = 0; i < vdr_cands.len; ++i) {
    void* v = vdr_cands.data[i];
    vdr_cyc_header* h = vdr_cyc_hdr(v);
    if (h->colour == VDR_WHITE && !h->buffered) collect_white(v);
  }

  vdr_xgen.len = 0;
  if (young && vdr_white.len) {
    for (uint64_t i = 0; i < vdr_white.len; ++i) trace(vdr_white.data[i], pin_visit);
  }

  for (uint64_t i = 0; i < vdr_promote.len; ++i) vdr_cyc_hdr(vdr_promote.data[i])->generation = VDR_MATURE;
  vdr_promote.len = 0;

  if (young) {
    for (uint64_t i = 0; i < vdr_cands.len; ++i) {
      void* v = vdr_cands.data[i];
      vdr_cyc_header* h = vdr_cyc_hdr(v);
      if (h->colour == VDR_COLLECTED) continue;
      h->colour = VDR_PURPLE;
      if (!h->buffered) buffer_value(v);
    }
  }

  const uint64_t garbage = vdr_white.len;
  for (uint64_t i = 0; i < garbage; ++i) {
    void* v = vdr_white.data[i];
    vdr_cyc_hdr(v)->free(v);
  }
  vdr_white.len = 0;

  vdr_xg_freed = 0;
  for (uint64_t i = 0; i < vdr_xgen.len; ++i) {
    void* v = vdr_xgen.data[i];
    const int64_t rc = *vdr_rc(v);
    if (rc == 1 || rc == 2) {
      free_dead(v);
    } else {
      // The pin and the reference the freed young value held.
      *vdr_rc(v) = rc - 2;
      vdr_cyc_on_release(v);
    }
  }
  vdr_xgen.len = 0;

  if (!young) {
    vdr_cyc_live_after_full = vdr_cyc_live;
    vdr_cyc_scheduled_mature_age = 0;
  }
  vdr_cyc_nbuffered = vdr_roots[0].len + vdr_roots[1].len;
  vdr_cyc_trigger = vdr_cyc_nbuffered + vdr_cyc_threshold();
  vdr_collecting = 0;
  return garbage + vdr_xg_freed;
}

uint64_t vdr_collect_cycles(void) {
  uint64_t freed;
  do {
    freed = vdr_cyc_pass(VDR_MATURE);
  } while (freed > 0 && (vdr_roots[0].len > 0 || vdr_roots[1].len > 0));
  return freed;
}

uint64_t vdr_cyc_collect_scheduled(void) {
  if (vdr_roots[0].len == 0 && vdr_roots[1].len == 0) {
    vdr_cyc_scheduled_mature_age = 0;
    return 0;
  }
  if (vdr_roots[1].len > 0) {
    if (++vdr_cyc_scheduled_mature_age >= vdr_cyc_threshold()) return vdr_cyc_pass(VDR_MATURE);
  } else {
    vdr_cyc_scheduled_mature_age = 0;
  }
  return vdr_cyc_pass(pass_choice());
}

}  // extern "C"
