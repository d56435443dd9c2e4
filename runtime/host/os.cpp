/*
 * Answers questions about the user, the system and the network through libc calls, switches
 * standard input between cooked and raw mode, and performs a compare-then-sleep wait. Text from
 * the system is turned into runtime strings by the lossy decoder, while text formatted here as
 * ASCII is wrapped directly. The interface accessors read a heap snapshot that vdr_os_ifaddrs
 * builds in several passes over the system's list, so they make no further system calls. The only
 * state this code changes across calls is the saved terminal attributes, which the first switch to
 * raw mode fills and later switches back to cooked mode reuse.
 */
#include "runtime/host/os.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "runtime/core/error.h"
#include "runtime/core/lib.h"
#include "runtime/core/utf8.h"
#include "runtime/host/sysfacts.h"

namespace {

// The saved cooked attributes of standard input.
struct TerminalState {
  // Holds meaningful attributes only while saved is true.
  struct termios cooked;
  bool saved;
};
// Static storage starts zeroed, so saved is false until raw mode is first requested.
TerminalState g_terminal;

// For NUL-terminated bytes from the system or the environment, which need not be valid UTF-8.
vdr_str* decoded(const char* bytes) {
  return vdr_str_from_utf8_lossy(reinterpret_cast<const uint8_t*>(bytes), std::strlen(bytes));
}

// The real user's entry, or a trap with message.
template <typename F>
vdr_str* with_passwd(const char* message, F pick) {
  // The strings in pw point into buf, which dies with this call, so pick must build its result
  // from them before returning. getpwuid_r can return 0 with found null when the user has no
  // entry, hence both tests.
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[8192];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found) vdr_trap(message);
  return pick(*found);
}

// Skips UTF-8 decoding: the callers pass only addresses, MACs, prefixes and family names, all
// ASCII.
vdr_str* text_field(const char* field) { return vdr_str_new(field, std::strlen(field)); }

constexpr unsigned kUp = IFF_UP, kRunning = IFF_RUNNING, kLoopback = IFF_LOOPBACK;

// The null test must precede the family lookup, since getifaddrs may list an interface without an
// address. The counting and filling passes share this predicate, so the array's size matches what
// is written.
bool qualifies(const struct ifaddrs* a) {
  return (a->ifa_flags & kUp) && (a->ifa_flags & kRunning) && a->ifa_addr && vdr_host_addr_family(a->ifa_addr) != 0;
}

// Wraps modulo 2^32 as JavaScript's ToInt32 does: 4294967295 gives -1 and 2147483648 gives
// -2147483648. fmod keeps the sign of its dividend, so a negative remainder is shifted up first;
// converting a negative double to uint32_t directly would be undefined.
int32_t to_int32(double value) {
  if (!std::isfinite(value)) return 0;
  const double m = std::fmod(std::trunc(value), 4294967296.0);
  const double u = m < 0 ? m + 4294967296.0 : m;
  return static_cast<int32_t>(static_cast<uint32_t>(u));
}

}  // namespace

extern "C" {

void (*vdr_stdin_destroy_hook)(void) = nullptr;

vdr_str* vdr_os_homedir(void) {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset and falls through to the password entry.
  if (home && *home) return decoded(home);
  return with_passwd("vandric: os.homedir() failed\n", [](const struct passwd& pw) {
    if (!pw.pw_dir) vdr_trap("vandric: os.homedir() failed\n");
    return decoded(pw.pw_dir);
  });
}

vdr_str* vdr_os_user_name(void) {
  // A missing name field yields an empty string; only a missing entry traps. The shell below
  // behaves alike.
  return with_passwd("vandric: os.userInfo() failed\n",
                     [](const struct passwd& pw) { return decoded(pw.pw_name ? pw.pw_name : ""); });
}

vdr_str* vdr_os_user_shell(void) {
  return with_passwd("vandric: os.userInfo() failed\n",
                     [](const struct passwd& pw) { return decoded(pw.pw_shell ? pw.pw_shell : ""); });
}

vdr_str* vdr_os_user_homedir(void) {
  // Ignores HOME, unlike vdr_os_homedir, and reads only the password entry.
  return with_passwd("vandric: os.userInfo() failed\n", [](const struct passwd& pw) {
    if (!pw.pw_dir) vdr_trap("vandric: os.userInfo() failed\n");
    return decoded(pw.pw_dir);
  });
}

vdr_str* vdr_os_release(void) {
  struct utsname u;
  if (uname(&u) != 0) vdr_trap("vandric: os.release() failed\n");
  return decoded(u.release);
}

vdr_str* vdr_os_type(void) {
  struct utsname u;
  if (uname(&u) != 0) vdr_trap("vandric: os.type() failed\n");
  return decoded(u.sysname);
}

double vdr_os_totalmem(void) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  // Multiplying as doubles keeps the product from overflowing long where long is 32 bits.
  return static_cast<double>(pages) * static_cast<double>(size);
}

