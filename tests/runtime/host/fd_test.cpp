// Descriptor reads and writes: a closed pipe reports EPIPE and the process
// lives on, the argument checks that read and write order differently,
// positions, flag strings and reads to the end.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "runtime/host/fd.h"
#include "tests/runtime/host/host_support.h"

namespace {

using namespace host_test;

// Exercises descriptor calls on real pipes and files, checking both the returned number and the
// exception left behind. A failed call returns 0, which is also a valid count or descriptor, so
// the tests collect the error with take_error() to tell them apart. This type owns a byte view for
// one scope: it releases the view in its destructor, and text() copies the contents by length to
// show where a read landed.
struct View {
  vdr_bytes* v;
  explicit View(const std::string& bytes) : v(text_test::view(bytes)) {}
  ~View() { vdr_bytes_release(v); }
  std::string text() const { return std::string(reinterpret_cast<char*>(v->data), v->len); }
};

TEST(FdWrite, AClosedPipeReportsEpipeAndTheProcessLivesOn) {
  // SIGPIPE keeps its default action (ending the process) in this test.
  struct sigaction old;
  struct sigaction dfl = {};
  // Set explicitly because the process may have inherited an ignored SIGPIPE, and the write would
  // then survive without any help from the runtime.
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // With the only read end closed, a write to p[1] raises SIGPIPE and fails with EPIPE.
  close(p[0]);
  View bytes("abc");
  EXPECT_EQ(vdr_fs_write_sync(bytes.v, p[1], 0, 3, -1), 0);
  const thrown t = take_error();
  EXPECT_EQ(t.code, "EPIPE");
  EXPECT_EQ(t.message, "EPIPE: broken pipe, write");
  vdr_fs_write_str_sync(S("x"), p[1], NAN);
  EXPECT_EQ(take_error().code, "EPIPE");
  // No SIGPIPE is left pending, and the signal mask is as it was.
  sigset_t pending, mask;
  sigpending(&pending);
  // A signal that was blocked during the write and left pending would end the process as soon as
  // it was unblocked.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  // With a null new set the call changes nothing and only reports the current mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
  close(p[1]);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(FdRead, LengthBelowOneReadsNothingBeforeAnyViewCheck) {
  View buf("12345");
  // Offset 10 lies outside the 5-byte view and -1 is no descriptor, yet a length of 0 returns
  // first. The next call's 0.5 truncates to 0 and also passes a NaN position.
  EXPECT_EQ(vdr_fs_read_sync(buf.v, -1, 10, 0, -1), 0);
  EXPECT_EQ(vdr_fs_read_sync(buf.v, -1, 10, 0.5, NAN), 0);
  EXPECT_EQ(take_error().name, "");
  // With a length of 1 the checks run, and the offset is reported before the bad descriptor.
  vdr_fs_read_sync(buf.v, -1, 10, 1, -1);
  EXPECT_EQ(take_error().message, "The value of \"offset\" is out of range. It must be <= 5. Received 10");
}

TEST(FdRead, ChecksInTheirOrderWithTheirReceivedTexts) {
  View buf("12345");
  struct Row {
    double offset, length, position;
    const char* message;
  };
  // A row has one bad argument, so its message shows which check answered. The same 1e16 is
  // printed plainly for an offset but with underscores for a position, so the two texts cannot
  // share one formatter.
  const Row rows[] = {
      {NAN, 1, -1, "The value of \"offset\" is out of range. It must be an integer. Received NaN"},
      {-1, 1, -1, "The value of \"offset\" is out of range. It must be >= 0 && <= 9007199254740991. Received -1"},
      {1e16, 1, -1,
       "The value of \"offset\" is out of range. It must be >= 0 && <= 9007199254740991. Received 10000000000000000"},
      {0, -3, -1, "The value of \"length\" is out of range. It must be >= 0. Received -3"},
      {0, 1, NAN, "The value of \"position\" is out of range. It must be an integer. Received NaN"},
      {0, 1, 1e16,
       "The value of \"position\" is out of range. It must be >= -1 && <= 9007199254740991. Received "
       "10_000_000_000_000_000"},
  };
  for (const Row& r : rows) {
    vdr_fs_read_sync(buf.v, 0, r.offset, r.length, r.position);
    const thrown t = take_error();
    EXPECT_EQ(t.name, "RangeError");
    EXPECT_EQ(t.code, "ERR_OUT_OF_RANGE");
    EXPECT_EQ(t.message, r.message);
  }
}

TEST(FdRead, AFractionalLengthIsTruncatedAndPositionsReadWhereTheySay) {
  TempDir tmp;
  write(tmp / "f", "abcdef");
  const double fd = vdr_fs_open(S(tmp / "f"), S("r"));
  // Descriptors 0 to 2 are normally the standard streams and a failed open returns 0, so a real
  // file is expected at 3 or above.
  ASSERT_GE(fd, 3);
  View buf(".....");
  // 2.5 becomes 2 bytes, stored from index 1 of the view; position -1 reads at the current offset
  // and moves it to 2.
  EXPECT_EQ(vdr_fs_read_sync(buf.v, fd, 1, 2.5, -1), 2);
  EXPECT_EQ(buf.text(), ".ab..");
  // Position 4 of the file holds "ef", which replaces the first two bytes of the view.
  EXPECT_EQ(vdr_fs_read_sync(buf.v, fd, 0, 2, 4), 2);
  EXPECT_EQ(buf.text(), "efb..");
  // The positioned read left the current offset where it was.
  EXPECT_EQ(vdr_fs_read_sync(buf.v, fd, 0, 1, -1), 1);
  // The byte read is 'c' at offset 2, where the first read stopped; had the positioned read moved
  // the offset to 6, there would be nothing left to read.
  EXPECT_EQ(buf.text(), "cfb..");
  vdr_fs_close(fd);
  EXPECT_EQ(take_error().name, "");
}

TEST(FdWrite, NonIntegerOrNegativePositionsWriteAtTheCurrentOffset) {
  TempDir tmp;
  const double fd = vdr_fs_open(S(tmp / "f"), S("w+"));
  ASSERT_GE(fd, 3);
  // The file grows as follows: "abcd" leaves the offset at 4, "XY" at position 1 gives "aXYd"
  // without moving it, then "e", "f" and "89" are added at 4, 5 and 6, making "aXYdef89".
  EXPECT_EQ(vdr_fs_write_str_sync(S("abcd"), fd, NAN), 4);
  EXPECT_EQ(vdr_fs_write_str_sync(S("XY"), fd, 1), 2);
  EXPECT_EQ(vdr_fs_write_str_sync(S("e"), fd, -1), 1);
  EXPECT_EQ(vdr_fs_write_str_sync(S("f"), fd, 2.5), 1);
  View buf("0123456789");
  // Here 8 and 2 select bytes "89" of the view, and the infinite position counts as none.
  EXPECT_EQ(vdr_fs_write_sync(buf.v, fd, 8, 2, INFINITY), 2);
  vdr_fs_close(fd);
  EXPECT_EQ(read(tmp / "f"), "aXYdef89");
}

TEST(FdOpen, FlagStringsMapToTheirOpenModes) {
  TempDir tmp;
  write(tmp / "f", "abc");
  struct Row {
    const char* flags;
    int access;
    bool sync;
  };
  const Row rows[] = {{"r", O_RDONLY, false}, {"rs+", O_RDWR, true},  {"sr", O_RDONLY, true},
                      {"a+", O_RDWR, false},  {"as", O_WRONLY, true}, {"r+", O_RDWR, false}};
  for (const Row& r : rows) {
    const double fd = vdr_fs_open(S(tmp / "f"), S(r.flags));
    ASSERT_GE(fd, 3) << r.flags;
    const int fl = fcntl(static_cast<int>(fd), F_GETFL);
    // The access mode is a masked value rather than a set of flags; O_RDONLY is 0 on Linux and
    // could not be found by testing a bit.
    EXPECT_EQ(fl & O_ACCMODE, r.access) << r.flags;
    // O_SYNC can consist of several bits, one shared with O_DSYNC, so the whole mask has to match.
    EXPECT_EQ((fl & O_SYNC) == O_SYNC, r.sync) << r.flags;
    vdr_fs_close(fd);
  }
  // None of the modes above may truncate the file.
  EXPECT_EQ(read(tmp / "f"), "abc");
  for (const char* bad : {"", "R", "rw", "ra", "x"}) {
    EXPECT_EQ(vdr_fs_open(S(tmp / "f"), S(bad)), 0);
    EXPECT_EQ(take_error().message, std::string("The argument 'flags' is invalid. Received '") + bad + "'");
  }
}

TEST(FdReadAll, ReadsPastTheFirstBufferAsBytesOrText) {
  TempDir tmp;
  std::string big(10000, 'q');
  // 0xff is not valid UTF-8 anywhere, and as the last byte it also shows that the read reached the
  // end.
  big[9999] = '\xff';
  write(tmp / "f", big);
  double fd = vdr_fs_open(S(tmp / "f"), S("r"));
  vdr_bytes* bytes = vdr_fs_read_fd_bytes(fd);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes->data), bytes->len), big);
  vdr_bytes_release(bytes);
  vdr_fs_close(fd);
  // The file is opened again because the first read left the offset at its end.
  fd = vdr_fs_open(S(tmp / "f"), S("r"));
  const std::string text = take(vdr_fs_read_fd(fd));
  // The byte form keeps 0xff as it is, while the text form turns that one byte into the three
  // bytes of U+FFFD.
  EXPECT_EQ(text, big.substr(0, 9999) + "\xef\xbf\xbd");
  vdr_fs_close(fd);
  vdr_fs_read_fd(NAN);
  EXPECT_EQ(take_error().message, "EBADF: bad file descriptor, read");
}

}  // namespace
