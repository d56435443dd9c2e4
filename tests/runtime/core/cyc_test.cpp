/*
 * Tests the cycle collector with a small record that keeps the protocol of a tracked kind:
 * allocation with trace and free functions, black on retain, and a report to the collector on each
 * release that leaves the value alive and on its death. Tests build graphs with link, drop their
 * references, run young or full passes by hand and check the result, the live count and the frees
 * counter. The collector's state is shared by the whole process, so the fixture drains it before
 * and after each of its tests. The last tests cover the threshold for automatic passes and how its
 * text is parsed.
 */
#include "runtime/core/cyc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <vector>

#include "runtime/core/lib.h"
#include "runtime/core/value.h"

namespace {

// A small tracked record with two child slots, traced, and one untraced
// "extra" child that its free function releases.
struct node {
  int64_t rc;
  node* child[2];
  node* extra;
  // Set to 1 however the node dies, by count or by the collector. It points outside the node,
  // whose memory cannot be read after the free; null means nobody is watching.
  int* freed_flag;
};

int frees = 0;
// What a collection started inside node_free returned; 99 shows that no call was made.
uint64_t collect_from_free = 99;
bool collect_in_free = false;

// Reports both slots, empty ones included, so the visitor has to accept null. The reference in
// extra is not reported, which leaves its release to node_free.
void node_trace(void* v, vdr_visit_fn visit, void* ctx) {
  auto* n = static_cast<node*>(v);
  visit(n->child[0], ctx);
  visit(n->child[1], ctx);
}

void node_release(node* n);

// Called for garbage that the collector frees. It leaves the two slots alone, because the
// collector settles traced references itself and a release here would count them down twice. The
// memory goes back last, as the earlier lines still read it.
void node_free(void* v) {
  auto* n = static_cast<node*>(v);
  ++frees;
  if (n->freed_flag) *n->freed_flag = 1;
  if (collect_in_free) collect_from_free = vdr_collect_cycles();
  node_release(n->extra);
  vdr_cyc_free(n);
}

node* node_new() {
  // Only the count is set here. The slots, extra and the flag are read before anything else stores
  // to them, so this relies on vdr_cyc_alloc giving zeroed memory.
  auto* n = static_cast<node*>(vdr_cyc_alloc(sizeof(node), node_trace, node_free));
  n->rc = 1;
  return n;
}

node* node_retain(node* n) {
  if (n->rc == VDR_RC_IMMORTAL) return n;
  ++n->rc;
  // A value just retained is no longer suspect. Its buffer entry, if it has one, stays until a
  // drain or its death removes it.
  vdr_cyc_hdr(n)->colour = VDR_BLACK;
  return n;
}

// The release of a kind that owns children.
void node_release(node* n) {
  if (!n || n->rc == VDR_RC_IMMORTAL) return;
  if (--n->rc > 0) {
    // Still referenced, but perhaps only from a cycle, so it becomes a candidate. An automatic
    // pass can run inside this call and free the node, so nothing may touch it afterwards.
    vdr_cyc_on_release(n);
    return;
  }
  // Takes the dying node out of the collector's buffer. An entry left behind would point at freed
  // memory.
  vdr_cyc_on_dead(n);
  // Recursive, at one stack frame per node, so a very long chain must not be dropped this way; the
  // long-chain test leaves that to the collector.
  node_release(n->child[0]);
  node_release(n->child[1]);
  node_release(n->extra);
  n->extra = nullptr;
  ++frees;
  if (n->freed_flag) *n->freed_flag = 1;
  vdr_cyc_free(n);
}

// Stores a child, taking over the caller's reference.
void link(node* parent, int slot, node* child) {
  // The caller needs a reference of its own to the child: if the child already sits in this slot,
  // this release could otherwise free it before it is stored again.
  node_release(parent->child[slot]);
  parent->child[slot] = child;
}

// Makes n mature: a young pass that finds it alive promotes it.
void make_mature(node* n) {
  // The pair leaves the count unchanged but buffers the node as a candidate, which is what makes
  // the pass look at it. The test must hold a reference, or the pass would free it. Young values
  // reachable from the node are promoted along with it.
  node_retain(n);
  node_release(n);
  vdr_cyc_pass(VDR_YOUNG);
  ASSERT_EQ(vdr_cyc_hdr(n)->generation, VDR_MATURE);
}

class Collector : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drain what earlier tests left buffered; then the next automatic pass
    // is a full threshold away.
    vdr_collect_cycles();
    frees = 0;
    live_before = vdr_cyc_live;
  }
  void TearDown() override {
    vdr_collect_cycles();
    EXPECT_EQ(vdr_cyc_live, live_before) << "tracked values leaked";
  }
  // The baseline for live counts; tests compare with this and not with zero.
  uint64_t live_before = 0;
};

