// The host library's os module and terminal functions, with the interfaces
// of Node.js, and the single-threaded Atomics.wait: user and system facts,
// total memory, the temporary directory, a snapshot of the network
// interfaces, terminal queries, raw mode for standard input, and a wait
// that can only compare and sleep. Where the system gives no answer and
// nothing sensible can be returned, the function traps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/bytes.h"
#include "runtime/core/str.h"

extern "C" {

// One address of an interface; text fields are NUL-terminated.
struct vdr_os_ifaddr {
  char name[64];
  char address[46];
  char netmask[46];
  char cidr[51];
  uint8_t has_cidr;
  char mac[18];  // "00:00:00:00:00:00" unless the interface has a 6-byte one
  uint8_t internal;
  uint8_t ipv6;
  double scope_id;
};
static_assert(offsetof(vdr_os_ifaddr, address) == 64, "interface entry layout");
static_assert(offsetof(vdr_os_ifaddr, has_cidr) == 207, "interface entry layout");
static_assert(offsetof(vdr_os_ifaddr, mac) == 208, "interface entry layout");
static_assert(offsetof(vdr_os_ifaddr, scope_id) == 232, "interface entry layout");

struct vdr_os_ifaddrs_snapshot {
  uint64_t count;
  vdr_os_ifaddr* entries;  // null when the system's list could not be read
};

// Null unless a host installs one; called by vdr_process_stdin_destroy.
extern void (*vdr_stdin_destroy_hook)(void);

// User and system facts. Each returns a new reference and traps when the
// system has no answer.
vdr_str* vdr_os_homedir(void);
vdr_str* vdr_os_user_name(void);
vdr_str* vdr_os_user_shell(void);
vdr_str* vdr_os_user_homedir(void);
vdr_str* vdr_os_release(void);
vdr_str* vdr_os_type(void);
double vdr_os_totalmem(void);
vdr_str* vdr_os_tmpdir(void);

// Network interfaces. The snapshot is the caller's until freed; indexes are
// below the count (not checked). The text accessors return new references.
vdr_os_ifaddrs_snapshot* vdr_os_ifaddrs(void);
uint64_t vdr_os_ifaddrs_count(const vdr_os_ifaddrs_snapshot* snapshot);
vdr_str* vdr_os_ifaddrs_name(const vdr_os_ifaddrs_snapshot* snapshot, uint64_t index);
vdr_str* vdr_os_ifaddrs_address(const vdr_os_ifaddrs_snapshot* snapshot, uint64_t index);
vdr_str* vdr_os_ifaddrs_netmask(const vdr_os_ifaddrs_snapshot* snapshot, uint64_t index);
vdr_str* vdr_os_ifaddrs_mac(const vdr_os_ifaddrs_snapshot* snapshot, uint64_t index);
vdr_str* vdr_os_ifaddrs_family(const vdr_os_ifaddrs_snapshot* snapshot, uint64_t index);
bool vdr_os_ifaddrs_internal(const vdr_os_ifaddrs_snapshot* snapshot, uint64_t index);
bool vdr_os_ifaddrs_ipv6(const vdr_os_ifaddrs_snapshot* snapshot, uint64_t index);
// Null when the netmask is not contiguous.
vdr_str* vdr_os_ifaddrs_cidr(const vdr_os_ifaddrs_snapshot* snapshot, uint64_t index);
double vdr_os_ifaddrs_scopeid(const vdr_os_ifaddrs_snapshot* snapshot, uint64_t index);
// Null-safe.
void vdr_os_ifaddrs_free(vdr_os_ifaddrs_snapshot* snapshot);
// Fills the prefix fields of entry from a netmask of len bytes: CIDR
// "<address>/<bits>" when the mask is contiguous.
void vdr_os_ifaddr_set_prefix(vdr_os_ifaddr* entry, const uint8_t* mask, size_t len);

// Terminal.
bool vdr_process_is_tty(double fd);
// -1 when fd is not a terminal or the size cannot be read.
double vdr_process_columns(double fd);
// May throw: test the pending exception. The status of the last terminal
// call.
double vdr_process_stdin_set_raw_mode(bool flag);
void vdr_process_stdin_destroy(void);

// Borrows view; returns a new reference: "not-equal" or "timed-out".
vdr_str* vdr_atomics_wait(const vdr_bytes* view, double index, double value, double timeout);

}  // extern "C"
