// The shell's one way into the DSP kernel library: its exported functions
// under their prefix, written once here, and the exclusion that keeps calls
// into the library from overlapping.
//
// The kernel and the runtime under it keep process-wide state (instance
// slots, the pending-exception cell, the output arena, plain reference
// counts) and take no lock. Every sequence of calls into a library runs
// while its exclusion is held: the one-time initialisation, an instance's
// creation and destruction, its reset, and each kernel chunk with its event
// pushes and its copies in and out of the views. The exclusion is a pthread
// mutex, which never allocates.
//
// Instances in parallel. One library and one exclusion would serialise
// every instance of the process, whatever audio thread it runs on. So the
// module carries several independent copies of the library (copy 0 is the
// library as built, under the exported names; copies 1 to kCopies - 1 are
// the same objects linked again with every symbol made local and the
// exports renamed, see cmake/kernel_copies.cmake). Each copy has its own
// process-wide state and its own exclusion; the kernel and the runtime
// themselves are unchanged. An engine takes its instance from the copy with
// the fewest live instances, so up to kCopies instances never wait on each
// other, and a copy is initialised when its first instance is made. Every
// copy computes the same bits: an instance renders the same output in
// whichever copy it lives.
#pragma once

#include <cstdint>
#include <mutex>

#include "kernel/abi/exports.h"

// The library's exported names: prefix + name.
#define TARVO_KERNEL_EXPORT(name) vdpr_tarvo_velmoranth_8d631edec9d2_##name

namespace tarvo {

using KernelPanicSink = TARVO_KERNEL_EXPORT(panic_sink_fn);

// The exported functions of one copy of the library.
struct KernelExports {
  void (*runtimeInit)();
  void (*setPanicSink)(KernelPanicSink sink, void* context);
  void (*collect)();
  double (*create)(uint32_t maxFrames, uint32_t inputChannels, uint32_t outputChannels, double rate);
  void (*inputView)(uint32_t handle, float** data, uint64_t* count);
  void (*outputView)(uint32_t handle, float** data, uint64_t* count);
  double (*pushEvent)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t parameter, double value);
  double (*process)(uint32_t handle, uint32_t frames);
  double (*reset)(uint32_t handle);
  double (*destroy)(uint32_t handle);
};

// Each copy on cache lines of its own: instances in different copies take
// their own locks without sharing a line.
class alignas(64) KernelLibrary {
public:
  // How many copies of the library the module carries.
  static const int kCopies;

  // Copy `index` (0 to kCopies - 1); copy 0 answers to the exported names.
  static KernelLibrary& copy(int index) noexcept;

  // Main thread. The copy with the fewest live instances (the lowest of
  // equals), counted as holding one more until release().
  static KernelLibrary& acquire() noexcept;
  // Main thread. Copy `index`, counted likewise.
  static KernelLibrary& acquire(int index) noexcept;
  void release() noexcept;

  int index() const noexcept { return index_; }

  // Held around every sequence of the calls below.
  std::mutex& exclusion() noexcept { return exclusion_; }

  // Installs the panic sink and initialises this copy, the first time only;
  // takes the exclusion itself.
  void initialiseOnce(KernelPanicSink sink);

  // The exports; the caller holds the exclusion.
  void collect() const noexcept { exports_.collect(); }
  double create(uint32_t maxFrames, uint32_t inputChannels, uint32_t outputChannels, double rate) const noexcept {
    return exports_.create(maxFrames, inputChannels, outputChannels, rate);
  }
  void inputView(uint32_t handle, float** data, uint64_t* count) const noexcept {
    exports_.inputView(handle, data, count);
  }
  void outputView(uint32_t handle, float** data, uint64_t* count) const noexcept {
    exports_.outputView(handle, data, count);
  }
  double pushEvent(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t parameter, double value) const noexcept {
    return exports_.pushEvent(handle, kind, frame, parameter, value);
  }
  double process(uint32_t handle, uint32_t frames) const noexcept { return exports_.process(handle, frames); }
  double reset(uint32_t handle) const noexcept { return exports_.reset(handle); }
  double destroy(uint32_t handle) const noexcept { return exports_.destroy(handle); }

  KernelLibrary(int index, const KernelExports& exports) : index_(index), exports_(exports) {}
  KernelLibrary(const KernelLibrary&) = delete;
  KernelLibrary& operator=(const KernelLibrary&) = delete;

private:
  const int index_;
  const KernelExports exports_;
  int live_ = 0;  // guarded by the registry's mutex (kernel_library.cpp)
  std::mutex exclusion_;
  std::once_flag initialised_;
};

}  // namespace tarvo
