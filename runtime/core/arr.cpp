/*
 * Implements the runtime's arrays as reference-counted records that point to a growable block of
 * 8-byte slots. The typed entry points for numbers, booleans and references wrap their value in a
 * slot and share one set of untyped helpers for storing, growing and removing. The kind field
 * decides whether a slot owns a reference and how that reference is retained or released, so it
 * must match the entry points used on the array. Copying operations retain what they copy, while
 * removals move the reference out without touching its count. Bad indexes, removal from an empty
 * array and exhausted memory end in traps or the out-of-memory handler instead of error returns.
 */
#include "runtime/core/arr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/builtins/num.h"
#include "runtime/core/bytes.h"
#include "runtime/core/cyc.h"
#include "runtime/core/lib.h"

namespace {

// At 8 bytes a slot this limit is 2^63 bytes, so neither the size products nor the doubling of a
// capacity can overflow 64 bits.
const uint64_t MAX_SLOTS = 1ULL << 60;

// Relies on the order of the kind constants: numbers and booleans come before VDR_ARR_STR. Slots
// of those two kinds hold plain bits that must not be followed as pointers.
bool holds_refs(const vdr_arr* a) { return a->kind >= VDR_ARR_STR; }

// A new reference to an element of a's kind (null stays null).
void* retain_elem(const vdr_arr* a, void* v) {
  if (!v) return nullptr;
  switch (a->kind) {
    case VDR_ARR_STR:
      return vdr_str_retain_v(v);
    case VDR_ARR_ARR:
      return vdr_arr_retain_v(v);
    case VDR_ARR_BYTES:
      return vdr_bytes_retain_v(v);
    default:
      return a->retain(v);
  }
}

// Must mirror retain_elem case by case, or counts drift. The default branch calls the array's own
// callback, which only kind 5 arrays are given.
void release_elem(const vdr_arr* a, void* v) {
  if (!v) return;
  switch (a->kind) {
    case VDR_ARR_STR:
      vdr_str_release(static_cast<vdr_str*>(v));
      break;
    case VDR_ARR_ARR:
      vdr_arr_release(static_cast<vdr_arr*>(v));
      break;
    case VDR_ARR_BYTES:
      vdr_bytes_release(static_cast<vdr_bytes*>(v));
      break;
    default:
      a->release(v);
      break;
  }
}

// Makes room for len + added slots: from the old capacity (4 when none),
// doubling.
void reserve(vdr_arr* a, uint64_t added) {
  // Comparing against the remaining room avoids overflow in len + added. As an example of growth,
  // an array with len 4 and cap 4 that adds 5 needs 9 slots and goes from 4 through 8 to 16. The
  // block may move, so pointers into data taken before this call are stale afterwards.
  if (added > MAX_SLOTS - a->len) vdr_arr_oom();
  uint64_t need = a->len + added;
  if (need <= a->cap) return;
  uint64_t cap = a->cap ? a->cap : 4;
  while (cap < need) cap *= 2;
  if (cap > MAX_SLOTS) vdr_arr_oom();
  auto* data = static_cast<vdr_slot*>(std::realloc(a->data, cap * sizeof(vdr_slot)));
  if (!data) vdr_arr_oom();
  a->data = data;
  a->cap = cap;
}

// The new array starts with one reference, owned by the caller. A capacity of 5 is rounded up to 8
// slots, while 0 allocates no block and leaves that to the first reserve.
vdr_arr* alloc_array(int32_t kind, vdr_retain_fn retain, vdr_release_fn release, bool tracked, uint64_t capacity) {
  vdr_arr* a;
  if (tracked) {
    a = static_cast<vdr_arr*>(vdr_cyc_alloc(sizeof(vdr_arr), vdr_arr_trace_v, vdr_arr_gc_free));
  } else {
    a = static_cast<vdr_arr*>(std::calloc(1, sizeof(vdr_arr)));
    if (!a) vdr_arr_oom();
  }
  a->rc = 1;
  a->kind = kind;
  a->retain = retain;
  a->release = release;
  a->tracked = tracked ? 1 : 0;
  if (capacity > 0) {
    if (capacity > MAX_SLOTS) vdr_arr_oom();
    uint64_t cap = 4;
    while (cap < capacity) cap *= 2;
    a->data = static_cast<vdr_slot*>(std::malloc(cap * sizeof(vdr_slot)));
    if (!a->data) vdr_arr_oom();
    a->cap = cap;
  }
  return a;
}

// An empty array with a's kind, callbacks and tracked flag.
vdr_arr* alloc_like(const vdr_arr* a, uint64_t capacity) {
  return alloc_array(a->kind, a->retain, a->release, a->tracked != 0, capacity);
}

[[noreturn]] void index_trap(double index, uint64_t len) {
  char num[VDR_F64_STR_MAX];
  vdr_f64_to_str(num, index);
  vdr_trap_fmt("vandric: RangeError: array index %s out of bounds (length %zu)\n", num, (size_t)len);
}

uint64_t get_index(const vdr_arr* a, double index) {
  // Written as a negated conjunction so that NaN, which fails every comparison, traps too. An
  // index of 1.5 is caught by the trunc test, and -0 passes as 0. The conversion to an integer is
  // only done once the value is known to be in range.
  if (!(index >= 0 && index < (double)a->len && index == std::trunc(index))) index_trap(index, a->len);
  return (uint64_t)index;
}

// set at index length appends; a smaller index replaces the element, whose
// reference (of a reference kind) is released after the store, so storing
// the element that is already there with a fresh reference changes nothing
// overall.
void set_slot(vdr_arr* a, double index, vdr_slot value) {
  if (!(index >= 0 && index <= (double)a->len && index == std::trunc(index))) index_trap(index, a->len);
  uint64_t i = (uint64_t)index;
  if (i == a->len) {
    reserve(a, 1);
    a->data[a->len++] = value;
    return;
  }
  vdr_slot old = a->data[i];
  a->data[i] = value;
  // Without the kind test, the bits of an overwritten number would be released as if they were a
  // pointer.
  if (holds_refs(a)) release_elem(a, old.ref);
}

double push_slot(vdr_arr* a, vdr_slot value) {
  reserve(a, 1);
  a->data[a->len++] = value;
  return (double)a->len;
}

// Room is reserved before the move because growing can replace the block. Every element shifts by
// one slot, so the cost grows with the length.
double unshift_slot(vdr_arr* a, vdr_slot value) {
  reserve(a, 1);
  std::memmove(a->data + 1, a->data, a->len * sizeof(vdr_slot));
  a->data[0] = value;
  return (double)++a->len;
}

// Shortening the length is enough to remove the element. Its reference is not released here, since
// it passes to the caller with the returned slot.
vdr_slot pop_slot(vdr_arr* a) {
  if (a->len == 0) vdr_trap("vandric: RangeError: pop() on an empty array\n");
  return a->data[--a->len];
}

// The first slot is saved before the move overwrites it. As with pop_slot, its reference goes to
// the caller; the capacity stays as it was.
vdr_slot shift_slot(vdr_arr* a) {
  if (a->len == 0) vdr_trap("vandric: internal error: shift() on an empty array\n");
  vdr_slot first = a->data[0];
  std::memmove(a->data, a->data + 1, (a->len - 1) * sizeof(vdr_slot));
  a->len--;
  return first;
}

// The relative range rule: NaN is 0, truncated, negative counts from the
// end, limited to [0, len].
uint64_t relative(double x, uint64_t len) {
  // With len 5, -2 becomes 3, -9 becomes -4 and then 0, and 7 is cut to 5. Infinities are limited
  // by the same comparisons before any conversion to an integer, where they would be undefined.
  double v = std::isnan(x) ? 0 : std::trunc(x);
  if (v < 0) {
    v += (double)len;
    return v < 0 ? 0 : (uint64_t)v;
  }
  return v > (double)len ? len : (uint64_t)v;
}

bool same_ref(const vdr_arr* a, const void* x, const void* y) {
  // Two strings are compared by content only when both are present. A null matches only another
  // null, and the other kinds compare addresses.
  if (a->kind != VDR_ARR_STR || !x || !y) return x == y;
  return vdr_str_eq(static_cast<const vdr_str*>(x), static_cast<const vdr_str*>(y));
}

// A growing byte buffer for join and String.raw: 64 bytes, doubling.
struct TextBuf {
  char* bytes = nullptr;
  uint64_t len = 0;
  uint64_t cap = 0;

