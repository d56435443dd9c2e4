/*
 * Allocates setups and blocks, and manages the lifetimes of blocks and processors. Blocks are
 * plainly counted; processors also report to the cycle collector, which learns of their closures
 * through the trace function.
 */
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

void vd_rrelease_r13(KernelProcessor* processor) {
  if (processor == nullptr || processor->rc == VDR_RC_IMMORTAL) {
    return;
  }
  processor->rc -= 1;
  // References remain, but they may all come from a cycle, so the collector is told of the drop.
  if (processor->rc > 0) {
    vdr_cyc_on_release(processor);
    return;
  }
  vdr_cyc_on_dead(processor);
  vdr_closure_release(processor->createState);
  vdr_closure_release(processor->prepare);
  vdr_closure_release(processor->process);
  vdr_closure_release(processor->reset);
  vdr_closure_release(processor->setParameter);
  vdr_obj_free_note();
  vdr_cyc_free(processor);
}

// Must visit the same five closures that vd_rrelease_r13 releases, or the collector would miss a
// reference.
void vd_rtrace_r13(void* processor, vdr_visit_fn visitor, void* context) {
  KernelProcessor* record = static_cast<KernelProcessor*>(processor);
  visitor(record->createState, context);
  visitor(record->prepare, context);
  visitor(record->process, context);
  visitor(record->reset, context);
  visitor(record->setParameter, context);
}

// Frees the record alone; unlike vd_rrelease_r13, it leaves the closures' counts untouched.
void vd_rgcfree_r13(void* processor) {
  vdr_obj_free_note();
  vdr_cyc_free(processor);
}

}  // extern "C"
