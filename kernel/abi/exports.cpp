// The kernel library's exports and the entry module behind them. Every
// export opens with the runtime's library entry under its own symbol and
// ends with the pending-exception check, so that whatever the kernel leaves
// pending becomes a trap that names the export.
//
// Audio thread: push_event, process and reset run there. They allocate
// nothing and take no lock; create, destroy, the views and runtime_init run
// on the main thread. Calls never overlap anywhere in the process.
#include "kernel/abi/exports.h"

#include <cmath>

#include "kernel/abi/slot_table.h"
#include "runtime/core/error.h"
#include "runtime/core/exc.h"
#include "runtime/core/lib.h"

#define VDPR_SYMBOL(name) "vdpr_tarvo_velmoranth_8d631edec9d2_" name

static const char kSymbolRuntimeInit[] = VDPR_SYMBOL("runtime_init");
static const char kSymbolSetPanicSink[] = VDPR_SYMBOL("set_panic_sink");
static const char kSymbolCollect[] = VDPR_SYMBOL("collect");
static const char kSymbolAbiVersion[] = VDPR_SYMBOL("abi_version");
static const char kSymbolCreate[] = VDPR_SYMBOL("create");
static const char kSymbolInputView[] = VDPR_SYMBOL("input_view");
static const char kSymbolOutputView[] = VDPR_SYMBOL("output_view");
static const char kSymbolPushEvent[] = VDPR_SYMBOL("push_event");
static const char kSymbolProcess[] = VDPR_SYMBOL("process");
static const char kSymbolReset[] = VDPR_SYMBOL("reset");
static const char kSymbolDestroy[] = VDPR_SYMBOL("destroy");

extern "C" {

double vd_g_e_MAX_INSTANCES = 0;
double vd_g_e_MAX_FRAMES = 0;
double vd_g_e_IN_CHANNELS = 0;
double vd_g_e_OUT_CHANNELS = 0;
double vd_g_e_MAX_EVENTS = 0;
double vd_g_e_PARAMETER_COUNT = 0;
double vd_g_e_EVENT_PARAMETER = 0;
vdr_bytes* vd_g_e_emptyView = nullptr;
vdr_bytes* vd_g_e_input = nullptr;
vdr_bytes* vd_g_e_output = nullptr;
vdr_bytes* vd_g_e_active = nullptr;
vdr_bytes* vd_g_e_generations = nullptr;
vdr_bytes* vd_g_e_maximumBlockSizes = nullptr;
vdr_bytes* vd_g_e_eventFrames = nullptr;
vdr_bytes* vd_g_e_eventParameters = nullptr;
vdr_bytes* vd_g_e_eventValues = nullptr;
vdr_bytes* vd_g_e_eventCounts = nullptr;
vdr_arr* vd_g_e_states = nullptr;
vdr_arr* vd_g_e_blocks = nullptr;
uint8_t vd_loaded_e = 0;

}  // extern "C"

// Checked element access of the integer tables. An index outside the view
// ends in the runtime's element read, which traps.
static inline double tableGet(vdr_bytes* view, double index) {
  size_t element;
  if (!viewIndex(view, index, &element)) {
    return viewIndexFault(view, index);
  }
  if (view->kind == VDR_BYTES_U8) {
    return static_cast<double>(view->data[element]);
  }
  return static_cast<double>(reinterpret_cast<const uint32_t*>(view->data)[element]);
}

// Stores an integer in [0, 2^32) directly; anything else goes through the
// runtime's conversion.
static inline void tableSet(vdr_bytes* view, double index, double value) {
  size_t element;
  if (!viewIndex(view, index, &element) || !(value >= 0 && value < 4294967296.0)) {
    vdr_bytes_set(view, index, value);
    return;
  }
  if (view->kind == VDR_BYTES_U8) {
    vdr_bytes_set(view, index, value);
    return;
  }
  reinterpret_cast<uint32_t*>(view->data)[element] = static_cast<uint32_t>(value);
}

