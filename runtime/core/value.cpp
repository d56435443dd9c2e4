/*
 * The allocation hooks have empty bodies; the first returns its argument unchanged.
 */
#include "runtime/core/value.h"

extern "C" {

void* vdr_obj_alloc_note(void* value) { return value; }

void vdr_obj_free_note(void) {}

void vdr_note_abandoned_fibers(void) {}

}  // extern "C"
