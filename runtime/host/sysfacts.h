// Where the host library meets Linux: one small function per system fact
// that the library's interfaces describe in another system's terms (signal
// and errno numbers, address families, the executable path, thread times,
// free memory, the monotonic clock, the time zone, the umask, the random
// source), and the one conversion by which every script number becomes a
// system integer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// A script number as a system integer: truncated toward zero and clamped to
// [lo, hi]; NaN gives if_nan. Never an undefined conversion.
int64_t vdr_host_sat_i64(double x, int64_t lo, int64_t hi, int64_t if_nan);

// Signals. Script code sees the table numbers of process.h; these give the
// host's own signal for a table number (0 stays 0), or -1 when the host has
// no signal of that name or the number is not in the table.
int vdr_host_signal_of_table(int64_t table_number);

// Errno. The name of a host errno as script code sees it ("ENOENT"), or
// null when it is none of the named ones; its text as Node prints it, or the
// system's text.
const char* vdr_host_errno_name(int err);
const char* vdr_host_errno_text(int err);
// True for the errnos after which a tree removal is retried (EPERM, EBUSY,
// ENFILE, EMFILE, ENOTEMPTY).
bool vdr_host_errno_retryable(int err);

// Address families of the interface list: 4 for IPv4, 6 for IPv6, 0 for
// anything else; and whether an address is the link-layer address of an
// interface, with its 6-byte hardware address copied to mac.
int vdr_host_addr_family(const void* sockaddr);
bool vdr_host_link_mac6(const void* sockaddr, uint8_t mac[6]);

// The running executable's path into buf (NUL-terminated); its length, or 0
// when it cannot be read or does not fit.
size_t vdr_host_exec_path(char* buf, size_t cap);

// The maximum resident set size of a resource usage record in kilobytes
// (Linux already counts it in kilobytes).
double vdr_host_maxrss_kb(long ru_maxrss);

// The calling thread's user and system CPU time in microseconds; false when
// the system cannot tell.
bool vdr_host_thread_times(double* user_us, double* system_us);

// Free physical memory in bytes; false when it cannot be read.
bool vdr_host_free_memory(double* bytes);

// The monotonic clock in milliseconds (seconds * 1000 + ns / 1e6, fused).
double vdr_host_monotonic_ms(void);

// Re-reads the process's time-zone setting (TZ may have changed since the
// last conversion); called before every local conversion.
void vdr_host_tz_refresh(void);

// The process's umask without changing it.
mode_t vdr_host_umask_read(void);

// Fills buf with len bytes from the system's secure random source; traps
// when the source fails.
void vdr_host_random(void* buf, size_t len);

}  // extern "C"