// The element of a reference array at index, borrowed: the array keeps
// holding it for as long as the caller uses it. An index outside the array
// ends in the runtime's element read, which traps.
static inline void* borrowElement(vdr_arr* array, double index) {
  if (__builtin_expect(index >= 0 && index < static_cast<double>(array->len), 1)) {
    size_t element = static_cast<size_t>(index);
    if (__builtin_expect(static_cast<double>(element) == index, 1)) {
      return array->data[element].ref;
    }
  }
  return vdr_arr_get_ref(array, index);
}

static inline VelmoranthState* stateOf(double slot) {
  return static_cast<VelmoranthState*>(borrowElement(vd_g_e_states, slot));
}

static inline KernelBlock* blockOf(double slot) { return static_cast<KernelBlock*>(borrowElement(vd_g_e_blocks, slot)); }

// A new zero-filled view for the module's tables; false when it left an
// exception pending (the view just made is released).
static bool buildTable(vdr_bytes** global, uint32_t kind, double length) {
  vdr_bytes* view = vdr_bytes_new(kind, length);
  if (vdr_exc_pending()) {
    vdr_bytes_release(view);
    return false;
  }
  *global = view;
  return true;
}

// The slot's region of one of the audio tables, as a new view sharing it.
static vdr_bytes* regionOf(vdr_bytes* table, double slot) {
  double first = slot * (vd_g_e_MAX_FRAMES * 2);
  return vdr_bytes_subarray(table, first, first + vd_g_e_MAX_FRAMES * 2);
}

// Zeroes the slot's 256 floats of one audio table.
static void zeroRegion(vdr_bytes* table, double slot) {
  double first = slot * (vd_g_e_MAX_FRAMES * 2);
  for (double i = 0; i < vd_g_e_MAX_FRAMES * 2; i = i + 1) {
    viewSetSingle(table, first + i, 0);
  }
}

// The defaults that create and reset apply, parameter by parameter.
static const double kParameterDefaults[11] = {0.15, 0.4, 0.42, 0.55, 0.32, 0.35, 0, 0.3, 0.35, 0.7, 0.9};

static bool applyDefaults(VelmoranthState* state) {
  for (int index = 0; index < 11; index++) {
    if (!vd_f_applyParameter(state, index, kParameterDefaults[index])) {
      return false;
    }
  }
  return true;
}

