// The os facts, the interface snapshot, terminal queries and raw mode on a
// real pseudo-terminal, and the single-threaded Atomics.wait.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "runtime/host/os.h"
#include "tests/runtime/host/host_support.h"

namespace {

using namespace host_test;

// Sets or unsets environment variables for the scope.
class EnvGuard {
public:
  void set(const char* name, const char* value) {
    // Just the first change of a name is recorded, so a test may set it many times and the value
    // from before the scope still comes back.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // The flag separates a variable that was unset from one set to empty. The old text is copied
      // because setenv may invalidate the pointer getenv returned.
      saved_[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Variables that did not exist before are unset again instead of being left empty.
  ~EnvGuard() {
    for (const auto& [name, old] : saved_) {
      if (old.first) {
        setenv(name.c_str(), old.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

private:
  // Keyed by variable name; the flag is true when the variable existed, and the text is its old
  // value.
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST(OsTmpdir, FirstSetVariableWithOneTrailingSlashRemoved) {
  EnvGuard env;
  struct Row {
    const char *tmpdir, *tmp, *temp, *want;
  };
  // The variables are tried in the order TMPDIR, TMP, TEMP, and an empty one counts as unset. One
  // slash is dropped at most, so "/a//" gives "/a/", and a lone "/" stays whole.
  const Row rows[] = {
      {"/var/tmp/", nullptr, nullptr, "/var/tmp"},
      {"/", nullptr, nullptr, "/"},
      {"", "/a//", nullptr, "/a/"},
      {nullptr, nullptr, "/t", "/t"},
      {nullptr, nullptr, nullptr, "/tmp"},
      {"", "", "", "/tmp"},
  };
  for (const Row& r : rows) {
    // All three are set or unset in each row, so no value from the row before can show through.
    env.set("TMPDIR", r.tmpdir);
    env.set("TMP", r.tmp);
    env.set("TEMP", r.temp);
    EXPECT_EQ(take(vdr_os_tmpdir()), r.want);
  }
}

TEST(OsUser, HomeComesFromTheUserDatabaseWhenHomeIsEmpty) {
  EnvGuard env;
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // The record may lie in static storage that a later lookup overwrites, so its fields are copied
  // before the library is called.
  const std::string db_home = pw->pw_dir, name = pw->pw_name, shell = pw->pw_shell ? pw->pw_shell : "";
  env.set("HOME", "");
  EXPECT_EQ(take(vdr_os_homedir()), db_home);
  env.set("HOME", "/somewhere/else");
  EXPECT_EQ(take(vdr_os_homedir()), "/somewhere/else");
  // HOME still holds the other path here, so this shows that the user's record is read without
  // regard to the environment.
  EXPECT_EQ(take(vdr_os_user_homedir()), db_home);
  EXPECT_EQ(take(vdr_os_user_name()), name);
  EXPECT_EQ(take(vdr_os_user_shell()), shell);
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(take(vdr_os_type()), u.sysname);
  EXPECT_EQ(take(vdr_os_release()), u.release);
  // Physical pages times the page size, multiplied as doubles so that the product cannot overflow
  // an integer.
  EXPECT_EQ(vdr_os_totalmem(), static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
}

TEST(OsInterfaces, APrefixIsGivenOnlyForAContiguousMask) {
  struct Row {
    std::vector<uint8_t> mask;
    const char* cidr;  // null: none
  };
  const Row rows[] = {
      {{255, 255, 255, 0}, "10.1.2.3/24"},   {{255, 0, 255, 0}, nullptr},         {{0, 0, 0, 0}, "10.1.2.3/0"},
      {{255, 255, 255, 255}, "10.1.2.3/32"}, {{255, 255, 254, 0}, "10.1.2.3/23"}, {{255, 255, 255, 1}, nullptr},
  };
  for (const Row& r : rows) {
    // A fresh zeroed record for each row keeps an earlier prefix from passing for a new one. The
    // address is filled in first because it becomes the front part of the prefix text.
    vdr_os_ifaddr e{};
    std::snprintf(e.address, sizeof e.address, "10.1.2.3");
    vdr_os_ifaddr_set_prefix(&e, r.mask.data(), r.mask.size());
    EXPECT_EQ(e.has_cidr != 0, r.cidr != nullptr);
    if (r.cidr) {
      EXPECT_STREQ(e.cidr, r.cidr);
    }
  }
  vdr_os_ifaddr e6{};
  std::snprintf(e6.address, sizeof e6.address, "fe80::1");
  // The eight bytes not listed are zero, so the mask has 8 * 8 = 64 leading ones.
  uint8_t mask6[16] = {255, 255, 255, 255, 255, 255, 255, 255};
  vdr_os_ifaddr_set_prefix(&e6, mask6, 16);
  EXPECT_STREQ(e6.cidr, "fe80::1/64");
}

TEST(OsInterfaces, TheSnapshotHoldsTheLoopbackAndOneMacPerInterface) {
  vdr_os_ifaddrs_snapshot* snap = vdr_os_ifaddrs();
  ASSERT_NE(snap, nullptr);
  bool loopback = false;
  // An interface has one entry for each of its addresses, so a name can come up several times.
  // Collecting the hardware addresses in a set leaves one element if the entries agree.
  std::map<std::string, std::set<std::string>> macs;
  for (uint64_t i = 0; i < vdr_os_ifaddrs_count(snap); ++i) {
    const std::string address = take(vdr_os_ifaddrs_address(snap, i));
    const std::string family = take(vdr_os_ifaddrs_family(snap, i));
    EXPECT_EQ(family, vdr_os_ifaddrs_ipv6(snap, i) ? "IPv6" : "IPv4");
    macs[take(vdr_os_ifaddrs_name(snap, i))].insert(take(vdr_os_ifaddrs_mac(snap, i)));
    if (address == "127.0.0.1") {
      loopback = true;
      EXPECT_TRUE(vdr_os_ifaddrs_internal(snap, i));
      EXPECT_EQ(take(vdr_os_ifaddrs_netmask(snap, i)), "255.0.0.0");
      EXPECT_EQ(take(vdr_os_ifaddrs_cidr(snap, i)), "127.0.0.1/8");
      EXPECT_EQ(take(vdr_os_ifaddrs_mac(snap, i)), "00:00:00:00:00:00");
      EXPECT_EQ(vdr_os_ifaddrs_scopeid(snap, i), 0);
    }
  }
  EXPECT_TRUE(loopback);
  for (const auto& [name, set] : macs) EXPECT_EQ(set.size(), 1u) << name;
  vdr_os_ifaddrs_free(snap);
  vdr_os_ifaddrs_free(nullptr);
}

// A pseudo-terminal put in the place of standard input for the scope.
class TerminalOnStdin {
public:
  // An early return leaves slave_ at -1 and standard input untouched, which ok() reports. O_NOCTTY
  // keeps the new terminal from becoming the controlling terminal of the test process.
  TerminalOnStdin() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    saved_ = dup(0);
    dup2(slave_, 0);
  }
  ~TerminalOnStdin() {
    // Standard input is put back before the two ends of the pseudo-terminal are closed.
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }

private:
  int master_ = -1, slave_ = -1, saved_ = -1;
};

TEST(Terminal, RawModeOnAPseudoTerminalAndItsRestoration) {
  TerminalOnStdin tty;
  ASSERT_TRUE(tty.ok());
  struct winsize ws = {};
  ws.ws_col = 77;
  ws.ws_row = 20;
  // The size is set on the terminal itself, so finding 77 columns below shows that the width is
  // really queried.
  ASSERT_EQ(ioctl(0, TIOCSWINSZ, &ws), 0);
  EXPECT_TRUE(vdr_process_is_tty(0));
  EXPECT_EQ(vdr_process_columns(0), 77);
  struct termios before;
  ASSERT_EQ(tcgetattr(0, &before), 0);
  // The terminal must start in line mode, or the checks for raw mode below would prove little.
  ASSERT_TRUE(before.c_lflag & ICANON);
  EXPECT_EQ(vdr_process_stdin_set_raw_mode(true), 0);
  struct termios raw;
  ASSERT_EQ(tcgetattr(0, &raw), 0);
  // The mask test is false just when every one of these flags is cleared.
  EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | IEXTEN | ISIG));
  EXPECT_FALSE(raw.c_iflag & (BRKINT | ICRNL | INPCK | ISTRIP | IXON));
  // Output processing stays on, so a newline still moves to the start of the next line in raw
  // mode. The common cfmakeraw would turn it off.
  EXPECT_TRUE(raw.c_oflag & ONLCR);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // With a minimum of 1 and no timer, a read waits for one byte and then returns.
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(vdr_process_stdin_set_raw_mode(false), 0);
  struct termios after;
  ASSERT_EQ(tcgetattr(0, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(Terminal, AFileIsNoTerminalAndRawModeNeedsOne) {
  TempDir tmp;
  write(tmp / "f", "");
  const int fd = open((tmp / "f").c_str(), O_RDONLY);
  EXPECT_FALSE(vdr_process_is_tty(fd));
  EXPECT_EQ(vdr_process_columns(fd), -1);
  // NaN names no descriptor and gives the same -1 as a file without a width.
  EXPECT_EQ(vdr_process_columns(NAN), -1);
  const int saved = dup(0);
  // The file stands in for standard input during one call. The original is restored before the
  // pending error is examined, so a failed expectation cannot leave it replaced.
  dup2(fd, 0);
  vdr_process_stdin_set_raw_mode(true);
  dup2(saved, 0);
  close(saved);
  close(fd);
  const thrown t = take_error();
  EXPECT_EQ(t.name, "TypeError");
  EXPECT_EQ(t.message, "process.stdin.setRawMode is not a function");
  vdr_process_stdin_destroy();  // no hook: nothing happens
}

TEST(AtomicsWait, ComparesAsInt32AndSleepsForTheTimeout) {
  vdr_bytes* view = vdr_bytes_new(VDR_BYTES_I32, 2);
  vdr_bytes_set(view, 1, 5);
  struct Row {
    double value, timeout;
    const char* want;
  };
  // The value is converted as in JavaScript: 5 + 2^32 wraps to 5, 5.9 is cut to 5, and NaN and
  // Infinity become 0. A negative timeout acts as 0. In the last row the values differ, so the
  // endless timeout is never waited for.
  const Row rows[] = {
      {5, 0, "timed-out"},   {6, 0, "not-equal"},   {5 + 4294967296.0, 0, "timed-out"}, {5.9, -1, "timed-out"},
      {5, NAN, "timed-out"}, {NAN, 0, "not-equal"}, {INFINITY, INFINITY, "not-equal"}};
  for (const Row& r : rows) EXPECT_EQ(take(vdr_atomics_wait(view, 1, r.value, r.timeout)), r.want) << r.value;
  EXPECT_EQ(take(vdr_atomics_wait(view, 0, NAN, 0)), "timed-out");  // NaN is 0, as the element
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(take(vdr_atomics_wait(view, 1, 5, 20.5)), "timed-out");
  // The half millisecond counts: a wait cut to 20 ms could end before 20500 microseconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(20500));
  vdr_bytes_release(view);
}

}  // namespace
