#include "kernel/nodes/kernel_records.h"

extern "C" {

KernelSetup* vd_rnew_r11(void) { return kernelRecordNew<KernelSetup>(); }

KernelBlock* vd_rnew_r12(void) { return kernelRecordNew<KernelBlock>(); }

void* vd_rretain_r12(void* block) {
  if (block != nullptr && *vdr_rc(block) != VDR_RC_IMMORTAL) {
    *vdr_rc(block) += 1;
  }
  return block;
}

void vd_rrelease_r12(void* block) {
  if (kernelRecordDrop(block)) {
    KernelBlock* record = static_cast<KernelBlock*>(block);
    vdr_bytes_release(record->input);
    vdr_bytes_release(record->output);
    kernelRecordFree(record);
  }
}

}  // extern "C"
