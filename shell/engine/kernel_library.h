// The shell's one way into the DSP kernel library: its exported functions
// under their prefix, written once here, and the exclusion that keeps calls
// into the library from overlapping.
//
// The kernel and the runtime under it keep process-wide state (instance
// slots, the pending-exception cell, the output arena, plain reference
// counts) and take no lock. Every sequence of calls into the library runs
// while its exclusion is held: the one-time initialisation, an instance's
// creation and destruction, its reset, and each kernel chunk with its event
// pushes and its copies in and out of the views. The exclusion is a pthread
// mutex, which never allocates.
#pragma once

#include <cstdint>
#include <mutex>

#include "kernel/abi/exports.h"

// The library's exported names: prefix + name.
#define TARVO_KERNEL_EXPORT(name) vdpr_tarvo_velmoranth_8d631edec9d2_##name

namespace tarvo {

using KernelPanicSink = TARVO_KERNEL_EXPORT(panic_sink_fn);

class KernelLibrary {
public:
  // The library of this process.
  static KernelLibrary& shared() noexcept;

  // Held around every sequence of the calls below.
  std::mutex& exclusion() noexcept { return exclusion_; }

  // Installs the panic sink and initialises the library, the first time
  // only; takes the exclusion itself.
  void initialiseOnce(KernelPanicSink sink);

  // The exports; the caller holds the exclusion.
  void collect() const noexcept { TARVO_KERNEL_EXPORT(collect)(); }
  double create(uint32_t maxFrames, uint32_t inputChannels, uint32_t outputChannels, double rate) const noexcept {
    return TARVO_KERNEL_EXPORT(create)(maxFrames, inputChannels, outputChannels, rate);
  }
  void inputView(uint32_t handle, float** data, uint64_t* count) const noexcept {
    TARVO_KERNEL_EXPORT(input_view)(handle, data, count);
  }
  void outputView(uint32_t handle, float** data, uint64_t* count) const noexcept {
    TARVO_KERNEL_EXPORT(output_view)(handle, data, count);
  }
  double pushEvent(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t parameter, double value) const noexcept {
    return TARVO_KERNEL_EXPORT(push_event)(handle, kind, frame, parameter, value);
  }
  double process(uint32_t handle, uint32_t frames) const noexcept { return TARVO_KERNEL_EXPORT(process)(handle, frames); }
  double reset(uint32_t handle) const noexcept { return TARVO_KERNEL_EXPORT(reset)(handle); }
  double destroy(uint32_t handle) const noexcept { return TARVO_KERNEL_EXPORT(destroy)(handle); }

private:
  KernelLibrary() = default;

  std::mutex exclusion_;
  std::once_flag initialised_;
};

}  // namespace tarvo