TEST_F(Collector, ReleaseOfNullOrImmortalChangesNothing) {
  node_release(nullptr);
  node* immortal = node_new();
  immortal->rc = VDR_RC_IMMORTAL;
  node_retain(immortal);
  node_release(immortal);
  EXPECT_EQ(immortal->rc, VDR_RC_IMMORTAL);
  EXPECT_EQ(vdr_cyc_hdr(immortal)->colour, VDR_BLACK);
  EXPECT_EQ(vdr_obj_alloc_note(immortal), immortal);
  // An immortal value has no last release, so it is freed by hand to level the live count for
  // TearDown.
  vdr_cyc_free(immortal);
  vdr_obj_free_note();
  vdr_note_abandoned_fibers();
}

TEST_F(Collector, RetainedNTimesIsFreedAtTheLastOfNPlusOneReleases) {
  node* n = node_new();
  node* child = node_new();
  link(n, 0, child);
  int freed = 0;
  n->freed_flag = &freed;
  // The count goes 1 + 3 = 4 and back to 1. Only the fourth release frees the node, and its child
  // with it.
  for (int i = 0; i < 3; ++i) node_retain(n);
  for (int i = 0; i < 3; ++i) node_release(n);
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(n->rc, 1);
  node_release(n);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(frees, 2);  // the child too
}

TEST_F(Collector, ReleaseToAboveZeroBuffersAPurpleCandidate) {
  node* n = node_new();
  node_retain(n);
  node_release(n);
  vdr_cyc_header* h = vdr_cyc_hdr(n);
  EXPECT_EQ(h->colour, VDR_PURPLE);
  EXPECT_EQ(h->buffered, 1);
  // Retain changes the colour alone and does not search the buffer for the entry.
  node_retain(n);
  EXPECT_EQ(h->colour, VDR_BLACK);
  EXPECT_EQ(h->buffered, 1);
  node_release(n);
  node_release(n);
}

TEST_F(Collector, YoungPassFreesAYoungCycle) {
  node* a = node_new();
  node* b = node_new();
  // Each node is retained for the other's slot, so both counts are 2 and fall to 1 below, held by
  // the cycle alone.
  link(a, 0, node_retain(b));
  link(b, 0, node_retain(a));
  node_release(a);
  node_release(b);
  EXPECT_EQ(vdr_cyc_live, live_before + 2);
  EXPECT_EQ(vdr_cyc_pass(VDR_YOUNG), 2u);
  EXPECT_EQ(vdr_cyc_live, live_before);
  EXPECT_EQ(frees, 2);
}

TEST_F(Collector, GarbageReleasesItsUntracedChildren) {
  node* a = node_new();
  a->extra = node_new();
  link(a, 0, node_retain(a));  // a cycle of one
  node_release(a);
  // The pass counts only the garbage it found, which is a. The extra node dies inside node_free,
  // so the result is 1 while frees is 2.
  EXPECT_EQ(vdr_cyc_pass(VDR_YOUNG), 1u);
  EXPECT_EQ(frees, 2);
}

TEST_F(Collector, ReachableValuesSurviveAndArePromoted) {
  node* a = node_new();
  node* b = node_new();
  link(a, 0, node_retain(b));
  link(b, 0, node_retain(a));
  node_release(b);  // a is still ours
  // Starting from the candidate b, the pass finds that one of a's two references comes from
  // outside the cycle. Both nodes are kept, and their counts come out as they went in.
  EXPECT_EQ(vdr_cyc_pass(VDR_YOUNG), 0u);
  EXPECT_EQ(a->rc, 2);
  EXPECT_EQ(b->rc, 1);
  EXPECT_EQ(vdr_cyc_hdr(a)->generation, VDR_MATURE);
  EXPECT_EQ(vdr_cyc_hdr(b)->generation, VDR_MATURE);
  // Survivors wait in the mature buffer for a full pass.
  EXPECT_EQ(vdr_cyc_hdr(b)->buffered, 1);
  node_release(a);
  EXPECT_EQ(vdr_cyc_pass(VDR_YOUNG), 0u);  // mature cycle: untouched
  EXPECT_EQ(vdr_cyc_pass(VDR_MATURE), 2u);
}

