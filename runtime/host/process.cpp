#include "runtime/host/process.h"

extern "C" {

// Nothing is cached yet: the process facts that build the cached values come
// with the rest of the process surface.
void vdr_lib_session_cleanup(void) {}

}  // extern "C"