extern "C" {

void vd_init_e(void) {
  if (vd_loaded_e != 0) {
    return;
  }
  vd_loaded_e = 1;
  vd_init_m10();
  vd_g_e_MAX_INSTANCES = 32;
  vd_g_e_MAX_FRAMES = 128;
  vd_g_e_IN_CHANNELS = 2;
  vd_g_e_OUT_CHANNELS = 2;
  vd_g_e_MAX_EVENTS = 64;
  vd_g_e_PARAMETER_COUNT = 11;
  vd_g_e_EVENT_PARAMETER = 1;
  double regionFloats = vd_g_e_MAX_INSTANCES * (vd_g_e_IN_CHANNELS * vd_g_e_MAX_FRAMES);
  double queueEntries = vd_g_e_MAX_INSTANCES * vd_g_e_MAX_EVENTS;
  if (!buildTable(&vd_g_e_emptyView, VDR_BYTES_F32, 0) || !buildTable(&vd_g_e_input, VDR_BYTES_F32, regionFloats) ||
      !buildTable(&vd_g_e_output, VDR_BYTES_F32, regionFloats) ||
      !buildTable(&vd_g_e_active, VDR_BYTES_U8, vd_g_e_MAX_INSTANCES) ||
      !buildTable(&vd_g_e_generations, VDR_BYTES_U32, vd_g_e_MAX_INSTANCES) ||
      !buildTable(&vd_g_e_maximumBlockSizes, VDR_BYTES_U32, vd_g_e_MAX_INSTANCES) ||
      !buildTable(&vd_g_e_eventFrames, VDR_BYTES_U32, queueEntries) ||
      !buildTable(&vd_g_e_eventParameters, VDR_BYTES_U32, queueEntries) ||
      !buildTable(&vd_g_e_eventValues, VDR_BYTES_F32, queueEntries) ||
      !buildTable(&vd_g_e_eventCounts, VDR_BYTES_U32, vd_g_e_MAX_INSTANCES)) {
    return;
  }
  vd_g_e_states = vdr_arr_new_ref(vd_rretain_r10, vd_rrelease_r10, false, 0);
  vd_g_e_blocks = vdr_arr_new_ref(vd_rretain_r12, vd_rrelease_r12, false, 0);
}

void vd_clear_e(void) {
  vd_g_e_MAX_INSTANCES = 0;
  vd_g_e_MAX_FRAMES = 0;
  vd_g_e_IN_CHANNELS = 0;
  vd_g_e_OUT_CHANNELS = 0;
  vd_g_e_MAX_EVENTS = 0;
  vd_g_e_PARAMETER_COUNT = 0;
  vd_g_e_EVENT_PARAMETER = 0;
  vd_g_e_emptyView = nullptr;
  vd_g_e_input = nullptr;
  vd_g_e_output = nullptr;
  vd_g_e_active = nullptr;
  vd_g_e_generations = nullptr;
  vd_g_e_maximumBlockSizes = nullptr;
  vd_g_e_eventFrames = nullptr;
  vd_g_e_eventParameters = nullptr;
  vd_g_e_eventValues = nullptr;
  vd_g_e_eventCounts = nullptr;
  vd_g_e_states = nullptr;
  vd_g_e_blocks = nullptr;
  vd_loaded_e = 0;
}

double vd_f_slotFor(double handle) {
  if (!(handle >= 1 && handle <= 4294967295.0) || mathFloor(handle) != handle) {
    return -1;
  }
  double generation = mathFloor((handle - 1) / vd_g_e_MAX_INSTANCES) + 1;
  double slot = (handle - 1) - (generation - 1) * vd_g_e_MAX_INSTANCES;
  if (tableGet(vd_g_e_active, slot) == 0) {
    return -1;
  }
  if (tableGet(vd_g_e_generations, slot) != generation) {
    return -1;
  }
  return slot;
}

bool vd_f_applyParameter(VelmoranthState* state, double index, double value) {
  static vdr_str* const* const ids[11] = {&vd_lit_0, &vd_lit_1, &vd_lit_2, &vd_lit_3, &vd_lit_4, &vd_lit_5,
                                          &vd_lit_6, &vd_lit_7, &vd_lit_8, &vd_lit_9, &vd_lit_10};
  if (!(index >= 0 && index <= 10) || mathFloor(index) != index) {
    return false;
  }
  return vd_f__x25_m10_setParameter(state, *ids[static_cast<int>(index)], value);
}

void vdpr_tarvo_velmoranth_8d631edec9d2_runtime_init(void) {
  vdr_library_entry(1, kSymbolRuntimeInit);

  // What an earlier run built goes first; on the first run every global is
  // still null.
  vdr_bytes_release(vd_g_m3_WAVESHAPER_FIR);
  vdr_bytes_release(vd_g_m10_MACRO_DEFAULTS);
  vd_rrelease_r13(vd_g_m10_processor);
  vdr_bytes_release(vd_g_e_emptyView);
  vdr_bytes_release(vd_g_e_input);
  vdr_bytes_release(vd_g_e_output);
  vdr_bytes_release(vd_g_e_active);
  vdr_bytes_release(vd_g_e_generations);
  vdr_bytes_release(vd_g_e_maximumBlockSizes);
  vdr_bytes_release(vd_g_e_eventFrames);
  vdr_bytes_release(vd_g_e_eventParameters);
  vdr_bytes_release(vd_g_e_eventValues);
  vdr_bytes_release(vd_g_e_eventCounts);
  vdr_arr_release(vd_g_e_states);
  vdr_arr_release(vd_g_e_blocks);

  vd_clear_m0();
  vd_clear_m1();
  vd_clear_m2();
  vd_clear_m3();
  vd_clear_m4();
  vd_clear_m5();
  vd_clear_m6();
  vd_clear_m7();
  vd_clear_m8();
  vd_clear_m9();
  vd_clear_m10();
  vd_clear_e();

  vdr_library_reset();

  vdr_error_vts[VDR_ERR_ERROR].class_id = 0;
  vdr_error_vts[VDR_ERR_ERROR].last_id = 4;
  vdr_error_vts[VDR_ERR_TYPE].class_id = 1;
  vdr_error_vts[VDR_ERR_TYPE].last_id = 1;
  vdr_error_vts[VDR_ERR_RANGE].class_id = 2;
  vdr_error_vts[VDR_ERR_RANGE].last_id = 2;
  vdr_error_vts[VDR_ERR_SYNTAX].class_id = 3;
  vdr_error_vts[VDR_ERR_SYNTAX].last_id = 3;
  vdr_error_vts[VDR_ERR_DOMEX].class_id = 4;
  vdr_error_vts[VDR_ERR_DOMEX].last_id = 4;

  vd_init_e();
  vdr_library_check_exc();
}

void vdpr_tarvo_velmoranth_8d631edec9d2_set_panic_sink(vdpr_tarvo_velmoranth_8d631edec9d2_panic_sink_fn sink,
                                                       void* ctx) {
  vdr_library_callback_entry_guard(kSymbolSetPanicSink);
  vdr_library_set_sink(sink, ctx);
}

void vdpr_tarvo_velmoranth_8d631edec9d2_collect(void) {
  vdr_library_entry(0, kSymbolCollect);
  vdr_library_collect();
}

double vdpr_tarvo_velmoranth_8d631edec9d2_abi_version(void) {
  vdr_library_entry(1, kSymbolAbiVersion);
  vdr_library_check_exc();
  return 2;
}

// Builds an instance in the lowest free slot. The slot's generation is
// spent before anything can fail, so a failed attempt never hands out a
// handle that an earlier or later instance of the slot holds. The state is
// held once, by the slot table; a state whose prepare is refused is
// released again here.
static double createInstance(double maxFrames, double inputChannels, double outputChannels, double sampleRate) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate) || maxFrames == 0 || !(maxFrames <= vd_g_e_MAX_FRAMES) ||
      inputChannels != vd_g_e_IN_CHANNELS || outputChannels != vd_g_e_OUT_CHANNELS) {
    return 0;
  }
  double slot = -1;
  for (double s = 0; s < vd_g_e_MAX_INSTANCES; s = s + 1) {
    if (tableGet(vd_g_e_active, s) == 0) {
      slot = s;
      break;
    }
  }
  if (slot < 0) {
    return 0;
  }
  double generation = tableGet(vd_g_e_generations, slot) + 1;
  if (generation == 4294967296.0) {
    generation = 0;
  }
  if (generation == 0) {
    generation = 1;
  }
  tableSet(vd_g_e_generations, slot, generation);

  VelmoranthState* state = vd_f__x25_m10_createState();
  if (vdr_exc_pending()) {
    vd_rrelease_r10(state);
    return 0;
  }
  KernelSetup* setup = vd_rnew_r11();
  setup->inputChannels = 2;
  setup->maximumBlockSize = maxFrames;
  setup->outputChannels = 2;
  setup->sampleRate = roundToSingle(sampleRate);
  bool prepared = vd_f__x25_m10_prepare(state, setup);
  releaseKernelSetup(setup);
  if (!prepared) {
    vd_rrelease_r10(state);
    return 0;
  }

  vdr_arr_set_ref(vd_g_e_states, slot, vd_rretain_r10(state));
  tableSet(vd_g_e_maximumBlockSizes, slot, maxFrames);
  tableSet(vd_g_e_eventCounts, slot, 0);
  KernelBlock* block = vd_rnew_r12();
  block->stride = vd_g_e_MAX_FRAMES;
  block->frames = 0;
  block->start = 0;
  block->input = regionOf(vd_g_e_input, slot);
  block->inputChannels = 2;
  block->output = regionOf(vd_g_e_output, slot);
  block->outputChannels = 2;
  vdr_arr_set_ref(vd_g_e_blocks, slot, block);

  if (!applyDefaults(state)) {
    tableSet(vd_g_e_maximumBlockSizes, slot, 0);
    vd_rrelease_r10(state);
    return 0;
  }
  tableSet(vd_g_e_active, slot, 1);
  zeroRegion(vd_g_e_input, slot);
  zeroRegion(vd_g_e_output, slot);
  vd_rrelease_r10(state);
  return slot + vd_g_e_MAX_INSTANCES * (generation - 1) + 1;
}

