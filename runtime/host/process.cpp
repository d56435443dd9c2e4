/*
 * Serves process requests on top of POSIX and C stdio: printing, process facts, the environment,
 * signals, exit, clocks, resource usage and a network timeout. Numbers arrive as doubles and pass
 * through vdr_host_sat_i64 before they become a pid, signal, exit code or mask. Catchable errors,
 * apart from that of chdir, are formatted into a local buffer and raised by throw_text; the
 * function then returns and its caller must look for the pending error. Calls share the value
 * cache, the exit flag, the uptime anchor and the timeout, and a constructor sets the anchor at
 * load time.
 */
#include "runtime/host/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/builtins/buffer.h"
#include "runtime/builtins/num.h"
#include "runtime/core/error.h"
#include "runtime/core/exc.h"
#include "runtime/core/lib.h"
#include "runtime/core/utf8.h"
#include "runtime/host/fs.h"
#include "runtime/host/sysfacts.h"

extern char** environ;

namespace {

struct SignalName {
  const char* name;
  int number;
};

// Name to number: 31 rows, SIGIOT a second name of 6. Number to name skips
// SIGIOT.
constexpr SignalName kSignalNames[] = {
    {"SIGHUP", 1},   {"SIGINT", 2},     {"SIGQUIT", 3},  {"SIGILL", 4},    {"SIGTRAP", 5},  {"SIGABRT", 6},
    {"SIGIOT", 6},   {"SIGFPE", 8},     {"SIGKILL", 9},  {"SIGBUS", 10},   {"SIGSEGV", 11}, {"SIGSYS", 12},
    {"SIGPIPE", 13}, {"SIGALRM", 14},   {"SIGTERM", 15}, {"SIGURG", 16},   {"SIGSTOP", 17}, {"SIGTSTP", 18},
    {"SIGCONT", 19}, {"SIGCHLD", 20},   {"SIGTTIN", 21}, {"SIGTTOU", 22},  {"SIGIO", 23},   {"SIGXCPU", 24},
    {"SIGXFSZ", 25}, {"SIGVTALRM", 26}, {"SIGPROF", 27}, {"SIGWINCH", 28}, {"SIGINFO", 29}, {"SIGUSR1", 30},
    {"SIGUSR2", 31},
};

// The cached process values; one reference each while cached.
struct ProcessCache {
  vdr_arr* argv;
  vdr_str* platform;
  vdr_str* exec_path;
  vdr_str* arch;
  vdr_str* node_version;
  vdr_str* openssl_version;
};
// Static storage starts as zeros, so each slot begins null, which the getters read as "not built
// yet".
ProcessCache g_cache;

// The slot keeps one reference and the caller gets another, so a caller's release does not empty
// the cache. The text is read only while the slot is null.
vdr_str* cached(vdr_str** slot, const char* text) {
  if (!*slot) *slot = vdr_str_new(text, std::strlen(text));
  return static_cast<vdr_str*>(vdr_str_retain_v(*slot));
}

vdr_str* decoded(const char* bytes, size_t len) {
  return vdr_str_from_utf8_lossy(reinterpret_cast<const uint8_t*>(bytes), len);
}

// Takes n straight from snprintf, which returns the length the full text would have had, or a
// negative number on failure. With cap 128 and a text of 140 characters, n is cut to 127, the
// characters really in the buffer.
void throw_text(uint32_t kind, const char* text, int n, size_t cap, const char* code) {
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= cap) n = static_cast<int>(cap - 1);
  if (code) {
    vdr_throw_error_msg_code(kind, text, static_cast<uint64_t>(n), code);
  } else {
    vdr_throw_error_msg(kind, text, static_cast<uint64_t>(n));
  }
}

bool rusage_self(struct rusage* ru) { return getrusage(RUSAGE_SELF, ru) == 0; }

double usec(const struct timeval& tv) { return static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec); }

// Accepts whole numbers in the range of a 32-bit int, so the later conversion to int loses
// nothing. Zero and negative pids pass, as kill gives them a meaning for process groups; 1.5, NaN
// and infinity leave a type error pending.
bool pid_valid(double pid) {
  if (std::isfinite(pid) && std::trunc(pid) == pid && pid >= -2147483648.0 && pid <= 2147483647.0) return true;
  char num[VDR_F64_STR_MAX];
  vdr_f64_to_str(num, pid);
  char msg[96];
  const int n =
      std::snprintf(msg, sizeof msg, "The \"pid\" argument must be of type number. Received type number (%s)", num);
  throw_text(VDR_ERR_TYPE, msg, n, sizeof msg, "ERR_INVALID_ARG_TYPE");
  return false;
}

