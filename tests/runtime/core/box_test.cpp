/*
 * Exercises boxes, closures, tagged unions and class objects through their C functions, checking
 * reference counts and what the collector reclaims. A typical test notes vdr_cyc_live, builds a
 * small graph, gives up its own references, runs vdr_collect_cycles and expects the live count to
 * return to where it began. Storing into a box or an array hands over the caller's reference, so a
 * test retains a value first when it means to keep one of its own. Payloads outside the collector
 * report their last release through the shared things_freed, which a test sets to 0 before using
 * it.
 */
#include "runtime/core/box.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "runtime/core/cyc.h"
#include "tests/runtime/trap_sink.h"

// Runs statement in a child process and expects it to trap with a record
// matching regex (as the test sink writes it).
#define EXPECT_TRAP(statement, regex) \
  EXPECT_EXIT({ trap_test::install(); statement; }, testing::KilledBySignal(SIGABRT), regex)

namespace {

// Gives the closures a code pointer and returns the number of captured boxes, so a closure over
// one box yields 1.
double entry(vdr_closure* env) { return (double)env->n; }

// A counted record outside the collector, whose releases are counted.
struct Thing {
  // Starts at 1 for the test's own reference, which passes to the box or union that the record is
  // stored in.
  int64_t rc;
};
// Goes up when a Thing's count reaches zero. Things live on the test's stack, so nothing is
// deallocated and a release too many would not crash by itself.
int things_freed;
void* thing_retain(void* v) {
  static_cast<Thing*>(v)->rc++;
  return v;
}
void thing_release(void* v) {
  if (--static_cast<Thing*>(v)->rc == 0) things_freed++;
}

// Takes over the caller's reference to each box: they are stored without a retain, so the
// closure's death is what lets them go. An empty list gives a closure with no captures.
vdr_closure* closure_over(std::initializer_list<vdr_box*> boxes) {
  vdr_closure* c = vdr_closure_new(reinterpret_cast<void*>(&entry), boxes.size());
  uint64_t i = 0;
  for (vdr_box* b : boxes) c->boxes[i++] = b;
  return c;
}

TEST(Boxes, HoldNumbersBooleansAndReferencesByKind) {
  uint64_t live = vdr_cyc_live;
  vdr_box* n = vdr_box_new(VDR_BOX_F64);
  EXPECT_EQ(vdr_box_get_f64(n), 0);
  vdr_box_set_f64(n, 2.5);
  EXPECT_EQ(vdr_box_get_f64(n), 2.5);
  vdr_box* f = vdr_box_new(VDR_BOX_BOOL);
  EXPECT_FALSE(vdr_box_get_bool(f));
  vdr_box_set_bool(f, true);
  EXPECT_TRUE(vdr_box_get_bool(f));

  vdr_box* s = vdr_box_new(VDR_BOX_STR);
  vdr_str* text = vdr_str_new("abc", 3);
  vdr_box_set_ref(s, text);
  auto* got = static_cast<vdr_str*>(vdr_box_get_ref(s));
  EXPECT_EQ(got, text);
  // One reference is the box's, taken over from vdr_str_new, and one came with vdr_box_get_ref.
  // Whatever is read from a box must therefore be released.
  EXPECT_EQ(text->rc, 2);
  vdr_str_release(got);
  vdr_box_set_ref(s, vdr_str_new("d", 1));  // the old string goes

  vdr_box* a = vdr_box_new(VDR_BOX_ARR);
  vdr_arr* arr = vdr_arr_new(VDR_ARR_F64, 0);
  vdr_box_set_ref(a, arr);
  vdr_arr_release(static_cast<vdr_arr*>(vdr_box_get_ref(a)));
  EXPECT_EQ(arr->rc, 1);

  Thing t = {1};
  things_freed = 0;
  // The box is given the payload's own retain and release; false says the collector does not trace
  // the payload.
  vdr_box* o = vdr_box_new_obj(thing_retain, thing_release, false);
  vdr_box_set_ref(o, &t);
  EXPECT_EQ(vdr_box_get_ref(o), &t);
  EXPECT_EQ(t.rc, 2);
  // The count is 2, one held by the box and one from the read. This gives back the read's, and
  // releasing the box below drops the last.
  thing_release(&t);

  for (vdr_box* b : {n, f, s, a, o}) vdr_box_release(b);
  EXPECT_EQ(things_freed, 1);
  vdr_box_release(nullptr);
  vdr_collect_cycles();
  EXPECT_EQ(vdr_cyc_live, live);
}

TEST(Boxes, StoringTheClosureABoxAlreadyHoldsKeepsItsCount) {
  vdr_box* b = vdr_box_new(VDR_BOX_CLOSURE);
  vdr_closure* c = closure_over({});
  vdr_box_set_ref(b, vdr_closure_retain_v(c));
  EXPECT_EQ(c->rc, 2);
  // The retain makes 3, and the store drops the box's old reference to the same closure, back to
  // 2. A store that did nothing for an unchanged pointer would leave 3.
  vdr_box_set_ref(b, vdr_closure_retain_v(c));
  EXPECT_EQ(c->rc, 2);
  vdr_box_release(b);
  EXPECT_EQ(c->rc, 1);
  vdr_closure_release(c);
  vdr_collect_cycles();
}

TEST(Closures, AClosureAndABoxThatHoldEachOtherAreReclaimedByTheNextPass) {
  // Clears candidates left by earlier tests; their garbage would otherwise be freed later and pull
  // the live count below the value noted next.
  vdr_collect_cycles();
  uint64_t live = vdr_cyc_live;
  vdr_box* b = vdr_box_new(VDR_BOX_CLOSURE);
  vdr_closure* c = closure_over({b});
  Thing t = {1};
  things_freed = 0;
  // Held by the closure apart from its captures, so entry still reports 1 below.
  c->extra = vdr_box_new_obj(thing_retain, thing_release, false);
  vdr_box_set_ref(c->extra, &t);
  vdr_box_set_ref(b, vdr_closure_retain_v(c));
  // The closure, the captured box and the extra box. The Thing is outside the collector and not
  // counted.
  EXPECT_EQ(vdr_cyc_live, live + 3);
  EXPECT_EQ(entry(c), 1);

  vdr_closure_release(c);  // the cycle is all that holds it now
  vdr_collect_cycles();
  EXPECT_EQ(vdr_cyc_live, live);
  EXPECT_EQ(things_freed, 1);  // the extra box went with the closure
}

TEST(Closures, TwoClosuresCapturingBoxesThatHoldEachOtherAreReclaimed) {
  vdr_collect_cycles();
  uint64_t live = vdr_cyc_live;
  vdr_box* b1 = vdr_box_new(VDR_BOX_CLOSURE);
  vdr_box* b2 = vdr_box_new(VDR_BOX_CLOSURE);
  vdr_closure* c1 = closure_over({b1});
  vdr_closure* c2 = closure_over({b2});
  // The ring runs c1, b1, c2, b2 and back to c1. Once the test lets go of both closures, each of
  // the four is held only by the one before it.
  vdr_box_set_ref(b1, vdr_closure_retain_v(c2));
  vdr_box_set_ref(b2, vdr_closure_retain_v(c1));
  vdr_closure_release(c1);
  vdr_closure_release(c2);
  vdr_collect_cycles();
  EXPECT_EQ(vdr_cyc_live, live);
}

TEST(Closures, StaticClosuresAreImmortal) {
  // Placed on the stack and not made by vdr_closure_new, so nothing may free it. Retain and
  // release leave an immortal count as it is.
  vdr_closure fixed = {VDR_RC_IMMORTAL, reinterpret_cast<void*>(&entry), 0, nullptr};
  EXPECT_EQ(vdr_closure_retain_v(&fixed), &fixed);
  vdr_closure_release(&fixed);
  vdr_closure_release(nullptr);
  EXPECT_EQ(fixed.rc, VDR_RC_IMMORTAL);

  // A box that holds a static closure never traces into it.
  vdr_box* b = vdr_box_new(VDR_BOX_CLOSURE);
  vdr_box_set_ref(b, vdr_closure_retain_v(&fixed));
  vdr_box_release(b);
  vdr_collect_cycles();
  EXPECT_EQ(fixed.rc, VDR_RC_IMMORTAL);
}

TEST(Boxes, AnArrayInABoxIsAnOutsideReferenceForTheCollector) {
  vdr_collect_cycles();
  uint64_t live = vdr_cyc_live;
  // closure -> box (array) -> tracked array -> closure: the collector does
  // not see the box's array, so the cycle stays; breaking it frees all.
  vdr_box* b = vdr_box_new(VDR_BOX_ARR);
  vdr_closure* c = closure_over({b});
  vdr_arr* a = vdr_arr_new_ref(vdr_closure_retain_v, vdr_closure_release_v, true, 0);
  vdr_arr_push_ref(a, vdr_closure_retain_v(c));
  // The array's only reference moves into the box. The pointer stays usable because the cycle
  // keeps the array alive.
  vdr_box_set_ref(b, a);
  vdr_closure_release(c);
  vdr_collect_cycles();
  EXPECT_EQ(vdr_cyc_live, live + 3);
  EXPECT_EQ(c->rc, 1);
  // The pop hands the array's reference to the caller. Releasing it takes the closure from 1 to 0,
  // which frees the closure, then its box, then the array.
  vdr_closure_release(static_cast<vdr_closure*>(vdr_arr_pop_ref(a)));
  vdr_collect_cycles();
  EXPECT_EQ(vdr_cyc_live, live);
}

TEST(Unions, UntracedPayloadsAreReleasedByNormalAndCollectorFrees) {
  vdr_collect_cycles();
  uint64_t live = vdr_cyc_live;
  Thing t = {1};
  things_freed = 0;

  // The union takes over the first reference to t, so t's count reaches zero only when the union
  // itself dies.
  vdr_union* plain = vdr_union_new_ref(7, &t, thing_retain, thing_release, false);
  EXPECT_EQ(plain->tag, 7);
  vdr_union_retain_v(plain);
  vdr_union_release(plain);
  EXPECT_EQ(things_freed, 0);
  vdr_union_release(plain);
  EXPECT_EQ(things_freed, 1);

  // closure -> box (tracked object: the union), box2 (closure) -> closure:
  // the collector frees the union and its free function releases the
  // untraced payload.
  Thing u = {1};
  vdr_union* held = vdr_union_new_ref(1, &u, thing_retain, thing_release, false);
  vdr_box* ub = vdr_box_new_obj(vdr_union_retain_v, vdr_union_release_v, true);
  vdr_box_set_ref(ub, held);
  vdr_box* cb = vdr_box_new(VDR_BOX_CLOSURE);
  vdr_closure* c = closure_over({ub, cb});
  // The cycle is c, cb and back to c. The union merely hangs off it through ub, and its death
  // takes things_freed from 1 to 2.
  vdr_box_set_ref(cb, vdr_closure_retain_v(c));
  vdr_closure_release(c);
  vdr_collect_cycles();
  EXPECT_EQ(things_freed, 2);
  EXPECT_EQ(vdr_cyc_live, live);
}

TEST(Unions, TracedPayloadsAreLeftToTheirOwnCollection) {
  vdr_collect_cycles();
  uint64_t live = vdr_cyc_live;

  // A normal free still releases a traced payload.
  vdr_closure* payload = closure_over({});
  // The closure's only reference moves into the union. If the union's release did not pass it on,
  // the live count would stay one too high.
  vdr_union* u = vdr_union_new_ref(2, payload, vdr_closure_retain_v, vdr_closure_release_v, true);
  vdr_union_release(u);
  vdr_collect_cycles();
  EXPECT_EQ(vdr_cyc_live, live);

  // closure -> box (tracked object) -> union -> traced payload: the closure.
  // The collector frees all three once; no payload release runs twice.
  vdr_box* b = vdr_box_new_obj(vdr_union_retain_v, vdr_union_release_v, true);
  vdr_closure* c = closure_over({b});
  // The new reference to c goes into the union, and the union's own into the box. After the
  // release below, only the cycle holds c.
  vdr_box_set_ref(b, vdr_union_new_ref(3, vdr_closure_retain_v(c), vdr_closure_retain_v, vdr_closure_release_v,
                                       true));
  vdr_closure_release(c);
  vdr_collect_cycles();
  EXPECT_EQ(vdr_cyc_live, live);

  vdr_union* num = vdr_union_new_f64(0, -1.5);
  vdr_union* flag = vdr_union_new_bool(1, true);
  EXPECT_EQ(vdr_union_get_f64(num), -1.5);
  EXPECT_TRUE(vdr_union_get_bool(flag));
  vdr_union_release_v(num);
  vdr_union_release(flag);
  vdr_union_release(nullptr);
  // No pass is needed for these two: the last release of a scalar union frees it at once.
  EXPECT_EQ(vdr_cyc_live, live);
}

TEST(ClassObjects, AreNeverFreedAndNameTheirClass) {
  VDR_STR_LITERAL(name, "Widget");
  vdr_classobj cls = {5, name};
  EXPECT_EQ(vdr_classobj_retain_v(&cls), &cls);
  // Retain goes from 5 to 6, but the release that follows does not count down, so it cannot lead
  // to a free.
  EXPECT_EQ(cls.rc, 6);
  vdr_classobj_release_v(&cls);
  EXPECT_EQ(cls.rc, 6);
  vdr_classobj fixed = {VDR_RC_IMMORTAL, name};
  vdr_classobj_retain_v(&fixed);
  EXPECT_EQ(fixed.rc, VDR_RC_IMMORTAL);
  vdr_str* got = vdr_classobj_name(&cls);
  EXPECT_EQ(std::string(got->text, got->len), "Widget");
  vdr_str_release(got);
}

using BoxesDeathTest = ::testing::Test;

TEST(BoxesDeathTest, ReadingAScalarBoxAsAReferenceTraps) {
  vdr_box* b = vdr_box_new(VDR_BOX_BOOL);
  EXPECT_TRAP(vdr_box_get_ref(b), "<01>vandric: internal error: box_get_ref on a scalar box<0A><1F>VD4018<1F>");
  vdr_box* n = vdr_box_new(VDR_BOX_F64);
  EXPECT_TRAP(vdr_box_get_ref(n), "<01>vandric: internal error: box_get_ref on a scalar box<0A><1F>VD4018<1F>");
  // The traps happened in child processes; in this one both boxes are still alive and owned by the
  // test.
  vdr_box_release(b);
  vdr_box_release(n);
}

}  // namespace
