/*
 * Carries calls between the host and the compiled code, and ends the process when a call cannot go
 * on. vdr_library_entry opens an export: it records the symbol, refuses a call made from inside a
 * host callback and, with its flag set, frees the results of earlier calls. Those results live in
 * the arena, which keeps their memory readable until then. The trap functions end in deliver,
 * which builds one record, gives it to the sink and aborts. vdr_library_reset drops the session's
 * state but itself leaves the sink, the callbacks and the poisoned flag alone.
 */
#include "runtime/core/lib.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/bytes.h"
#include "runtime/core/cyc.h"
#include "runtime/core/exc.h"
#include "runtime/core/utf8.h"
#include "runtime/host/process.h"

extern "C" {

// Library state: process-wide, unlocked (calls never overlap).
const char* vdr_library_entry_symbol;
// Set by deliver before the sink runs and not cleared here. It matters when a sink leaves by a
// jump instead of returning: the next vdr_library_entry then aborts.
uint8_t vdr_library_poisoned;
vdr_library_sink_fn vdr_library_sink;
void* vdr_library_sink_ctx;
vdr_library_cb_fn vdr_library_cb_fns[VDR_LIBRARY_CB_SLOTS];
void* vdr_library_cb_ctxs[VDR_LIBRARY_CB_SLOTS];
uint64_t vdr_library_callback_depth;
vdr_library_arena_entry* vdr_library_arena;
uint64_t vdr_library_arena_n;
uint64_t vdr_library_arena_cap;
vdr_library_reset_fn vdr_library_resets[VDR_LIBRARY_RESET_SLOTS];
uint64_t vdr_library_nresets;

// classify takes the first row whose prefix starts the message. A prefix shorter than
// kShortestClassified, the 9 bytes of "Uncaught ", would miss messages below that length.
const vdr_library_trap_kind vdr_library_trap_kinds[] = {
    {"Uncaught ", "VD4013"},
    {"vandric: RangeError: ", "VD4014"},
    {"vandric: TypeError: ", "VD4015"},
    {"vandric: SyntaxError: ", "VD4016"},
    {"vandric: out of memory", "VD4017"},
    {"vandric: internal error: ", "VD4018"},
    {"vandric: library callback ", "VD4025"},
    {"vandric: library entry ", "VD4026"},
};
const uint64_t vdr_library_trap_kinds_len = sizeof vdr_library_trap_kinds / sizeof vdr_library_trap_kinds[0];

// No overlays in this system; the row only gives the array a size.
const vdr_library_trap_overlay vdr_library_trap_overlays[1] = {{nullptr, nullptr, nullptr}};
const uint64_t vdr_library_trap_overlays_len = 0;

}  // extern "C"