// Sends the host's signal for a table number; numbers outside the table
// fail as the system fails an unknown signal.
bool kill_table(int pid, int64_t table_number) {
  const int host = vdr_host_signal_of_table(table_number);
  // Preset so that a number without a host signal reports EINVAL without kill being called.
  int err = EINVAL;
  // Host signal 0 is let through: kill then sends nothing and only checks that the target exists
  // and may be signalled.
  if (host >= 0) {
    if (kill(pid, host) == 0) return true;
    // Saved at once, because the formatting below may change errno.
    err = errno;
  }
  char msg[32];
  int n;
  // For these three the name is both the end of the message and the error's code; another errno is
  // shown as a bare number and has no code.
  if (err == ESRCH || err == EPERM || err == EINVAL) {
    const char* name = err == ESRCH ? "ESRCH" : err == EPERM ? "EPERM" : "EINVAL";
    n = std::snprintf(msg, sizeof msg, "kill %s", name);
    throw_text(VDR_ERR_ERROR, msg, n, sizeof msg, name);
  } else {
    n = std::snprintf(msg, sizeof msg, "kill E%d", err);
    throw_text(VDR_ERR_ERROR, msg, n, sizeof msg, nullptr);
  }
  return false;
}

void throw_prev(const char* field, double value) {
  char num[VDR_F64_STR_MAX];
  vdr_f64_to_str(num, value);
  char msg[128];
  const int n = std::snprintf(msg, sizeof msg, "The property 'prevValue.%s' is invalid. Received %s", field, num);
  throw_text(VDR_ERR_RANGE, msg, n, sizeof msg, "ERR_INVALID_ARG_VALUE");
}

// NaN fails both comparisons and infinity exceeds DBL_MAX, so only finite values from 0 up pass.
bool prev_ok(double v) { return v >= 0 && v <= DBL_MAX; }

// Runs when the library is loaded. The anchor variable has a constant initializer, so no later
// dynamic initialization sets it back to 0.
__attribute__((constructor)) void anchor_uptime() { vdr_uptime_anchor_init(); }

}  // namespace

extern "C" {

uint8_t vdr_process_in_exit = 0;
void (*vdr_process_exit_hook)(double code) = nullptr;
double vdr_uptime_t0_ms = 0;
// In milliseconds; the setter below never stores less than 10.
double vdr_net_autosel_timeout_ms = 250;

void vdr_console_write(FILE* stream, uint64_t count, const vdr_console_value* values) {
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0) std::fputc(' ', stream);
    const vdr_console_value& v = values[i];
    switch (v.kind) {
      case VDR_CONSOLE_NUMBER: {
        char num[VDR_F64_STR_MAX];
        // -0 compares equal to 0, so only the sign bit tells them apart.
        if (v.number == 0 && std::signbit(v.number)) {
          std::fputs("-0", stream);
        } else {
          std::fwrite(num, 1, static_cast<size_t>(vdr_f64_to_str(num, v.number)), stream);
        }
        break;
      }
      case VDR_CONSOLE_STRING:
        // A null string prints nothing, but the space that separates it from its neighbour is
        // still written.
        if (v.string) std::fwrite(v.string->text, 1, v.string->len, stream);
        break;
      case VDR_CONSOLE_BOOL:
        // Bits above the low byte are ignored: 0x100 prints as false.
        std::fputs((v.boolean & 0xFF) ? "true" : "false", stream);
        break;
      default:
        break;
    }
  }
  std::fputc('\n', stream);
  std::fflush(stream);
}

void vdr_console_log(uint64_t count, const vdr_console_value* values) { vdr_console_write(stdout, count, values); }

void vdr_console_error(uint64_t count, const vdr_console_value* values) {
  // Keeps the order of output when both streams lead to the same terminal or file.
  std::fflush(stdout);
  vdr_console_write(stderr, count, values);
}

void vdr_stdio_write(int fd, const uint8_t* bytes, uint64_t length) {
  FILE* stream = stdout;
  if (fd == 2) {
    std::fflush(stdout);
    stream = stderr;
  }
  // With length 0 bytes is not touched, so it may be null; the flush below still pushes out text
  // buffered earlier.
  if (length > 0) std::fwrite(bytes, 1, length, stream);
  std::fflush(stream);
}

