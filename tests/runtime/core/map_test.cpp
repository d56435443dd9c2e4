/*
 * Exercises a hash table that serves as both map and set, with number, string or reference keys.
 * Entries sit in numbered slots in insertion order; a deletion leaves a dead slot, which is
 * squeezed out at the end of an iteration or when an insertion needs room. Code that walks slots
 * brackets the walk with enter and exit so that indexes hold still while entries come and go. The
 * tests also follow reference counts through set, get, delete and release, and leave a cycle for
 * the collector to free.
 */
#include "runtime/core/map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/arr.h"
#include "runtime/core/cyc.h"
#include "tests/runtime/trap_sink.h"

// Runs statement in a child process and expects it to trap with a record
// matching regex (as the test sink writes it).
#define EXPECT_TRAP(statement, regex) \
  EXPECT_EXIT({ trap_test::install(); statement; }, testing::KilledBySignal(SIGABRT), regex)

namespace {

vdr_str* make(const std::string& text) { return vdr_str_new(text.data(), text.size()); }

// Comparing with == would call 0 and -0 equal and a NaN unequal to itself, so the tests for
// canonical keys look at the bits.
uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

vdr_map* numbers() { return vdr_map_new(VDR_MAP_KEY_F64, 0, nullptr, nullptr, false); }

// A counted test object standing for any reference value or key.
struct Obj {
  int64_t rc;
};
// Returns its argument, so a call can add a reference and pass it on in one expression.
void* obj_retain(void* p) {
  ++static_cast<Obj*>(p)->rc;
  return p;
}
// Only counts and never frees, so a test can still read an object whose count has reached 0.
void obj_release(void* p) { --static_cast<Obj*>(p)->rc; }

std::vector<std::string> take(vdr_arr* a) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < a->len; ++i) {
    const auto* s = static_cast<const vdr_str*>(a->data[i].ref);
    out.emplace_back(s->text, s->len);
  }
  vdr_arr_release(a);
  return out;
}

TEST(Maps, ZerosAndNaNsAreOneKeyEachAndComeBackCanonical) {
  vdr_map* m = numbers();
  vdr_map_set_f64_f64(m, -0.0, 1);
  double out = 0;
  EXPECT_TRUE(vdr_map_get_f64_f64(m, 0.0, &out));
  EXPECT_EQ(out, 1);
  // A NaN whose bits differ from those of NAN: the exponent is all ones and the fraction is not
  // zero.
  uint64_t quiet_other = 0x7FF4000000000001ull;
  double other_nan;
  std::memcpy(&other_nan, &quiet_other, sizeof other_nan);
  vdr_map_set_f64_f64(m, NAN, 2);
  vdr_map_set_f64_f64(m, other_nan, 3);
  // Four stores, two entries: -0 takes slot 0 and both NaNs share slot 1, which holds the later
  // value, 3. The keys read back as plain 0 and as 7FF8000000000000, not with the bits that were
  // stored.
  EXPECT_EQ(vdr_map_size(m), 2);
  EXPECT_EQ(bits(vdr_map_iter_key_f64(m, 0)), 0u);
  EXPECT_EQ(bits(vdr_map_iter_key_f64(m, 1)), 0x7FF8000000000000ull);
  EXPECT_EQ(vdr_map_iter_val_f64(m, 1), 3);
  vdr_map_release(m);
}

TEST(Maps, GrowthDoublesEntriesAndKeepsBucketsAtLeastTwiceTheEntries) {
  vdr_map* m = numbers();
  vdr_map_set_f64_bool(m, 0, true);
  EXPECT_EQ(m->entry_cap, 8u);
  EXPECT_EQ(m->bucket_count, 16u);
  for (int i = 1; i < 8; ++i) vdr_map_set_f64_bool(m, i, true);
  EXPECT_EQ(m->entry_cap, 8u);
  EXPECT_EQ(m->bucket_count, 16u);
  // The first insertion allocated 8 entry slots and the eighth still fitted; the ninth doubles
  // them to 16 and the buckets to 32.
  vdr_map_set_f64_bool(m, 8, false);
  EXPECT_EQ(m->entry_cap, 16u);
  EXPECT_EQ(m->bucket_count, 32u);
  // 9 is neither false nor true, so reading 0 afterwards proves that the lookup wrote the flag.
  uint8_t flag = 9;
  EXPECT_TRUE(vdr_map_get_f64_bool(m, 8, &flag));
  EXPECT_EQ(flag, 0);
  EXPECT_FALSE(vdr_map_get_f64_bool(m, 9, &flag));
  vdr_map_release(m);
}

