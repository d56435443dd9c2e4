// The Linux facts under the host library: the saturating conversion, and
// the signal and errno tables checked by name against the C library's own
// names for Linux's numbers.

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/host/fs.h"
#include "runtime/host/process.h"
#include "runtime/host/sysfacts.h"
#include "tests/runtime/host/host_support.h"

namespace {

using namespace host_test;

// Fixed inputs go through the host library's conversion, signal and errno functions, and the
// answers are compared with literals or with what the C library says. A signal name takes two
// steps, first to a table number held as a double and then to a Linux number, which sigabbrev_np
// turns back into a name so that a slip in either step shows. sigabbrev_np and strerrorname_np are
// GNU extensions, so the file needs a C library that has them.
TEST(Saturate, TruncatesClampsAndGivesTheFallbackForNaN) {
  struct Row {
    double x;
    int64_t want;
  };
  // The fallback -7 lies inside the range but equals neither bound nor zero, so a NaN that was
  // clamped or cast would show. The -2.9 row tells truncation from flooring, which would give -3.
  const Row rows[] = {{NAN, -7},  {INFINITY, 100}, {-INFINITY, -100}, {1e300, 100}, {-1e300, -100}, {2.9, 2},
                      {-2.9, -2}, {-0.0, 0},       {100, 100},        {100.5, 100}, {-100.5, -100}, {99.99, 99}};
  for (const Row& r : rows) EXPECT_EQ(vdr_host_sat_i64(r.x, -100, 100, -7), r.want) << r.x;
  // INT64_MAX is about 9.22e18, so both inputs lie just outside the type, where a plain cast is
  // undefined; the clamp has to come before the conversion.
  EXPECT_EQ(vdr_host_sat_i64(9.3e18, INT64_MIN, INT64_MAX, 0), INT64_MAX);
  EXPECT_EQ(vdr_host_sat_i64(-9.3e18, INT64_MIN, INT64_MAX, 0), INT64_MIN);
}

TEST(SignalTable, EveryNameSendsTheLinuxSignalOfThatName) {
  const char* const names[] = {
      "SIGHUP",  "SIGINT",  "SIGQUIT", "SIGILL",  "SIGTRAP", "SIGABRT",   "SIGIOT",  "SIGFPE",   "SIGKILL", "SIGBUS",
      "SIGSEGV", "SIGSYS",  "SIGPIPE", "SIGALRM", "SIGTERM", "SIGURG",    "SIGSTOP", "SIGTSTP",  "SIGCONT", "SIGCHLD",
      "SIGTTIN", "SIGTTOU", "SIGIO",   "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGUSR1", "SIGUSR2"};
  for (const char* name : names) {
    const double number = vdr_signal_from_name(S(name));
    ASSERT_GT(number, 0) << name;
    const int host = vdr_host_signal_of_table(static_cast<int64_t>(number));
    ASSERT_GT(host, 0) << name;
    const char* abbrev = sigabbrev_np(host);
    ASSERT_NE(abbrev, nullptr) << name;
    // The C library gives signal 6 as ABRT and SIGIO as POLL, their other
    // names.
    char full[16];
    std::snprintf(full, sizeof full, "SIG%s", abbrev);
    const char* want = std::strcmp(name, "SIGIOT") == 0  ? "SIGABRT"
                       : std::strcmp(name, "SIGIO") == 0 ? "SIGPOLL"
                                                         : name;
    EXPECT_STREQ(full, want);
  }
  // The argument is a table number and not Linux's own: 7 is SIGBUS on common Linux machines, yet
  // gives -1 here. Zero stays 0, the signal number that kill uses to probe a process.
  EXPECT_EQ(vdr_host_signal_of_table(vdr_signal_from_name(S("SIGINFO"))), -1);
  EXPECT_EQ(vdr_host_signal_of_table(0), 0);
  EXPECT_EQ(vdr_host_signal_of_table(7), -1);
  EXPECT_EQ(vdr_host_signal_of_table(32), -1);
}

TEST(ErrnoTable, NamesMatchTheCLibrarysForLinuxNumbers) {
  const int named[] = {EPERM,  EIO,   EBADF,  ENOMEM, EACCES, EBUSY, EEXIST, EXDEV,        ENOTDIR,   EISDIR,
                       EINVAL, EFBIG, ENOSPC, ESPIPE, EROFS,  EPIPE, EAGAIN, ENAMETOOLONG, ENOTEMPTY, ENOENT};
  for (int err : named) {
    char name[16];
    EXPECT_STREQ(vdr_errno_name(err, name), strerrorname_np(err));
    // This compares addresses and not wording, so it fails if the function hands back strerror's
    // own string.
    EXPECT_NE(vdr_errno_text(err), std::strerror(err)) << "the table's own text for " << name;
  }
  char name[16];
  char loop[16];
  // ELOOP stands for the numbers without a name in the table: it is 40 on common Linux machines,
  // so the name becomes "E40" and the text is strerror's.
  std::snprintf(loop, sizeof loop, "E%d", ELOOP);
  EXPECT_STREQ(vdr_errno_name(ELOOP, name), loop);
  EXPECT_STREQ(vdr_errno_text(ELOOP), std::strerror(ELOOP));
  for (int err : {EPERM, EBUSY, ENFILE, EMFILE, ENOTEMPTY}) EXPECT_TRUE(vdr_host_errno_retryable(err));
  for (int err : {ENOENT, EACCES, EISDIR, EEXIST}) EXPECT_FALSE(vdr_host_errno_retryable(err));
}

}  // namespace
