// The replacement allocator behind alloc_counter.h. Every function forwards
// to glibc's own entry points (__libc_malloc and friends) and counts only
// while the calling thread has an AudioScope open.
#include "tests/support/alloc_counter.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Points at counts that the AudioScope's caller owns, so they must outlive the scope. Null means
// no scope is open on this thread. Since each thread has its own pointer, the counting needs no
// lock.
thread_local tarvo_test::AllocationCounts* t_counts = nullptr;

void countAllocation(size_t size) noexcept {
  if (t_counts != nullptr) {
    t_counts->allocations++;
    t_counts->bytes += size;
  }
}

// Releasing null frees nothing, so it is not counted. This also makes realloc(nullptr, 16) one
// allocation and no release.
void countRelease(void* block) noexcept {
  if (t_counts != nullptr && block != nullptr) t_counts->releases++;
}

// An alignment of 0 means none was asked for. Anything up to alignof(std::max_align_t) is met by
// plain malloc; only a larger one needs memalign. Counting comes first, so a request that then
// throws is counted too.
void* allocate(size_t size, size_t alignment) {
  countAllocation(size);
  // Calls glibc directly because the malloc below counts as well, and one new would then count
  // twice. Size 0 becomes 1 since operator new must not return null for an empty request; the
  // counted bytes stay 0.
  void* block = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size ? size : 1)
                                                      : __libc_malloc(size ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* allocateNoThrow(size_t size, size_t alignment) noexcept {
  countAllocation(size);
  return alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size ? size : 1)
                                               : __libc_malloc(size ? size : 1);
}

// One path serves free and every delete form: __libc_free takes blocks from malloc and memalign
// alike, so the sizes and alignments given to delete can be ignored.
void release(void* block) noexcept {
  countRelease(block);
  __libc_free(block);
}

}  // namespace

namespace tarvo_test {

// The counts are not reset, so successive scopes over one object add up.
AudioScope::AudioScope(AllocationCounts& counts) noexcept { t_counts = &counts; }
// Clears the pointer instead of restoring an earlier one, and only for the current thread, so a
// scope must end on the thread that opened it.
AudioScope::~AudioScope() { t_counts = nullptr; }

// Do not call this inside an open AudioScope: the inner scope's destructor would stop the outer
// one's counting.
bool allocationCounterLinked() noexcept {
  AllocationCounts probe;
  {
    AudioScope scope(probe);
    void* block = std::malloc(16);
    std::free(block);
  }
  return probe.allocations == 1 && probe.releases == 1;
}

}  // namespace tarvo_test

extern "C" {
void* malloc(size_t size) {
  countAllocation(size);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  countAllocation(count * size);
  return __libc_calloc(count, size);
}
// Counts the full new size even when the block grows in place: going from 16 to 24 bytes adds 24,
// not 8.
void* realloc(void* block, size_t size) {
  countRelease(block);
  countAllocation(size);
  return __libc_realloc(block, size);
}
void free(void* block) { release(block); }
void* aligned_alloc(size_t alignment, size_t size) {
  countAllocation(size);
  return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  countAllocation(size);
  return __libc_memalign(alignment, size);
}
// Failure is told by the return value, and *out is written only on success.
int posix_memalign(void** out, size_t alignment, size_t size) {
  countAllocation(size);
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
}

void* operator new(size_t size) { return allocate(size, 0); }
void* operator new[](size_t size) { return allocate(size, 0); }
void* operator new(size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size, 0); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateNoThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateNoThrow(size, static_cast<size_t>(alignment));
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