namespace {

constexpr const char* kUnclassifiedCode = "VD4019";
// Messages shorter than this match no prefix.
constexpr uint64_t kShortestClassified = 9;

char trap_fmt_buf[VDR_TRAP_FMT_MAX];
// Static like the buffer above, so that a trap for exhausted memory needs no allocation.
uint8_t trap_record_buf[VDR_TRAP_RECORD_MAX];

const char* classify(const char* message, uint64_t len) {
  if (len < kShortestClassified) return kUnclassifiedCode;
  for (const vdr_library_trap_kind& kind : vdr_library_trap_kinds) {
    const uint64_t n = std::strlen(kind.prefix);
    if (len >= n && std::memcmp(message, kind.prefix, n) == 0) return kind.code;
  }
  return kUnclassifiedCode;
}

// A built record is 0x01, message, 0x1F, code, 0x1F, entry symbol and, with a note, 0x1F and the
// note. It has no final NUL; the length goes with it.
[[noreturn]] void deliver(const char* message, uint64_t len, uint64_t site) {
  vdr_library_poisoned = 1;
  if (!message) len = 0;

  const uint8_t* record = reinterpret_cast<const uint8_t*>(message);
  uint64_t record_len = len;
  if (len == 0 || message[0] != '\x01') {
    // Classified before an overlay may replace the text, so the code follows from the original
    // message.
    const char* code = classify(message, len);
    const char* note = nullptr;
    for (uint64_t i = 0; i < vdr_library_trap_overlays_len; ++i) {
      const vdr_library_trap_overlay& row = vdr_library_trap_overlays[i];
      if (std::strcmp(row.code, code) != 0) continue;
      if (row.message) {
        message = row.message;
        len = std::strlen(row.message);
      }
      note = row.note;
      break;
    }

    const char* symbol = vdr_library_entry_symbol ? vdr_library_entry_symbol : "";
    const uint64_t c = std::strlen(code);
    uint64_t e = std::strlen(symbol);
    if (e > VDR_TRAP_RECORD_MAX - 1 - (c + 2)) e = VDR_TRAP_RECORD_MAX - 1 - (c + 2);
    uint64_t n = note ? std::strlen(note) : 0;
    if (note && c + e + n + 3 > VDR_TRAP_RECORD_MAX - 1) note = nullptr;
    // With a code of 6 bytes, a symbol of 10 and no note, room is 2047 - 18 = 2029. Marker, two
    // separators, code and symbol take 19 more, which fills the 2048 bytes exactly.
    const uint64_t room = VDR_TRAP_RECORD_MAX - 1 - (c + e + 2) - (note ? n + 1 : 0);
    const uint64_t m = len < room ? len : room;

    uint8_t* out = trap_record_buf;
    *out++ = 0x01;
    for (uint64_t i = 0; i < m; ++i) {
      // The two framing bytes become spaces, or the message could end its field early.
      const uint8_t b = static_cast<uint8_t>(message[i]);
      *out++ = (b == 0x01 || b == 0x1F) ? 0x20 : b;
    }
    *out++ = 0x1F;
    std::memcpy(out, code, c);
    out += c;
    *out++ = 0x1F;
    std::memcpy(out, symbol, e);
    out += e;
    if (note) {
      *out++ = 0x1F;
      std::memcpy(out, note, n);
      out += n;
    }
    record = trap_record_buf;
    record_len = static_cast<uint64_t>(out - trap_record_buf);
  }

  if (vdr_library_sink) vdr_library_sink(vdr_library_sink_ctx, record, record_len, site);
  std::abort();
}

uint64_t caller_site(void* return_address) { return reinterpret_cast<uint64_t>(return_address); }

void release_arena() {
  // Entries are released in the order they were added; a release cannot add
  // entries, but the count is read afresh anyway.
  for (uint64_t i = 0; i < vdr_library_arena_n; ++i) {
    vdr_library_arena_entry& entry = vdr_library_arena[i];
    if (entry.kind == VDR_ARENA_STR) {
      vdr_str_release(static_cast<vdr_str*>(entry.value));
    } else {
      vdr_bytes_release(static_cast<vdr_bytes*>(entry.value));
    }
    entry.value = nullptr;
  }
  vdr_library_arena_n = 0;
}

[[noreturn]] void bad_slot(uint32_t index) {
  vdr_trap_fmt("vandric: internal error: library callback slot %u out of range\n", index);
}

}  // namespace

extern "C" {

void vdr_library_callback_entry_guard(const char* symbol) {
  vdr_library_entry_symbol = symbol;
  if (vdr_library_callback_depth != 0) {
    vdr_library_entry_symbol = symbol;
    // Zeroed first so that the trap path itself is not refused.
    vdr_library_callback_depth = 0;
    vdr_trap_fmt("vandric: library entry '%s' invoked from a host callback\n", symbol ? symbol : "");
  }
}

// The guard goes first and records the symbol; a poisoned library then aborts before the arena is
// touched. With flag 0 the earlier results stay in the arena.
void vdr_library_entry(uint32_t flag, const char* symbol) {
  vdr_library_callback_entry_guard(symbol);
  if (vdr_library_poisoned) std::abort();
  if (flag) release_arena();
}

void vdr_library_set_sink(vdr_library_sink_fn sink, void* ctx) {
  vdr_library_sink = sink;
  vdr_library_sink_ctx = sink ? ctx : nullptr;
}

// Kept out of line so that return address 0 lies in the code that called this function; inlined,
// it would name that caller's own caller. The same holds for the two below.
__attribute__((noinline)) void vdr_trap(const char* message) {
  deliver(message, message ? std::strlen(message) : 0, caller_site(__builtin_return_address(0)));
}

__attribute__((noinline)) void vdr_trap_len(const char* message, uint64_t len) {
  deliver(message, len, caller_site(__builtin_return_address(0)));
}

__attribute__((noinline)) void vdr_trap_fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(trap_fmt_buf, sizeof trap_fmt_buf, format, args);
  va_end(args);
  uint64_t len = 0;
  // vsnprintf returns the length it wanted: 600 becomes 511, the characters that fit before the
  // NUL, and an error or empty text gives 0.
  if (n > 0) len = static_cast<uint64_t>(n) < sizeof trap_fmt_buf ? static_cast<uint64_t>(n) : sizeof trap_fmt_buf - 1;
  deliver(trap_fmt_buf, len, caller_site(__builtin_return_address(0)));
}

