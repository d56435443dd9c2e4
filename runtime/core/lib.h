// The library boundary: the prologue of every export, the host-callback
// guard, traps and the panic sink, argument and result conversions, the
// output arena and the reset registry.
//
// An export runs, in order: vdr_library_entry(1, its symbol) (the collect
// export passes 0; the export that installs the panic sink runs only
// vdr_library_callback_entry_guard and vdr_library_set_sink), its argument
// conversions, the compiled code, its result conversions, and
// vdr_library_check_exc() (not in the panic-sink and collect exports).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/str.h"

extern "C" {

struct vdr_bytes;

// Receives a trap record (valid during the call only) and the code address
// that raised the trap.
typedef void (*vdr_library_sink_fn)(void* ctx, const uint8_t* record, uint64_t len, uint64_t site);
// A host callback, cast by the compiled code to its real type.
typedef void (*vdr_library_cb_fn)(void);
// A function of the reset registry.
typedef double (*vdr_library_reset_fn)(void);

// Arena entry kinds.
enum {
  VDR_ARENA_BYTES = 0,
  VDR_ARENA_STR = 1,
};

// The arena holds one reference to each value until the next entry with
// flag 1, the collect export, vdr_library_arena_reset or vdr_library_reset.
struct vdr_library_arena_entry {
  void* value;
  uint8_t kind;  // VDR_ARENA_STR or VDR_ARENA_BYTES
};
static_assert(sizeof(vdr_library_arena_entry) == 16, "arena entry layout");

// A row of the overlay table: the first row whose code matches a trap's code
// replaces its message (when not null) and adds a note (when not null).
struct vdr_library_trap_overlay {
  const char* code;
  const char* message;
  const char* note;
};

// A row of the trap classification table.
struct vdr_library_trap_kind {
  const char* prefix;
  const char* code;
};

// Limits of the trap texts.
#define VDR_TRAP_RECORD_MAX 2048
#define VDR_TRAP_FMT_MAX 512
#define VDR_LIBRARY_CB_SLOTS 32
#define VDR_LIBRARY_RESET_SLOTS 32

// Process-wide library state, zero at load.
extern const char* vdr_library_entry_symbol;
extern uint8_t vdr_library_poisoned;
extern vdr_library_sink_fn vdr_library_sink;
extern void* vdr_library_sink_ctx;
extern vdr_library_cb_fn vdr_library_cb_fns[VDR_LIBRARY_CB_SLOTS];
extern void* vdr_library_cb_ctxs[VDR_LIBRARY_CB_SLOTS];
extern uint64_t vdr_library_callback_depth;
extern vdr_library_arena_entry* vdr_library_arena;
extern uint64_t vdr_library_arena_n;
extern uint64_t vdr_library_arena_cap;
extern vdr_library_reset_fn vdr_library_resets[VDR_LIBRARY_RESET_SLOTS];
extern uint64_t vdr_library_nresets;
extern const vdr_library_trap_kind vdr_library_trap_kinds[];
extern const uint64_t vdr_library_trap_kinds_len;
extern const vdr_library_trap_overlay vdr_library_trap_overlays[];
extern const uint64_t vdr_library_trap_overlays_len;

// Entry and guard. symbol is a NUL-terminated static text (borrowed, kept).
void vdr_library_entry(uint32_t flag, const char* symbol);
void vdr_library_callback_entry_guard(const char* symbol);
// Installs the panic sink; null removes it.
void vdr_library_set_sink(vdr_library_sink_fn sink, void* ctx);

// Traps: build the trap record, hand it to the sink, end the process. A
// message that begins with 0x01 is a ready record and passes unchanged.
[[noreturn]] void vdr_trap(const char* message);
[[noreturn]] void vdr_trap_len(const char* message, uint64_t len);
[[noreturn]] void vdr_trap_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Host callbacks (index 0 to 31).
void vdr_library_cb_set(uint32_t index, vdr_library_cb_fn fn, void* ctx);
// The slot's function; traps with message when the slot is empty.
vdr_library_cb_fn vdr_library_cb_require(uint32_t index, const char* message);
void* vdr_library_cb_ctx(uint32_t index);
void vdr_library_callback_begin(void);
void vdr_library_callback_end(void);

// Argument conversions.
// Returns a new reference: the bytes as text, decoded as lossy UTF-8 so
// that invalid sequences become U+FFFD (data may be null when len is 0).
vdr_str* vdr_library_str_in(const char* data, uint64_t len);
// Returns a new reference: a zero-filled u8 view of len bytes holding a copy
// of data (when non-null); traps with message when the view cannot be made.
vdr_bytes* vdr_library_bytes_in(const uint8_t* data, uint64_t len, const char* message);
// Traps with message unless |value| <= 2^53 - 1.
double vdr_library_i64_in(int64_t value, const char* message);
// Traps with message unless value < 2^53.
double vdr_library_u64_in(uint64_t value, const char* message);

// Result conversions: each takes over s / view, keeps it in the arena and
// writes where the host may read the data until its next call.
void vdr_library_str_out(vdr_str* s, const char** data, uint64_t* len);
void vdr_library_bytes_out(vdr_bytes* view, void** data, uint64_t* count);
void vdr_library_f32_out(vdr_bytes* view, float** data, uint64_t* count);
// Takes over value: appends it to the arena as an entry of the given kind.
void vdr_library_arena_add(void* value, uint8_t kind);

// Arena, collection and reset.
// Releases every arena entry in the order added and empties the arena.
void vdr_library_arena_reset(void);
// The same, then a full cycle collection.
void vdr_library_collect(void);
// Adds fn to the reset registry once; traps when 32 others are registered.
void vdr_library_register_reset(vdr_library_reset_fn fn);
// Clears the pending exception, empties the arena, runs the registered
// resets, drops the cached process values and collects cycles.
void vdr_library_reset(void);

}  // extern "C"
