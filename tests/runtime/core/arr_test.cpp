/*
 * Exercises the runtime's growable array for numbers, booleans, strings, nested arrays, byte views
 * and caller-defined references. Most checks concern ownership: push and set take over the
 * reference they are given, get returns an additional one, and pop and splice move the array's own
 * reference out. The tests read the reference counts directly to confirm this. Invalid indexes end
 * the process, so those cases run in child processes through EXPECT_TRAP.
 */
#include "runtime/core/arr.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/bytes.h"
#include "runtime/core/cyc.h"
#include "tests/runtime/trap_sink.h"

// Runs statement in a child process and expects it to trap with a record
// matching regex (as the test sink writes it).
#define EXPECT_TRAP(statement, regex) \
  EXPECT_EXIT({ trap_test::install(); statement; }, testing::KilledBySignal(SIGABRT), regex)

namespace {

vdr_str* str(const char* text) { return vdr_str_new(text, std::strlen(text)); }

std::string take(vdr_str* s) {
  std::string out(s->text, s->len);
  vdr_str_release(s);
  return out;
}

vdr_arr* numbers(std::initializer_list<double> xs) {
  vdr_arr* a = vdr_arr_new(VDR_ARR_F64, 0);
  for (double x : xs) vdr_arr_push_f64(a, x);
  return a;
}

// Each new string's single reference passes to the array, so nothing is released here.
vdr_arr* strings(std::initializer_list<const char*> xs) {
  vdr_arr* a = vdr_arr_new(VDR_ARR_STR, 0);
  for (const char* x : xs) vdr_arr_push_ref(a, str(x));
  return a;
}

// Reads the slots directly and leaves the counts alone, so it can be used between count checks.
// Valid only for arrays of strings.
std::string texts(const vdr_arr* a) {
  std::string out;
  for (uint64_t i = 0; i < a->len; i++) {
    const auto* s = static_cast<const vdr_str*>(a->data[i].ref);
    if (i) out += ",";
    out.append(s->text, s->len);
  }
  return out;
}

// Reference elements of a kind only the compiled code knows: counted
// records whose releases are logged.
struct Thing {
  int64_t rc;
  int id;
};
std::vector<int> released_ids;
void* thing_retain(void* v) {
  static_cast<Thing*>(v)->rc++;
  return v;
}
// Logs the id when the count reaches zero and frees nothing, since the Things live on the test's
// stack.
void thing_release(void* v) {
  auto* t = static_cast<Thing*>(v);
  if (--t->rc == 0) released_ids.push_back(t->id);
}

TEST(Arrays, GrowthDoublesFromFourOrTheRequestedPowerOfTwo) {
  vdr_arr* a = vdr_arr_new(VDR_ARR_F64, 5);
  // A request of 5 is rounded up to the next power of two.
  EXPECT_EQ(a->cap, 8u);
  vdr_arr_release(a);

  vdr_arr* b = vdr_arr_new(VDR_ARR_BOOL, 0);
  EXPECT_EQ(b->cap, 0u);
  // No storage exists until the first push.
  EXPECT_EQ(b->data, nullptr);
  vdr_arr_push_bool(b, true);
  EXPECT_EQ(b->cap, 4u);
  for (int i = 0; i < 3; i++) vdr_arr_push_bool(b, false);
  EXPECT_EQ(b->cap, 4u);
  // push returns the new length. The fifth element no longer fits into four slots, so the capacity
  // doubles.
  EXPECT_EQ(vdr_arr_push_bool(b, true), 5);
  EXPECT_EQ(b->cap, 8u);
  EXPECT_TRUE(vdr_arr_get_bool(b, 0));
  EXPECT_FALSE(vdr_arr_get_bool(b, 1));
  vdr_arr_release(b);

  vdr_arr* c = vdr_arr_new(VDR_ARR_F64, 1);
  // Even a request for one element gets the minimum of four.
  EXPECT_EQ(c->cap, 4u);
  vdr_arr_set_f64(c, 0, 1.5);  // set at the length appends
  vdr_arr_set_f64(c, 1, 2.5);
  vdr_arr_set_f64(c, 0, 3.5);
  EXPECT_EQ(vdr_arr_len(c), 2);
  EXPECT_EQ(vdr_arr_get_f64(c, 0), 3.5);
  // The array is now -1, 3.5, 2.5. The shift and the pop below take both ends off again and leave
  // 3.5.
  EXPECT_EQ(vdr_arr_unshift_f64(c, -1), 3);
  EXPECT_EQ(vdr_arr_get_f64(c, 0), -1);
  EXPECT_EQ(vdr_arr_shift_f64(c), -1);
  EXPECT_EQ(vdr_arr_pop_f64(c), 2.5);
  EXPECT_EQ(vdr_arr_len(c), 1);
  vdr_arr_release(c);
}

TEST(Arrays, ReplacingAStringReleasesTheOldOne) {
  vdr_arr* a = vdr_arr_new(VDR_ARR_STR, 0);
  vdr_str* x = str("x");
  vdr_str* y = str("y");
  // The extra retain is what the array takes over; the test keeps its own reference to x, hence
  // the count of 2.
  vdr_arr_push_ref(a, static_cast<vdr_str*>(vdr_str_retain_v(x)));
  EXPECT_EQ(x->rc, 2);
  // The array gains one reference to x and drops the old one, so the count stays at 2.
  vdr_arr_set_ref(a, 0, static_cast<vdr_str*>(vdr_str_retain_v(x)));  // the same string again
  EXPECT_EQ(x->rc, 2);
  vdr_arr_set_ref(a, 0, static_cast<vdr_str*>(vdr_str_retain_v(y)));
  EXPECT_EQ(x->rc, 1);
  EXPECT_EQ(y->rc, 2);

  // get hands out a reference of its own: one for the test's y, one for the array and one for got.
  auto* got = static_cast<vdr_str*>(vdr_arr_get_ref(a, 0));
  EXPECT_EQ(got, y);
  EXPECT_EQ(y->rc, 3);
  vdr_str_release(got);
  auto* popped = static_cast<vdr_str*>(vdr_arr_pop_ref(a));  // the array's reference moves out
  EXPECT_EQ(y->rc, 2);
  vdr_str_release(popped);
  vdr_arr_release(a);
  vdr_str_release(x);
  vdr_str_release(y);
}

TEST(Arrays, ReleaseDropsReferenceElementsInIndexOrder) {
  // Each Thing starts with a count of 1, and that one reference is given to the array.
  Thing t[3] = {{1, 10}, {1, 11}, {1, 12}};
  released_ids.clear();
  vdr_arr* a = vdr_arr_new_ref(thing_retain, thing_release, false, 0);
  for (Thing& x : t) vdr_arr_push_ref(a, &x);
  // The slice retains ids 11 and 12 through the callbacks it copies from a. Releasing a therefore
  // drops only id 10 to zero; the other two follow, in order, when the copy goes.
  vdr_arr* copy = vdr_arr_slice(a, 1, 3);
  EXPECT_EQ(copy->kind, VDR_ARR_REF);
  EXPECT_EQ(copy->retain, thing_retain);
  EXPECT_EQ(t[1].rc, 2);
  vdr_arr_release(a);
  EXPECT_EQ(released_ids, (std::vector<int>{10}));
  vdr_arr_release(copy);
  EXPECT_EQ(released_ids, (std::vector<int>{10, 11, 12}));

  vdr_arr* nested = vdr_arr_new(VDR_ARR_ARR, 0);
  vdr_arr* inner = numbers({1});
  vdr_arr_push_ref(nested, inner);
  // The same inner array is stored twice, so releasing nested has to release it twice.
  vdr_arr_push_ref(nested, vdr_arr_retain_v(inner));
  EXPECT_EQ(inner->rc, 2);
  vdr_arr* views = vdr_arr_new(VDR_ARR_BYTES, 0);
  vdr_bytes* view = vdr_bytes_new(VDR_BYTES_U8, 1);
  vdr_arr_push_ref(views, view);
  // reverse returns its argument with an extra reference, which is dropped here at once.
  vdr_arr_release(vdr_arr_reverse(nested));
  vdr_arr_release(nested);
  vdr_arr_release(views);
  // Sanitizer builds would report a leak or a double free here.
}

TEST(Arrays, SpliceMovesTheRemovedElementsIntoANewArray) {
  vdr_arr* a = strings({"a", "b", "c"});
  vdr_str* b = static_cast<vdr_str*>(a->data[1].ref);
  // A negative start counts from the end: 3 - 2 = 1, so "b" is removed.
  vdr_arr* removed = vdr_arr_splice(a, -2, 1);
  EXPECT_EQ(texts(removed), "b");
  EXPECT_EQ(texts(a), "a,c");
  // b is a borrowed pointer, valid here because the removed array now holds the string's only
  // reference.
  EXPECT_EQ(b->rc, 1);  // moved, not copied
  EXPECT_EQ(removed->cap, 4u);
  vdr_arr_release(removed);

  // A NaN start acts as 0, and a count of 5 is cut to the two elements left.
  vdr_arr* all = vdr_arr_splice(a, NAN, 5);
  EXPECT_EQ(texts(all), "a,c");
  EXPECT_EQ(vdr_arr_len(a), 0);
  vdr_arr_release(all);

  // A negative count removes nothing but still yields an array that must be released.
  vdr_arr* none = vdr_arr_splice(a, 0, -1);
  EXPECT_EQ(vdr_arr_len(none), 0);
  vdr_arr_release(none);
  vdr_arr_release(a);

  vdr_arr* n = numbers({1, 2, 3, 4, 5});
  // The count 2.9 is truncated to 2, so mid gets 2 and 3 while n keeps 1, 4 and 5.
  vdr_arr* mid = vdr_arr_splice(n, 1, 2.9);
  EXPECT_EQ(vdr_arr_len(mid), 2);
  EXPECT_EQ(vdr_arr_get_f64(mid, 1), 3);
  EXPECT_EQ(vdr_arr_len(n), 3);
  EXPECT_EQ(vdr_arr_get_f64(n, 1), 4);
  vdr_arr_release(mid);
  vdr_arr_release(n);
}

TEST(Arrays, SliceCopiesARelativeRange) {
  vdr_arr* a = strings({"a", "b", "c"});
  // Bounds are truncated, negative ones count from the end, and the result is clamped to the
  // array. NaN acts as 0, so 1 to NaN is empty; -2 to -1 means 1 to 2; 1.9 to 2.9 means the same.
  struct Row {
    double start, end;
    const char* want;
  } rows[] = {{1, NAN, ""}, {-1, 10, "c"}, {0, 3, "a,b,c"}, {-INFINITY, INFINITY, "a,b,c"},
              {2, 1, ""},  {-2, -1, "b"}, {1.9, 2.9, "b"}};
  for (const Row& r : rows) {
    vdr_arr* s = vdr_arr_slice(a, r.start, r.end);
    EXPECT_EQ(texts(s), r.want) << r.start << ", " << r.end;
    vdr_arr_release(s);
  }
  // Every slice has given back the references it took.
  EXPECT_EQ(static_cast<vdr_str*>(a->data[0].ref)->rc, 1);
  vdr_arr_release(a);
}

TEST(Arrays, SearchUsesStrictEqualityOrSameValueZero) {
  vdr_arr* a = numbers({NAN, -0.0, 3});
  // includes finds NaN, while index_of uses strict equality and cannot. Both treat -0.0 and 0.0 as
  // equal.
  EXPECT_TRUE(vdr_arr_includes_f64(a, NAN));
  EXPECT_EQ(vdr_arr_index_of_f64(a, NAN), -1);
  EXPECT_EQ(vdr_arr_index_of_f64(a, 0.0), 1);
  EXPECT_TRUE(vdr_arr_includes_f64(a, 0.0));
  EXPECT_EQ(vdr_arr_index_of_f64(a, 4), -1);
  vdr_arr_release(a);

  vdr_arr* s = strings({"ab", "cd"});
  vdr_str* probe = str("cd");  // a different string with the same text
  EXPECT_EQ(vdr_arr_index_of_ref(s, probe), 1);
  EXPECT_TRUE(vdr_arr_includes_ref(s, probe));
  vdr_str_release(probe);
  vdr_arr_release(s);

  Thing t1 = {1, 1}, t2 = {1, 2};
  vdr_arr* r = vdr_arr_new_ref(thing_retain, thing_release, false, 0);
  // The retain keeps t1's count above zero after the array is released.
  vdr_arr_push_ref(r, thing_retain(&t1));
  EXPECT_EQ(vdr_arr_index_of_ref(r, &t1), 0);
  EXPECT_FALSE(vdr_arr_includes_ref(r, &t2));
  vdr_arr_release(r);

  vdr_arr* b = vdr_arr_new(VDR_ARR_BOOL, 0);
  vdr_arr_push_bool(b, false);
  vdr_arr_push_bool(b, true);
  EXPECT_EQ(vdr_arr_index_of_bool(b, true), 1);
  EXPECT_TRUE(vdr_arr_includes_bool(b, false));
  vdr_arr_release(b);
}

TEST(Arrays, MaxAndMinOverArraysOrderSignedZeros) {
  // An empty array gives -Infinity as maximum and Infinity as minimum. A single NaN decides both
  // results, wherever it stands.
  struct Row {
    std::initializer_list<double> xs;
    double max, min;
  } rows[] = {
      {{-0.0, 0.0}, 0.0, -0.0},
      {{0.0, -0.0}, 0.0, -0.0},
      {{-0.0, -0.0}, -0.0, -0.0},
      {{}, -INFINITY, INFINITY},
      {{1, NAN, 3}, NAN, NAN},
      {{-5, 2, 7.5, -9}, 7.5, -9},
      {{-INFINITY}, -INFINITY, -INFINITY},
  };
  for (const Row& r : rows) {
    vdr_arr* a = numbers(r.xs);
    double mx = vdr_math_max_arr(a), mn = vdr_math_min_arr(a);
    // NaN is never equal to itself, so it needs its own branch. The signbit checks below are
    // needed because EXPECT_EQ takes 0.0 and -0.0 as equal.
    if (std::isnan(r.max)) {
      EXPECT_TRUE(std::isnan(mx));
      EXPECT_TRUE(std::isnan(mn));
    } else {
      EXPECT_EQ(mx, r.max);
      EXPECT_EQ(std::signbit(mx), std::signbit(r.max));
      EXPECT_EQ(mn, r.min);
      EXPECT_EQ(std::signbit(mn), std::signbit(r.min));
    }
    vdr_arr_release(a);
  }
}

TEST(Arrays, JoinWritesNumbersBooleansAndStrings) {
  vdr_str* comma = str(",");
  // Numbers join in their ordinary text form, so -0.0 appears as 0.
  vdr_arr* n = numbers({1, 2.5, 1e21, -0.0, NAN});
  EXPECT_EQ(take(vdr_arr_join(n, comma)), "1,2.5,1e+21,0,NaN");
  vdr_arr_release(n);

  vdr_arr* b = vdr_arr_new(VDR_ARR_BOOL, 0);
  vdr_arr_push_bool(b, true);
  vdr_arr_push_bool(b, false);
  vdr_str* sep = str(" and ");
  EXPECT_EQ(take(vdr_arr_join(b, sep)), "true and false");
  vdr_arr_release(b);

  // Long enough to grow the buffer several times.
  vdr_arr* s = vdr_arr_new(VDR_ARR_STR, 0);
  // The expected text has 50 elements of 10 bytes and 49 separators of 5, 745 bytes in all.
  std::string want;
  for (int i = 0; i < 50; i++) {
    vdr_arr_push_ref(s, str("abcdefghij"));
    if (i) want += " and ";
    want += "abcdefghij";
  }
  EXPECT_EQ(take(vdr_arr_join(s, sep)), want);
  vdr_arr_release(s);

  // An empty array of references may be joined; a non-empty one traps, as the last test shows.
  vdr_arr* empty_refs = vdr_arr_new(VDR_ARR_ARR, 0);
  EXPECT_EQ(take(vdr_arr_join(empty_refs, comma)), "");
  vdr_arr_release(empty_refs);
  vdr_str_release(sep);
  vdr_str_release(comma);
}

TEST(Arrays, StringRawInterleavesSubstitutions) {
  vdr_arr* s = strings({"a", "b", "c"});
  vdr_arr* one = strings({"X"});
  vdr_arr* many = strings({"1", "2", "3", "4"});
  vdr_arr* none = strings({});
  // Substitutions go only between pieces. Once they run out the remaining pieces follow directly,
  // and surplus ones are ignored.
  EXPECT_EQ(take(vdr_str_raw(s, one)), "aXbc");
  EXPECT_EQ(take(vdr_str_raw(s, many)), "a1b2c");
  EXPECT_EQ(take(vdr_str_raw(none, many)), "");
  vdr_arr_release(s);
  vdr_arr_release(one);
  vdr_arr_release(many);
  vdr_arr_release(none);
}

TEST(Arrays, UnshiftSpreadOfItselfCopiesTheElementsAsTheyStood) {
  vdr_arr* a = strings({"a", "b"});
  // Source and target are the same array, so the copy must not be disturbed by elements moving or
  // storage growing. The length goes from 2 to 4, and each string is then held by two slots.
  EXPECT_EQ(vdr_arr_unshift_spread(a, a), 4);
  EXPECT_EQ(texts(a), "a,b,a,b");
  EXPECT_EQ(static_cast<vdr_str*>(a->data[0].ref)->rc, 2);
  vdr_arr* other = strings({"x"});
  EXPECT_EQ(vdr_arr_unshift_spread(a, other), 5);
  EXPECT_EQ(texts(a), "x,a,b,a,b");
  vdr_arr* empty = strings({});
  EXPECT_EQ(vdr_arr_unshift_spread(a, empty), 5);
  vdr_arr_release(empty);
  vdr_arr_release(other);
  vdr_arr_release(a);
}

TEST(Arrays, ReverseReturnsTheReceiverWithOneMoreReference) {
  vdr_arr* a = numbers({1, 2, 3});
  vdr_arr* r = vdr_arr_reverse(a);
  EXPECT_EQ(r, a);
  EXPECT_EQ(a->rc, 2);
  EXPECT_EQ(vdr_arr_get_f64(a, 0), 3);
  EXPECT_EQ(vdr_arr_get_f64(a, 2), 1);
  vdr_arr_release(r);
  vdr_arr_release(a);

  // Immortal arrays are left alone.
  vdr_slot slots[1];
  // This array and its slots are on the stack, so a release that tried to free them would corrupt
  // memory. The immortal count must stay unchanged through both release and retain.
  slots[0].f64 = 4;
  vdr_arr constant = {VDR_RC_IMMORTAL, 1, 1, VDR_ARR_F64, nullptr, nullptr, 0, slots};
  vdr_arr_release(&constant);
  vdr_arr_retain_v(&constant);
  EXPECT_EQ(constant.rc, VDR_RC_IMMORTAL);
  vdr_arr_release(nullptr);
}

TEST(Arrays, TrackedArraysAreCollectorValues) {
  // Only the change in this counter is compared, since other tracked values may already be alive.
  uint64_t live = vdr_cyc_live;
  // The true argument makes the array tracked; the untracked arrays above pass false.
  vdr_arr* a = vdr_arr_new_ref(vdr_arr_retain_v, vdr_arr_release_v, true, 0);
  EXPECT_EQ(vdr_cyc_live, live + 1);
  vdr_arr_retain_v(a);
  vdr_arr_release(a);  // 2 -> 1: a purple candidate
  EXPECT_EQ(vdr_cyc_hdr(a)->colour, VDR_PURPLE);
  // Another retain takes the array back from purple to black.
  vdr_arr_retain_v(a);
  EXPECT_EQ(vdr_cyc_hdr(a)->colour, VDR_BLACK);
  vdr_arr_release(a);
  // The count stands at 1 here, so this release destroys the array and the live counter returns to
  // its starting value.
  vdr_arr_release(a);
  EXPECT_EQ(vdr_cyc_live, live);
}

using ArraysDeathTest = ::testing::Test;

TEST(ArraysDeathTest, IndexFaultsAndRemovalFromAnEmptyArrayTrap) {
  // Each trap happens in a child process, so the parent's arrays stay intact, can be reused for
  // the next case and are released at the end.
  vdr_arr* a = numbers({1, 2, 3});
  EXPECT_TRAP(vdr_arr_get_f64(a, 3),
              "sink\\[<01>vandric: RangeError: array index 3 out of bounds \\(length 3\\)<0A><1F>VD4014<1F>\\]");
  EXPECT_TRAP(vdr_arr_get_f64(a, 1.5), "<01>vandric: RangeError: array index 1.5 out of bounds \\(length 3\\)");
  // Setting at index 3, the length, would append; 4 would leave a gap and traps. Reading already
  // traps at 3.
  EXPECT_TRAP(vdr_arr_set_f64(a, 4, 0), "<01>vandric: RangeError: array index 4 out of bounds \\(length 3\\)");
  EXPECT_TRAP(vdr_arr_get_f64(a, -1), "<01>vandric: RangeError: array index -1 out of bounds");
  vdr_arr* e = vdr_arr_new(VDR_ARR_F64, 0);
  EXPECT_TRAP(vdr_arr_pop_f64(e), "<01>vandric: RangeError: pop\\(\\) on an empty array<0A><1F>VD4014<1F>");
  EXPECT_TRAP(vdr_arr_shift_ref(e), "<01>vandric: internal error: shift\\(\\) on an empty array<0A><1F>VD4018<1F>");
  vdr_arr* refs = vdr_arr_new(VDR_ARR_ARR, 0);
  vdr_arr_push_ref(refs, numbers({1}));
  vdr_str* comma = vdr_str_new(",", 1);
  EXPECT_TRAP(vdr_arr_join(refs, comma), "<01>vandric: internal error: join on a ref-element array<0A><1F>VD4018<1F>");
  vdr_str_release(comma);
  vdr_arr_release(refs);
  vdr_arr_release(e);
  vdr_arr_release(a);
}

}  // namespace
