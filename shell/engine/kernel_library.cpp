// The copies of the kernel library and the choice among them. acquire and
// release run on the main thread (setup, destruction) and take the
// registry's mutex; nothing here runs on the audio thread.
#include "shell/engine/kernel_library.h"

#include "kernel_copies.h"

// Pastes the copy number into the symbol name, so copy 1's create is
// velmoranth_kernel_copy1_create. The declarations and the address table below both build their
// names here, which keeps them in step with each other.
#define TARVO_KERNEL_COPY_EXPORT(k, name) velmoranth_kernel_copy##k##_##name

// Each copy's exports, declared as exports.h declares copy 0's.
#define TARVO_DECLARE_KERNEL_COPY(k)                                                                              \
  extern "C" {                                                                                                     \
  void TARVO_KERNEL_COPY_EXPORT(k, runtime_init)(void);                                                            \
  void TARVO_KERNEL_COPY_EXPORT(k, set_panic_sink)(tarvo::KernelPanicSink sink, void* ctx);                        \
  void TARVO_KERNEL_COPY_EXPORT(k, collect)(void);                                                                 \
  double TARVO_KERNEL_COPY_EXPORT(k, create)(uint32_t maxFrames, uint32_t inputChannels, uint32_t outputChannels, \
                                             double sampleRate);                                                   \
  void TARVO_KERNEL_COPY_EXPORT(k, input_view)(uint32_t handle, float** data, uint64_t* count);                    \
  void TARVO_KERNEL_COPY_EXPORT(k, output_view)(uint32_t handle, float** data, uint64_t* count);                   \
  double TARVO_KERNEL_COPY_EXPORT(k, push_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t parameter, \
                                                 double value);                                                    \
  double TARVO_KERNEL_COPY_EXPORT(k, process)(uint32_t handle, uint32_t frames);                                   \
  double TARVO_KERNEL_COPY_EXPORT(k, reset)(uint32_t handle);                                                      \
  double TARVO_KERNEL_COPY_EXPORT(k, destroy)(uint32_t handle);                                                    \
  }

// Declares at global scope, because the definitions below take the address of each of these
// functions.
VELMORANTH_KERNEL_COPY_LIST(TARVO_DECLARE_KERNEL_COPY)

namespace tarvo {
namespace {

// The order must follow the fields of KernelExports. Several fields share a signature (process is
// the exception among the late ones, reset and destroy are alike), so swapping two of those would
// still compile and call the wrong function.
#define TARVO_KERNEL_COPY_EXPORTS(k)                                                                             \
  KernelExports {                                                                                                \
    &TARVO_KERNEL_COPY_EXPORT(k, runtime_init), &TARVO_KERNEL_COPY_EXPORT(k, set_panic_sink),                    \
        &TARVO_KERNEL_COPY_EXPORT(k, collect), &TARVO_KERNEL_COPY_EXPORT(k, create),                             \
        &TARVO_KERNEL_COPY_EXPORT(k, input_view), &TARVO_KERNEL_COPY_EXPORT(k, output_view),                     \
        &TARVO_KERNEL_COPY_EXPORT(k, push_event), &TARVO_KERNEL_COPY_EXPORT(k, process),                         \
        &TARVO_KERNEL_COPY_EXPORT(k, reset), &TARVO_KERNEL_COPY_EXPORT(k, destroy)                               \
  }
// The trailing comma lets the list macro lay its expansions side by side as array elements.
#define TARVO_KERNEL_COPY(k) KernelLibrary{k, TARVO_KERNEL_COPY_EXPORTS(k)},

// Copy 0 is written out because its exports carry the other prefix. KernelLibrary has no default
// constructor, so a count that disagrees with the list fails to compile. The list must run upward
// from 1 for an element's position to equal its index().
KernelLibrary g_copies[VELMORANTH_KERNEL_COPY_COUNT] = {
    KernelLibrary{0, KernelExports{&TARVO_KERNEL_EXPORT(runtime_init), &TARVO_KERNEL_EXPORT(set_panic_sink),
                                   &TARVO_KERNEL_EXPORT(collect), &TARVO_KERNEL_EXPORT(create),
                                   &TARVO_KERNEL_EXPORT(input_view), &TARVO_KERNEL_EXPORT(output_view),
                                   &TARVO_KERNEL_EXPORT(push_event), &TARVO_KERNEL_EXPORT(process),
                                   &TARVO_KERNEL_EXPORT(reset), &TARVO_KERNEL_EXPORT(destroy)}},
    VELMORANTH_KERNEL_COPY_LIST(TARVO_KERNEL_COPY)};

// Guards live_ in all copies. It is separate from each copy's exclusion, so counting never waits
// for a kernel chunk in progress.
std::mutex g_registry;

}  // namespace

const int KernelLibrary::kCopies = VELMORANTH_KERNEL_COPY_COUNT;

// The caller keeps index within 0 to kCopies - 1; nothing checks it here.
KernelLibrary& KernelLibrary::copy(int index) noexcept { return g_copies[index]; }

// The scan and the increment share one lock, so two callers cannot both choose from the same
// counts. Each acquire needs one matching release.
KernelLibrary& KernelLibrary::acquire() noexcept {
  std::lock_guard<std::mutex> lock(g_registry);
  KernelLibrary* chosen = &g_copies[0];
  for (KernelLibrary& library : g_copies) {
    // The strict comparison keeps the lowest index among equals: live counts 2, 1, 1 choose copy
    // 1, and the next call, seeing 2, 2, 1, chooses copy 2.
    if (library.live_ < chosen->live_) chosen = &library;
  }
  chosen->live_++;
  return *chosen;
}

KernelLibrary& KernelLibrary::acquire(int index) noexcept {
  std::lock_guard<std::mutex> lock(g_registry);
  g_copies[index].live_++;
  return g_copies[index];
}

// Only lowers the count: the instance is destroyed separately through destroy(), and the copy
// stays initialised for later instances.
void KernelLibrary::release() noexcept {
  std::lock_guard<std::mutex> lock(g_registry);
  // Stops at zero, since a negative count would draw every later acquire() to this copy.
  if (live_ > 0) live_--;
}

// The caller must not hold exclusion(), because the mutex is not recursive and the first call
// locks it. A sink passed on later calls is ignored.
void KernelLibrary::initialiseOnce(KernelPanicSink sink) {
  std::call_once(initialised_, [this, sink] {
    std::lock_guard<std::mutex> lock(exclusion_);
    // The sink goes in before runtimeInit so that it is already installed while the runtime
    // starts.
    exports_.setPanicSink(sink, nullptr);
    exports_.runtimeInit();
  });
}

}  // namespace tarvo