bool vdr_process_stdout_write(const vdr_str* text) {
  vdr_stdio_write(1, reinterpret_cast<const uint8_t*>(text->text), text->len);
  return true;
}

bool vdr_process_stderr_write(const vdr_str* text) {
  vdr_stdio_write(2, reinterpret_cast<const uint8_t*>(text->text), text->len);
  return true;
}

bool vdr_proc_stream_write(const vdr_str* text, double fd) {
  // The fraction is dropped before the comparison: 2.9 selects standard error, while NaN becomes 1
  // and selects standard output.
  vdr_stdio_write(vdr_host_sat_i64(fd, INT32_MIN, INT32_MAX, 1) == 2 ? 2 : 1,
                  reinterpret_cast<const uint8_t*>(text->text), text->len);
  return true;
}

// Callers share one cached array, so a change made through one reference is seen through the
// others until the cache is cleared.
vdr_arr* vdr_process_argv(void) {
  if (!g_cache.argv) {
    g_cache.argv = vdr_arr_new(VDR_ARR_STR, 1);
    vdr_arr_push_ref(g_cache.argv, vdr_str_new("vandric", 7));
  }
  return static_cast<vdr_arr*>(vdr_arr_retain_v(g_cache.argv));
}

// A fixed text, not a question to the system. It agrees with kSignalNames, which numbers signals
// as darwin does, for example SIGUSR1 as 30.
vdr_str* vdr_process_platform(void) { return cached(&g_cache.platform, "darwin"); }
vdr_str* vdr_process_arch(void) { return cached(&g_cache.arch, "arm64"); }
vdr_str* vdr_process_versions_node(void) { return cached(&g_cache.node_version, "24.0.0"); }
vdr_str* vdr_process_versions_openssl(void) { return cached(&g_cache.openssl_version, "3.5.5"); }

vdr_str* vdr_process_exec_path(void) {
  if (!g_cache.exec_path) {
    char path[4097];
    const size_t n = vdr_host_exec_path(path, sizeof path);
    // realpath fails when the file has since been moved or deleted; the link's own text is then
    // used. A failed lookup gives length 0, and that empty result is cached like any other.
    char* resolved = n ? realpath(path, nullptr) : nullptr;
    g_cache.exec_path = resolved ? decoded(resolved, std::strlen(resolved)) : decoded(path, n);
    // realpath allocated this buffer with malloc; freeing null does nothing.
    std::free(resolved);
  }
  return static_cast<vdr_str*>(vdr_str_retain_v(g_cache.exec_path));
}

double vdr_process_pid(void) { return getpid(); }
double vdr_process_getuid(void) { return getuid(); }
double vdr_process_getgid(void) { return getgid(); }
double vdr_lib_arg_count(void) { return 0; }

vdr_str* vdr_lib_arg(double index) {
  (void)index;
  vdr_trap("vandric: RangeError: a library has no command-line arguments\n");
}

void vdr_lib_session_cleanup(void) {
  vdr_arr_release(g_cache.argv);
  vdr_str_release(g_cache.platform);
  vdr_str_release(g_cache.exec_path);
  vdr_str_release(g_cache.arch);
  vdr_str_release(g_cache.node_version);
  vdr_str_release(g_cache.openssl_version);
  // Without this reset the getters would hand out the references just given up. References that
  // callers already hold are counted separately and are not affected.
  g_cache = ProcessCache{};
}

vdr_str* vdr_env_get(const vdr_str* name) {
  const char* value = std::getenv(name->text);
  // Null means not set; a variable set to nothing gives an empty string.
  return value ? decoded(value, std::strlen(value)) : nullptr;
}

// Overwrites an existing value. Failure is not thrown: the result is 0, or -1 when the system
// refuses, as it does for an empty name or one containing "=".
double vdr_env_set(const vdr_str* name, const vdr_str* value) { return setenv(name->text, value->text, 1); }
double vdr_env_unset(const vdr_str* name) { return unsetenv(name->text); }