vdr_str* vdr_os_tmpdir(void) {
  const char* dir = nullptr;
  // The first non-empty variable wins, in this order.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      dir = v;
      break;
    }
  }
  if (!dir) dir = "/tmp";
  size_t len = std::strlen(dir);
  // Drops one trailing slash, so "/var/tmp/" becomes "/var/tmp", but keeps a lone "/".
  if (len > 1 && dir[len - 1] == '/') --len;
  return vdr_str_from_utf8_lossy(reinterpret_cast<const uint8_t*>(dir), len);
}

void vdr_os_ifaddr_set_prefix(vdr_os_ifaddr* entry, const uint8_t* mask, size_t len) {
  int bits = 0;
  bool zero_seen = false;
  for (size_t i = 0; i < len; ++i) {
    for (int b = 7; b >= 0; --b) {
      if (mask[i] & (1u << b)) {
        if (zero_seen) return;  // not contiguous: no CIDR
        ++bits;
      } else {
        zero_seen = true;
      }
    }
  }
  const int n = std::snprintf(entry->cidr, sizeof entry->cidr, "%s/%d", entry->address, bits);
  entry->has_cidr = n > 0 && n < static_cast<int>(sizeof entry->cidr);
}

vdr_os_ifaddrs_snapshot* vdr_os_ifaddrs(void) {
  auto* snap = static_cast<vdr_os_ifaddrs_snapshot*>(std::calloc(1, sizeof(vdr_os_ifaddrs_snapshot)));
  if (!snap) vdr_arr_oom();
  struct ifaddrs* list = nullptr;
  // On failure the zeroed snapshot has count 0 and null entries, so the caller sees an empty list.
  if (getifaddrs(&list) != 0) return snap;
  uint64_t n = 0;
  for (const struct ifaddrs* a = list; a; a = a->ifa_next) n += qualifies(a);
  // At least one element is requested because calloc(0) may return null, which would look like
  // running out of memory. Zeroing also leaves scope_id at 0 for IPv4 entries.
  snap->entries = static_cast<vdr_os_ifaddr*>(std::calloc(n ? n : 1, sizeof(vdr_os_ifaddr)));
  if (!snap->entries) vdr_arr_oom();
  for (const struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!qualifies(a)) continue;
    vdr_os_ifaddr& e = snap->entries[snap->count++];
    std::snprintf(e.name, sizeof e.name, "%s", a->ifa_name);
    std::snprintf(e.mac, sizeof e.mac, "00:00:00:00:00:00");
    e.internal = (a->ifa_flags & kLoopback) != 0;
    e.ipv6 = vdr_host_addr_family(a->ifa_addr) == 6;
    // Without a netmask the mask stays all zero, which yields prefix length 0.
    uint8_t mask[16] = {0};
    size_t mask_len;
    if (e.ipv6) {
      const auto* sa = reinterpret_cast<const struct sockaddr_in6*>(a->ifa_addr);
      e.scope_id = sa->sin6_scope_id;
      inet_ntop(AF_INET6, &sa->sin6_addr, e.address, sizeof e.address);
      if (a->ifa_netmask) {
        std::memcpy(mask, &reinterpret_cast<const struct sockaddr_in6*>(a->ifa_netmask)->sin6_addr, 16);
      }
      inet_ntop(AF_INET6, mask, e.netmask, sizeof e.netmask);
      mask_len = 16;
    } else {
      const auto* sa = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
      inet_ntop(AF_INET, &sa->sin_addr, e.address, sizeof e.address);
      if (a->ifa_netmask) {
        std::memcpy(mask, &reinterpret_cast<const struct sockaddr_in*>(a->ifa_netmask)->sin_addr, 4);
      }
      inet_ntop(AF_INET, mask, e.netmask, sizeof e.netmask);
      mask_len = 4;
    }
    vdr_os_ifaddr_set_prefix(&e, mask, mask_len);
  }
  // Hardware addresses come as list entries of their own, in no guaranteed position relative to
  // the IP addresses, so they are matched by name once the entries are all in place. The inner
  // loop does not stop at a match, because one interface may hold several addresses.
  for (const struct ifaddrs* a = list; a; a = a->ifa_next) {
    uint8_t mac[6];
    if (!a->ifa_addr || !(a->ifa_flags & kUp) || !(a->ifa_flags & kRunning)) continue;
    if (!vdr_host_link_mac6(a->ifa_addr, mac)) continue;
    for (uint64_t i = 0; i < snap->count; ++i) {
      vdr_os_ifaddr& e = snap->entries[i];
      if (std::strcmp(e.name, a->ifa_name) != 0) continue;
      std::snprintf(e.mac, sizeof e.mac, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                    mac[5]);
    }
  }
  freeifaddrs(list);
  return snap;
}