void vdr_library_cb_set(uint32_t index, vdr_library_cb_fn fn, void* ctx) {
  if (index >= VDR_LIBRARY_CB_SLOTS) bad_slot(index);
  vdr_library_cb_fns[index] = fn;
  vdr_library_cb_ctxs[index] = ctx;
}

vdr_library_cb_fn vdr_library_cb_require(uint32_t index, const char* message) {
  if (index >= VDR_LIBRARY_CB_SLOTS) bad_slot(index);
  if (!vdr_library_cb_fns[index]) vdr_trap(message);
  return vdr_library_cb_fns[index];
}

void* vdr_library_cb_ctx(uint32_t index) {
  if (index >= VDR_LIBRARY_CB_SLOTS) bad_slot(index);
  return vdr_library_cb_ctxs[index];
}

void vdr_library_callback_begin(void) { ++vdr_library_callback_depth; }

void vdr_library_callback_end(void) {
  // An end without a begin is ignored: wrapping below 0 would make the next entry look like a call
  // from a callback.
  if (vdr_library_callback_depth > 0) --vdr_library_callback_depth;
}

vdr_str* vdr_library_str_in(const char* data, uint64_t len) {
  // Outside bytes become well-formed text: invalid UTF-8 turns into U+FFFD.
  return vdr_str_from_utf8_lossy(reinterpret_cast<const uint8_t*>(data), len);
}

double vdr_library_i64_in(int64_t value, const char* message) {
  constexpr int64_t kMaxSafe = 9007199254740991;
  // 2^53 itself is refused because 2^53 + 1 converts to the same double, so the two could not be
  // told apart.
  if (value < -kMaxSafe || value > kMaxSafe) vdr_trap(message);
  return static_cast<double>(value);
}

double vdr_library_u64_in(uint64_t value, const char* message) {
  if (value >= (uint64_t{1} << 53)) vdr_trap(message);
  return static_cast<double>(value);
}

void vdr_library_arena_add(void* value, uint8_t kind) {
  if (vdr_library_arena_n == vdr_library_arena_cap) {
    // Capacity runs 16, 32, 64 and so on; the old array stays in place until realloc has
    // succeeded.
    const uint64_t cap = vdr_library_arena_cap ? vdr_library_arena_cap * 2 : 16;
    if (cap > UINT64_MAX / sizeof(vdr_library_arena_entry)) vdr_arr_oom();
    auto* grown = static_cast<vdr_library_arena_entry*>(
        std::realloc(vdr_library_arena, cap * sizeof(vdr_library_arena_entry)));
    if (!grown) vdr_arr_oom();
    vdr_library_arena = grown;
    vdr_library_arena_cap = cap;
  }
  vdr_library_arena[vdr_library_arena_n++] = {value, kind};
}

void vdr_library_str_out(vdr_str* s, const char** data, uint64_t* len) {
  // Stored first: from here the arena's reference keeps the text alive for the host after this
  // call returns.
  vdr_library_arena_add(s, VDR_ARENA_STR);
  *data = s->text;
  *len = s->len;
}

void vdr_library_arena_reset(void) { release_arena(); }

void vdr_library_collect(void) {
  release_arena();
  vdr_collect_cycles();
}

void vdr_library_register_reset(vdr_library_reset_fn fn) {
  // Looked up before the overflow test, so registering a known function again succeeds even when
  // the registry is full.
  for (uint64_t i = 0; i < vdr_library_nresets; ++i)
    if (vdr_library_resets[i] == fn) return;
  if (vdr_library_nresets == VDR_LIBRARY_RESET_SLOTS)
    vdr_trap("vandric: internal error: library reset registry overflow\n");
  vdr_library_resets[vdr_library_nresets++] = fn;
}

// The cycle collection comes last, because the earlier steps drop references and may leave cycles
// that nothing else reaches. Registered functions stay registered, and their results are ignored.
void vdr_library_reset(void) {
  vdr_exc_clear();
  release_arena();
  for (uint64_t i = 0; i < vdr_library_nresets; ++i) vdr_library_resets[i]();
  vdr_lib_session_cleanup();
  vdr_collect_cycles();
}

}  // extern "C"