double vdpr_tarvo_velmoranth_8d631edec9d2_create(uint32_t maxFrames, uint32_t inputChannels, uint32_t outputChannels,
                                                 double sampleRate) {
  vdr_library_entry(1, kSymbolCreate);
  double handle = createInstance(maxFrames, inputChannels, outputChannels, sampleRate);
  vdr_library_check_exc();
  return handle;
}

static void handOutRegion(vdr_bytes* table, uint32_t handle, float** data, uint64_t* count) {
  double slot = vd_f_slotFor(handle);
  vdr_bytes* view =
      slot < 0 ? static_cast<vdr_bytes*>(vdr_bytes_retain_v(vd_g_e_emptyView)) : regionOf(table, slot);
  vdr_library_f32_out(view, data, count);
}

void vdpr_tarvo_velmoranth_8d631edec9d2_input_view(uint32_t handle, float** data, uint64_t* count) {
  vdr_library_entry(1, kSymbolInputView);
  handOutRegion(vd_g_e_input, handle, data, count);
  vdr_library_check_exc();
}

void vdpr_tarvo_velmoranth_8d631edec9d2_output_view(uint32_t handle, float** data, uint64_t* count) {
  vdr_library_entry(1, kSymbolOutputView);
  handOutRegion(vd_g_e_output, handle, data, count);
  vdr_library_check_exc();
}

