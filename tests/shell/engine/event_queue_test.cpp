/*
 * Checks the fixed-size queue that holds a block's parameter, note and controller events. Events
 * are pushed in call order, then sorted either by their offset in the block or, after scheduling,
 * by absolute host frame; dropFront then removes those already handled. Both orders matter to the
 * engine because equal times must keep their push order, so that the later of two changes wins.
 */
#include "shell/engine/event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace tarvo {
namespace {

TEST(EventQueue, KeepsTheFirst2048EventsAndRefusesTheRest) {
  auto q = std::make_unique<EventQueue>();
  for (int i = 0; i < 2049; ++i) {
    const bool queued = q->pushParameter(static_cast<uint32_t>(i % 11), i * 0.001, i);
    EXPECT_EQ(queued, i < 2048) << i;
  }
  EXPECT_EQ(q->count(), 2048);
  // The capacity is shared by all kinds of event, so a queue filled with parameters refuses notes
  // and controllers too.
  EXPECT_FALSE(q->pushNoteOn(60, 0.5, 0, 0, 0));
  EXPECT_FALSE(q->pushNoteOff(60, 0, 0, 0));
  EXPECT_FALSE(q->pushController(1, 1, 0, 0, 0));
  EXPECT_EQ((*q)[2047].value, 2047 * 0.001);
  q->clear();
  EXPECT_EQ(q->count(), 0);
}

// Only the low four bits of the channel are kept: 0x13 becomes 3 and 0xFF becomes 15. The two
// refused controllers leave no record behind, so the count is 4.
TEST(EventQueue, RecordsCarryTheirKindFieldsAndStartUnscheduled) {
  auto q = std::make_unique<EventQueue>();
  ASSERT_TRUE(q->pushParameter(3, 0.75, 10));
  ASSERT_TRUE(q->pushNoteOn(64, 0.5, -4, 0, 0x13));
  ASSERT_TRUE(q->pushNoteOff(64, 20, 0, 0xFF));
  ASSERT_TRUE(q->pushController(127, 127, 5, 0, 2));
  EXPECT_FALSE(q->pushController(128, 0, 5, 0, 2));
  EXPECT_FALSE(q->pushController(0, 128, 5, 0, 2));
  ASSERT_EQ(q->count(), 4);

  const EngineEvent& p = (*q)[0];
  EXPECT_EQ(p.kind, EngineEventParameter);
  EXPECT_EQ(p.index, 3u);
  EXPECT_EQ(p.value, 0.75);
  EXPECT_EQ(p.sampleOffset, 10);
  EXPECT_EQ(p.pitch, 0);
  const EngineEvent& on = (*q)[1];
  EXPECT_EQ(on.kind, EngineEventNoteOn);
  EXPECT_EQ(on.pitch, 64);
  EXPECT_EQ(on.index, 0u);
  EXPECT_EQ(on.value, 0.5);
  EXPECT_EQ(on.channel, 3u);
  const EngineEvent& off = (*q)[2];
  EXPECT_EQ(off.kind, EngineEventNoteOff);
  EXPECT_EQ(off.value, 0.0);
  EXPECT_EQ(off.channel, 15u);
  const EngineEvent& cc = (*q)[3];
  EXPECT_EQ(cc.kind, EngineEventController);
  EXPECT_EQ(cc.index, 127u);
  EXPECT_EQ(cc.value, 127.0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE((*q)[i].scheduled);
    EXPECT_EQ((*q)[i].absFrame, 0u);
  }
}

TEST(EventQueue, SortByOffsetIsStableForEqualOffsets) {
  auto q = std::make_unique<EventQueue>();
  q->pushParameter(0, 1.0, 10);
  q->pushParameter(0, 2.0, -5);
  q->pushParameter(0, 3.0, 10);
  q->pushParameter(0, 4.0, 0);
  q->sortBySampleOffset();
  // The offsets -5, 0, 10, 10 carry the values 2, 4, 1, 3; the two at 10 stay in push order.
  const double order[] = {2.0, 4.0, 1.0, 3.0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ((*q)[i].value, order[i]) << i;
}

TEST(EventQueue, FullQueueSortsLikeAStableSort) {
  std::mt19937 rng(7);
  // 64 possible offsets for 2048 events means about 32 events share each one, so an unstable sort
  // would show.
  std::uniform_int_distribution<int32_t> offset(-3, 60);
  auto q = std::make_unique<EventQueue>();
  std::vector<std::pair<int32_t, double>> expected;
  for (int i = 0; i < EventQueue::kCapacity; ++i) {
    const int32_t at = offset(rng);
    // The value is the push index, which tells events of equal offset apart.
    q->pushParameter(1, i, at);
    expected.emplace_back(at, i);
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  q->sortBySampleOffset();
  for (int i = 0; i < EventQueue::kCapacity; ++i) {
    ASSERT_EQ((*q)[i].sampleOffset, expected[i].first) << i;
    ASSERT_EQ((*q)[i].value, expected[i].second) << i;
  }
}

TEST(EventQueue, SchedulingPlacesEventsInHostTimeAndKeepsEarlierTimes) {
  auto q = std::make_unique<EventQueue>();
  q->pushParameter(0, 1.0, 600);
  q->pushParameter(0, 2.0, -7);
  q->pushParameter(0, 3.0, 300);
  q->scheduleAndSortByAbsFrame(1000);
  ASSERT_EQ(q->count(), 3);
  EXPECT_EQ((*q)[0].absFrame, 1000u);  // a negative offset counts as the block start
  EXPECT_EQ((*q)[1].absFrame, 1300u);
  EXPECT_EQ((*q)[2].absFrame, 1600u);
  q->dropFront(2);
  ASSERT_EQ(q->count(), 1);
  EXPECT_EQ((*q)[0].value, 1.0);
  // The kept event keeps its time; a new one of the next block lands before it.
  q->pushParameter(0, 4.0, 0);
  // The event pushed at offset 600 must stay at 1600. Scheduled afresh from this block start it
  // would move to 1512 + 600 = 2112.
  q->scheduleAndSortByAbsFrame(1512);
  ASSERT_EQ(q->count(), 2);
  EXPECT_EQ((*q)[0].value, 4.0);
  EXPECT_EQ((*q)[0].absFrame, 1512u);
  EXPECT_EQ((*q)[1].absFrame, 1600u);
  // Dropping more than the queue holds just empties it.
  q->dropFront(5);
  EXPECT_EQ(q->count(), 0);
}

}  // namespace
}  // namespace tarvo
