// Maps and sets: one insertion-ordered hash table behind every Map, Set and
// string-keyed record of the compiled code. Entries lie in insertion order in
// a growing array; a power-of-two bucket array of entry indexes, probed
// linearly and never more than half full, finds them. A deleted entry stays
// as a dead slot until the table compacts, and nothing moves while an
// iteration runs (the iteration depth guards it).
//
// Ownership: a stored value is taken over from the caller; keys are retained
// by the table itself; every returned reference is new.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/str.h"
#include "runtime/core/value.h"

extern "C" {

struct vdr_arr;

// Key kinds.
enum {
  VDR_MAP_KEY_F64 = 0,
  VDR_MAP_KEY_STR = 1,
  VDR_MAP_KEY_REF = 2,  // compared by identity
};

// The value kind of reference values, owned through the value callbacks;
// every other kind is a plain 64-bit word.
#define VDR_MAP_VALUE_REF 2

struct vdr_map_entry {
  uint64_t key;    // canonical number bits, a string or a reference
  uint64_t value;
  uint8_t live;    // 1 live, 0 dead
};
static_assert(offsetof(vdr_map_entry, value) == 8, "map entry layout");
static_assert(offsetof(vdr_map_entry, live) == 16, "map entry layout");
static_assert(sizeof(vdr_map_entry) == 24, "map entry layout");

// live <= used <= entry_cap; while used > 0, bucket_count >= 2 * used.
struct vdr_map {
  int64_t rc;
  int32_t key_kind;              // VDR_MAP_KEY_*
  int32_t value_kind;
  vdr_retain_fn value_retain;
  vdr_release_fn value_release;
  uint64_t tracked;              // non-zero when collector-tracked
  vdr_retain_fn key_retain;      // reference keys only
  vdr_release_fn key_release;    // reference keys only
  uint64_t used;                 // entry slots in use, live and dead
  uint64_t live;                 // the size
  uint64_t entry_cap;
  vdr_map_entry* entries;
  uint64_t bucket_count;         // 0 or a power of two
  int64_t* buckets;              // entry indexes, -1 empty
  uint64_t iter_depth;           // iterations running over this map
};
static_assert(offsetof(vdr_map, key_kind) == 8, "map layout");
static_assert(offsetof(vdr_map, value_kind) == 12, "map layout");
static_assert(offsetof(vdr_map, value_retain) == 16, "map layout");
static_assert(offsetof(vdr_map, tracked) == 32, "map layout");
static_assert(offsetof(vdr_map, key_retain) == 40, "map layout");
static_assert(offsetof(vdr_map, used) == 56, "map layout");
static_assert(offsetof(vdr_map, entries) == 80, "map layout");
static_assert(offsetof(vdr_map, buckets) == 96, "map layout");
static_assert(sizeof(vdr_map) == 112, "map layout");

// Construction and lifetime.
// Returns a new reference: an empty map without key callbacks (reference
// keys are then neither retained nor released); tracked maps are allocated
// by the collector and hold reference values.
vdr_map* vdr_map_new(int32_t key_kind, int32_t value_kind, vdr_retain_fn value_retain, vdr_release_fn value_release,
                     bool tracked);
// Returns a new reference: an untracked set of references with the key
// callbacks.
vdr_map* vdr_set_new_ref(vdr_retain_fn key_retain, vdr_release_fn key_release);
// Borrows map; returns a new reference to it.
vdr_map* vdr_map_retain(vdr_map* map);
void* vdr_map_retain_v(void* map);
// Takes over map (null-safe).
void vdr_map_release(vdr_map* map);
void vdr_map_release_v(void* map);
// The collector's trace: visits every live value in entry order.
void vdr_map_trace_v(void* map, vdr_visit_fn visitor, void* ctx);

// Queries. Borrow map and key.
double vdr_map_size(const vdr_map* map);
bool vdr_map_has_f64(const vdr_map* map, double key);
bool vdr_map_has_str(const vdr_map* map, const vdr_str* key);
bool vdr_map_has_ref(const vdr_map* map, const void* key);
// The found flag; the value is written to *out when found.
bool vdr_map_get_f64_f64(const vdr_map* map, double key, double* out);
bool vdr_map_get_str_f64(const vdr_map* map, const vdr_str* key, double* out);
bool vdr_map_get_f64_bool(const vdr_map* map, double key, uint8_t* out);
bool vdr_map_get_str_bool(const vdr_map* map, const vdr_str* key, uint8_t* out);
// Return a new reference to the value, null when absent.
void* vdr_map_get_f64_ref(const vdr_map* map, double key);
void* vdr_map_get_str_ref(const vdr_map* map, const vdr_str* key);

// Updates. Borrow map and key (the table retains a new key itself); the
// _ref forms take over value and release the value they replace.
void vdr_map_set_f64_f64(vdr_map* map, double key, double value);
void vdr_map_set_f64_bool(vdr_map* map, double key, bool value);
void vdr_map_set_f64_ref(vdr_map* map, double key, void* value);
void vdr_map_set_str_f64(vdr_map* map, vdr_str* key, double value);
void vdr_map_set_str_bool(vdr_map* map, vdr_str* key, bool value);
void vdr_map_set_str_ref(vdr_map* map, vdr_str* key, void* value);
void vdr_map_set_ref_f64(vdr_map* map, void* key, double value);
// True when an entry was removed (its key and reference value released).
bool vdr_map_delete_f64(vdr_map* map, double key);
bool vdr_map_delete_str(vdr_map* map, const vdr_str* key);
bool vdr_map_delete_ref(vdr_map* map, const void* key);
void vdr_map_clear(vdr_map* map);

// Iteration: enter, visit indexes 0 .. count - 1 that are live, exit. The
// accessors borrow map; the _str and _ref forms return a new reference. They
// trap with "vandric: internal error: map iteration index out of range\n"
// for an index that is not a live entry.
void vdr_map_iter_enter(vdr_map* map);
void vdr_map_iter_exit(vdr_map* map);
double vdr_map_iter_count(const vdr_map* map);
bool vdr_map_iter_live(const vdr_map* map, double i);
double vdr_map_iter_key_f64(const vdr_map* map, double i);
vdr_str* vdr_map_iter_key_str(const vdr_map* map, double i);
void* vdr_map_iter_key_ref(const vdr_map* map, double i);
double vdr_map_iter_val_f64(const vdr_map* map, double i);
bool vdr_map_iter_val_bool(const vdr_map* map, double i);
void* vdr_map_iter_val_ref(const vdr_map* map, double i);

// Sets and key lists. Borrow set / map and array.
// Adds every element of array in order (value 0): strings for a string
// array, references for a reference-keyed set, numbers otherwise.
void vdr_set_add_all(vdr_map* set, const vdr_arr* array);
// Return a new reference: the live keys in entry order.
vdr_arr* vdr_set_to_arr_f64(const vdr_map* set);
vdr_arr* vdr_set_to_arr_str(const vdr_map* set);
vdr_arr* vdr_set_to_arr_ref(const vdr_map* set);
// Returns a new reference: a string array of map's string keys in
// ECMAScript own-property order (array indexes ascending, then the others in
// insertion order).
vdr_arr* vdr_map_keys_js_order(const vdr_map* map);
// Traps with "vandric: out of memory\n".
[[noreturn]] void vdr_map_oom(void);

// Inside the runtime only (not exported from the module).
#define VDR_MAP_INTERNAL __attribute__((visibility("hidden")))
// Borrows map: inserts or replaces (the key word is retained on insertion,
// the value word taken over).
VDR_MAP_INTERNAL void vdr_map_set(vdr_map* map, uint64_t hash, uint64_t key, uint64_t value);
// Entry index of a live key, -1 when absent.
VDR_MAP_INTERNAL int64_t vdr_map_find_f64(const vdr_map* map, double key);
VDR_MAP_INTERNAL int64_t vdr_map_find_ref(const vdr_map* map, const void* key);
// Rebuilds the buckets at count (a power of two) from the live entries.
VDR_MAP_INTERNAL void vdr_map_rebuild_buckets(vdr_map* map, uint64_t count);
VDR_MAP_INTERNAL void vdr_map_trace(void* map, vdr_visit_fn visitor, void* ctx);
// The collector's free function: releases the keys, not the values.
VDR_MAP_INTERNAL void vdr_map_gcfree(void* map);

}  // extern "C"
