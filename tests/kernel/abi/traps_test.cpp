// Traps raised inside an export reach the panic sink installed through the
// set_panic_sink export as a framed record that names that export, and the
// process ends. The faults are forced by damaging the library's tables,
// which no valid call can do.
#include <csignal>

#include "kernel/abi/slot_table.h"
#include "tests/kernel/abi/abi_support.h"
#include "tests/runtime/trap_sink.h"

namespace {

#define SYMBOL(name) "vdpr_tarvo_velmoranth_8d631edec9d2_" name

void installSink() { vdpr_tarvo_velmoranth_8d631edec9d2_set_panic_sink(trap_test::sink, nullptr); }

// The record of a trap: 0x01, the message, 0x1F, the code, 0x1F, the
// export's symbol.
std::string recordPattern(const std::string& message, const char* code, const char* symbol) {
  return "sink\\[<01>" + message + "<1F>" + code + "<1F>" + symbol + "\\] len=[0-9]+ site=set";
}

using KernelTrapsDeathTest = KernelExports;

TEST_F(KernelTrapsDeathTest, AnIndexFaultInsideProcessNamesProcess) {
  EXPECT_EXIT(
      {
        installSink();
        double handle = kernel::create();
        // A slot table too short for slot 0: the handle check's read faults.
        vdr_bytes_release(vd_g_e_active);
        vd_g_e_active = vdr_bytes_new(VDR_BYTES_U8, 0);
        kernel::process(handle, 128);
      },
      testing::KilledBySignal(SIGABRT),
      recordPattern("vandric: RangeError: typed array index 0 out of bounds.*", "VD4014", SYMBOL("process")));
}

TEST_F(KernelTrapsDeathTest, AnIndexFaultInsidePushEventNamesPushEvent) {
  EXPECT_EXIT(
      {
        installSink();
        kernel::create();
        double second = kernel::create();
        // Slot 1's queue lies past the end of a one-slot queue table.
        vdr_bytes_release(vd_g_e_eventFrames);
        vd_g_e_eventFrames = vdr_bytes_new(VDR_BYTES_U32, 64);
        kernel::push(second, 1, 0, 0, 0.5);
      },
      testing::KilledBySignal(SIGABRT),
      recordPattern("vandric: RangeError: typed array index 64 out of bounds.*", "VD4014", SYMBOL("push_event")));
}

TEST_F(KernelTrapsDeathTest, AnUncaughtExceptionInsideCreateNamesCreate) {
  EXPECT_EXIT(
      {
        installSink();
        // The macro view cannot be made: its RangeError is left pending and
        // nothing catches it before the end of the export.
        vd_g_m10_VELMORANTH_MACRO_COUNT = -1;
        kernel::create();
      },
      testing::KilledBySignal(SIGABRT), recordPattern("Uncaught RangeError: Invalid typed array length: -1.*", "VD4013",
                                                      SYMBOL("create")));
}

TEST_F(KernelTrapsDeathTest, AnExceptionLeftPendingBeforeAnExportTrapsAtItsEnd) {
  EXPECT_EXIT(
      {
        installSink();
        vdr_throw_f64(42);
        vdpr_tarvo_velmoranth_8d631edec9d2_abi_version();
      },
      testing::KilledBySignal(SIGABRT), recordPattern("Uncaught 42.*", "VD4013", SYMBOL("abi_version")));
}

TEST_F(KernelTrapsDeathTest, WithoutASinkATrapStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        vdpr_tarvo_velmoranth_8d631edec9d2_set_panic_sink(nullptr, nullptr);
        vdr_bytes_release(vd_g_e_active);
        vd_g_e_active = vdr_bytes_new(VDR_BYTES_U8, 0);
        kernel::destroy(1);
      },
      testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
