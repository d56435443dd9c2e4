// The file-system and descriptor scenarios of golden/fs_golden.js against
// Node's error names, codes and messages, each in a fresh folder ("@" in the
// table). Regenerate the table with
//   node tests/runtime/golden/fs_golden.js > tests/runtime/golden/fs_golden.txt

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "runtime/builtins/buffer.h"
#include "runtime/core/bytes.h"
#include "runtime/host/fd.h"
#include "runtime/host/fs.h"
#include "tests/runtime/golden_lines.h"
#include "tests/runtime/host/host_support.h"

namespace {

using namespace host_test;
using Case = std::function<void(const std::string&)>;

// Runs named scenarios from cases(), each in its own folder, and compares the exception left
// behind with the name, code and message Node gave. A scenario returns nothing: its outcome is the
// pending exception, or its absence for "ok". Several scenarios therefore end with a stat whose
// success or error shows what the earlier call did to the disk. The first column of the table is
// the key into cases(), so a scenario has to be added or renamed in both places.
double open_fd(const std::string& path, const char* flags) { return vdr_fs_open(S(path), S(flags)); }

// A 5-byte view for the descriptor argument checks, released after the call.
template <typename F>
void with_view(F f) {
  // The scenarios' numbers depend on this size: an offset of 6 lies past the end, and offset 2
  // with length 4 would end at 6.
  vdr_bytes* view = vdr_bytes_new(VDR_BYTES_U8, 5);
  f(view);
  vdr_bytes_release(view);
}

// Called for the exception it may raise, which becomes the scenario's outcome; the stats
// themselves are not looked at.
void stat_release(const std::string& path) { vdr_stats_release(vdr_fs_stat(S(path))); }

const std::map<std::string, Case>& cases() {
  // Built on the first call and kept, so the reference stays valid and iterators from separate
  // cases() calls belong to the same map.
  static const std::map<std::string, Case> table = {
      {"read_missing", [](const std::string& d) { vdr_str_release(vdr_fs_read_file(S(d + "/missing"))); }},
      {"write_into_missing_folder", [](const std::string& d) { vdr_fs_write_file(S(d + "/no/f"), S("x")); }},
      {"append_into_missing_folder", [](const std::string& d) { vdr_fs_append_file(S(d + "/no/f"), S("x")); }},
      {"write_mode_fraction", [](const std::string& d) { vdr_fs_write_file_mode(S(d + "/f"), S("x"), 1.5); }},
      {"write_mode_too_big", [](const std::string& d) { vdr_fs_write_file_mode(S(d + "/f"), S("x"), 4294967296.0); }},
      {"write_mode_negative", [](const std::string& d) { vdr_fs_write_file_mode(S(d + "/f"), S("x"), -1); }},
      {"access_missing", [](const std::string& d) { vdr_fs_access(S(d + "/missing"), 0); }},
      {"realpath_missing", [](const std::string& d) { vdr_str_release(vdr_fs_realpath(S(d + "/missing"))); }},
      {"stat_missing", [](const std::string& d) { stat_release(d + "/missing"); }},
      {"lstat_missing", [](const std::string& d) { vdr_stats_release(vdr_fs_lstat(S(d + "/missing"))); }},
      {"readdir_missing", [](const std::string& d) { vdr_arr_release(vdr_fs_readdir(S(d + "/missing"))); }},
      {"readdir_of_file",
       [](const std::string& d) {
         // The file is made by the test's helper, which leaves the runtime's readdir as the call
         // whose error is compared.
         write(d + "/f", "");
         vdr_arr_release(vdr_fs_readdir(S(d + "/f")));
       }},
      {"mkdir_existing", [](const std::string& d) { vdr_fs_mkdir(S(d)); }},
      {"mkdir_missing_parent", [](const std::string& d) { vdr_fs_mkdir(S(d + "/a/b")); }},
      {"mkdir_rec_creates_levels",
       [](const std::string& d) {
         vdr_fs_mkdir(S(d + "/a"));
         // The first level exists already, so the call has to accept "a" and create only "b" and
         // "c".
         vdr_fs_mkdir_recursive(S(d + "/a/b/c"));
         // The stat shows that the deepest level is there. It is skipped after an error so that
         // the first exception remains the one compared.
         if (!vdr_exc_pending()) stat_release(d + "/a/b/c");
       }},
      {"mkdir_rec_through_file",
       [](const std::string& d) {
         vdr_fs_mkdir(S(d + "/a"));
         write(d + "/a/b", "");
         // "b" is a file in the middle of the path, so "c" cannot be created below it.
         vdr_fs_mkdir_recursive(S(d + "/a/b/c"));
       }},
      {"mkdir_rec_existing_dir", [](const std::string& d) { vdr_fs_mkdir_recursive(S(d)); }},
      {"mkdir_rec_onto_file",
       [](const std::string& d) {
         write(d + "/f", "");
         // Here the file is the last part of the path: the name exists, but not as a folder,
         // unlike in the scenario before.
         vdr_fs_mkdir_recursive(S(d + "/f"));
       }},
      {"mkdtemp_missing_folder", [](const std::string& d) { vdr_str_release(vdr_fs_mkdtemp(S(d + "/no/x-"))); }},
      {"unlink_missing", [](const std::string& d) { vdr_fs_unlink(S(d + "/missing")); }},
      {"unlink_directory", [](const std::string& d) { vdr_fs_unlink(S(d)); }},
      {"rmdir_missing", [](const std::string& d) { vdr_fs_rmdir(S(d + "/missing")); }},
      {"rmdir_not_empty",
       [](const std::string& d) {
         write(d + "/f", "");
         // The scenario's own folder is the target, and the file just written keeps it from being
         // empty.
         vdr_fs_rmdir(S(d));
       }},
      {"rmdir_of_file",
       [](const std::string& d) {
         write(d + "/f", "");
         vdr_fs_rmdir(S(d + "/f"));
       }},
      {"rm_missing", [](const std::string& d) { vdr_fs_rm(S(d + "/missing")); }},
      {"rm_missing_force", [](const std::string& d) { vdr_fs_rm_opts(S(d + "/missing"), false, true); }},
      {"rm_missing_recursive_force", [](const std::string& d) { vdr_fs_rm_opts(S(d + "/missing"), true, true); }},
      {"rm_file",
       [](const std::string& d) {
         write(d + "/f", "");
         vdr_fs_rm(S(d + "/f"));
         // After a removal that worked, the outcome compared is that of a stat on the path that is
         // gone, so a call that silently did nothing would show up.
         if (!vdr_exc_pending()) stat_release(d + "/f");
       }},
      {"rm_tree",
       [](const std::string& d) {
         vdr_fs_mkdir_recursive(S(d + "/t/u"));
         write(d + "/t/u/f", "x");
         // The flags are recursive and then force; without force, errors are not hidden.
         vdr_fs_rm_opts(S(d + "/t"), true, false);
         if (!vdr_exc_pending()) stat_release(d + "/t");
       }},
      {"rm_tree_keeps_linked_folder",
       [](const std::string& d) {
         vdr_fs_mkdir(S(d + "/out"));
         write(d + "/out/keep", "x");
         vdr_fs_mkdir_recursive(S(d + "/t/u"));
         // The link sits inside the tree but points to a folder beside it, so a removal that
         // followed it would delete "keep". A failed ASSERT leaves only this lambda; the loop
         // still goes on to collect and compare.
         ASSERT_EQ(symlink((d + "/out").c_str(), (d + "/t/u/link").c_str()), 0);
         vdr_fs_rm_opts(S(d + "/t"), true, false);
         // The linked folder's content is checked first: if it was lost, the message names
         // "out/keep" rather than "t".
         if (!vdr_exc_pending()) stat_release(d + "/out/keep");
         if (!vdr_exc_pending()) stat_release(d + "/t");
       }},
      {"chmod_missing", [](const std::string& d) { vdr_fs_chmod(S(d + "/missing"), 0644); }},
      {"rename_missing", [](const std::string& d) { vdr_fs_rename(S(d + "/missing"), S(d + "/other")); }},
      {"rename_dir_onto_file",
       [](const std::string& d) {
         vdr_fs_mkdir(S(d + "/x"));
         write(d + "/f", "");
         // A folder cannot replace a file, so the target's type decides the error.
         vdr_fs_rename(S(d + "/x"), S(d + "/f"));
       }},
      {"copyfile_missing", [](const std::string& d) { vdr_fs_copyfile(S(d + "/missing"), S(d + "/copy")); }},
      {"copyfile_into_missing_folder",
       [](const std::string& d) {
         write(d + "/f", "x");
         // The source exists, so any error comes from the missing folder of the target.
         vdr_fs_copyfile(S(d + "/f"), S(d + "/no/copy"));
       }},
      {"copyfile_onto_itself",
       [](const std::string& d) {
         write(d + "/f", "keep");
         // Opening the target with truncation before noticing that it is the source would empty
         // the file; the content check below catches that.
         vdr_fs_copyfile(S(d + "/f"), S(d + "/f"));
         EXPECT_EQ(read(d + "/f"), "keep");
       }},
      {"copyfile_onto_hard_link",
       [](const std::string& d) {
         write(d + "/f", "keep");
         // Two names for one file: comparing paths would not reveal it, only the file's identity
         // does.
         ASSERT_EQ(link((d + "/f").c_str(), (d + "/g").c_str()), 0);
         vdr_fs_copyfile(S(d + "/f"), S(d + "/g"));
         // Reading through "f" is enough, since both names share the same content and a truncation
         // through "g" would show here.
         EXPECT_EQ(read(d + "/f"), "keep");
       }},
      {"open_missing", [](const std::string& d) { open_fd(d + "/missing", "r"); }},
      {"open_exclusive_existing",
       [](const std::string& d) {
         write(d + "/f", "");
         // "x" asks for exclusive creation, so the file written above must make the open fail.
         open_fd(d + "/f", "wx");
       }},
      {"open_bad_flags", [](const std::string& d) { open_fd(d + "/f", "r+x"); }},
      {"close_bad_fd", [](const std::string&) { vdr_fs_close(1000000); }},
      {"read_bad_fd",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_read_sync(v, 1000000, 0, 4, -1); }); }},
      {"write_bad_fd",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_write_sync(v, 1000000, 0, 2, NAN); }); }},
      {"write_fd_fraction", [](const std::string&) { vdr_fs_write_str_sync(S("ab"), 1.5, NAN); }},
      {"write_fd_negative", [](const std::string&) { vdr_fs_write_str_sync(S("ab"), -1, NAN); }},
      {"read_offset_fraction",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_read_sync(v, 0, 1.5, 1, -1); }); }},
      {"read_length_negative",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_read_sync(v, 0, 0, -1, -1); }); }},
      {"read_length_too_long",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_read_sync(v, 0, 2, 4, -1); }); }},
      {"read_position_fraction",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_read_sync(v, 0, 0, 1, 1.5); }); }},
      {"read_position_below",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_read_sync(v, 0, 0, 1, -2); }); }},
      {"write_offset_fraction",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_write_sync(v, 1, 1.5, 1, NAN); }); }},
      {"write_offset_too_big",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_write_sync(v, 1, 6, 0, NAN); }); }},
      {"write_length_negative",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_write_sync(v, 1, 0, -1, NAN); }); }},
      {"write_length_too_long",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_write_sync(v, 1, 2, 4, NAN); }); }},
      {"write_length_fraction",
       [](const std::string&) { with_view([](vdr_bytes* v) { vdr_fs_write_sync(v, 1, 0, 2.5, NAN); }); }},
  };
  return table;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, as an empty one is found at every
  // position. "/t/x/f" with "/t/x" to "@" gives "@/f".
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST(FsGolden, ErrorsMatchNodeForEveryScenario) {
  const auto rows = golden::lines("fs_golden.txt");
  // Equal counts, a lookup that must succeed and a mkdir that fails on a repeated name together
  // mean that a passing run has covered each scenario once. An unreadable table stops here with 0
  // rows.
  ASSERT_EQ(rows.size(), cases().size());
  TempDir root;
  for (const std::string& row : rows) {
    // The fields are the scenario, the error name or "ok", the code with "-" for none, and the
    // message with "@" for the folder.
    const auto f = text_test::split(row, '\t');
    ASSERT_EQ(f.size(), 4u) << row;
    const auto it = cases().find(f[0]);
    ASSERT_NE(it, cases().end()) << "no scenario " << f[0];
    const std::string d = root / f[0];
    // The folder is made with the system call rather than the runtime's mkdir, so preparing a
    // scenario does not depend on the code under test.
    ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
    it->second(d);
    // Collected right after the scenario and before the next one starts, so an error is compared
    // with its own row.
    const thrown t = take_error();
    if (f[1] == "ok") {
      EXPECT_EQ(t.name, "") << f[0] << ": " << t.message;
      continue;
    }
    EXPECT_EQ(t.name, f[1]) << f[0];
    EXPECT_EQ(t.code.empty() ? "-" : t.code, f[2]) << f[0];
    // The folder's path differs from run to run, so it is put back to the table's "@" before
    // comparing. A message with two paths, as for a rename, has both replaced.
    EXPECT_EQ(replace_all(t.message, d, "@"), f[3]) << f[0];
  }
}

}  // namespace
