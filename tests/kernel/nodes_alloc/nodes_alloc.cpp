// Counts every allocation and free of the process through replacements of
// the global operator new and delete and of the malloc family, and checks
// that no node tick or setting allocates, and that building and releasing
// each node frees exactly what it allocated.
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "tests/kernel/nodes_support.h"

extern "C" {
// The C library's own allocator entry points. The replacements below have to call these, since
// calling malloc or free from inside them would recurse.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Off until count turns it on, so allocations during start-up and by the test framework between
// measurements are ignored. The counters are plain integers, so nothing but the measured body may
// allocate while it is on.
bool counting = false;
uint64_t allocations = 0;
uint64_t frees = 0;

// Passes the block through unchanged. A null result is a failed request and is not counted, since
// no free will follow it.
void* counted(void* block) {
  if (counting && block != nullptr) {
    allocations++;
  }
  return block;
}

// Freeing null is legal and does nothing, so counting it would upset the balance between
// allocations and frees.
void release(void* block) {
  if (counting && block != nullptr) {
    frees++;
  }
  __libc_free(block);
}

// A size of 0 becomes 1 because operator new has to return a usable, non-null pointer even then.
// The aligned allocator is used only above the default alignment; the default argument of 0 takes
// the plain path.
void* newBlock(size_t size, size_t alignment = 0) {
  void* block = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size ? size : 1)
                                                      : __libc_malloc(size ? size : 1);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return counted(block);
}

}  // namespace

extern "C" {
void* malloc(size_t size) { return counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
// Resizing an existing block counts as one allocation and one free, whether or not the block
// moves, so the two totals stay balanced. With a null block the call acts as malloc and counts as
// an allocation alone.
void* realloc(void* block, size_t size) {
  if (counting && block == nullptr) {
    allocations++;
  } else if (counting) {
    allocations++;
    frees++;
  }
  return __libc_realloc(block, size);
}
void free(void* block) { release(block); }
void* aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void* memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
// Failure is reported through the return value, and the caller's pointer is then left untouched.
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) {
    return 12;
  }
  *out = counted(block);
  return 0;
}
}

