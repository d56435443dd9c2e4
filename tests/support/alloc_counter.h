// Test-only allocation counter for real-time code.
//
// Linking alloc_counter.cpp into a test replaces the global operator new and
// delete (every form) and the malloc family of the whole executable. Inside
// an AudioScope they count every allocation and every release made on the
// thread that opened the scope; outside one, and on every other thread,
// they only pass through to the C library. Keep such tests out of the
// sanitizer builds (velmoranth_add_tests ... NO_SANITIZER): the sanitizers
// bring allocators of their own.
//
//   tarvo_test::AllocationCounts counts;
//   {
//     tarvo_test::AudioScope scope(counts);
//     engine.processBlock(...);
//   }
//   EXPECT_EQ(counts.allocations, 0u);
#pragma once

#include <cstdint>

namespace tarvo_test {

struct AllocationCounts {
  uint64_t allocations = 0;  // new, new[], malloc, calloc, realloc, aligned forms
  uint64_t releases = 0;     // delete, delete[], free, realloc of a block
  uint64_t bytes = 0;        // bytes requested by the allocations
};

// Counts into `counts` on this thread until destroyed. Scopes do not nest.
class AudioScope {
public:
  explicit AudioScope(AllocationCounts& counts) noexcept;
  ~AudioScope();
  AudioScope(const AudioScope&) = delete;
  AudioScope& operator=(const AudioScope&) = delete;
};

// True when the replacement allocator is linked in (a check that a test
// really counts).
bool allocationCounterLinked() noexcept;

}  // namespace tarvo_test
