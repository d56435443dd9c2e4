/*
 * Answers questions about the running system from Linux calls and /proc, and translates signal and
 * errno numbers through two constant tables. The functions keep no state of their own and can be
 * called in any order. Failure is mostly told by the return value (false, null, -1 or length 0);
 * only the random source traps. Numeric input from scripts is meant to pass through
 * vdr_host_sat_i64 before it is used as an integer.
 */
#include "runtime/host/sysfacts.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/core/lib.h"

namespace {

struct SignalRow {
  int table;  // the number script code sees
  int host;   // this system's signal of the same name; -1: none
};

// By name: the table numbers of the process surface beside Linux's signals.
// SIGINFO has no Linux counterpart.
constexpr SignalRow kSignals[] = {
    {1, SIGHUP},     {2, SIGINT},   {3, SIGQUIT},   {4, SIGILL},   {5, SIGTRAP},  {6, SIGABRT},
    {8, SIGFPE},     {9, SIGKILL},  {10, SIGBUS},   {11, SIGSEGV}, {12, SIGSYS},  {13, SIGPIPE},
    {14, SIGALRM},   {15, SIGTERM}, {16, SIGURG},   {17, SIGSTOP}, {18, SIGTSTP}, {19, SIGCONT},
    {20, SIGCHLD},   {21, SIGTTIN}, {22, SIGTTOU},  {23, SIGIO},   {24, SIGXCPU}, {25, SIGXFSZ},
    {26, SIGVTALRM}, {27, SIGPROF}, {28, SIGWINCH}, {29, -1},      {30, SIGUSR1}, {31, SIGUSR2},
};

struct ErrnoRow {
  int err;
  const char* name;
  const char* text;
};

// Linux's numbers, the names and texts script code sees.
constexpr ErrnoRow kErrnos[] = {
    {EPERM, "EPERM", "operation not permitted"},
    {ENOENT, "ENOENT", "no such file or directory"},
    {EIO, "EIO", "i/o error"},
    {EBADF, "EBADF", "bad file descriptor"},
    {ENOMEM, "ENOMEM", "not enough memory"},
    {EACCES, "EACCES", "permission denied"},
    {EBUSY, "EBUSY", "resource busy or locked"},
    {EEXIST, "EEXIST", "file already exists"},
    {EXDEV, "EXDEV", "cross-device link not permitted"},
    {ENOTDIR, "ENOTDIR", "not a directory"},
    {EISDIR, "EISDIR", "illegal operation on a directory"},
    {EINVAL, "EINVAL", "invalid argument"},
    {EFBIG, "EFBIG", "file too large"},
    {ENOSPC, "ENOSPC", "no space left on device"},
    {ESPIPE, "ESPIPE", "invalid seek"},
    {EROFS, "EROFS", "read-only file system"},
    {EPIPE, "EPIPE", "broken pipe"},
    {EAGAIN, "EAGAIN", "resource temporarily unavailable"},
    {ENAMETOOLONG, "ENAMETOOLONG", "name too long"},
    {ENOTEMPTY, "ENOTEMPTY", "directory not empty"},
};

// Null for an errno without a row; the name lookup passes that on, while the text lookup falls
// back to the system's wording.
const ErrnoRow* errno_row(int err) {
  for (const ErrnoRow& row : kErrnos) {
    if (row.err == err) return &row;
  }
  return nullptr;
}

}  // namespace

