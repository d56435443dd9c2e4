// The process surface of the host library, with the interfaces of Node.js:
// console printing, writes to standard output and error, process facts, the
// environment, signals and kill, exit, uptime, CPU and resource usage,
// memory figures, the umask, the working directory and the network
// auto-selection timeout. Catchable failures leave an error pending and
// return false, null or 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/core/arr.h"
#include "runtime/core/str.h"

extern "C" {

// One printed argument of console.log.
enum {
  VDR_CONSOLE_NUMBER = 0,
  VDR_CONSOLE_STRING = 1,
  VDR_CONSOLE_BOOL = 2,
};
struct vdr_console_value {
  int32_t kind;
  union {
    double number;
    vdr_str* string;   // borrowed
    uint64_t boolean;  // the low byte
  };
};
static_assert(offsetof(vdr_console_value, number) == 8, "console value layout");
static_assert(sizeof(vdr_console_value) == 16, "console value layout");

// Process-wide process state.
// 1 once exit has begun.
extern uint8_t vdr_process_in_exit;
// Called with the exit code before the process ends; null unless a host
// installs one.
extern void (*vdr_process_exit_hook)(double code);
// The monotonic clock in milliseconds when the library was loaded.
extern double vdr_uptime_t0_ms;
extern double vdr_net_autosel_timeout_ms;

// Console and standard streams. Borrow values and strings.
// Prints the values separated by spaces and a line feed, then flushes.
void vdr_console_write(FILE* stream, uint64_t count, const vdr_console_value* values);
void vdr_console_log(uint64_t count, const vdr_console_value* values);
// Flushes standard output first.
void vdr_console_error(uint64_t count, const vdr_console_value* values);
// fd 2: standard error (standard output flushed first); any other fd:
// standard output. Flushes the stream, also for length 0.
void vdr_stdio_write(int fd, const uint8_t* bytes, uint64_t length);
bool vdr_process_stdout_write(const vdr_str* text);
bool vdr_process_stderr_write(const vdr_str* text);
bool vdr_proc_stream_write(const vdr_str* text, double fd);

// Process facts. Each returns a new reference (the cached value).
vdr_arr* vdr_process_argv(void);
vdr_str* vdr_process_platform(void);
vdr_str* vdr_process_arch(void);
vdr_str* vdr_process_versions_node(void);
vdr_str* vdr_process_versions_openssl(void);
vdr_str* vdr_process_exec_path(void);
double vdr_process_pid(void);
double vdr_process_getuid(void);
double vdr_process_getgid(void);
double vdr_lib_arg_count(void);
// No index is valid: traps.
[[noreturn]] vdr_str* vdr_lib_arg(double index);
// Releases the cached process values and forgets them, so that the next use
// builds them again. Run by the library reset.
void vdr_lib_session_cleanup(void);

// Environment. Borrow name and value.
// Returns a new reference: the value, or null when it is not set.
vdr_str* vdr_env_get(const vdr_str* name);
double vdr_env_set(const vdr_str* name, const vdr_str* value);
double vdr_env_unset(const vdr_str* name);
// Returns a new reference: name, value, name, value ... in environment
// order.
vdr_arr* vdr_env_pairs(void);

// Signals. Numbers are those of the signal table, not the host's.
// Borrows name: the number of the exact name, or -1.
double vdr_signal_from_name(const vdr_str* name);
// The name of a number (a constant text), or null.
const char* vdr_signal_name(double number);
// May throw: test the pending exception. A number outside the table fails
// with EINVAL; the named form borrows name.
bool vdr_process_kill(double pid, double signal);
bool vdr_process_kill_named(double pid, const vdr_str* name);

// Exit: ends the process at once, without exit handlers.
[[noreturn]] void vdr_process_exit(double code);
bool vdr_process_exiting(void);

// Time and usage.
void vdr_uptime_anchor_init(void);
double vdr_process_uptime(void);
double vdr_perf_now(void);
double vdr_cpu_user(void);
double vdr_cpu_system(void);
double vdr_thread_cpu_user(void);
double vdr_thread_cpu_system(void);
double vdr_cpu_user_diff(double previous);
double vdr_cpu_system_diff(double previous);
double vdr_thread_cpu_user_diff(double previous);
double vdr_thread_cpu_system_diff(double previous);
// May throw: test the pending exception.
void vdr_cpu_prev_validate(double user, double system);
double vdr_process_rusage(double index);
double vdr_constrained_memory(void);
double vdr_available_memory(void);
// A negative mask reads the umask without changing it; any other sets it.
// Returns the previous umask.
double vdr_process_umask(double mask);

// Working directory. Returns a new reference; traps when it cannot be read.
vdr_str* vdr_process_cwd(void);
// Borrows path. May throw: test the pending exception.
void vdr_process_chdir(const vdr_str* path);

// Network auto-selection attempt timeout. May throw: test the pending
// exception.
double vdr_net_get_autosel_timeout(void);
void vdr_net_set_autosel_timeout(double value);

}  // extern "C"