TEST(Maps, DeletionInsideAnIterationLeavesDeadSlotsUntilTheOutermostExit) {
  vdr_map* m = numbers();
  for (int i = 0; i < 20; ++i) vdr_map_set_f64_f64(m, i, i);
  vdr_map_iter_enter(m);
  // The second enter stands for a nested loop over the same map. Its exit must not compact,
  // because the outer loop still relies on its indexes.
  vdr_map_iter_enter(m);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(vdr_map_delete_f64(m, i));
  EXPECT_FALSE(vdr_map_iter_live(m, 0));
  EXPECT_EQ(vdr_map_iter_key_f64(m, 10), 10);
  vdr_map_iter_exit(m);
  EXPECT_EQ(m->used, 20u);
  vdr_map_iter_exit(m);
  // The outermost exit squeezes out the ten dead slots, so key 10 moves from slot 10 to slot 0.
  EXPECT_EQ(m->used, 10u);
  EXPECT_EQ(vdr_map_iter_key_f64(m, 0), 10);
  EXPECT_TRUE(vdr_map_has_f64(m, 19));
  // After compaction slot 10 lies past the end. The live test answers false for it, for a negative
  // index and for NaN instead of trapping.
  EXPECT_FALSE(vdr_map_iter_live(m, 10));
  EXPECT_FALSE(vdr_map_iter_live(m, -1));
  EXPECT_FALSE(vdr_map_iter_live(m, NAN));
  vdr_map_release(m);

  // Too few slots to compact at the loop's end; the next insertion that
  // needs room does it.
  m = numbers();
  for (int i = 0; i < 12; ++i) vdr_map_set_f64_f64(m, i, i);
  for (int i = 0; i < 10; ++i) vdr_map_delete_f64(m, i);
  vdr_map_iter_enter(m);
  vdr_map_iter_exit(m);
  EXPECT_EQ(m->used, 12u);
  for (int i = 12; i < 16; ++i) vdr_map_set_f64_f64(m, i, i);
  EXPECT_EQ(m->used, 16u);
  // All 16 slots are used, ten of them dead. Instead of growing, the table keeps the six live keys
  // 10 to 15 and appends 16, which makes 7.
  vdr_map_set_f64_f64(m, 16, 16);
  EXPECT_EQ(m->used, 7u);
  EXPECT_EQ(vdr_map_iter_key_f64(m, 0), 10);
  vdr_map_release(m);
}

TEST(Maps, ClearDuringAnIterationKeepsIndexesAndLaterInsertionsAppend) {
  vdr_map* m = numbers();
  for (int i = 0; i < 3; ++i) vdr_map_set_f64_f64(m, i, i);
  vdr_map_iter_enter(m);
  vdr_map_clear(m);
  // The three slots stay behind as dead ones, so a running loop's index remains valid. The next
  // key goes to slot 3, where that loop will still reach it.
  EXPECT_EQ(vdr_map_iter_count(m), 3);
  EXPECT_EQ(vdr_map_size(m), 0);
  vdr_map_set_f64_f64(m, 7, 7);
  EXPECT_EQ(vdr_map_iter_count(m), 4);
  EXPECT_EQ(vdr_map_iter_key_f64(m, 3), 7);
  vdr_map_iter_exit(m);
  vdr_map_clear(m);
  EXPECT_EQ(vdr_map_iter_count(m), 0);
  vdr_map_release(m);
}

