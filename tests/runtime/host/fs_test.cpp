// File-system behaviour beyond Node's error texts: what survives a tree
// removal, copies onto the file itself, paths longer than 1024 bytes, bytes
// from the system decoded as text, errnos outside the table, listings with
// types and stat records.

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "runtime/core/arr.h"
#include "runtime/host/fs.h"
#include "tests/runtime/host/host_support.h"

namespace {

using namespace host_test;

// Text of the error the last library call left behind, or "ok" when it left none.
std::string pending_text() { return text_test::pending(); }

TEST(FsRemoveTree, ALinkToAnOutsideFolderIsRemovedAndTheFolderSurvives) {
  TempDir tmp;
  const std::string outside = tmp / "outside", tree = tmp / "tree";
  ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
  write(outside + "/precious", "keep");
  ASSERT_EQ(mkdir(tree.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0777), 0);
  write(tree + "/sub/f", "x");
  // Both links lead out of the tree, one from a nested level to the whole folder and one straight
  // to the file, so a removal that followed either would destroy precious.
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/sub/link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/precious").c_str(), (tree + "/filelink").c_str()), 0);

  vdr_fs_rm_opts(S(tree), true, false);
  EXPECT_EQ(pending_text(), "ok");
  // The check uses lstat, so even a dangling link left at this path would count as present.
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(read(outside + "/precious"), "keep");
}

TEST(FsRemoveTree, ATopLevelLinkToAFolderIsRemovedWithoutEnteringIt) {
  TempDir tmp;
  const std::string target = tmp / "target", link_path = tmp / "link";
  ASSERT_EQ(mkdir(target.c_str(), 0777), 0);
  write(target + "/f", "keep");
  ASSERT_EQ(symlink(target.c_str(), link_path.c_str()), 0);
  vdr_fs_rm_opts(S(link_path), true, false);
  EXPECT_EQ(pending_text(), "ok");
  // Because the check does not follow links, this shows that the link itself is gone, while the
  // read below shows that its target was not entered.
  EXPECT_FALSE(exists(link_path));
  EXPECT_EQ(read(target + "/f"), "keep");
}

TEST(FsRemoveTree, WithoutRecursionAFolderIsRefusedWithEisdir) {
  TempDir tmp;
  vdr_fs_rm(S(tmp.path()));
  EXPECT_EQ(pending_text(), "Error: EISDIR: illegal operation on a directory, rm '" + tmp.path() + "'");
  // The last flag makes a missing path acceptable but does not stand in for recursion, so the
  // folder is still refused.
  vdr_fs_rm_opts(S(tmp.path()), false, true);
  EXPECT_EQ(pending_text(), "Error: EISDIR: illegal operation on a directory, rm '" + tmp.path() + "'");
  EXPECT_TRUE(exists(tmp.path()));
}

TEST(FsRemoveTree, AnErrorThatIsNotRetryableIsThrownWithoutRetrying) {
  TempDir tmp;
  // ENOENT is thrown at once: no pause of 10 s.
  vdr_fs_rm_opts_retry(S(tmp / "missing"), true, false, 1, 10000);
  // The message names lstat because the path is examined before anything is removed.
  EXPECT_EQ(pending_text(), "Error: ENOENT: no such file or directory, lstat '" + (tmp / "missing") + "'");
  // With the last flag set the same missing path is no error, and NaN for the retry count and the
  // delay must be tolerated.
  vdr_fs_rm_opts_retry(S(tmp / "missing"), true, true, NAN, NAN);
  EXPECT_EQ(pending_text(), "ok");
}

TEST(FsCopy, OntoItselfOrALinkToItLeavesTheFileAsItIs) {
  TempDir tmp;
  const std::string f = tmp / "f";
  write(f, "contents");
  ASSERT_EQ(symlink(f.c_str(), (tmp / "soft").c_str()), 0);
  ASSERT_EQ(link(f.c_str(), (tmp / "hard").c_str()), 0);
  // All four names reach the same inode, and three of them differ from the source as text, so
  // comparing paths would not be enough. Opening such a destination with truncation would empty
  // the source before it was read.
  for (const std::string& dst : {f, tmp / "soft", tmp / "hard", tmp.path() + "/./f"}) {
    vdr_fs_copyfile(S(f), S(dst));
    EXPECT_EQ(pending_text(), "ok") << dst;
    EXPECT_EQ(read(f), "contents") << dst;
  }
}

TEST(FsCopy, ReplacesALongerDestinationAndKeepsTheSourceMode) {
  TempDir tmp;
  write(tmp / "src", "ab");
  chmod((tmp / "src").c_str(), 0640);
  write(tmp / "dst", "a much longer old text");
  vdr_fs_copyfile(S(tmp / "src"), S(tmp / "dst"));
  EXPECT_EQ(pending_text(), "ok");
  // The old text has 22 bytes. Without truncation its last 20 would still follow the two copied
  // ones.
  EXPECT_EQ(read(tmp / "dst"), "ab");
  std::string big(200000, 'z');
  // Every seventh byte gets a changing letter (a at 0, h at 7, o at 14), so lost or shifted
  // stretches of a long copy do not go unnoticed as they could in a run of equal bytes.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  write(tmp / "big", big);
  vdr_fs_copyfile(S(tmp / "big"), S(tmp / "new"));
  EXPECT_EQ(read(tmp / "new"), big);
  struct stat st;
  ASSERT_EQ(stat((tmp / "new").c_str(), &st), 0);
  struct stat src;
  ASSERT_EQ(stat((tmp / "big").c_str(), &src), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, src.st_mode & 07777);
}

TEST(FsRealpath, ResolvesPathsLongerThan1024Bytes) {
  TempDir tmp;
  std::string deep = tmp.path();
  const std::string name(200, 'd');
  // Eight levels of 201 bytes each add 1608 bytes, which passes 1024 but stays below the 4096 that
  // Linux accepts in one path, so the full path still works in mkdir.
  for (int i = 0; i < 8; ++i) {
    deep += "/" + name;
    ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
  }
  ASSERT_GT(deep.size(), 1024u);
  ASSERT_EQ(symlink(deep.c_str(), (tmp / "l").c_str()), 0);
  // With a null buffer realpath allocates a result of whatever length is needed, which the caller
  // must free. It also resolves links above the temporary folder, so both sides are canonical.
  char* canonical = realpath(deep.c_str(), nullptr);
  ASSERT_NE(canonical, nullptr);
  EXPECT_EQ(take(vdr_fs_realpath(S(tmp / "l"))), canonical);
  std::free(canonical);
}

TEST(FsText, BytesFromTheSystemBecomeWellFormedText) {
  TempDir tmp;
  // The literal is split because b is a hex digit and would be read as part of the escape before
  // it. The byte 0xff never occurs in UTF-8, and 0xc3 starts a two-byte sequence that the end cuts
  // off. Each becomes U+FFFD, the three bytes ef bf bd.
  write(tmp / "f", std::string("a\xff"
                               "b\xc3",
                               4));
  EXPECT_EQ(take(vdr_fs_read_file(S(tmp / "f"))),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  // Linux file names are plain bytes, so a name that is not valid UTF-8 can really exist.
  write(tmp / std::string("n\xfe", 2), "");
  vdr_arr* names = vdr_fs_readdir(S(tmp.path()));
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (uint64_t i = 0; i < names->len; ++i) got.push_back(text_test::text(static_cast<vdr_str*>(names->data[i].ref)));
  // The order in which a folder lists its entries is not fixed, so the names are sorted before the
  // comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"f", "n\xef\xbf\xbd"}));
  vdr_arr_release(names);
}

TEST(FsErrors, AnErrnoOutsideTheTableIsNamedByNumberWithTheSystemText) {
  TempDir tmp;
  // The two links point at each other, so opening either one fails with ELOOP.
  ASSERT_EQ(symlink((tmp / "a").c_str(), (tmp / "b").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "b").c_str(), (tmp / "a").c_str()), 0);
  vdr_str_release(vdr_fs_read_file(S(tmp / "a")));
  char expected[512];
  // The expected text is built from the host's own number and strerror, so the test does not
  // depend on their values.
  std::snprintf(expected, sizeof expected, "Error: E%d: %s, open '%s'", ELOOP, std::strerror(ELOOP),
                (tmp / "a").c_str());
  const thrown t = take_error();
  EXPECT_EQ("Error: " + t.message, expected);
  char code[16];
  std::snprintf(code, sizeof code, "E%d", ELOOP);
  EXPECT_EQ(t.code, code);
  char name[16];
  EXPECT_STREQ(vdr_errno_name(ENOTEMPTY, name), "ENOTEMPTY");
  // The lower-case first letter tells this text from the one strerror gives in glibc.
  EXPECT_STREQ(vdr_errno_text(EAGAIN), "resource temporarily unavailable");
}

TEST(FsErrors, ReadingAFolderFailsOnRead) {
  TempDir tmp;
  vdr_str_release(vdr_fs_read_file(S(tmp.path())));
  // Linux lets a folder be opened for reading, so the failure first appears at the read, and the
  // message names that call.
  EXPECT_EQ(pending_text(), "Error: EISDIR: illegal operation on a directory, read '" + tmp.path() + "'");
}

TEST(FsDirs, MkdtempAppendsSixCharactersAndCreatesTheFolder) {
  TempDir tmp;
  const std::string prefix = tmp / "x-";
  const std::string made = take(vdr_fs_mkdtemp(S(prefix)));
  // This must hold before the prefix is cut out below, since substr and the comparison assume a
  // name of at least that length.
  ASSERT_EQ(made.size(), prefix.size() + 6);
  EXPECT_EQ(made.substr(0, prefix.size()), prefix);
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FsDirs, RecursiveMkdirToleratesTrailingAndDoubledSlashes) {
  TempDir tmp;
  // The empty parts between slashes must be skipped, leaving just a and b. Mode 0700 keeps a
  // writable for its owner, so b can be created inside it.
  vdr_fs_mkdir_recursive_mode(S(tmp.path() + "//a///b/"), 0700);
  EXPECT_EQ(pending_text(), "ok");
  struct stat st;
  ASSERT_EQ(stat((tmp / "a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FsDirs, ScandirReportsEachEntrysType) {
  TempDir tmp;
  write(tmp / "file", "");
  mkdir((tmp / "dir").c_str(), 0777);
  symlink("file", (tmp / "link").c_str());
  mkfifo((tmp / "fifo").c_str(), 0600);
  vdr_scandir* listing = vdr_fs_scandir(S(tmp.path()));
  ASSERT_NE(listing, nullptr);
  std::map<std::string, double> types;
  for (uint64_t i = 0; i < vdr_fs_scandir_count(listing); ++i) {
    types[take(vdr_fs_scandir_name(listing, i))] = vdr_fs_scandir_type(listing, i);
  }
  vdr_fs_scandir_free(listing);
  // The codes are 1 for a file, 2 for a folder, 3 for a link and 4 for a FIFO. The link counts as
  // a link although it leads to a file, so types are not followed.
  EXPECT_EQ(types, (std::map<std::string, double>{{"dir", 2}, {"fifo", 4}, {"file", 1}, {"link", 3}}));
}

TEST(FsStats, StatFollowsALinkAndLstatDoesNot) {
  TempDir tmp;
  write(tmp / "f", "12345");
  symlink("f", (tmp / "l").c_str());
  vdr_stats* s = vdr_fs_stat(S(tmp / "l"));
  vdr_stats* l = vdr_fs_lstat(S(tmp / "l"));
  ASSERT_TRUE(s && l);
  EXPECT_TRUE(vdr_stats_is_file(s));
  EXPECT_FALSE(vdr_stats_is_symlink(s));
  EXPECT_EQ(vdr_stats_size(s), 5);
  // A symbolic link does not add to the hard link count of its target.
  EXPECT_EQ(vdr_stats_nlink(s), 1);
  EXPECT_TRUE(vdr_stats_is_symlink(l));
  EXPECT_FALSE(vdr_stats_is_file(l));
  struct stat st;
  stat((tmp / "f").c_str(), &st);
  // The time is in milliseconds with a fraction: 1 s and 500000 ns give 1000.5. The comparison is
  // exact, so nanoseconds must not be rounded away.
  EXPECT_EQ(vdr_stats_mtime_ms(s), static_cast<double>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1e6);
  // The extra reference needs a second release, and a null record may be released too.
  vdr_stats_retain(s);
  vdr_stats_release(s);
  vdr_stats_release(s);
  vdr_stats_release(l);
  vdr_stats_release(nullptr);
}

TEST(FsWrite, ModeFormAppendAndExistence) {
  TempDir tmp;
  vdr_fs_write_file_mode(S(tmp / "m"), S("x"), 0600);
  struct stat st;
  ASSERT_EQ(stat((tmp / "m").c_str(), &st), 0);
  // Mode 0600 has no group or other bits, so a usual umask such as 022 leaves it unchanged.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  vdr_fs_write_file(S(tmp / "f"), S("ab"));
  vdr_fs_append_file(S(tmp / "f"), S("cd"));
  vdr_fs_append_file(S(tmp / "f"), S(""));
  EXPECT_EQ(read(tmp / "f"), "abcd");
  EXPECT_TRUE(vdr_fs_exists(S(tmp / "f")));
  EXPECT_FALSE(vdr_fs_exists(S(tmp / "g")));
  vdr_fs_rename(S(tmp / "f"), S(tmp / "g"));
  // The raw form returns the errno and leaves no error pending, which is why the last check still
  // finds "ok".
  EXPECT_EQ(vdr_fs_rename_raw(S(tmp / "f"), S(tmp / "h")), ENOENT);
  EXPECT_EQ(read(tmp / "g"), "abcd");
  EXPECT_EQ(pending_text(), "ok");
}

}  // namespace
