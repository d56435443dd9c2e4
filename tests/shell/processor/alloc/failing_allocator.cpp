/*
 * Replaces the global operator new and delete with malloc and free, plus a per-thread countdown
 * that throws once it has run out. Arming sets the countdown and clears the failure flag;
 * disarming stops it and reports that flag.
 */
#include "tests/shell/processor/alloc/failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int64_t remaining = -1;  // -1: never fail
thread_local bool failed = false;

void* allocate(std::size_t size) {
  if (remaining == 0) {
    // Disarms before throwing, so allocations made while the exception is handled succeed.
    remaining = -1;
    failed = true;
    throw std::bad_alloc();
  }
  if (remaining > 0) --remaining;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace tarvo_test {

void failAllocationAfter(int64_t passes) noexcept {
  failed = false;
  remaining = passes;
}

bool disarmAllocationFailure() noexcept {
  remaining = -1;
  return failed;
}

}  // namespace tarvo_test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
