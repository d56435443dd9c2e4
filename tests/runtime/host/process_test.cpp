// The process surface: console lines, the order of standard output and
// error, signals by the table's numbers, kill's errors, exit, the umask read
// without a change, cached facts across a library reset, the environment
// and the checked numbers of cpuUsage and the auto-selection timeout.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/lib.h"
#include "runtime/host/process.h"
#include "tests/runtime/host/host_support.h"
#include "tests/runtime/trap_sink.h"

namespace {

using namespace host_test;

// Standard output and error both sent to one file for the scope.
class SharedOutput {
public:
  SharedOutput() : file_(std::tmpfile()) {
    // Text already buffered belongs to the original output, so it is flushed before the
    // descriptors change.
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = dup(1);
    err_ = dup(2);
    // Both descriptors share one open file and thus one offset, so the file holds the bytes in the
    // order in which they were written, whichever stream they came from.
    dup2(fileno(file_), 1);
    dup2(fileno(file_), 2);
  }
  ~SharedOutput() {
    restore();
    std::fclose(file_);
  }
  // Ends the capture and returns what was collected. Later output goes to the original descriptors
  // again.
  std::string text() {
    restore();
    std::string s;
    // The offset is shared with the writers and stands at the end of the text, so reading must
    // start over from the beginning.
    std::rewind(file_);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    return s;
  }

private:
  void restore() {
    // A negative out_ marks a finished restore, so the destructor does nothing more after text()
    // has run.
    if (out_ < 0) return;
    // The flush must come before the descriptors are switched back, or text still in the buffers
    // would miss the file.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
    out_ = err_ = -1;
  }
  FILE* file_;
  int out_ = -1, err_ = -1;
};

// Builds a console value of the number kind, with the other fields zeroed.
vdr_console_value number(double x) {
  vdr_console_value v{};
  v.kind = VDR_CONSOLE_NUMBER;
  v.number = x;
  return v;
}

TEST(Console, ValuesAreSpacedAndEndTheLine) {
  S a("a");
  vdr_console_value values[5] = {number(1), number(-0.0), {}, {}, {}};
  values[2].kind = VDR_CONSOLE_STRING;
  values[2].string = a;
  values[3].kind = VDR_CONSOLE_BOOL;
  values[3].boolean = 0x101;  // only the low byte counts
  values[4].kind = 7;         // another kind prints nothing, spaces stay
  SharedOutput out;
  // The first call prints all four kinds and keeps the sign of -0. No values at all still give an
  // empty line. The third call starts at the boolean, and the unknown kind after it leaves just
  // its space, hence "true " with a trailing blank.
  vdr_console_log(4, values);
  vdr_console_log(0, values);
  vdr_console_log(2, values + 3);
  values[0] = number(1.5e300);
  vdr_console_log(1, values);
  EXPECT_EQ(out.text(), "1 -0 a true\n\ntrue \n1.5e+300\n");
}

TEST(Console, ErrorTextFollowsEarlierStandardOutput) {
  SharedOutput out;
  std::fputs("first ", stdout);  // still in the stream's buffer
  S second("second");
  vdr_console_value v{};
  v.kind = VDR_CONSOLE_STRING;
  v.string = second;
  // The error line must push out the buffered standard output first, or "second" would reach the
  // file before "first ".
  vdr_console_error(1, &v);
  std::fputs("third ", stdout);
  EXPECT_TRUE(vdr_process_stderr_write(S("fourth")));
  // The stream number may be a fraction or NaN. Both calls still write, report success and keep
  // the order.
  EXPECT_TRUE(vdr_proc_stream_write(S(" fifth"), 2.9));
  EXPECT_TRUE(vdr_proc_stream_write(S(" sixth"), NAN));
  EXPECT_EQ(out.text(), "first second\nthird fourth fifth sixth");
}

TEST(Signals, NamesAndNumbersOfTheTable) {
  // Two names may share a number. The way back from 6 gives SIGABRT, not the alias.
  EXPECT_EQ(vdr_signal_from_name(S("SIGIOT")), 6);
  EXPECT_STREQ(vdr_signal_name(6), "SIGABRT");
  EXPECT_EQ(vdr_signal_name(7), nullptr);
  EXPECT_EQ(vdr_signal_name(NAN), nullptr);
  // The numbers are the table's own and need not be the host's: SIGUSR1 is 30 here but 10 on
  // common Linux systems.
  EXPECT_EQ(vdr_signal_from_name(S("SIGUSR1")), 30);
  EXPECT_STREQ(vdr_signal_name(30), "SIGUSR1");
  // Names must match exactly: another case or a trailing space gives -1.
  EXPECT_EQ(vdr_signal_from_name(S("sigusr1")), -1);
  EXPECT_EQ(vdr_signal_from_name(S("SIGUSR1 ")), -1);
  EXPECT_STREQ(vdr_signal_name(31), "SIGUSR2");
  EXPECT_EQ(vdr_signal_name(32), nullptr);
}

// A signal handler may write to an object of this type without undefined behaviour.
volatile sig_atomic_t g_received = 0;
void record(int sig) { g_received = sig; }

TEST(Signals, KillSendsTheHostsSignalOfTheSameName) {
  struct sigaction sa = {}, old1, old2;
  sa.sa_handler = record;
  sigaction(SIGUSR1, &sa, &old1);
  sigaction(SIGUSR2, &sa, &old2);
  g_received = 0;
  // A signal that a process sends to itself, when not blocked, is delivered before kill returns if
  // no other thread can take it, so the result can be checked at once.
  EXPECT_TRUE(vdr_process_kill_named(getpid(), S("SIGUSR1")));
  EXPECT_EQ(g_received, SIGUSR1);
  g_received = 0;
  // 31 is the table's number for SIGUSR2 and must be translated to the host's number before it is
  // sent.
  EXPECT_TRUE(vdr_process_kill(getpid(), 31));
  EXPECT_EQ(g_received, SIGUSR2);
  // Signal 0 sends nothing and just checks that the process exists.
  EXPECT_TRUE(vdr_process_kill(getpid(), 0));
  sigaction(SIGUSR1, &old1, nullptr);
  sigaction(SIGUSR2, &old2, nullptr);
  EXPECT_EQ(text_test::pending(), "ok");
}

TEST(Signals, KillErrors) {
  struct Row {
    double pid, signal;
    const char* name;
    const char* code;
    const char* message;
  };
  // The pid must be a whole number that fits a signed 32-bit integer. 2147483648 is one too large,
  // while 2147483647 passes, reaches the system and finds no process there. Pid 0 means the
  // caller's own process group, so a bad signal number must be refused before anything is sent.
  const Row rows[] = {
      {1.5, 0, "TypeError", "ERR_INVALID_ARG_TYPE",
       "The \"pid\" argument must be of type number. Received type number (1.5)"},
      {NAN, 0, "TypeError", "ERR_INVALID_ARG_TYPE",
       "The \"pid\" argument must be of type number. Received type number (NaN)"},
      {2147483648.0, 0, "TypeError", "ERR_INVALID_ARG_TYPE",
       "The \"pid\" argument must be of type number. Received type number (2147483648)"},
      {2147483647.0, 0, "Error", "ESRCH", "kill ESRCH"},
      // Numbers outside the table, and SIGINFO, which Linux lacks.
      {0, 7, "Error", "EINVAL", "kill EINVAL"},
      {0, 29, "Error", "EINVAL", "kill EINVAL"},
      {0, 64, "Error", "EINVAL", "kill EINVAL"},
      {0, NAN, "Error", "EINVAL", "kill EINVAL"},
      {0, -1e300, "Error", "EINVAL", "kill EINVAL"},
  };
  for (const Row& r : rows) {
    EXPECT_FALSE(vdr_process_kill(r.pid, r.signal));
    const thrown t = take_error();
    EXPECT_EQ(t.name, r.name) << r.message;
    EXPECT_EQ(t.code, r.code) << r.message;
    EXPECT_EQ(t.message, r.message);
  }
  EXPECT_FALSE(vdr_process_kill_named(getpid(), S("SIGFOO")));
  const thrown t = take_error();
  EXPECT_EQ(t.name, "TypeError");
  EXPECT_EQ(t.message, "Unknown signal: SIGFOO");
  // Both arguments are wrong here, and the error about the pid wins, so the pid is checked before
  // the name.
  EXPECT_FALSE(vdr_process_kill_named(0.5, S("SIGFOO")));
  EXPECT_EQ(take_error().message, "The \"pid\" argument must be of type number. Received type number (0.5)");
}

double g_hook_code = 0;
// The line on standard error lets the death test see that the hook ran and which code it received.
void exit_hook(double code) {
  g_hook_code = code;
  std::fprintf(stderr, "hook %g\n", code);
}

TEST(ProcessExitDeathTest, EndsAtOnceWithTheSaturatedCodeAfterTheHook) {
  // The statement runs in a child process, so neither the hook nor the atexit handler is installed
  // in the test itself. The anchored pattern allows the hook's line and nothing else, which proves
  // that atexit handlers are skipped. The hook sees 3.9, while the exit status is cut to 3.
  EXPECT_EXIT(
      {
        vdr_process_exit_hook = exit_hook;
        std::atexit([] { std::fputs("atexit ran\n", stderr); });
        vdr_process_exit(3.9);
      },
      ::testing::ExitedWithCode(3), "^hook 3.9\n$");
  EXPECT_EXIT(vdr_process_exit(NAN), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(vdr_process_exit(-1e300), ::testing::ExitedWithCode(0), "");  // INT32_MIN & 255
  // The code saturates at INT32_MAX, whose low eight bits are 255.
  EXPECT_EXIT(vdr_process_exit(1e300), ::testing::ExitedWithCode(255), "");
  // The exits above happened in child processes, so the flag in this one is still clear.
  EXPECT_FALSE(vdr_process_exiting());
}

TEST(ProcessLibArgDeathTest, NoArgumentIndexIsValid) {
  EXPECT_EQ(vdr_lib_arg_count(), 0);
  // With a count of 0 even index 0 is out of range. The trap handler is installed inside the
  // child, and the child's error output must contain the given text.
  EXPECT_DEATH(
      {
        trap_test::install();
        vdr_lib_arg(0);
      },
      "command-line arguments");
}

TEST(Umask, ReadingLeavesTheMaskAsItIs) {
  const mode_t old = umask(027);
  // A negative argument asks for the mask without setting it. The next line confirms this, because
  // umask returns the mask that was in force before it.
  EXPECT_EQ(vdr_process_umask(-1), 027);
  EXPECT_EQ(umask(027), 027u);
  // A valid argument sets the new mask and returns the old one, so each result below belongs to
  // the call before it.
  EXPECT_EQ(vdr_process_umask(0022), 027);
  EXPECT_EQ(vdr_process_umask(NAN), 0022);  // not a number: 0
  EXPECT_EQ(vdr_process_umask(-0.5), 0);
  EXPECT_EQ(vdr_process_umask(1e20), 0);  // saturated, then the permission bits
  // Putting the original mask back reveals what 1e20 stored: INT32_MAX reduced to its nine
  // permission bits, 0777.
  EXPECT_EQ(umask(old), 0777u);
}

TEST(ProcessFacts, CachedValuesAreRebuiltAfterALibraryReset) {
  vdr_arr* first = vdr_process_argv();
  ASSERT_EQ(first->len, 1u);
  EXPECT_EQ(text_test::text(static_cast<vdr_str*>(first->data[0].ref)), "vandric");
  // The cached array is handed out again with a reference of its own, so every call needs a
  // matching release.
  vdr_arr* again = vdr_process_argv();
  EXPECT_EQ(again, first);
  vdr_arr_release(again);
  // This reference is held across the reset and read afterwards, to show that a reset does not
  // take strings away from their holders.
  vdr_str* platform = vdr_process_platform();
  vdr_library_reset();
  vdr_arr* rebuilt = vdr_process_argv();
  // The first array is still held, so its address cannot have been reused and different pointers
  // mean a new array.
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(take(vdr_process_platform()), "darwin");
  EXPECT_EQ(take(platform), "darwin");
  vdr_arr_release(rebuilt);
  vdr_arr_release(first);
  EXPECT_EQ(take(vdr_process_arch()), "arm64");
  EXPECT_EQ(take(vdr_process_versions_node()), "24.0.0");
  EXPECT_EQ(take(vdr_process_versions_openssl()), "3.5.5");
  // On Linux this link leads to the running executable.
  char* exe = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(exe, nullptr);
  EXPECT_EQ(take(vdr_process_exec_path()), exe);
  std::free(exe);
  EXPECT_EQ(vdr_process_pid(), getpid());
  EXPECT_EQ(vdr_process_getuid(), getuid());
  EXPECT_EQ(vdr_process_getgid(), getgid());
  vdr_lib_session_cleanup();
}

TEST(Environment, ValuesAreReadAsWellFormedTextAndPairsKeepOrder) {
  EXPECT_EQ(vdr_env_set(S("VDR_HOST_TEST"), S("a=b")), 0);
  EXPECT_EQ(take(vdr_env_get(S("VDR_HOST_TEST"))), "a=b");
  // The variable is set behind the library's back, because an invalid byte is easiest to plant
  // through the C function.
  setenv("VDR_HOST_TEST", "\xff", 1);
  EXPECT_EQ(take(vdr_env_get(S("VDR_HOST_TEST"))), "\xef\xbf\xbd");
  vdr_arr* pairs = vdr_env_pairs();
  bool found = false;
  // The list is flat, with a name at each even index and its value right after it. The bound i + 1
  // keeps the value's index inside the array.
  for (uint64_t i = 0; i + 1 < pairs->len; i += 2) {
    if (text_test::text(static_cast<vdr_str*>(pairs->data[i].ref)) == "VDR_HOST_TEST") {
      found = true;
      EXPECT_EQ(text_test::text(static_cast<vdr_str*>(pairs->data[i + 1].ref)), "\xef\xbf\xbd");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(pairs->len % 2, 0u);
  vdr_arr_release(pairs);
  vdr_env_unset(S("VDR_HOST_TEST"));
  // A variable that is not set gives null, which differs from an empty string.
  EXPECT_EQ(vdr_env_get(S("VDR_HOST_TEST")), nullptr);
}

TEST(WorkingDirectory, ChdirFailsWithTheFileSystemError) {
  TempDir tmp;
  const std::string before = take(vdr_process_cwd());
  vdr_process_chdir(S(tmp.path()));
  // The system reports the working folder with links resolved, so the expected path is resolved as
  // well.
  char* canonical = realpath(tmp.path().c_str(), nullptr);
  EXPECT_EQ(take(vdr_process_cwd()), canonical);
  std::free(canonical);
  vdr_process_chdir(S(tmp / "missing"));
  EXPECT_EQ(take_error().message, "ENOENT: no such file or directory, chdir '" + (tmp / "missing") + "'");
  // The old folder is restored before the temporary one is removed at the end of the scope, so
  // later tests do not run in a folder that is gone.
  vdr_process_chdir(S(before));
}

TEST(Usage, CpuUsagePreviousValuesAreChecked) {
  struct Row {
    double user, system;
    const char* message;
  };
  // The user value is checked first: in the second row both are invalid and the message names
  // user. Negative values, NaN and Infinity are refused.
  const Row rows[] = {
      {-1, 0, "The property 'prevValue.user' is invalid. Received -1"},
      {NAN, -1, "The property 'prevValue.user' is invalid. Received NaN"},
      {0, INFINITY, "The property 'prevValue.system' is invalid. Received Infinity"},
      {1, 2, nullptr},
  };
  for (const Row& r : rows) {
    vdr_cpu_prev_validate(r.user, r.system);
    const thrown t = take_error();
    if (!r.message) {
      // An empty name means that no error was pending.
      EXPECT_EQ(t.name, "");
      continue;
    }
    EXPECT_EQ(t.name, "RangeError");
    EXPECT_EQ(t.code, "ERR_INVALID_ARG_VALUE");
    EXPECT_EQ(t.message, r.message);
  }
}

TEST(Usage, ResourceFieldsAndClocks) {
  // An index that names no field gives 0 and not an error.
  EXPECT_EQ(vdr_process_rusage(16), 0);
  EXPECT_EQ(vdr_process_rusage(-1), 0);
  EXPECT_EQ(vdr_process_rusage(NAN), 0);
  EXPECT_GT(vdr_process_rusage(2), 0);  // maxRSS in kilobytes
  // The bound is 67108864 kilobytes, or 64 GiB. A value given in bytes by mistake would pass it
  // once the process used more than 64 MiB.
  EXPECT_LT(vdr_process_rusage(2), 64.0 * 1024 * 1024);
  // Being volatile keeps the compiler from dropping the loop, so some processor time is really
  // spent before it is measured.
  volatile double spin = 0;
  for (int i = 0; i < 2000000; ++i) spin = spin + 1;
  EXPECT_GT(vdr_cpu_user() + vdr_cpu_system(), 0);
  EXPECT_GT(vdr_thread_cpu_user() + vdr_thread_cpu_system(), 0);
  EXPECT_GE(vdr_cpu_user_diff(0), 0);
  EXPECT_GE(vdr_perf_now(), 0);
  // Uptime is in seconds and the other clock in milliseconds. They may differ by up to one second.
  EXPECT_NEAR(vdr_process_uptime() * 1000, vdr_perf_now(), 1000);
  EXPECT_GT(vdr_available_memory(), 0);
  EXPECT_EQ(vdr_constrained_memory(), 0);
}

TEST(AutoSelection, TheTimeoutIsCheckedAndRaisedToTen) {
  EXPECT_EQ(vdr_net_get_autosel_timeout(), 250);
  struct Row {
    double value;
    const char* message;  // null: stored
    double stored;
  };
  // The rows run in order and share the stored value. 5 is raised to 10, 300 is kept, and the four
  // refused values leave 300 in place. The check for an integer comes before the range check, so
  // 1.5 gets the integer message. The last row puts back the 250 found at the start.
  const Row rows[] = {
      {5, nullptr, 10},
      {300, nullptr, 300},
      {1.5, "The value of \"value\" is out of range. It must be an integer. Received 1.5", 300},
      {NAN, "The value of \"value\" is out of range. It must be an integer. Received NaN", 300},
      {0, "The value of \"value\" is out of range. It must be >= 1 && <= 2147483647. Received 0", 300},
      {5000000000.0, "The value of \"value\" is out of range. It must be >= 1 && <= 2147483647. Received 5_000_000_000",
       300},
      {250, nullptr, 250},
  };
  for (const Row& r : rows) {
    vdr_net_set_autosel_timeout(r.value);
    const thrown t = take_error();
    EXPECT_EQ(t.message, r.message ? r.message : "");
    if (r.message) {
      EXPECT_EQ(t.code, "ERR_OUT_OF_RANGE");
    }
    EXPECT_EQ(vdr_net_get_autosel_timeout(), r.stored);
  }
}

}  // namespace
