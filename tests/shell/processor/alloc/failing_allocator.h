// Test-only global operator new that can be told to fail. Linking
// failing_allocator.cpp into a test replaces the throwing forms of operator
// new and new[] for the whole executable; once armed, the allocation after
// the next `passes` ones throws std::bad_alloc (once), on the arming thread
// only. Keep such tests out of sanitizer builds: the sanitizers bring their
// own allocators.
#pragma once

#include <cstdint>

namespace tarvo_test {

// Lets `passes` allocations through on this thread, then fails one.
void failAllocationAfter(int64_t passes) noexcept;
// Stops failing; true when an allocation failed since the last arming.
bool disarmAllocationFailure() noexcept;

}  // namespace tarvo_test
