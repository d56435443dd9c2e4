#include "shell/engine/kernel_library.h"

namespace tarvo {

KernelLibrary& KernelLibrary::shared() noexcept {
  static KernelLibrary library;
  return library;
}

void KernelLibrary::initialiseOnce(KernelPanicSink sink) {
  std::call_once(initialised_, [this, sink] {
    std::lock_guard<std::mutex> lock(exclusion_);
    TARVO_KERNEL_EXPORT(set_panic_sink)(sink, nullptr);
    TARVO_KERNEL_EXPORT(runtime_init)();
  });
}

}  // namespace tarvo
