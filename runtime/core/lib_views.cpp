// Byte views across the library boundary: views made from the host's bytes,
// and views handed back to the host through the output arena.
#include <cstring>

#include "runtime/core/bytes.h"
#include "runtime/core/exc.h"
#include "runtime/core/lib.h"

extern "C" {

vdr_bytes* vdr_library_bytes_in(const uint8_t* data, uint64_t len, const char* message) {
  // Lengths above 2^53 - 1 have no view. That RangeError is not the
  // script's to catch: the call traps with the caller's message instead.
  vdr_bytes* view = len <= (uint64_t)VDR_BYTES_MAX_LEN ? vdr_bytes_new(VDR_BYTES_U8, (double)len) : nullptr;
  if (!view) {
    vdr_exc_clear();
    vdr_trap(message);
  }
  if (data && len) std::memcpy(view->data, data, len);
  return view;
}

void vdr_library_bytes_out(vdr_bytes* view, void** data, uint64_t* count) {
  vdr_library_arena_add(view, VDR_ARENA_BYTES);
  *data = view->data;
  *count = view->len;
}

void vdr_library_f32_out(vdr_bytes* view, float** data, uint64_t* count) {
  vdr_library_arena_add(view, VDR_ARENA_BYTES);
  *data = reinterpret_cast<float*>(view->data);
  *count = view->len;
}

}  // extern "C"
