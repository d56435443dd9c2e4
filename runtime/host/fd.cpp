/*
 * Carries out open, close, read and write calls on descriptors that arrive as doubles, like the
 * other numbers. Offsets and lengths are checked while still doubles, then converted to integers
 * with saturation and handed to the kernel. Both the view writer and the string writer end in
 * vdr_fs_write_bytes, which checks the descriptor, holds back two signals around the call and
 * repeats it after EINTR. Reading to the end is left to vdr_read_fd_all_raw, whose buffer is
 * decoded or wrapped here and then freed. As 0 is also a valid result, a caller must test the
 * pending exception to tell failure from success.
 */
#include "runtime/host/fd.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/builtins/buffer.h"
#include "runtime/builtins/num.h"
#include "runtime/core/error.h"
#include "runtime/core/exc.h"
#include "runtime/core/utf8.h"
#include "runtime/host/fs.h"
#include "runtime/host/sysfacts.h"

namespace {

// 2^53 - 1. Up to here a double holds integers exactly; from 2^53 on neighbours collapse, since
// 2^53 + 1 rounds to 2^53.
constexpr double kMaxSafe = 9007199254740991.0;

struct FlagRow {
  const char* text;
  int flags;
};

// Matched whole, so each accepted letter order needs its own row: "wx" and "xw" carry the same
// bits. In rows with both O_TRUNC and O_EXCL an existing file is never emptied, because the open
// fails with EEXIST first.
constexpr FlagRow kFlags[] = {
    {"r", O_RDONLY},
    {"rs", O_RDONLY | O_SYNC},
    {"sr", O_RDONLY | O_SYNC},
    {"r+", O_RDWR},
    {"rs+", O_RDWR | O_SYNC},
    {"sr+", O_RDWR | O_SYNC},
    {"w", O_WRONLY | O_CREAT | O_TRUNC},
    {"wx", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
    {"xw", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
    {"w+", O_RDWR | O_CREAT | O_TRUNC},
    {"wx+", O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
    {"xw+", O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
    {"a", O_WRONLY | O_CREAT | O_APPEND},
    {"ax", O_WRONLY | O_CREAT | O_APPEND | O_EXCL},
    {"xa", O_WRONLY | O_CREAT | O_APPEND | O_EXCL},
    {"as", O_WRONLY | O_CREAT | O_APPEND | O_SYNC},
    {"sa", O_WRONLY | O_CREAT | O_APPEND | O_SYNC},
    {"a+", O_RDWR | O_CREAT | O_APPEND},
    {"ax+", O_RDWR | O_CREAT | O_APPEND | O_EXCL},
    {"xa+", O_RDWR | O_CREAT | O_APPEND | O_EXCL},
    {"as+", O_RDWR | O_CREAT | O_APPEND | O_SYNC},
    {"sa+", O_RDWR | O_CREAT | O_APPEND | O_SYNC},
};

// The finite test is needed because trunc(infinity) equals infinity and would pass as an integer.
bool is_int(double x) { return std::isfinite(x) && std::trunc(x) == x; }

// A RangeError (ERR_OUT_OF_RANGE) "The value of "<name>" is out of range.
// It must be <bound>. Received <received>".
void throw_range(const char* name, const char* bound, const char* received) {
  char msg[160];
  int n = std::snprintf(msg, sizeof msg, "The value of \"%s\" is out of range. It must be %s. Received %s", name, bound,
                        received);
  // snprintf returns the length it wanted, not what it stored; a 200-byte message would leave 159
  // bytes here, so the length is cut to match.
  if (n >= (int)sizeof msg) n = sizeof msg - 1;
  vdr_throw_error_msg_code(VDR_ERR_RANGE, msg, static_cast<uint64_t>(n), "ERR_OUT_OF_RANGE");
}

// The received text of x: grouped (Buffer form) or plain.
const char* received(char* buf, double x, bool grouped) {
  if (grouped) {
    vdr_num_received(buf, x);
  } else {
    vdr_f64_to_str(buf, x);
  }
  // Returning buf lets the call sit directly in an argument list of throw_range; the text lives in
  // the caller's array.
  return buf;
}

// Descriptors: NaN is -1, which every call refuses with EBADF.
int fd_of(double fd) { return static_cast<int>(vdr_host_sat_i64(fd, -1, INT32_MAX, -1)); }

// Holds SIGPIPE and SIGXFSZ blocked in the calling thread for one write. Their default action ends
// the process; while they are blocked, the failure shows up as EPIPE or EFBIG instead. After a
// failed write, consume must run before the destructor restores the mask, or the signal would be
// delivered then.
struct SigGuard {
  // Stays false when the mask could not be changed. Then old holds nothing usable, and neither
  // consume nor the destructor may act.
  bool active = false;
  sigset_t old;
  // A signal that was already waiting before the write is not the write's own, so it has to stay
  // pending.
  bool pipe_pending = false;
  bool xfsz_pending = false;
  SigGuard() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    sigaddset(&block, SIGXFSZ);
    sigset_t pending;
    if (sigpending(&pending) != 0) return;
    pipe_pending = sigismember(&pending, SIGPIPE) == 1;
    xfsz_pending = sigismember(&pending, SIGXFSZ) == 1;
    active = pthread_sigmask(SIG_BLOCK, &block, &old) == 0;
  }
  // After a failed write: takes the signal the write raised, if it was not
  // pending before, so that unblocking does not deliver it.
  void consume(int err) {
    if (!active) return;
    const int sig = err == EPIPE ? SIGPIPE : err == EFBIG ? SIGXFSZ : 0;
    if (sig == 0 || (sig == SIGPIPE ? pipe_pending : xfsz_pending)) return;
    sigset_t pending;
    // EFBIG can also occur without a signal, so the signal must really be pending: sigwait on one
    // that never comes would block forever.
    if (sigpending(&pending) != 0 || sigismember(&pending, sig) != 1) return;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    int got;
    // sigwait returns its error number instead of setting errno.
    while (sigwait(&one, &got) == EINTR) {
    }
  }
  ~SigGuard() {
    // Puts back the whole earlier mask rather than unblocking the two signals, so one the caller
    // had blocked stays blocked.
    if (active) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
};

}  // namespace

extern "C" {

double vdr_fs_open(const vdr_str* path, const vdr_str* flags) {
  for (const FlagRow& row : kFlags) {
    // Lengths are compared first, so "r" does not match the start of "r+", and memcmp stays within
    // both texts.
    if (std::strlen(row.text) == flags->len && std::memcmp(row.text, flags->text, flags->len) == 0) {
      // O_CLOEXEC keeps the descriptor out of programs started with exec. The mode counts only
      // when the call creates the file, and the umask is taken from it.
      const int fd = open(path->text, row.flags | O_CLOEXEC, 0666);
      if (fd < 0) {
        vdr_fs_throw(errno, "open", path->text);
        return 0;
      }
      return fd;
    }
  }
  char msg[128];
  int n = std::snprintf(msg, sizeof msg, "The argument 'flags' is invalid. Received '%s'", flags->text);
  if (n >= (int)sizeof msg) n = sizeof msg - 1;
  vdr_throw_error_msg_code(VDR_ERR_TYPE, msg, static_cast<uint64_t>(n), "ERR_INVALID_ARG_VALUE");
  return 0;
}

double vdr_fs_close(double fd) {
  // Called once, even after EINTR: on Linux the descriptor is already released by then, and
  // another thread may have been given its number.
  if (close(fd_of(fd)) != 0) vdr_fs_throw_fd(errno, "close");
  return 0;
}

double vdr_fs_read_sync(vdr_bytes* view, double fd, double offset, double length, double position) {
  char rec[VDR_F64_STR_MAX];
  char bound[64];
  if (!is_int(offset)) {
    throw_range("offset", "an integer", received(rec, offset, true));
    return 0;
  }
  if (offset < 0 || offset > kMaxSafe) {
    throw_range("offset", ">= 0 && <= 9007199254740991", received(rec, offset, false));
    return 0;
  }
  // Comes before the comparison with the view, so an empty read succeeds even past its end: offset
  // 20 in a 10-byte view with length 0 returns 0. A length such as 0.5 counts as empty too.
  if (length >= 0 && length < 1) return 0;
  const double view_len = static_cast<double>(view->len);
  if (offset > view_len) {
    std::snprintf(bound, sizeof bound, "<= %llu", static_cast<unsigned long long>(view->len));
    throw_range("offset", bound, received(rec, offset, false));
    return 0;
  }
  // Written as a negation so that NaN is caught with the negatives; NaN would slip through the
  // upper bound test below.
  if (!(length >= 0)) {
    throw_range("length", ">= 0", received(rec, length, false));
    return 0;
  }
  // offset is at most view_len here, so the difference cannot be negative. In a 10-byte view with
  // offset 4, length 7 is refused with the bound "<= 6".
  if (length > view_len - offset) {
    std::snprintf(bound, sizeof bound, "<= %llu", static_cast<unsigned long long>(view->len - (uint64_t)offset));
    throw_range("length", bound, received(rec, length, false));
    return 0;
  }
  if (!is_int(position)) {
    throw_range("position", "an integer", received(rec, position, true));
    return 0;
  }
  if (position < -1 || position > kMaxSafe) {
    throw_range("position", ">= -1 && <= 9007199254740991", received(rec, position, true));
    return 0;
  }
  // All three are checked above; the conversions still saturate.
  const auto off = static_cast<uint64_t>(vdr_host_sat_i64(offset, 0, INT64_MAX, 0));
  const auto count = static_cast<size_t>(vdr_host_sat_i64(length, 0, INT64_MAX, 0));
  const auto at = static_cast<off_t>(vdr_host_sat_i64(position, -1, INT64_MAX, -1));
  for (;;) {
    // read moves the descriptor's offset, pread leaves it alone. Either may return fewer bytes
    // than asked, and 0 at the end of the file.
    const ssize_t n =
        at == -1 ? read(fd_of(fd), view->data + off, count) : pread(fd_of(fd), view->data + off, count, at);
    if (n >= 0) return static_cast<double>(n);
    if (errno == EINTR) continue;
    vdr_fs_throw_fd(errno, "read");
    return 0;
  }
}

double vdr_fs_write_sync(const vdr_bytes* view, double fd, double offset, double length, double position) {
  char rec[VDR_F64_STR_MAX];
  char bound[64];
  if (!is_int(offset)) {
    throw_range("offset", "an integer", received(rec, offset, true));
    return 0;
  }
  if (offset < 0 || offset > kMaxSafe) {
    throw_range("offset", ">= 0 && <= 9007199254740991", received(rec, offset, true));
    return 0;
  }
  const double view_len = static_cast<double>(view->len);
  if (offset > view_len) {
    std::snprintf(bound, sizeof bound, "<= %llu", static_cast<unsigned long long>(view->len));
    throw_range("offset", bound, received(rec, offset, true));
    return 0;
  }
  if (length < 0) {
    throw_range("length", ">= 0", received(rec, length, true));
    return 0;
  }
  if (length > view_len - offset) {
    std::snprintf(bound, sizeof bound, "<= %llu", static_cast<unsigned long long>(view->len - (uint64_t)offset));
    throw_range("length", bound, received(rec, length, true));
    return 0;
  }
  // Tested after the bounds, which decides the message: with 6 bytes left, 6.5 reports "<= 6" and
  // 2.5 reports "an integer". NaN fails neither bound test and is caught here.
  if (!is_int(length)) {
    throw_range("length", "an integer", received(rec, length, true));
    return 0;
  }
  const auto off = static_cast<uint64_t>(vdr_host_sat_i64(offset, 0, INT64_MAX, 0));
  const auto count = static_cast<uint64_t>(vdr_host_sat_i64(length, 0, INT64_MAX, 0));
  // position is passed on unchecked, since an unusable one means the current offset rather than an
  // error.
  return vdr_fs_write_bytes(view->data + off, count, fd, position);
}

double vdr_fs_write_str_sync(const vdr_str* text, double fd, double position) {
  return vdr_fs_write_bytes(reinterpret_cast<const uint8_t*>(text->text), text->len, fd, position);
}

double vdr_fs_write_bytes(const uint8_t* bytes, uint64_t length, double fd, double position) {
  char rec[VDR_F64_STR_MAX];
  if (!is_int(fd)) {
    throw_range("fd", "an integer", received(rec, fd, true));
    return 0;
  }
  if (fd < 0 || fd > 2147483647.0) {
    throw_range("fd", ">= 0 && <= 2147483647", received(rec, fd, true));
    return 0;
  }
  // Values such as -1, 1.5 or NaN raise nothing; they select a plain write at the current offset.
  const bool positioned = is_int(position) && position >= 0 && position <= kMaxSafe;
  const int d = fd_of(fd);
  const auto at = static_cast<off_t>(vdr_host_sat_i64(position, 0, INT64_MAX, 0));
  for (;;) {
    ssize_t n;
    int err;
    {
      // The guard lives in its own block so that the signal mask is restored before an error is
      // thrown or the write repeated.
      SigGuard guard;
      n = positioned ? pwrite(d, bytes, length, at) : write(d, bytes, length);
      // Saved at once, because the signal calls in consume and the destructor may change errno.
      err = errno;
      if (n < 0) guard.consume(err);
    }
    // A short count is returned as it is; the caller has to write the rest.
    if (n >= 0) return static_cast<double>(n);
    if (err == EINTR) continue;
    vdr_fs_throw_fd(err, "write");
    return 0;
  }
}

vdr_str* vdr_fs_read_fd(double fd) {
  uint8_t* data;
  uint64_t len;
  // Reads from the current offset and leaves the descriptor open. On failure there is no buffer to
  // free, and errno is still that of the read.
  if (!vdr_read_fd_all_raw(fd_of(fd), &data, &len)) {
    vdr_fs_throw_fd(errno, "read");
    return nullptr;
  }
  vdr_str* out = vdr_str_from_utf8_lossy(data, len);
  std::free(data);
  return out;
}

vdr_bytes* vdr_fs_read_fd_bytes(double fd) {
  uint8_t* data;
  uint64_t len;
  if (!vdr_read_fd_all_raw(fd_of(fd), &data, &len)) {
    vdr_fs_throw_fd(errno, "read");
    return nullptr;
  }
  vdr_bytes* out = vdr_bytes_from_data(data, len);
  std::free(data);
  return out;
}

}  // extern "C"