TEST_F(Collector, YoungCycleReleasesItsHoldOnAMatureValue) {
  node* m = node_new();
  make_mature(m);
  node* a = node_new();
  node* b = node_new();
  link(a, 0, node_retain(b));
  link(b, 0, node_retain(a));
  link(a, 1, node_retain(m));
  node_release(a);
  node_release(b);
  EXPECT_EQ(m->rc, 2);
  EXPECT_EQ(vdr_cyc_pass(VDR_YOUNG), 2u);
  // The collector gave up a's reference to m, since node_free does not touch the slots. As after
  // any release to above zero, m is now a purple candidate.
  EXPECT_EQ(m->rc, 1);
  EXPECT_EQ(vdr_cyc_hdr(m)->colour, VDR_PURPLE);
  EXPECT_EQ(vdr_cyc_hdr(m)->buffered, 1);
  node_release(m);
}

TEST_F(Collector, LastHoldOnAMatureValueFreesItAndWhatItAloneKept) {
  node* m = node_new();
  node* kept = node_new();
  link(m, 0, kept);
  make_mature(m);
  node* a = node_new();
  node* b = node_new();
  link(a, 0, node_retain(b));
  link(b, 0, node_retain(a));
  link(a, 1, m);  // our reference to m moves into the cycle
  node_release(a);
  node_release(b);
  // The two garbage nodes, then m, whose count falls to 0, then the node that only m held. Values
  // freed through traced slots are part of the result, unlike an untraced extra.
  EXPECT_EQ(vdr_cyc_pass(VDR_YOUNG), 4u);
  EXPECT_EQ(frees, 4);
}

TEST_F(Collector, CycleThroughAMatureValueWaitsForAFullPass) {
  node* m = node_new();
  make_mature(m);
  node* y = node_new();
  link(y, 0, node_retain(m));
  link(m, 0, node_retain(y));
  node_release(y);
  node_release(m);
  // A young pass does not look inside m, so the reference from m to y counts as one from outside
  // and y survives.
  EXPECT_EQ(vdr_cyc_pass(VDR_YOUNG), 0u);
  EXPECT_EQ(vdr_cyc_live, live_before + 2);
  EXPECT_EQ(vdr_collect_cycles(), 2u);
  EXPECT_EQ(vdr_cyc_live, live_before);
}

TEST_F(Collector, CandidateRetainedAgainIsDroppedByTheDrain) {
  node* n = node_new();
  node_retain(n);
  node_release(n);
  node_retain(n);  // black again, still buffered
  const uint64_t rc = static_cast<uint64_t>(n->rc);
  EXPECT_EQ(vdr_cyc_pass(VDR_YOUNG), 0u);
  EXPECT_EQ(vdr_cyc_hdr(n)->buffered, 0);
  EXPECT_EQ(vdr_cyc_hdr(n)->generation, VDR_YOUNG);  // not examined
  EXPECT_EQ(static_cast<uint64_t>(n->rc), rc);
  node_release(n);
  node_release(n);
}

TEST_F(Collector, ValueDyingWhileBufferedLeavesItsBuffer) {
  node* a = node_new();
  node* b = node_new();
  node_retain(a);
  node_release(a);
  node_retain(b);
  node_release(b);
  const uint64_t buffered = vdr_cyc_nbuffered;
  const uint64_t trigger = vdr_cyc_trigger;
  node_release(a);
  // The buffered count and the trigger fall together, so the distance to the next automatic pass
  // stays the same.
  EXPECT_EQ(vdr_cyc_nbuffered, buffered - 1);
  EXPECT_EQ(vdr_cyc_trigger, trigger - 1);
  // b moved into a's slot.
  EXPECT_EQ(vdr_roots[VDR_YOUNG].data[vdr_cyc_hdr(b)->buf_index], b);
  node_release(b);
  EXPECT_EQ(vdr_cyc_nbuffered, buffered - 2);
}

TEST_F(Collector, CollectingFromAFreeFunctionDoesNothing) {
  node* a = node_new();
  link(a, 0, node_retain(a));
  node_release(a);
  collect_in_free = true;
  collect_from_free = 99;
  // node_free asks for a collection while this pass is still freeing. The nested call has to
  // return 0 at once, as it would otherwise walk nodes that are half torn down.
  EXPECT_EQ(vdr_cyc_pass(VDR_YOUNG), 1u);
  collect_in_free = false;
  EXPECT_EQ(collect_from_free, 0u);
}