TEST(Maps, ReferenceValuesAreTakenOverAndReleasedWhenReplacedOrRemoved) {
  Obj a{1}, b{1};
  vdr_map* m = vdr_map_new(VDR_MAP_KEY_STR, VDR_MAP_VALUE_REF, obj_retain, obj_release, false);
  vdr_str* one = make("one");
  vdr_str* two = make("two");
  // The value's reference passes to the map without a retain: a.rc stays 1 and now belongs to the
  // entry.
  vdr_map_set_str_ref(m, one, &a);
  vdr_map_set_str_ref(m, two, &b);
  EXPECT_EQ(one->rc, 2);  // the table's own reference to its key
  // Re-setting keeps the entry's place and its key, and releases the old value.
  vdr_str* again = make("one");
  // The caller adds the reference that the map takes over, so b goes to 2, one for each entry. The
  // replaced a drops to 0, and the second "one" string is not retained because the entry keeps its
  // first key.
  vdr_map_set_str_ref(m, again, obj_retain(&b));
  EXPECT_EQ(again->rc, 1);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(b.rc, 2);
  vdr_str* first = vdr_map_iter_key_str(m, 0);
  EXPECT_EQ(first, one);
  vdr_str_release(first);
  // A successful lookup hands out a new reference, taking b from 2 to 3, and the caller must
  // release it.
  EXPECT_EQ(vdr_map_get_str_ref(m, again), &b);
  EXPECT_EQ(b.rc, 3);
  obj_release(&b);
  vdr_str* none = make("none");
  EXPECT_EQ(vdr_map_get_str_ref(m, none), nullptr);
  // Deleting drops both references of the entry: the value goes from 2 to 1 and the key string
  // from 2 to 1.
  EXPECT_TRUE(vdr_map_delete_str(m, two));
  EXPECT_EQ(b.rc, 1);
  EXPECT_EQ(two->rc, 1);
  vdr_map_release(m);
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(one->rc, 1);
  for (vdr_str* s : {one, two, again, none}) vdr_str_release(s);
}

TEST(Maps, ReferenceKeysCountOnlyThroughTheSetsCallbacks) {
  Obj a{1}, b{1};
  vdr_map* set = vdr_set_new_ref(obj_retain, obj_release);
  vdr_map_set_ref_f64(set, &a, 0);
  // Adding a key that is present takes no further reference, so a ends at 2: the test's and the
  // set's.
  vdr_map_set_ref_f64(set, &a, 0);
  vdr_map_set_ref_f64(set, &b, 0);
  EXPECT_EQ(a.rc, 2);
  EXPECT_TRUE(vdr_map_has_ref(set, &b));
  // The array holds references of its own, which raises a to 3 until the array is released.
  vdr_arr* keys = vdr_set_to_arr_ref(set);
  EXPECT_EQ(keys->len, 2u);
  EXPECT_EQ(a.rc, 3);
  vdr_arr_release(keys);
  EXPECT_TRUE(vdr_map_delete_ref(set, &b));
  EXPECT_EQ(b.rc, 1);
  vdr_map_release(set);
  EXPECT_EQ(a.rc, 1);

  // A map made without key callbacks holds reference keys as plain words.
  vdr_map* plain = vdr_map_new(VDR_MAP_KEY_REF, 0, nullptr, nullptr, false);
  vdr_map_set_ref_f64(plain, &a, 5);
  EXPECT_EQ(vdr_map_iter_key_ref(plain, 0), &a);
  // With no callbacks neither the array nor the map touches the counts, so a and b both end at 1.
  vdr_arr* words = vdr_set_to_arr_ref(plain);
  vdr_arr_release(words);
  EXPECT_TRUE(vdr_map_delete_ref(plain, &a));
  vdr_map_set_ref_f64(plain, &b, 6);
  vdr_map_release(plain);
  EXPECT_EQ(a.rc, 1);
  EXPECT_EQ(b.rc, 1);
}