// The operators reach the C library directly and not through the malloc replacement above, so one
// new counts once and not twice.
void* operator new(size_t size) { return newBlock(size); }
void* operator new[](size_t size) { return newBlock(size); }
void* operator new(size_t size, std::align_val_t alignment) { return newBlock(size, static_cast<size_t>(alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) { return newBlock(size, static_cast<size_t>(alignment)); }
// The nothrow forms must return null on failure, so they bypass newBlock: its exception would end
// the program when leaving a noexcept function.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted(__libc_malloc(size ? size : 1)); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted(__libc_malloc(size ? size : 1)); }
// Every form of delete ends in the same release, because the C library frees plain and aligned
// blocks through one function. The size and alignment arguments are therefore not needed.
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

namespace {

struct Counted {
  uint64_t allocations, frees;
};

// Runs the body with counting on and returns a copy of the totals. Calls must not be nested, as an
// inner call would zero the outer totals and switch counting off.
template <typename Body>
Counted count(Body body) {
  allocations = 0;
  frees = 0;
  counting = true;
  body();
  counting = false;
  return {allocations, frees};
}

using NodeAllocation = NodeTest;

// Shows that the replacements are in effect. Without this, a build that bypassed them would report
// zeros and the test for allocation-free ticks would pass without measuring anything.
TEST_F(NodeAllocation, CounterSeesTheAllocator) {
  Counted c = count([] {
    void* block = std::malloc(16);
    std::free(block);
    delete new int(1);
    vdr_bytes_release(newSingleView(4));
  });
  EXPECT_GE(c.allocations, 3u);
  EXPECT_EQ(c.allocations, c.frees);
}

TEST_F(NodeAllocation, BuildingAndReleasingEachNodeFreesWhatItAllocated) {
  Counted biquad = count([] { vd_rrelease_r0(newBiquadNode(48000)); });
  Counted compressor = count([] { releaseCompressorNode(vd_f__x25_m2_initCompressorNode(48000)); });
  Counted shaper = count([] { releaseOversampledWaveshaperNode(vd_f__x25_m3_initOversampledWaveshaperNode(48000)); });
  Counted tremolo = count([] { releaseTremoloNode(newTremoloNode(48000)); });
  Counted vibrato = count([] { vd_rrelease_r6(vd_f__x25_m6_initVibratoNode(48000)); });
  Counted reverb = count([] { vd_rrelease_r7(vd_f__x25_m7_initReverbNode(49008)); });
  Counted echo = count([] { vd_rrelease_r8(vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000)); });
  Counted width = count([] { releaseStereoWidthNode(vd_f__x25_m9_initStereoWidthNode(48000)); });
  // The failing construction has to give back whatever it had allocated by then. The exception is
  // cleared inside the measured body so that anything it holds is counted as freed too.
  Counted failed = count([] {
    vd_f__x25_m6_initVibratoNode(-1e6);
    vdr_exc_clear();
  });
  for (const Counted& c : {biquad, compressor, shaper, tremolo, vibrato, reverb, echo, width, failed}) {
    EXPECT_GT(c.allocations, 0u);
    EXPECT_EQ(c.allocations, c.frees);
  }
  // The biquad keeps its whole state in a single block, with no separate sample line.
  EXPECT_EQ(biquad.allocations, 1u);
}

TEST_F(NodeAllocation, TicksSettersAndDesignsAllocateNothing) {
  // The nodes are built before counting starts and released after it ends, so the totals cover
  // ticks, settings and resets alone.
  BiquadNode* biquad = newBiquadNode(48000);
  CompressorNode* compressor = vd_f__x25_m2_initCompressorNode(48000);
  OversampledWaveshaperNode* shaper = vd_f__x25_m3_initOversampledWaveshaperNode(48000);
  TremoloNode* tremolo = newTremoloNode(48000);
  VibratoNode* vibrato = vd_f__x25_m6_initVibratoNode(48000);
  ReverbNode* reverb = vd_f__x25_m7_initReverbNode(48000);
  SaturatedFeedbackDelayNode* echo = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000);
  Noise noise;
  Counted c = count([&] {
    for (int i = 0; i < 10 * 48000; i++) {
      // The settings are applied again every 4800 ticks, 100 times over the ten seconds. The
      // integer division makes t run through 0 to 6, so each of the seven filter types is designed
      // repeatedly.
      if (i % 4800 == 0) {
        double t = (i / 4800) % 7;
        vd_f__x25_m10_configureBiquad(biquad, t, 1500, 2.5, 5.6);
        vd_f__x25_m2_setCompressorAttack(compressor, 0.004);
        vd_f__x25_m2_setCompressorRelease(compressor, 0.18);
        vd_f__x25_m3_setOversampledWaveshaperDrive(shaper, 0.15);
        vd_f__x25_m3_setOversampledWaveshaperMix(shaper, 1);
        vd_f__x25_m3_setOversampledWaveshaperOutputGain(shaper, 0);
        vd_f__x25_m4_setTremoloRate(tremolo, 3.8);
        vd_f__x25_m4_setTremoloDepth(tremolo, 0.5);
        vd_f__x25_m8_setSaturatedDelayFeedback(echo, 0.53);
        vd_f__x25_m8_setSaturatedDelayMix(echo, 0.21);
        vd_f__x25_m8_setSaturatedDelayAge(echo, 0.58);
        echo->delaySamples = 12989;
      }
      double x = noise.next();
      // The nodes form a chain in which each output is the next input, so every node works on a
      // live signal.
      x = vd_f__x25_m1_biquadNodeTick(biquad, x);
      x = vd_f__x25_m2_compressorNodeTick(compressor, x);
      x = vd_f__x25_m3_oversampledWaveshaperNodeTick(shaper, x);
      x = vd_f__x25_m4_tremoloNodeTick(tremolo, x);
      x = vd_f__x25_m6_vibratoNodeTick(vibrato, x);
      x = vd_f__x25_m7_reverbNodeTick(reverb, x);
      x = vd_f__x25_m8_saturatedFeedbackDelayNodeTick(echo, x);
    }
    // The resets run inside the measured body because they must clear the existing lines in place
    // and not replace them.
    vd_f__x25_m1_resetBiquadNode(biquad);
    vd_f__x25_m3_resetOversampledWaveshaperNode(shaper);
    vd_f__x25_m5_resetFractionalDelayNode(vibrato->delay);
    vd_f__x25_m7_resetReverbNode(reverb);
    vd_f__x25_m8_resetSaturatedFeedbackDelayNode(echo);
  });
  EXPECT_EQ(c.allocations, 0u);
  EXPECT_EQ(c.frees, 0u);
  vd_rrelease_r0(biquad);
  releaseCompressorNode(compressor);
  releaseOversampledWaveshaperNode(shaper);
  releaseTremoloNode(tremolo);
  vd_rrelease_r6(vibrato);
  vd_rrelease_r7(reverb);
  vd_rrelease_r8(echo);
}

}  // namespace