TEST_F(Collector, AutomaticPassesRunAtTheThreshold) {
  const uint64_t threshold = vdr_cyc_threshold();
  // The threshold can come from the environment, and the loop below makes one node for each step
  // of it.
  ASSERT_LT(threshold, 100000u);
  // Each turn leaves one node that holds itself and one buffered candidate, enough to reach the
  // threshold before the loop ends.
  for (uint64_t i = 0; i < threshold + 1; ++i) {
    node* a = node_new();
    link(a, 0, node_retain(a));
    node_release(a);
  }
  // At least one pass ran inside a release and freed what it found.
  EXPECT_LT(vdr_cyc_live, live_before + threshold);
}

TEST_F(Collector, ScheduledCollectionWithEmptyBuffersRunsNoPass) {
  // SetUp left both buffers empty, so there is nothing to examine. The single candidate made below
  // is enough for a pass.
  EXPECT_EQ(vdr_cyc_collect_scheduled(), 0u);
  EXPECT_EQ(vdr_cyc_scheduled_mature_age, 0u);
  node* a = node_new();
  link(a, 0, node_retain(a));
  node_release(a);
  EXPECT_EQ(vdr_cyc_collect_scheduled(), 1u);
}

TEST_F(Collector, LibraryCollectAndResetCollectCycles) {
  node* a = node_new();
  link(a, 0, node_retain(a));
  node_release(a);
  vdr_library_collect();
  EXPECT_EQ(vdr_cyc_live, live_before);
  node* b = node_new();
  link(b, 0, node_retain(b));
  node_release(b);
  vdr_library_reset();
  EXPECT_EQ(vdr_cyc_live, live_before);
}

// Deep structures must not exhaust the machine stack.
constexpr int kLong = 200000;

TEST_F(Collector, LongRingIsCollected) {
  std::vector<node*> ring(kLong);
  for (node*& n : ring) n = node_new();
  for (int i = 0; i < kLong; ++i) link(ring[i], 0, node_retain(ring[(i + 1) % kLong]));
  // Until the last of these releases the whole ring is reachable from outside, so an automatic
  // pass in between must not free any of it.
  for (node* n : ring) node_release(n);
  vdr_collect_cycles();
  EXPECT_EQ(vdr_cyc_live, live_before);
}

TEST_F(Collector, LongMatureChainDiesWithTheYoungCycleHoldingIt) {
  node* head = node_new();
  node* tail = head;
  for (int i = 0; i < kLong; ++i) {
    node* next = node_new();
    // The new node's only reference moves into the chain, which leaves head as the one node the
    // test holds.
    link(tail, 0, next);
    tail = next;
  }
  make_mature(head);
  EXPECT_EQ(vdr_cyc_hdr(tail)->generation, VDR_MATURE);
  node* a = node_new();
  node* b = node_new();
  link(a, 0, node_retain(b));
  link(b, 0, node_retain(a));
  link(a, 1, head);
  node_release(a);
  node_release(b);
  // The nodes a, b and head, and the kLong nodes behind head.
  EXPECT_EQ(vdr_cyc_pass(VDR_YOUNG), static_cast<uint64_t>(kLong) + 3);
}