vdr_arr* vdr_env_pairs(void) {
  vdr_arr* out = vdr_arr_new(VDR_ARR_STR, 0);
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Skips entries without "=" or without a name. The split is at the first "=", so "A=b=c" gives
    // "A" and "b=c".
    if (!eq || eq == *e) continue;
    vdr_arr_push_ref(out, decoded(*e, static_cast<size_t>(eq - *e)));
    vdr_arr_push_ref(out, decoded(eq + 1, std::strlen(eq + 1)));
  }
  return out;
}

double vdr_signal_from_name(const vdr_str* name) {
  for (const SignalName& row : kSignalNames) {
    // Comparing lengths first rules out prefixes and keeps memcmp inside both texts. Case matters:
    // "sigint" gives -1.
    if (std::strlen(row.name) == name->len && std::memcmp(row.name, name->text, name->len) == 0) return row.number;
  }
  return -1;
}

const char* vdr_signal_name(double number) {
  for (const SignalName& row : kSignalNames) {
    // Compared as doubles, so 2.5 or NaN finds no row instead of being rounded to one.
    if (row.number == number && std::strcmp(row.name, "SIGIOT") != 0) return row.name;
  }
  return nullptr;
}

bool vdr_process_kill(double pid, double signal) {
  if (!pid_valid(pid)) return false;
  // A signal of 15.7 is sent as 15; NaN becomes -1, which is in no row and ends as EINVAL.
  return kill_table(static_cast<int>(vdr_host_sat_i64(pid, INT32_MIN, INT32_MAX, 0)),
                    vdr_host_sat_i64(signal, INT32_MIN, INT32_MAX, -1));
}

bool vdr_process_kill_named(double pid, const vdr_str* name) {
  // The pid is checked before the name, so when both are wrong the pid is the one reported.
  if (!pid_valid(pid)) return false;
  const double number = vdr_signal_from_name(name);
  if (number < 0) {
    char msg[128];
    const int n = std::snprintf(msg, sizeof msg, "Unknown signal: %s", name->text);
    throw_text(VDR_ERR_TYPE, msg, n, sizeof msg, "ERR_UNKNOWN_SIGNAL");
    return false;
  }
  return kill_table(static_cast<int>(vdr_host_sat_i64(pid, INT32_MIN, INT32_MAX, 0)),
                    vdr_host_sat_i64(number, -1, 64, -1));
}

void vdr_process_exit(double code) {
  // Set before the hook runs, so code called from the hook already sees vdr_process_exiting return
  // true.
  vdr_process_in_exit = 1;
  if (vdr_process_exit_hook) vdr_process_exit_hook(code);
  // _exit does not flush stdio buffers, so output still waiting here would be lost.
  std::fflush(stdout);
  // The parent process sees only the low 8 bits of the code: 256 reads as 0 and -1 as 255.
  _exit(static_cast<int>(vdr_host_sat_i64(code, INT32_MIN, INT32_MAX, 0)));
}

bool vdr_process_exiting(void) { return vdr_process_in_exit != 0; }

// Calling this again restarts both vdr_process_uptime, in seconds, and vdr_perf_now, in
// milliseconds.
void vdr_uptime_anchor_init(void) { vdr_uptime_t0_ms = vdr_host_monotonic_ms(); }
double vdr_process_uptime(void) { return (vdr_host_monotonic_ms() - vdr_uptime_t0_ms) / 1000.0; }
double vdr_perf_now(void) { return vdr_host_monotonic_ms() - vdr_uptime_t0_ms; }

double vdr_cpu_user(void) {
  struct rusage ru;
  return rusage_self(&ru) ? usec(ru.ru_utime) : 0;
}

double vdr_cpu_system(void) {
  struct rusage ru;
  return rusage_self(&ru) ? usec(ru.ru_stime) : 0;
}

double vdr_thread_cpu_user(void) {
  double user, system;
  return vdr_host_thread_times(&user, &system) ? user : 0;
}

double vdr_thread_cpu_system(void) {
  double user, system;
  return vdr_host_thread_times(&user, &system) ? system : 0;
}

// The difference functions do not check previous; vdr_cpu_prev_validate is the separate check for
// it.
double vdr_cpu_user_diff(double previous) { return vdr_cpu_user() - previous; }
double vdr_cpu_system_diff(double previous) { return vdr_cpu_system() - previous; }
double vdr_thread_cpu_user_diff(double previous) { return vdr_thread_cpu_user() - previous; }
double vdr_thread_cpu_system_diff(double previous) { return vdr_thread_cpu_system() - previous; }

