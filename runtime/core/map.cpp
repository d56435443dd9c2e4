/*
 * Implements maps and sets as hash tables that remember insertion order. Entries lie in one array
 * in the order they were added, and a separate array of buckets holds their indexes, found by
 * linear probing from the key's hash. A removal marks the entry dead and leaves it in place;
 * compact closes the gaps later, but not while iter_depth says that an iteration relies on the
 * indexes. The typed functions turn keys and values into 64-bit words and go through lookup and
 * vdr_map_set, so the rules about probing, ownership and growth sit there.
 */
#include "runtime/core/map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/core/arr.h"
#include "runtime/core/cyc.h"
#include "runtime/core/lib.h"

namespace {

// Offset basis and prime of the 64-bit FNV-1a hash; the unsigned products wrap modulo 2^64, as the
// hash requires.
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr uint64_t kCanonicalNaN = 0x7FF8000000000000ull;
constexpr uint64_t kMaxEntries = UINT64_MAX / sizeof(vdr_map_entry);
constexpr uint64_t kMaxBuckets = uint64_t{1} << 60;

uint64_t fnv(const unsigned char* p, uint64_t n) {
  uint64_t h = kFnvBasis;
  for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

// The 8 bytes of a word, least significant first.
uint64_t fnv_word(uint64_t w) {
  uint64_t h = kFnvBasis;
  for (int i = 0; i < 8; ++i, w >>= 8) h = (h ^ (w & 0xFF)) * kFnvPrime;
  return h;
}

// Every NaN one pattern, both zeros +0.
uint64_t canonical(double x) {
  // Number keys are compared as bits, so a NaN key has to find itself again and -0 has to meet +0.
  // The test x == 0 is true for both zeros.
  if (std::isnan(x)) return kCanonicalNaN;
  if (x == 0) return 0;
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double as_double(uint64_t w) {
  double x;
  std::memcpy(&x, &w, sizeof x);
  return x;
}

uint64_t ref_word(const void* p) { return reinterpret_cast<uintptr_t>(p); }
vdr_str* str_of(uint64_t w) { return reinterpret_cast<vdr_str*>(static_cast<uintptr_t>(w)); }
void* ref_of(uint64_t w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }

uint64_t hash_str(const vdr_str* s) { return fnv(reinterpret_cast<const unsigned char*>(s->text), s->len); }

// Must give the same hash as the typed setters and lookups compute, or an entry could not be found
// after a rebuild.
uint64_t hash_key(const vdr_map* m, uint64_t key) {
  return m->key_kind == VDR_MAP_KEY_STR ? hash_str(str_of(key)) : fnv_word(key);
}

// Keys are retained by the table. A map made without key callbacks holds
// reference keys as plain words.
void retain_key(const vdr_map* m, uint64_t key) {
  if (m->key_kind == VDR_MAP_KEY_STR) {
    vdr_str_retain_v(str_of(key));
  } else if (m->key_kind == VDR_MAP_KEY_REF && m->key_retain && key) {
    m->key_retain(ref_of(key));
  }
}

void release_key(const vdr_map* m, uint64_t key) {
  if (m->key_kind == VDR_MAP_KEY_STR) {
    vdr_str_release(str_of(key));
  } else if (m->key_kind == VDR_MAP_KEY_REF && m->key_release && key) {
    m->key_release(ref_of(key));
  }
}

void release_value(const vdr_map* m, uint64_t value) {
  if (m->value_kind == VDR_MAP_VALUE_REF && value) m->value_release(ref_of(value));
}

void* retain_value(const vdr_map* m, uint64_t value) {
  if (!value) return nullptr;
  return m->value_retain(ref_of(value));
}

bool key_equal(const vdr_map* m, uint64_t stored, uint64_t key) {
  // Strings match by content, so two different string objects with equal text are one key.
  if (m->key_kind == VDR_MAP_KEY_STR) return vdr_str_eq(str_of(stored), str_of(key));
  return stored == key;
}

// Returns the entry's index, or -1. Probing starts at hash & mask and wraps around: with 16
// buckets, hash 31 starts at slot 15 and goes on at 0. It stops at an empty slot, so one must
// exist; make_room sees to that by keeping at least half of the buckets free.
int64_t lookup(const vdr_map* m, uint64_t hash, uint64_t key) {
  if (m->bucket_count == 0) return -1;
  const uint64_t mask = m->bucket_count - 1;
  for (uint64_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const int64_t i = m->buckets[slot];
    if (i < 0) return -1;
    const vdr_map_entry& e = m->entries[i];
    // A dead entry does not end the search, as the wanted key may have been placed beyond it.
    if (e.live && key_equal(m, e.key, key)) return i;
  }
}

int64_t lookup_str(const vdr_map* m, const vdr_str* key) { return lookup(m, hash_str(key), ref_word(key)); }

int64_t lookup_f64(const vdr_map* m, double key) {
  const uint64_t k = canonical(key);
  return lookup(m, fnv_word(k), k);
}

void place(vdr_map* m, uint64_t hash, int64_t index) {
  const uint64_t mask = m->bucket_count - 1;
  uint64_t slot = hash & mask;
  while (m->buckets[slot] >= 0) slot = (slot + 1) & mask;
  m->buckets[slot] = index;
}

// Moves the live entries down in order; used becomes live.
void compact(vdr_map* m) {
  // From A, dead, C the array becomes A, C, and C moves from index 2 to 1. The buckets still hold
  // the old indexes, hence the rebuild.
  uint64_t to = 0;
  for (uint64_t i = 0; i < m->used; ++i)
    if (m->entries[i].live) m->entries[to++] = m->entries[i];
  m->used = to;
  if (m->bucket_count) vdr_map_rebuild_buckets(m, m->bucket_count);
}

void make_room(vdr_map* m) {
  // When at least half of the entries are dead, closing the gaps may give enough room without
  // growing. Running iterations hold indexes, so it waits for them.
  if (m->iter_depth == 0 && m->used > 0 && m->live <= m->used / 2) compact(m);
  if (m->used == m->entry_cap) {
    uint64_t cap = m->entry_cap ? m->entry_cap : 8;
    while (cap < m->used + 1) {
      if (cap >= kMaxEntries / 2) vdr_map_oom();
      cap *= 2;
    }
    if (cap >= kMaxEntries) vdr_map_oom();
    auto* grown = static_cast<vdr_map_entry*>(std::realloc(m->entries, cap * sizeof(vdr_map_entry)));
    if (!grown) vdr_map_oom();
    m->entries = grown;
    m->entry_cap = cap;
  }
  // The new entry makes used + 1, and twice that many buckets are wanted: 7 used entries need 16,
  // while 8 need 18 and so get 32. Doubling from 16 keeps the count a power of two, as the masks
  // in lookup and place require.
  const uint64_t need = 2 * m->used + 2;
  if (m->bucket_count < need) {
    uint64_t count = m->bucket_count ? m->bucket_count : 16;
    while (count < need) {
      if (count >= kMaxBuckets) vdr_map_oom();
      count *= 2;
    }
    vdr_map_rebuild_buckets(m, count);
  }
}

// The live entry at iteration index i; traps for anything else.
const vdr_map_entry& live_entry(const vdr_map* m, double i) {
  // Written as a negated range test so that NaN fails too. A fraction is cut off: 2.7 reads entry
  // 2.
  if (!(i >= 0 && i < static_cast<double>(m->used)) || !m->entries[static_cast<uint64_t>(i)].live)
    vdr_trap("vandric: internal error: map iteration index out of range\n");
  return m->entries[static_cast<uint64_t>(i)];
}

// The element callbacks of a reference array made from a set without key
// callbacks: its keys are plain words, so the array must not count them.
void* keep_word(void* p) { return p; }
void drop_nothing(void*) {}

// Releases every live key and (reference kind) value and frees the arrays.
void drop_entries(vdr_map* m, bool values) {
  for (uint64_t i = 0; i < m->used; ++i) {
    const vdr_map_entry& e = m->entries[i];
    // Dead entries gave up their key and value when they were removed.
    if (!e.live) continue;
    release_key(m, e.key);
    if (values) release_value(m, e.value);
  }
  std::free(m->entries);
  std::free(m->buckets);
  m->entries = nullptr;
  m->buckets = nullptr;
}

bool remove_at(vdr_map* m, int64_t i) {
  if (i < 0) return false;
  vdr_map_entry& e = m->entries[i];
  // Marked dead before the releases, so a callback that reaches this map no longer finds the
  // entry. Its bucket keeps the index, because clearing it would cut the probe path of keys placed
  // behind it.
  e.live = 0;
  --m->live;
  release_key(m, e.key);
  release_value(m, e.value);
  return true;
}

// A canonical array index: "0", or 1 to 10 digits without a leading zero,
// at most 2^32 - 2.
bool array_index(const vdr_str* s, uint64_t* value) {
  // Ten digits fit easily in 64 bits, so v cannot wrap before the limit is tested. "0" and
  // "4294967294" pass; "007", "4294967295" and "-1" do not.
  if (s->len == 0 || s->len > 10) return false;
  if (s->text[0] == '0' && s->len > 1) return false;
  uint64_t v = 0;
  for (uint64_t i = 0; i < s->len; ++i) {
    const char c = s->text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 4294967294ull) return false;
  *value = v;
  return true;
}

}  // namespace

extern "C" {

void vdr_map_oom(void) { vdr_arr_oom(); }

vdr_map* vdr_map_new(int32_t key_kind, int32_t value_kind, vdr_retain_fn value_retain, vdr_release_fn value_release,
                     bool tracked) {
  vdr_map* m;
  // A tracked map lies in the cycle collector's memory and must be freed through vdr_cyc_free. An
  // untracked one starts zeroed, without arrays; the first insertion allocates them.
  if (tracked) {
    m = static_cast<vdr_map*>(vdr_cyc_alloc(sizeof(vdr_map), vdr_map_trace, vdr_map_gcfree));
  } else {
    m = static_cast<vdr_map*>(std::calloc(1, sizeof(vdr_map)));
    if (!m) vdr_map_oom();
  }
  m->rc = 1;
  m->key_kind = key_kind;
  m->value_kind = value_kind;
  m->value_retain = value_retain;
  m->value_release = value_release;
  m->tracked = tracked ? 1 : 0;
  return m;
}

vdr_map* vdr_set_new_ref(vdr_retain_fn key_retain, vdr_release_fn key_release) {
  vdr_map* m = vdr_map_new(VDR_MAP_KEY_REF, 0, nullptr, nullptr, false);
  m->key_retain = key_retain;
  m->key_release = key_release;
  return m;
}

vdr_map* vdr_map_retain(vdr_map* map) {
  if (map->rc != VDR_RC_IMMORTAL) ++map->rc;
  if (map->tracked) vdr_cyc_hdr(map)->colour = VDR_BLACK;
  return map;
}

void* vdr_map_retain_v(void* map) { return vdr_map_retain(static_cast<vdr_map*>(map)); }

void vdr_map_release(vdr_map* map) {
  if (!map || map->rc == VDR_RC_IMMORTAL) return;
  // A tracked map that lost a reference but lives on may now be held by a cycle alone, so the
  // collector is told.
  if (--map->rc > 0) {
    if (map->tracked) vdr_cyc_on_release(map);
    return;
  }
  if (map->tracked) vdr_cyc_on_dead(map);
  drop_entries(map, true);
  if (map->tracked) {
    vdr_cyc_free(map);
  } else {
    std::free(map);
  }
}

void vdr_map_release_v(void* map) { vdr_map_release(static_cast<vdr_map*>(map)); }

// Hands every live value word to the visitor as a pointer, so tracking suits maps with reference
// values; keys are not visited.
void vdr_map_trace(void* map, vdr_visit_fn visitor, void* ctx) {
  auto* m = static_cast<vdr_map*>(map);
  // A visit may change the table; used is read again each time.
  for (uint64_t i = 0; i < m->used; ++i)
    if (m->entries[i].live) visitor(ref_of(m->entries[i].value), ctx);
}

void vdr_map_trace_v(void* map, vdr_visit_fn visitor, void* ctx) { vdr_map_trace(map, visitor, ctx); }

void vdr_map_gcfree(void* map) {
  auto* m = static_cast<vdr_map*>(map);
  // Values are left unreleased here, unlike in vdr_map_release; keys, which tracing does not
  // visit, are still released.
  drop_entries(m, false);
  vdr_cyc_free(m);
}

double vdr_map_size(const vdr_map* map) { return static_cast<double>(map->live); }

bool vdr_map_has_f64(const vdr_map* map, double key) { return lookup_f64(map, key) >= 0; }
bool vdr_map_has_str(const vdr_map* map, const vdr_str* key) { return lookup_str(map, key) >= 0; }
bool vdr_map_has_ref(const vdr_map* map, const void* key) { return vdr_map_find_ref(map, key) >= 0; }

bool vdr_map_get_f64_f64(const vdr_map* map, double key, double* out) {
  const int64_t i = lookup_f64(map, key);
  if (i < 0) return false;
  *out = as_double(map->entries[i].value);
  return true;
}

bool vdr_map_get_str_f64(const vdr_map* map, const vdr_str* key, double* out) {
  const int64_t i = lookup_str(map, key);
  if (i < 0) return false;
  *out = as_double(map->entries[i].value);
  return true;
}

bool vdr_map_get_f64_bool(const vdr_map* map, double key, uint8_t* out) {
  const int64_t i = lookup_f64(map, key);
  if (i < 0) return false;
  *out = map->entries[i].value != 0;
  return true;
}

bool vdr_map_get_str_bool(const vdr_map* map, const vdr_str* key, uint8_t* out) {
  const int64_t i = lookup_str(map, key);
  if (i < 0) return false;
  *out = map->entries[i].value != 0;
  return true;
}

// Null means either a missing key or a stored null; vdr_map_has_f64 tells them apart. A value
// found comes with a new reference.
void* vdr_map_get_f64_ref(const vdr_map* map, double key) {
  const int64_t i = lookup_f64(map, key);
  return i < 0 ? nullptr : retain_value(map, map->entries[i].value);
}

void* vdr_map_get_str_ref(const vdr_map* map, const vdr_str* key) {
  const int64_t i = lookup_str(map, key);
  return i < 0 ? nullptr : retain_value(map, map->entries[i].value);
}

// Takes over the caller's reference to value but retains the key itself, and that for a new entry
// alone. hash must be what hash_key gives for key. Setting an existing key keeps its place in the
// order and the key object stored first.
void vdr_map_set(vdr_map* map, uint64_t hash, uint64_t key, uint64_t value) {
  const int64_t found = lookup(map, hash, key);
  if (found >= 0) {
    vdr_map_entry& e = map->entries[found];
    const uint64_t old = e.value;
    // Stored before the old value is released, so a release callback that reads this map sees the
    // new value.
    e.value = value;
    release_value(map, old);
    return;
  }
  // May move the entries and renumber them, so the index is taken afterwards.
  if (map->used >= map->entry_cap || map->bucket_count < 2 * map->used + 2) make_room(map);
  const uint64_t index = map->used++;
  map->entries[index] = {key, value, 1};
  ++map->live;
  retain_key(map, key);
  place(map, hash, static_cast<int64_t>(index));
}

void vdr_map_set_f64_f64(vdr_map* map, double key, double value) {
  const uint64_t k = canonical(key);
  uint64_t v;
  std::memcpy(&v, &value, sizeof v);
  vdr_map_set(map, fnv_word(k), k, v);
}

void vdr_map_set_f64_bool(vdr_map* map, double key, bool value) {
  const uint64_t k = canonical(key);
  vdr_map_set(map, fnv_word(k), k, value ? 1 : 0);
}

void vdr_map_set_f64_ref(vdr_map* map, double key, void* value) {
  const uint64_t k = canonical(key);
  vdr_map_set(map, fnv_word(k), k, ref_word(value));
}

void vdr_map_set_str_f64(vdr_map* map, vdr_str* key, double value) {
  uint64_t v;
  std::memcpy(&v, &value, sizeof v);
  vdr_map_set(map, hash_str(key), ref_word(key), v);
}

void vdr_map_set_str_bool(vdr_map* map, vdr_str* key, bool value) {
  vdr_map_set(map, hash_str(key), ref_word(key), value ? 1 : 0);
}

void vdr_map_set_str_ref(vdr_map* map, vdr_str* key, void* value) {
  vdr_map_set(map, hash_str(key), ref_word(key), ref_word(value));
}

void vdr_map_set_ref_f64(vdr_map* map, void* key, double value) {
  uint64_t v;
  std::memcpy(&v, &value, sizeof v);
  vdr_map_set(map, fnv_word(ref_word(key)), ref_word(key), v);
}

bool vdr_map_delete_f64(vdr_map* map, double key) { return remove_at(map, lookup_f64(map, key)); }
bool vdr_map_delete_str(vdr_map* map, const vdr_str* key) { return remove_at(map, lookup_str(map, key)); }
bool vdr_map_delete_ref(vdr_map* map, const void* key) { return remove_at(map, vdr_map_find_ref(map, key)); }

void vdr_map_clear(vdr_map* map) {
  for (uint64_t i = 0; i < map->used; ++i) {
    vdr_map_entry& e = map->entries[i];
    if (!e.live) continue;
    e.live = 0;
    release_key(map, e.key);
    release_value(map, e.value);
  }
  map->live = 0;
  // While iterations run, the dead slots keep their indexes.
  if (map->iter_depth == 0) map->used = 0;
  // All entries are gone at once, so no probe path needs to survive, unlike in remove_at.
  for (uint64_t i = 0; i < map->bucket_count; ++i) map->buckets[i] = -1;
}

int64_t vdr_map_find_f64(const vdr_map* map, double key) { return lookup_f64(map, key); }

int64_t vdr_map_find_ref(const vdr_map* map, const void* key) {
  return lookup(map, fnv_word(ref_word(key)), ref_word(key));
}

// count must be a power of two above the number of live entries. Dead entries get no slot, so a
// rebuild also shortens the probe paths.
void vdr_map_rebuild_buckets(vdr_map* map, uint64_t count) {
  if (count > kMaxBuckets) vdr_map_oom();
  auto* buckets = static_cast<int64_t*>(std::malloc(count * sizeof(int64_t)));
  if (!buckets) vdr_map_oom();
  for (uint64_t i = 0; i < count; ++i) buckets[i] = -1;
  std::free(map->buckets);
  map->buckets = buckets;
  map->bucket_count = count;
  for (uint64_t i = 0; i < map->used; ++i)
    if (map->entries[i].live) place(map, hash_key(map, map->entries[i].key), static_cast<int64_t>(i));
}

// Calls may nest. Until the matching exits, entries keep their indexes and new ones are added at
// the end.
void vdr_map_iter_enter(vdr_map* map) { ++map->iter_depth; }

void vdr_map_iter_exit(vdr_map* map) {
  if (map->iter_depth > 0 && --map->iter_depth > 0) return;
  // Reached when the outermost iteration ends: 20 used entries with 10 live are compacted, with 11
  // live they are not, and fewer than 16 are left for make_room.
  if (map->used >= 16 && map->live <= map->used / 2) compact(map);
}

// Counts dead entries too, so a loop asks vdr_map_iter_live about an index before reading it.
double vdr_map_iter_count(const vdr_map* map) { return static_cast<double>(map->used); }

bool vdr_map_iter_live(const vdr_map* map, double i) {
  if (!(i >= 0 && i < static_cast<double>(map->used))) return false;
  return map->entries[static_cast<uint64_t>(i)].live != 0;
}

double vdr_map_iter_key_f64(const vdr_map* map, double i) { return as_double(live_entry(map, i).key); }

vdr_str* vdr_map_iter_key_str(const vdr_map* map, double i) {
  return static_cast<vdr_str*>(vdr_str_retain_v(str_of(live_entry(map, i).key)));
}

void* vdr_map_iter_key_ref(const vdr_map* map, double i) {
  void* key = ref_of(live_entry(map, i).key);
  return map->key_retain && key ? map->key_retain(key) : key;
}

double vdr_map_iter_val_f64(const vdr_map* map, double i) { return as_double(live_entry(map, i).value); }

bool vdr_map_iter_val_bool(const vdr_map* map, double i) { return live_entry(map, i).value != 0; }

void* vdr_map_iter_val_ref(const vdr_map* map, double i) { return retain_value(map, live_entry(map, i).value); }

void vdr_set_add_all(vdr_map* set, const vdr_arr* array) {
  // Elements are borrowed while inserted; the insertion retains new keys.
  for (uint64_t i = 0; i < array->len; ++i) {
    const vdr_slot slot = array->data[i];
    if (array->kind == VDR_ARR_STR) {
      auto* key = static_cast<vdr_str*>(slot.ref);
      vdr_map_set(set, hash_str(key), ref_word(key), 0);
    } else if (set->key_kind == VDR_MAP_KEY_REF) {
      vdr_map_set(set, fnv_word(ref_word(slot.ref)), ref_word(slot.ref), 0);
    } else {
      // Booleans become the number keys 1.0 and 0.0, so an array of booleans adds at most two
      // entries.
      const uint64_t k = canonical(array->kind == VDR_ARR_BOOL ? (slot.b ? 1.0 : 0.0) : slot.f64);
      vdr_map_set(set, fnv_word(k), k, 0);
    }
  }
}

vdr_arr* vdr_set_to_arr_f64(const vdr_map* set) {
  vdr_arr* a = vdr_arr_new(VDR_ARR_F64, set->live);
  for (uint64_t i = 0; i < set->used; ++i)
    if (set->entries[i].live) vdr_arr_push_f64(a, as_double(set->entries[i].key));
  return a;
}

vdr_arr* vdr_set_to_arr_str(const vdr_map* set) {
  vdr_arr* a = vdr_arr_new(VDR_ARR_STR, set->live);
  for (uint64_t i = 0; i < set->used; ++i)
    if (set->entries[i].live) vdr_arr_push_ref(a, vdr_str_retain_v(str_of(set->entries[i].key)));
  return a;
}

vdr_arr* vdr_set_to_arr_ref(const vdr_map* set) {
  const bool counted = set->key_retain && set->key_release;
  vdr_arr* a = vdr_arr_new_ref(counted ? set->key_retain : keep_word, counted ? set->key_release : drop_nothing,
                               false, set->live);
  for (uint64_t i = 0; i < set->used; ++i) {
    if (!set->entries[i].live) continue;
    void* key = ref_of(set->entries[i].key);
    vdr_arr_push_ref(a, key && counted ? set->key_retain(key) : key);
  }
  return a;
}

// Index-like keys come first in rising numeric order, then the others in insertion order: "b",
// "10", "a", "2" gives "2", "10", "b", "a". The map must have string keys.
vdr_arr* vdr_map_keys_js_order(const vdr_map* map) {
  vdr_arr* a = vdr_arr_new(VDR_ARR_STR, map->live);
  struct indexed {
    uint64_t value;
    vdr_str* key;
  };
  uint64_t n = 0;
  uint64_t value;
  for (uint64_t i = 0; i < map->used; ++i)
    if (map->entries[i].live && array_index(str_of(map->entries[i].key), &value)) ++n;
  if (n) {
    auto* idx = static_cast<indexed*>(std::malloc(n * sizeof(indexed)));
    if (!idx) vdr_map_oom();
    uint64_t k = 0;
    for (uint64_t i = 0; i < map->used; ++i) {
      // The pointer is read for dead entries too but not followed: live is tested first, since a
      // dead entry's key has been released.
      vdr_str* key = str_of(map->entries[i].key);
      if (map->entries[i].live && array_index(key, &value)) idx[k++] = {value, key};
    }
    // Keys are distinct, so their index values are too.
    std::sort(idx, idx + n, [](const indexed& x, const indexed& y) { return x.value < y.value; });
    for (uint64_t i = 0; i < n; ++i) vdr_arr_push_ref(a, vdr_str_retain_v(idx[i].key));
    std::free(idx);
  }
  for (uint64_t i = 0; i < map->used; ++i) {
    vdr_str* key = str_of(map->entries[i].key);
    if (map->entries[i].live && !array_index(key, &value)) vdr_arr_push_ref(a, vdr_str_retain_v(key));
  }
  return a;
}

}  // extern "C"