static double queueEvent(double handle, double kind, double frame, double parameter, double value) {
  double slot = vd_f_slotFor(handle);
  if (slot < 0 || frame >= tableGet(vd_g_e_maximumBlockSizes, slot)) {
    return 1;
  }
  if (kind != vd_g_e_EVENT_PARAMETER || parameter >= vd_g_e_PARAMETER_COUNT) {
    return 2;
  }
  double count = tableGet(vd_g_e_eventCounts, slot);
  if (!std::isfinite(value) || count >= vd_g_e_MAX_EVENTS) {
    return 3;
  }
  double first = slot * vd_g_e_MAX_EVENTS;
  if (count > 0 && frame < tableGet(vd_g_e_eventFrames, first + count - 1)) {
    return 4;
  }
  tableSet(vd_g_e_eventFrames, first + count, frame);
  tableSet(vd_g_e_eventParameters, first + count, parameter);
  viewSetSingle(vd_g_e_eventValues, first + count, value);
  tableSet(vd_g_e_eventCounts, slot, count + 1);
  return 0;
}

double vdpr_tarvo_velmoranth_8d631edec9d2_push_event(uint32_t handle, uint32_t kind, uint32_t frame,
                                                     uint32_t parameter, double value) {
  vdr_library_entry(1, kSymbolPushEvent);
  double status = queueEvent(handle, kind, frame, parameter, value);
  vdr_library_check_exc();
  return status;
}