// Random graphs built, rewired and dropped between young, scheduled and
// automatic passes. After each full collection exactly the values reachable
// from the outside references are alive, and each one's count is the number
// of references to it: outside ones plus children of live values.
TEST_F(Collector, RandomGraphsKeepExactlyWhatIsReachable) {
  for (uint32_t seed : {1u, 0x9e3779b9u, 20261219u}) {
    uint32_t state = seed;
    // A xorshift generator with fixed seeds, so a failing graph can be built again. The seed must
    // not be 0, from which xorshift never leaves, and n must not be 0, which is why outside is
    // checked for being empty before its size is used.
    auto next = [&state](uint32_t n) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      return state % n;
    };
    // Every node made, with its flag (at a stable address: a freed node's
    // block may be handed out again).
    std::deque<int> freed;
    std::vector<std::pair<node*, int*>> all;
    std::vector<node*> outside;  // one outside reference per entry

    auto check = [&]() {
      vdr_collect_cycles();
      std::map<node*, int64_t> refs;
      std::vector<node*> stack;
      for (node* n : outside) {
        // Only the first reference pushes a node. Its children are thus counted once, and the walk
        // ends even on cycles.
        if (refs[n]++ == 0) stack.push_back(n);
      }
      while (!stack.empty()) {
        node* n = stack.back();
        stack.pop_back();
        ASSERT_EQ(vdr_cyc_hdr(n)->colour, VDR_BLACK) << "a reachable value was freed";
        for (node* c : n->child) {
          if (c && refs[c]++ == 0) stack.push_back(c);
        }
      }
      size_t alive = 0;
      for (const auto& [n, flag] : all) alive += *flag == 0;
      ASSERT_EQ(alive, refs.size()) << "garbage survived a full collection";
      for (const auto& [n, count] : refs) ASSERT_EQ(n->rc, count);
      // Forget what is gone.
      std::vector<std::pair<node*, int*>> kept;
      for (const auto& entry : all) {
        if (*entry.second == 0) kept.push_back(entry);
      }
      all.swap(kept);
    };

    for (int step = 0; step < 8000; ++step) {
      // Phases of growth and of decay.
      const uint32_t make = (step / 1000) % 2 == 0 ? 30 : 12;
      const uint32_t op = next(100);
      if (op < make || outside.empty()) {
        node* n = node_new();
        freed.push_back(0);
        n->freed_flag = &freed.back();
        all.emplace_back(n, &freed.back());
        outside.push_back(n);
      } else if (op < make + 32) {
        node* a = outside[next(outside.size())];
        // One step inward now and then, so that nodes no longer held from outside are rewired too.
        if (next(4) == 0 && a->child[0]) a = a->child[0];
        node* b = next(8) == 0 ? nullptr : outside[next(outside.size())];
        link(a, next(2), b ? node_retain(b) : nullptr);
      } else if (op < 86) {
        const size_t i = next(outside.size());
        node* n = outside[i];
        // The last entry takes the place of the dropped one, so the list no longer names the node
        // when it is released.
        outside[i] = outside.back();
        outside.pop_back();
        node_release(n);
      } else if (op < 94) {
        vdr_cyc_pass(VDR_YOUNG);
      } else if (op < 98) {
        vdr_cyc_collect_scheduled();
      } else {
        check();
        // A failed ASSERT inside the lambda leaves only the lambda. Without this the test would go
        // on with a broken graph.
        if (HasFatalFailure()) return;
      }
    }
    check();
    if (HasFatalFailure()) return;
    for (node* n : outside) node_release(n);
    outside.clear();
    vdr_collect_cycles();
    EXPECT_EQ(vdr_cyc_live, live_before) << "seed " << seed;
  }
}

// Blanks and a sign may come first, digits count up to the first other character, and a result
// below 1 gives 256. Larger numbers stop at 2^63 - 1. The last two rows would wrap to positive
// values in 64 bits, 40000000000000000000 to 3106511852580896768, so a test for a negative result
// would miss the overflow.
TEST(CycleThreshold, ParsedLikeStrtolWithDefault256) {
  struct Row {
    const char* text;
    uint64_t want;
  } rows[] = {{nullptr, 256}, {"", 256},      {"0", 256},       {"-5", 256},  {"abc", 256},
              {"1000", 1000}, {"12abc", 12},  {"  +7", 7},      {"\t42", 42}, {"- 3", 256},
              {"00015", 15},  {"99999999999999999999999", 9223372036854775807u},
              {"9223372036854775807", 9223372036854775807u}, {"9223372036854775808", 9223372036854775807u},
              {"46116860184273879030", 9223372036854775807u}, {"40000000000000000000", 9223372036854775807u}};
  for (const Row& r : rows) EXPECT_EQ(vdr_cyc_parse_threshold(r.text), r.want) << (r.text ? r.text : "(unset)");
}

// The threshold is read at its first use in the process, so each case runs
// in a freshly started copy of this program.
TEST(CycleThresholdDeathTest, ComesFromTheEnvironmentAtFirstUse) {
  // A plain fork would inherit a threshold that this process has already read; the threadsafe
  // style starts the program again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VDR_CYCLE_THRESHOLD", " 1000 cycles", 1);
        std::exit(vdr_cyc_threshold() == 1000 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        unsetenv("VDR_CYCLE_THRESHOLD");
        std::exit(vdr_cyc_threshold() == 256 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(CycleThreshold, ReadOnce) {
  const uint64_t first = vdr_cyc_threshold();
  // Picks a value that differs from the one in force, so a second look at the environment would
  // show.
  setenv("VDR_CYCLE_THRESHOLD", first == 5 ? "6" : "5", 1);
  EXPECT_EQ(vdr_cyc_threshold(), first);
  unsetenv("VDR_CYCLE_THRESHOLD");
}

}  // namespace