void vdr_cpu_prev_validate(double user, double system) {
  if (!prev_ok(user)) {
    throw_prev("user", user);
    return;
  }
  // Tested only when no error is pending, so the first one is not replaced.
  if (!vdr_exc_pending() && !prev_ok(system)) throw_prev("system", system);
}

double vdr_process_rusage(double index) {
  struct rusage ru;
  // The bounds lie one step outside the valid 0 to 15, so bad input lands on a rejected value: 100
  // becomes 16, -5 and NaN become -1. A fraction is dropped, 3.9 reading field 3.
  const int64_t i = vdr_host_sat_i64(index, -1, 16, -1);
  if (i < 0 || i > 15 || !rusage_self(&ru)) return 0;
  switch (i) {
    case 0:
      return usec(ru.ru_utime);
    case 1:
      return usec(ru.ru_stime);
    case 2:
      return vdr_host_maxrss_kb(ru.ru_maxrss);
    // Linux does not maintain the three memory integrals here, nor the swap, message and signal
    // counts below, and reports them as 0.
    case 3:
      return static_cast<double>(ru.ru_ixrss);
    case 4:
      return static_cast<double>(ru.ru_idrss);
    case 5:
      return static_cast<double>(ru.ru_isrss);
    case 6:
      return static_cast<double>(ru.ru_minflt);
    case 7:
      return static_cast<double>(ru.ru_majflt);
    case 8:
      return static_cast<double>(ru.ru_nswap);
    case 9:
      return static_cast<double>(ru.ru_inblock);
    case 10:
      return static_cast<double>(ru.ru_oublock);
    case 11:
      return static_cast<double>(ru.ru_msgsnd);
    case 12:
      return static_cast<double>(ru.ru_msgrcv);
    case 13:
      return static_cast<double>(ru.ru_nsignals);
    case 14:
      return static_cast<double>(ru.ru_nvcsw);
    default:
      return static_cast<double>(ru.ru_nivcsw);
  }
}

double vdr_constrained_memory(void) { return 0; }

double vdr_available_memory(void) {
  double bytes;
  return vdr_host_free_memory(&bytes) ? bytes : 0;
}

double vdr_process_umask(double mask) {
  if (mask < 0) return vdr_host_umask_read();
  // A mask that is not a number counts as 0.
  const auto m = static_cast<mode_t>(vdr_host_sat_i64(mask, 0, UINT32_MAX, 0) & 0777);
  // umask returns the mask it replaces, which is the result promised for a set. Only the
  // permission bits are kept: 01022 sets 022.
  return umask(m);
}

vdr_str* vdr_process_cwd(void) {
  char buf[4096];
  // Fails when the directory has been removed or its path does not fit the buffer; this ends in a
  // trap, not in a catchable error.
  if (!getcwd(buf, sizeof buf)) vdr_trap("vandric: process.cwd() failed\n");
  return decoded(buf, std::strlen(buf));
}

void vdr_process_chdir(const vdr_str* path) {
  if (chdir(path->text) != 0) vdr_fs_throw(errno, "chdir", path->text);
}

double vdr_net_get_autosel_timeout(void) { return vdr_net_autosel_timeout_ms; }

void vdr_net_set_autosel_timeout(double value) {
  char num[VDR_F64_STR_MAX];
  char msg[160];
  // Comes first so that the range test below sees only whole, finite numbers. Either error leaves
  // the old timeout in place.
  if (!std::isfinite(value) || std::trunc(value) != value) {
    vdr_num_received(num, value);
    const int n = std::snprintf(msg, sizeof msg,
                                "The value of \"value\" is out of range. It must be an integer. Received %s", num);
    throw_text(VDR_ERR_RANGE, msg, n, sizeof msg, "ERR_OUT_OF_RANGE");
    return;
  }
  if (value < 1 || value > 2147483647.0) {
    vdr_num_received(num, value);
    const int n = std::snprintf(
        msg, sizeof msg, "The value of \"value\" is out of range. It must be >= 1 && <= 2147483647. Received %s", num);
    throw_text(VDR_ERR_RANGE, msg, n, sizeof msg, "ERR_OUT_OF_RANGE");
    return;
  }
  // Values from 1 to 9 are accepted but raised: after setting 5, the getter returns 10.
  vdr_net_autosel_timeout_ms = value < 10 ? 10 : value;
}

}  // extern "C"