// Renders the frames in sub-blocks between the queued events: each event
// takes effect at its frame, after the frames before it; events at or past
// the end of the call are dropped with the rest of the queue. Only a
// complete render empties the queue.
static double renderQueued(double handle, double frames) {
  double slot = vd_f_slotFor(handle);
  if (slot < 0 || frames > tableGet(vd_g_e_maximumBlockSizes, slot)) {
    return 1;
  }
  VelmoranthState* state = stateOf(slot);
  KernelBlock* block = blockOf(slot);
  double first = slot * vd_g_e_MAX_EVENTS;
  double c = 0;
  double n = tableGet(vd_g_e_eventCounts, slot);
  // The same render stage by stage (renderWithChanges), when every change
  // is one the loop below would apply.
  QueuedMacro changes[64];
  int count = 0;
  bool regular = frames > 0;
  for (double k = 0; k < n && k < vd_g_e_MAX_EVENTS && count < 64; k = k + 1) {
    double f = tableGet(vd_g_e_eventFrames, first + k);
    if (f >= frames) {
      break;
    }
    double parameter = tableGet(vd_g_e_eventParameters, first + k);
    if (!(parameter >= 0 && parameter <= 10) || mathFloor(parameter) != parameter) {
      regular = false;
      break;
    }
    changes[count++] = QueuedMacro{f, static_cast<int>(parameter), viewGet(vd_g_e_eventValues, first + k)};
  }
  if (regular && renderWithChanges(state, block, static_cast<int>(frames), changes, count)) {
    tableSet(vd_g_e_eventCounts, slot, 0);
    return 0;
  }
  for (double k = 0; k < n && k < vd_g_e_MAX_EVENTS; k = k + 1) {
    double f = tableGet(vd_g_e_eventFrames, first + k);
    if (f >= frames) {
      break;
    }
    if (c < f) {
      block->start = c;
      block->frames = f - c;
      if (!vd_f__x25_m10_process(state, block)) {
        return 2;
      }
      c = f;
    }
    if (!vd_f_applyParameter(state, tableGet(vd_g_e_eventParameters, first + k),
                             viewGet(vd_g_e_eventValues, first + k))) {
      return 2;
    }
  }
  if (frames > c) {
    block->start = c;
    block->frames = frames - c;
    if (!vd_f__x25_m10_process(state, block)) {
      return 2;
    }
  }
  tableSet(vd_g_e_eventCounts, slot, 0);
  return 0;
}

double vdpr_tarvo_velmoranth_8d631edec9d2_process(uint32_t handle, uint32_t frames) {
  vdr_library_entry(1, kSymbolProcess);
  double status = renderQueued(handle, frames);
  vdr_library_check_exc();
  return status;
}

static double resetInstance(double handle) {
  double slot = vd_f_slotFor(handle);
  if (slot < 0) {
    return 1;
  }
  VelmoranthState* state = stateOf(slot);
  vd_f__x25_m10_reset(state);
  if (!applyDefaults(state)) {
    return 2;
  }
  tableSet(vd_g_e_eventCounts, slot, 0);
  zeroRegion(vd_g_e_input, slot);
  zeroRegion(vd_g_e_output, slot);
  return 0;
}

double vdpr_tarvo_velmoranth_8d631edec9d2_reset(uint32_t handle) {
  vdr_library_entry(1, kSymbolReset);
  double status = resetInstance(handle);
  vdr_library_check_exc();
  return status;
}

double vdpr_tarvo_velmoranth_8d631edec9d2_destroy(uint32_t handle) {
  vdr_library_entry(1, kSymbolDestroy);
  double status = 1;
  double slot = vd_f_slotFor(handle);
  if (slot >= 0) {
    tableSet(vd_g_e_active, slot, 0);
    tableSet(vd_g_e_maximumBlockSizes, slot, 0);
    tableSet(vd_g_e_eventCounts, slot, 0);
    status = 0;
  }
  vdr_library_check_exc();
  return status;
}

}  // extern "C"