extern "C" {

int64_t vdr_host_sat_i64(double x, int64_t lo, int64_t hi, int64_t if_nan) {
  if (std::isnan(x)) return if_nan;
  const double t = std::trunc(x);
  // The limits are tested as doubles, before the cast, because casting a double that does not fit
  // is undefined. INT64_MAX rounds up to 2^63 as a double, so ">=" is needed to catch exactly
  // 2^63. Infinities end at the limits too; -3.7 becomes -3.
  if (t <= static_cast<double>(lo)) return lo;
  if (t >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(t);
}

int vdr_host_signal_of_table(int64_t table_number) {
  // Zero has no row but must stay 0, since kill uses it as a test that sends nothing.
  if (table_number == 0) return 0;
  for (const SignalRow& row : kSignals) {
    // Row 29 holds -1, so a signal Linux lacks looks the same to the caller as a number outside
    // the table.
    if (row.table == table_number) return row.host;
  }
  return -1;
}

const char* vdr_host_errno_name(int err) {
  const ErrnoRow* row = errno_row(err);
  return row ? row->name : nullptr;
}

const char* vdr_host_errno_text(int err) {
  const ErrnoRow* row = errno_row(err);
  // The strerror text may be overwritten by a later call, so a caller that keeps it must copy it.
  return row ? row->text : std::strerror(err);
}

bool vdr_host_errno_retryable(int err) {
  return err == EPERM || err == EBUSY || err == ENFILE || err == EMFILE || err == ENOTEMPTY;
}

int vdr_host_addr_family(const void* sockaddr) {
  const int family = static_cast<const struct sockaddr*>(sockaddr)->sa_family;
  return family == AF_INET ? 4 : family == AF_INET6 ? 6 : 0;
}

bool vdr_host_link_mac6(const void* sockaddr, uint8_t mac[6]) {
  const auto* sa = static_cast<const struct sockaddr*>(sockaddr);
  // The family must be known before the address is read as a sockaddr_ll, whose layout holds only
  // for AF_PACKET.
  if (sa->sa_family != AF_PACKET) return false;
  const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(sa);
  // Hardware addresses of other lengths exist, and mac has room for exactly 6 bytes. It is left
  // untouched when the result is false.
  if (ll->sll_halen != 6) return false;
  std::memcpy(mac, ll->sll_addr, 6);
  return true;
}

size_t vdr_host_exec_path(char* buf, size_t cap) {
  if (cap == 0) return 0;
  const ssize_t n = readlink("/proc/self/exe", buf, cap);
  // readlink adds no terminator and cuts a long path silently, so n equal to cap may mean a
  // truncated path. Refusing it also leaves room for the terminator at buf[n].
  if (n <= 0 || static_cast<size_t>(n) >= cap) {
    buf[0] = 0;
    return 0;
  }
  buf[n] = 0;
  return static_cast<size_t>(n);
}

double vdr_host_maxrss_kb(long ru_maxrss) { return static_cast<double>(ru_maxrss); }

bool vdr_host_thread_times(double* user_us, double* system_us) {
  struct rusage ru;
  // On failure neither output is written, so callers must test the result before reading them.
  if (getrusage(RUSAGE_THREAD, &ru) != 0) return false;
  *user_us = static_cast<double>(ru.ru_utime.tv_sec) * 1e6 + static_cast<double>(ru.ru_utime.tv_usec);
  *system_us = static_cast<double>(ru.ru_stime.tv_sec) * 1e6 + static_cast<double>(ru.ru_stime.tv_usec);
  return true;
}

bool vdr_host_free_memory(double* bytes) {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    // Lines for other fields fail on the literal text and return 0. The kernel's kB here is 1024
    // bytes, so 1000 kB gives 1024000. MemFree leaves out cache that could be reclaimed.
    if (std::sscanf(line, "MemFree: %llu kB", &kb) == 1) {
      *bytes = static_cast<double>(kb) * 1024.0;
      found = true;
      break;
    }
  }
  std::fclose(f);
  return found;
}

double vdr_host_monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The product and the sum are rounded once, not twice: 12 s and 345678900 ns give about
  // 12345.6789.
  return std::fma(static_cast<double>(ts.tv_sec), 1000.0, static_cast<double>(ts.tv_nsec) / 1e6);
}

void vdr_host_tz_refresh(void) { tzset(); }

mode_t vdr_host_umask_read(void) {
  // The status file is tried first because umask() can only report the mask by replacing it, for
  // all threads of the process.
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned int mask = 0;
      // The field is octal: "0022" is read as 18.
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        std::fclose(f);
        return static_cast<mode_t>(mask & 0777);
      }
    }
    std::fclose(f);
  }
  // No status file: the most restrictive mask for the instant, never 0.
  const mode_t old = umask(0777);
  umask(old);
  return old;
}

void vdr_host_random(void* buf, size_t len) {
  auto* p = static_cast<uint8_t*>(buf);
  while (len > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop moves on by n and asks for the
    // rest.
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      // A signal arrived before any byte was delivered; p and len are unchanged, so the same
      // request is repeated.
      if (errno == EINTR) continue;
      vdr_trap("vandric: random source failed\n");
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
}

}  // extern "C"
