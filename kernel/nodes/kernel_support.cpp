/*
 * Supplies the trap kernelRecordNew takes when calloc fails, and m0's loaded flag.
 */
#include "kernel/nodes/kernel_support.h"

extern "C" {

uint8_t vd_loaded_m0 = 0;

void vd_oom(void) { vdr_trap("vandric: out of memory\n"); }

void vd_init_m0(void) { vd_loaded_m0 = 1; }

void vd_clear_m0(void) { vd_loaded_m0 = 0; }

}  // extern "C"
