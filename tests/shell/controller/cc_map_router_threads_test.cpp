// The CC map holder and the activity latch with a real second thread. Built
// alone under ThreadSanitizer by scripts/test.sh (label "tsan"); in the
// AddressSanitizer build a freed map read by the reader fails too.
#include "shell/controller/cc_map_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using tarvo::CcActivityFeed;
using tarvo::CcActivityRecord;
using tarvo::CcMap;
using tarvo::CcMapStore;

// Map number k: every binding carries k, so a torn or freed map shows.
CcMap numberedMap(uint32_t k) {
  CcMap map;
  map.count = k % CcMap::kMaxBindings + 1;
  for (uint32_t i = 0; i < map.count; ++i) {
    map.bindings[i].param = static_cast<int32_t>(k % 11);
    map.bindings[i].cc = static_cast<uint8_t>(k & 0x7F);
    map.bindings[i].min = static_cast<double>(k);
  }
  return map;
}

bool wholeMap(const CcMap& map) {
  if (map.count == 0) return true;  // the initial map
  const uint32_t k = static_cast<uint32_t>(map.bindings[0].min);
  if (map.count != k % CcMap::kMaxBindings + 1) return false;
  for (uint32_t i = 0; i < map.count; ++i) {
    const tarvo::CcBinding& b = map.bindings[i];
    if (b.min != static_cast<double>(k) || b.cc != (k & 0x7F) || b.param != static_cast<int32_t>(k % 11)) return false;
  }
  return true;
}

TEST(CcMapStoreThreads, ReaderNeverSeesAFreedOrTornMapWhileTheWriterPublishes) {
  constexpr uint32_t kPublishes = 20000;
  CcMapStore store;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> torn{0};
  std::atomic<uint64_t> reads{0};
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      const CcMap* map = store.load();
      if (!wholeMap(*map)) torn.fetch_add(1, std::memory_order_relaxed);
      store.finishRead();
      reads.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (uint32_t k = 1; k <= kPublishes; ++k) {
    ASSERT_TRUE(store.publish(numberedMap(k)));
    if (k % 16 == 0) store.collect();
  }
  // Let the reader see the last map before it stops.
  const uint64_t before = reads.load(std::memory_order_relaxed);
  while (reads.load(std::memory_order_relaxed) < before + 3) std::this_thread::yield();
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(torn.load(), 0u);
  store.collect();
  EXPECT_EQ(store.retiredCount(), 0u);
  EXPECT_EQ(store.load()->bindings[0].min, static_cast<double>(kPublishes));
}

TEST(CcMapStoreThreads, ASnapshotHeldWithoutFinishingOutlivesEveryPublish) {
  CcMapStore store;
  ASSERT_TRUE(store.publish(numberedMap(1)));
  std::atomic<int> phase{0};
  bool heldWhole = false;
  std::thread reader([&] {
    const CcMap* held = store.load();
    phase.store(1, std::memory_order_release);
    while (phase.load(std::memory_order_acquire) != 2) std::this_thread::yield();
    heldWhole = wholeMap(*held) && held->bindings[0].min == 1.0;
    store.finishRead();
  });
  while (phase.load(std::memory_order_acquire) != 1) std::this_thread::yield();
  for (uint32_t k = 2; k <= 100; ++k) ASSERT_TRUE(store.publish(numberedMap(k)));
  EXPECT_EQ(store.retiredCount(), 99u);  // the reader has not moved on: nothing freed
  phase.store(2, std::memory_order_release);
  reader.join();
  EXPECT_TRUE(heldWhole);

  // One finished read is not yet enough; the second frees them.
  store.collect();
  EXPECT_EQ(store.retiredCount(), 99u);
  store.load();
  store.finishRead();
  store.collect();
  EXPECT_EQ(store.retiredCount(), 0u);
}

TEST(CcActivityFeedThreads, NothingStaysPendingBehindALoweredFlag) {
  constexpr int kRecords = 50000;
  CcActivityFeed feed;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kRecords; ++i) feed.record(i % 128, 1 + i % 16, i);
    done.store(true, std::memory_order_release);
  });
  CcActivityRecord out[128];
  int64_t now = 0;
  while (!done.load(std::memory_order_acquire)) {
    if (feed.hasPending()) feed.drain(now, out, 128);
    now += 40;
  }
  producer.join();
  // Everything recorded is either drained already or behind a raised flag.
  if (!feed.hasPending()) {
    EXPECT_EQ(feed.drain(now + 1000, out, 128), 0u);
  }
  // A last drain reports the last value of every controller recorded since.
  const uint32_t n = feed.drain(now + 2000, out, 128);
  for (uint32_t i = 0; i < n; ++i) {
    const int last = (kRecords - 1 - out[i].cc) / 128 * 128 + out[i].cc;
    EXPECT_EQ(out[i].value, last & 0x7F) << "cc " << int(out[i].cc);
    EXPECT_EQ(out[i].channel, 1 + last % 16) << "cc " << int(out[i].cc);
  }
  EXPECT_FALSE(feed.hasPending());
}

}  // namespace