  void put(const char* p, uint64_t n) {
    // Keeps the total below 2^63, so the doubling loop below cannot wrap to zero and spin forever.
    if (n > UINT64_MAX / 2 - len) vdr_arr_oom();
    if (len + n > cap) {
      uint64_t c = cap ? cap : 64;
      while (c < len + n) c *= 2;
      char* grown = static_cast<char*>(std::realloc(bytes, c));
      if (!grown) vdr_arr_oom();
      bytes = grown;
      cap = c;
    }
    // The buffer may still be null when n is 0, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (n) std::memcpy(bytes + len, p, n);
    len += n;
  }
  void put(const vdr_str* s) {
    if (s) put(s->text, s->len);
  }
  // Ends the buffer's life: bytes is freed but not reset, and there is no destructor, so finish
  // has to be called exactly once and nothing may be put afterwards.
  vdr_str* finish() {
    vdr_str* s = vdr_str_new(bytes, len);
    std::free(bytes);
    return s;
  }
};

}  // namespace

extern "C" {

// Construction and lifetime.

vdr_arr* vdr_arr_new(int32_t kind, uint64_t capacity) {
  return alloc_array(kind, nullptr, nullptr, false, capacity);
}

vdr_arr* vdr_arr_new_ref(vdr_retain_fn retain, vdr_release_fn release, bool tracked, uint64_t capacity) {
  return alloc_array(VDR_ARR_REF, retain, release, tracked, capacity);
}

void* vdr_arr_retain_v(void* array) {
  auto* a = static_cast<vdr_arr*>(array);
  // Immortal arrays are never counted, and vdr_arr_release skips them in the same way, so the two
  // stay balanced.
  if (a->rc == VDR_RC_IMMORTAL) return a;
  ++a->rc;
  if (a->tracked) vdr_cyc_hdr(a)->colour = VDR_BLACK;
  return a;
}

void vdr_arr_release(vdr_arr* array) {
  if (!array || array->rc == VDR_RC_IMMORTAL) return;
  // A tracked array that survives a release is reported to the collector, since the remaining
  // references might come from a cycle.
  if (--array->rc > 0) {
    if (array->tracked) vdr_cyc_on_release(array);
    return;
  }
  // The collector is told of the death before any element is released, while the record and its
  // block are still intact. Releasing elements can run further releases, including nested arrays,
  // so the block is freed only after the loop.
  if (array->tracked) vdr_cyc_on_dead(array);
  if (holds_refs(array)) {
    for (uint64_t i = 0; i < array->len; i++) release_elem(array, array->data[i].ref);
  }
  std::free(array->data);
  if (array->tracked) {
    vdr_cyc_free(array);
  } else {
    std::free(array);
  }
}

void vdr_arr_release_v(void* array) { vdr_arr_release(static_cast<vdr_arr*>(array)); }

void vdr_arr_trace_v(void* array, vdr_visit_fn visitor, void* ctx) {
  auto* a = static_cast<vdr_arr*>(array);
  // Null elements are passed to the visitor as well, so it has to accept null.
  for (uint64_t i = 0; i < a->len; i++) visitor(a->data[i].ref, ctx);
}

void vdr_arr_gc_free(void* array) {
  auto* a = static_cast<vdr_arr*>(array);
  std::free(a->data);
  vdr_cyc_free(a);
}

double vdr_arr_len(const vdr_arr* array) { return (double)array->len; }

// Element access.

double vdr_arr_get_f64(const vdr_arr* array, double index) { return array->data[get_index(array, index)].f64; }

bool vdr_arr_get_bool(const vdr_arr* array, double index) { return array->data[get_index(array, index)].b != 0; }

void* vdr_arr_get_ref(const vdr_arr* array, double index) {
  return retain_elem(array, array->data[get_index(array, index)].ref);
}

void vdr_arr_set_f64(vdr_arr* array, double index, double value) {
  vdr_slot s;
  s.f64 = value;
  set_slot(array, index, s);
}

void vdr_arr_set_bool(vdr_arr* array, double index, bool value) {
  vdr_slot s;
  s.b = value ? 1 : 0;
  set_slot(array, index, s);
}

void vdr_arr_set_ref(vdr_arr* array, double index, void* value) {
  vdr_slot s;
  s.ref = value;
  set_slot(array, index, s);
}

double vdr_arr_push_f64(vdr_arr* array, double value) {
  vdr_slot s;
  s.f64 = value;
  return push_slot(array, s);
}

double vdr_arr_push_bool(vdr_arr* array, bool value) {
  vdr_slot s;
  s.b = value ? 1 : 0;
  return push_slot(array, s);
}

double vdr_arr_push_ref(vdr_arr* array, void* value) {
  vdr_slot s;
  s.ref = value;
  return push_slot(array, s);
}

double vdr_arr_unshift_f64(vdr_arr* array, double value) {
  vdr_slot s;
  s.f64 = value;
  return unshift_slot(array, s);
}

double vdr_arr_unshift_bool(vdr_arr* array, bool value) {
  vdr_slot s;
  s.b = value ? 1 : 0;
  return unshift_slot(array, s);
}

double vdr_arr_unshift_ref(vdr_arr* array, void* value) {
  vdr_slot s;
  s.ref = value;
  return unshift_slot(array, s);
}

// The count is read before anything changes, because other may be the array itself. Spreading [1,
// 2] into itself moves the pair to slots 2 and 3, then copies it to slots 0 and 1. The source
// pointer must be taken after reserve, which may have moved the block.
double vdr_arr_unshift_spread(vdr_arr* array, const vdr_arr* other) {
  uint64_t n = other->len;
  if (n == 0) return (double)array->len;
  bool self = other == array;
  reserve(array, n);
  std::memmove(array->data + n, array->data, array->len * sizeof(vdr_slot));
  // Spreading an array into itself copies its elements as they stood
  // before the call: they now lie n slots up.
  const vdr_slot* from = self ? array->data + n : other->data;
  for (uint64_t i = 0; i < n; i++) {
    array->data[i] = from[i];
    if (holds_refs(other)) array->data[i].ref = retain_elem(other, from[i].ref);
  }
  array->len += n;
  return (double)array->len;
}

double vdr_arr_pop_f64(vdr_arr* array) { return pop_slot(array).f64; }
bool vdr_arr_pop_bool(vdr_arr* array) { return pop_slot(array).b != 0; }
void* vdr_arr_pop_ref(vdr_arr* array) { return pop_slot(array).ref; }

double vdr_arr_shift_f64(vdr_arr* array) { return shift_slot(array).f64; }
bool vdr_arr_shift_bool(vdr_arr* array) { return shift_slot(array).b != 0; }
void* vdr_arr_shift_ref(vdr_arr* array) { return shift_slot(array).ref; }

// Whole-array operations.

vdr_arr* vdr_arr_reverse(vdr_arr* array) {
  // Here j is one past the right-hand element, which keeps the unsigned arithmetic from going
  // below zero on an empty array. With 5 elements it swaps 0 with 4 and 1 with 3, then stops.
  for (uint64_t i = 0, j = array->len; i + 1 < j; i++, j--) {
    vdr_slot t = array->data[i];
    array->data[i] = array->data[j - 1];
    array->data[j - 1] = t;
  }
  return static_cast<vdr_arr*>(vdr_arr_retain_v(array));
}

vdr_arr* vdr_arr_splice(vdr_arr* array, double start, double count) {
  uint64_t s = relative(start, array->len);
  double c = std::isnan(count) ? 0 : std::trunc(count);
  uint64_t n = 0;
  // Comparing as doubles first lets an infinite or huge count mean "everything after start". With
  // length 5, start 3 and count 10, n is 2. Negative and NaN counts remove nothing.
  if (c > 0) n = c > (double)(array->len - s) ? array->len - s : (uint64_t)c;
  // Asking for at least one slot gives even an empty result a block of four. The removed array
  // takes over kind and callbacks, so it can later release the references moved into it.
  vdr_arr* removed = alloc_like(array, n ? n : 1);
  if (n) {
    std::memcpy(removed->data, array->data + s, n * sizeof(vdr_slot));
    std::memmove(array->data + s, array->data + s + n, (array->len - s - n) * sizeof(vdr_slot));
    removed->len = n;
    array->len -= n;
  }
  return removed;
}

vdr_arr* vdr_arr_slice(const vdr_arr* array, double start, double end) {
  uint64_t s = relative(start, array->len);
  uint64_t e = relative(end, array->len);
  // A range whose end lies at or before its start gives an empty copy instead of wrapping the
  // unsigned difference.
  uint64_t n = e > s ? e - s : 0;
  vdr_arr* copy = alloc_like(array, n ? n : 1);
  for (uint64_t i = 0; i < n; i++) {
    copy->data[i] = array->data[s + i];
    // The copy and the source each own their references, unlike in splice, where the elements
    // change owner.
    if (holds_refs(array)) copy->data[i].ref = retain_elem(array, array->data[s + i].ref);
  }
  copy->len = n;
  return copy;
}

double vdr_arr_index_of_f64(const vdr_arr* array, double value) {
  for (uint64_t i = 0; i < array->len; i++) {
    if (array->data[i].f64 == value) return (double)i;
  }
  return -1;
}

double vdr_arr_index_of_bool(const vdr_arr* array, bool value) {
  for (uint64_t i = 0; i < array->len; i++) {
    if ((array->data[i].b != 0) == value) return (double)i;
  }
  return -1;
}

double vdr_arr_index_of_ref(const vdr_arr* array, const void* value) {
  for (uint64_t i = 0; i < array->len; i++) {
    if (same_ref(array, array->data[i].ref, value)) return (double)i;
  }
  return -1;
}

bool vdr_arr_includes_f64(const vdr_arr* array, double value) {
  for (uint64_t i = 0; i < array->len; i++) {
    double x = array->data[i].f64;
    // The extra NaN test is needed because NaN never equals itself. Zeros of either sign match
    // through ==.
    if (x == value || (std::isnan(x) && std::isnan(value))) return true;
  }
  return false;
}

bool vdr_arr_includes_bool(const vdr_arr* array, bool value) { return vdr_arr_index_of_bool(array, value) >= 0; }

bool vdr_arr_includes_ref(const vdr_arr* array, const void* value) {
  return vdr_arr_index_of_ref(array, value) >= 0;
}

vdr_str* vdr_arr_join(const vdr_arr* array, const vdr_str* separator) {
  // Comes before the kind check, so an empty array of any kind joins without a trap.
  if (array->len == 0) return vdr_lit_empty;
  if (array->kind >= VDR_ARR_ARR) vdr_trap("vandric: internal error: join on a ref-element array\n");
  TextBuf buf;
  for (uint64_t i = 0; i < array->len; i++) {
    if (i) buf.put(separator);
    const vdr_slot& e = array->data[i];
    if (array->kind == VDR_ARR_F64) {
      char num[VDR_F64_STR_MAX];
      int n = vdr_f64_to_str(num, e.f64);
      buf.put(num, (uint64_t)n);
    } else if (array->kind == VDR_ARR_BOOL) {
      buf.put(e.b ? "true" : "false", e.b ? 4 : 5);
    } else {
      // A null string element adds no text, yet the separators around it are still written.
      buf.put(static_cast<const vdr_str*>(e.ref));
    }
  }
  return buf.finish();
}

double vdr_math_max_arr(const vdr_arr* array) {
  double r = -INFINITY;
  for (uint64_t i = 0; i < array->len; i++) {
    double x = array->data[i].f64;
    if (std::isnan(x)) return x;
    // Since -0 and +0 compare equal, the second condition lets a +0 replace a -0 found earlier:
    // for [-0, 0] the result is +0.
    if (x > r || (x == 0 && r == 0 && !std::signbit(x))) r = x;
  }
  return r;
}

double vdr_math_min_arr(const vdr_arr* array) {
  double r = INFINITY;
  for (uint64_t i = 0; i < array->len; i++) {
    double x = array->data[i].f64;
    if (std::isnan(x)) return x;
    // Mirrors the maximum: for [0, -0] the sign test lets -0 replace +0.
    if (x < r || (x == 0 && r == 0 && std::signbit(x))) r = x;
  }
  return r;
}

vdr_str* vdr_str_raw(const vdr_arr* strings, const vdr_arr* substitutions) {
  if (strings->len == 0) return vdr_lit_empty;
  TextBuf buf;
  buf.put(static_cast<const vdr_str*>(strings->data[0].ref));
  for (uint64_t i = 1; i < strings->len; i++) {
    // Substitution i - 1 goes between strings i - 1 and i, so "a", "b", "c" with "1" gives "a1bc".
    // Missing substitutions are skipped and surplus ones ignored.
    if (i - 1 < substitutions->len) buf.put(static_cast<const vdr_str*>(substitutions->data[i - 1].ref));
    buf.put(static_cast<const vdr_str*>(strings->data[i].ref));
  }
  return buf.finish();
}

}  // extern "C"