uint64_t vdr_os_ifaddrs_count(const vdr_os_ifaddrs_snapshot* snapshot) { return snapshot->count; }
vdr_str* vdr_os_ifaddrs_name(const vdr_os_ifaddrs_snapshot* s, uint64_t i) { return decoded(s->entries[i].name); }
vdr_str* vdr_os_ifaddrs_address(const vdr_os_ifaddrs_snapshot* s, uint64_t i) {
  return text_field(s->entries[i].address);
}
vdr_str* vdr_os_ifaddrs_netmask(const vdr_os_ifaddrs_snapshot* s, uint64_t i) {
  return text_field(s->entries[i].netmask);
}
vdr_str* vdr_os_ifaddrs_mac(const vdr_os_ifaddrs_snapshot* s, uint64_t i) { return text_field(s->entries[i].mac); }
vdr_str* vdr_os_ifaddrs_family(const vdr_os_ifaddrs_snapshot* s, uint64_t i) {
  return text_field(s->entries[i].ipv6 ? "IPv6" : "IPv4");
}
bool vdr_os_ifaddrs_internal(const vdr_os_ifaddrs_snapshot* s, uint64_t i) { return s->entries[i].internal; }
bool vdr_os_ifaddrs_ipv6(const vdr_os_ifaddrs_snapshot* s, uint64_t i) { return s->entries[i].ipv6; }
vdr_str* vdr_os_ifaddrs_cidr(const vdr_os_ifaddrs_snapshot* s, uint64_t i) {
  return s->entries[i].has_cidr ? text_field(s->entries[i].cidr) : nullptr;
}
double vdr_os_ifaddrs_scopeid(const vdr_os_ifaddrs_snapshot* s, uint64_t i) { return s->entries[i].scope_id; }

void vdr_os_ifaddrs_free(vdr_os_ifaddrs_snapshot* snapshot) {
  if (!snapshot) return;
  std::free(snapshot->entries);
  std::free(snapshot);
}

// Descriptors: NaN is -1, which is no terminal.
bool vdr_process_is_tty(double fd) { return isatty(static_cast<int>(vdr_host_sat_i64(fd, -1, INT32_MAX, -1))) == 1; }

double vdr_process_columns(double fd) {
  const int d = static_cast<int>(vdr_host_sat_i64(fd, -1, INT32_MAX, -1));
  struct winsize ws;
  if (isatty(d) != 1 || ioctl(d, TIOCGWINSZ, &ws) != 0) return -1;
  return ws.ws_col;
}

double vdr_process_stdin_set_raw_mode(bool flag) {
  if (isatty(STDIN_FILENO) != 1) {
    static const char kMsg[] = "process.stdin.setRawMode is not a function";
    vdr_throw_error_msg(VDR_ERR_TYPE, kMsg, sizeof kMsg - 1);
    return 0;
  }
  if (!flag) {
    // With nothing saved, raw mode was never entered through this function, so there is nothing to
    // restore and the status is 0.
    return g_terminal.saved ? tcsetattr(STDIN_FILENO, TCSADRAIN, &g_terminal.cooked) : 0;
  }
  struct termios t;
  const int got = tcgetattr(STDIN_FILENO, &t);
  if (got != 0) return got;
  // Saved once only: a second raw request would otherwise record the raw attributes as the cooked
  // ones.
  if (!g_terminal.saved) {
    g_terminal.cooked = t;
    g_terminal.saved = true;
  }
  // Input bytes pass through unchanged: carriage return is not turned into newline, the eighth bit
  // is kept, and Ctrl-S and Ctrl-Q no longer control output.
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  t.c_oflag |= ONLCR;
  t.c_cflag |= CS8;
  // Turns off echo and line buffering; without ISIG, Ctrl-C arrives as byte 3 instead of raising a
  // signal.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  // A read blocks until at least one byte is there, with no timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(STDIN_FILENO, TCSADRAIN, &t);
}

void vdr_process_stdin_destroy(void) {
  if (vdr_stdin_destroy_hook) vdr_stdin_destroy_hook();
}

vdr_str* vdr_atomics_wait(const vdr_bytes* view, double index, double value, double timeout) {
  const double element = vdr_bytes_get(view, index);
  // The element is compared once, before any sleep, against value wrapped to 32 bits, so a value
  // of 4294967295 matches an element of -1.
  if (element != static_cast<double>(to_int32(value))) return vdr_str_new("not-equal", 9);
  const double ms = std::isnan(timeout) || timeout < 0 ? 0 : timeout;
  if (ms > 0) {
    // An infinite timeout cannot end by notification: it sleeps for good,
    // one maximal sleep after another.
    const bool forever = std::isinf(ms);
    const double secs = std::floor(ms / 1000.0);
    struct timespec ts;
    ts.tv_sec =
        forever ? static_cast<time_t>(INT32_MAX) : static_cast<time_t>(vdr_host_sat_i64(secs, 0, INT64_MAX / 2, 0));
    // The part below a second, in nanoseconds: 1500.5 ms gives 1 second and 500500000. The cap
    // matters because nanosleep rejects 1000000000 or more.
    ts.tv_nsec = forever ? 0 : static_cast<long>(vdr_host_sat_i64((ms - secs * 1000.0) * 1e6, 0, 999999999, 0));
    do {
      struct timespec left = ts;
      // An interrupted nanosleep writes the remaining time back into left, so a signal resumes the
      // wait instead of restarting or shortening it.
      while (nanosleep(&left, &left) != 0 && errno == EINTR) {
      }
    } while (forever);
  }
  return vdr_str_new("timed-out", 9);
}

}  // extern "C"