TEST(Maps, KeysInPropertyOrderListCanonicalIndexesFirst) {
  vdr_map* m = vdr_map_new(VDR_MAP_KEY_STR, 0, nullptr, nullptr, false);
  // An index is canonical when it has no leading zero and is at most 4294967294, which is 2^32 -
  // 2. Those come first in numeric order; "01", "00", "-1" and 4294967295 stay among the ordinary
  // keys in insertion order.
  for (const char* k : {"10", "2", "b", "a", "01", "4294967295", "00", "-1", "0", "4294967294"}) {
    vdr_str* s = make(k);
    vdr_map_set_str_bool(m, s, true);
    vdr_str_release(s);
  }
  EXPECT_EQ(take(vdr_map_keys_js_order(m)),
            (std::vector<std::string>{"0", "2", "10", "4294967294", "b", "a", "01", "4294967295", "00", "-1"}));
  vdr_map_release(m);
}

TEST(Maps, SetsOfStringsAndNumbersFromArrays) {
  vdr_arr* words = vdr_arr_new(VDR_ARR_STR, 0);
  // The array takes over each new string, so releasing the array is enough to free them.
  for (const char* w : {"x", "y", "x"}) vdr_arr_push_ref(words, make(w));
  vdr_map* set = vdr_map_new(VDR_MAP_KEY_STR, 0, nullptr, nullptr, false);
  vdr_set_add_all(set, words);
  EXPECT_EQ(take(vdr_set_to_arr_str(set)), (std::vector<std::string>{"x", "y"}));
  vdr_arr_release(words);
  vdr_map_release(set);

  vdr_arr* flags = vdr_arr_new(VDR_ARR_BOOL, 0);
  vdr_arr_push_bool(flags, true);
  vdr_arr_push_bool(flags, false);
  vdr_map* nums = numbers();
  // Booleans enter a number set as 1 and 0.
  vdr_set_add_all(nums, flags);
  EXPECT_TRUE(vdr_map_has_f64(nums, 1));
  EXPECT_TRUE(vdr_map_has_f64(nums, 0));
  vdr_arr_release(flags);
  vdr_map_release(nums);
}

TEST(Maps, TrackedMapsTraceTheirValuesAndAreFreedByTheCollector) {
  // A map whose only value is an array that holds the map: a dead cycle.
  vdr_map* m = vdr_map_new(VDR_MAP_KEY_F64, VDR_MAP_VALUE_REF, vdr_arr_retain_v, vdr_arr_release_v, true);
  vdr_arr* a = vdr_arr_new_ref(vdr_map_retain_v, vdr_map_release_v, true, 0);
  // The array gets a second reference to the map, and the next line gives the array to the map.
  // Each now keeps the other alive.
  vdr_arr_push_ref(a, vdr_map_retain(m));
  vdr_map_set_f64_ref(m, 1, a);
  std::vector<void*> seen;
  // The trace reports the array once and says nothing of the numeric key.
  vdr_map_trace_v(m, [](void* child, void* ctx) { static_cast<std::vector<void*>*>(ctx)->push_back(child); }, &seen);
  EXPECT_EQ(seen, std::vector<void*>{a});
  const uint64_t before = vdr_cyc_live;
  // Drops the test's reference, but the array's remains, so counting alone can't free the pair.
  // The collector then takes both objects off the live count.
  vdr_map_release(m);
  vdr_collect_cycles();
  EXPECT_EQ(vdr_cyc_live, before - 2);
}

TEST(Maps, IterationAccessorsTrapOnDeadOrMissingEntries) {
  vdr_map* m = numbers();
  vdr_map_set_f64_f64(m, 1, 1);
  vdr_map_delete_f64(m, 1);
  // Slot 0 exists but is dead, while slot 5 below was never used; both trap with the same message.
  // Each trap happens in a child, so the map here is still intact and has to be released.
  EXPECT_TRAP(vdr_map_iter_key_f64(m, 0), "<01>vandric: internal error: map iteration index out of range<0A><1F>VD4018");
  EXPECT_TRAP(vdr_map_iter_val_f64(m, 5), "<01>vandric: internal error: map iteration index out of range<0A><1F>VD4018");
  vdr_map_release(m);
}

}  // namespace
