// The host library's synchronous file-system functions on paths, with the
// interfaces, error texts and codes of Node.js: whole-file reads and writes,
// directories, removal, stat records, renames, copies and permissions; and
// the errno names and error forms the descriptor functions (fd.h) share.
//
// Paths are runtime strings whose bytes up to the first zero byte are the
// system path. A failing system call throws a catchable Error with the
// message "<NAME>: <text>, <syscall> '<path>'" and the errno name as its
// code; the function then returns null, 0, false or nothing. Bytes read from
// the system (file contents, directory names) become strings through the
// lossy UTF-8 decoder, so every string stays well-formed. Only running out
// of memory ends the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/arr.h"
#include "runtime/core/str.h"

extern "C" {

// Errno names and texts.
// Writes the errno's name ("ENOENT", or "E<number>" for one outside the
// table) into buf (at least 16 bytes); returns buf.
const char* vdr_errno_name(int err, char* buf);
// The errno's text: the table's, else the system's.
const char* vdr_errno_text(int err);

// Error throwers (the caller returns at once).
// "<NAME>: <text>, <syscall> '<path>'".
void vdr_fs_throw(int err, const char* syscall, const char* path);
// "<NAME>: <text>, <syscall> '<source>' -> '<destination>'".
void vdr_fs_throw2(int err, const char* syscall, const char* source, const char* destination);
// The descriptor form "<NAME>: <text>, <op>" (op "read", "write", "close").
void vdr_fs_throw_fd(int err, const char* op);

// Stat record: a plain reference-counted record, never collector-tracked.
struct vdr_stats {
  int64_t rc;  // -1: immortal
  uint8_t is_file;
  uint8_t is_dir;
  uint8_t is_symlink;
  double size;
  double blocks;
  double nlink;
  double atime_ms;
  double mtime_ms;
};
static_assert(offsetof(vdr_stats, is_file) == 8, "stats layout");
static_assert(offsetof(vdr_stats, size) == 16, "stats layout");
static_assert(offsetof(vdr_stats, mtime_ms) == 48, "stats layout");
static_assert(sizeof(vdr_stats) == 56, "stats layout");

// Directory listing with types; lives until vdr_fs_scandir_free.
struct vdr_scandir {
  uint64_t count;
  uint64_t cap;  // 8 at creation, doubling
  vdr_str** names;
  uint8_t* types;  // 0 other, 1 file, 2 directory, 3 link, 4 FIFO, 5 socket, 6 char, 7 block
};
static_assert(offsetof(vdr_scandir, names) == 16, "scandir layout");
static_assert(sizeof(vdr_scandir) == 32, "scandir layout");

// Whole files. Each borrows its strings. May throw: test the pending
// exception.
// Returns a new reference: the file's bytes as text, or null.
vdr_str* vdr_fs_read_file(const vdr_str* path);
void vdr_fs_write_file(const vdr_str* path, const vdr_str* text);
void vdr_fs_append_file(const vdr_str* path, const vdr_str* text);
// fopen mode "wb" or "ab".
void vdr_fs_write_common(const vdr_str* path, const vdr_str* text, const char* fopen_mode);
// The mode must be an integer from 0 to 4294967295 (RangeError otherwise).
void vdr_fs_write_file_mode(const vdr_str* path, const vdr_str* text, double mode);

// Queries. Borrow path. May throw: test the pending exception (not exists).
bool vdr_fs_exists(const vdr_str* path);
void vdr_fs_access(const vdr_str* path, double mode);
// Returns a new reference: the resolved path, or null.
vdr_str* vdr_fs_realpath(const vdr_str* path);
// Return a new reference: a stat record, or null.
vdr_stats* vdr_fs_stat(const vdr_str* path);
vdr_stats* vdr_fs_lstat(const vdr_str* path);

// Directories. Borrow their strings. May throw: test the pending exception.
// Returns a new reference: the entry names without "." and "..", or null.
vdr_arr* vdr_fs_readdir(const vdr_str* path);
// Returns a new listing (free with vdr_fs_scandir_free), or null.
vdr_scandir* vdr_fs_scandir(const vdr_str* path);
void vdr_fs_mkdir(const vdr_str* path);
void vdr_fs_mkdir_mode(const vdr_str* path, double mode);
void vdr_fs_mkdir_recursive(const vdr_str* path);
void vdr_fs_mkdir_recursive_mode(const vdr_str* path, double mode);
// Returns a new reference: the created directory, prefix + six characters;
// or null.
vdr_str* vdr_fs_mkdtemp(const vdr_str* prefix);

// Removal. Borrow path. May throw: test the pending exception.
void vdr_fs_unlink(const vdr_str* path);
void vdr_fs_rmdir(const vdr_str* path);
// A directory is refused with EISDIR.
void vdr_fs_rm(const vdr_str* path);
// A tree is removed through directory descriptors and never through a
// symbolic link: a link is removed itself, never followed.
void vdr_fs_rm_opts(const vdr_str* path, bool recursive, bool force);
// Up to max_retries more attempts after EPERM, EBUSY, ENFILE, EMFILE or
// ENOTEMPTY, the k-th after retry_delay * k milliseconds.
void vdr_fs_rm_opts_retry(const vdr_str* path, bool recursive, bool force, double max_retries, double retry_delay);

// Permissions, renames and copies. Borrow their strings. May throw: test
// the pending exception (not rename_raw).
void vdr_fs_chmod(const vdr_str* path, double mode);
// An id that is NaN is -1: that id is left as it is.
void vdr_fs_chown(const vdr_str* path, double uid, double gid);
void vdr_fs_rename(const vdr_str* source, const vdr_str* destination);
// Returns 0 or the errno; throws nothing.
int vdr_fs_rename_raw(const vdr_str* source, const vdr_str* destination);
void vdr_fs_rename_error(int err, const vdr_str* source, const vdr_str* destination);
// Copying a file onto itself (the same path, a link to it) leaves it as it
// is and succeeds.
void vdr_fs_copyfile(const vdr_str* source, const vdr_str* destination);

// Stat accessors; each borrows stats.
bool vdr_stats_is_file(const vdr_stats* stats);
bool vdr_stats_is_dir(const vdr_stats* stats);
bool vdr_stats_is_symlink(const vdr_stats* stats);
double vdr_stats_size(const vdr_stats* stats);
double vdr_stats_blocks(const vdr_stats* stats);
double vdr_stats_nlink(const vdr_stats* stats);
double vdr_stats_atime_ms(const vdr_stats* stats);
double vdr_stats_mtime_ms(const vdr_stats* stats);
// Borrows stats (non-null); returns it with its count raised (unless -1).
vdr_stats* vdr_stats_retain(vdr_stats* stats);
void* vdr_stats_retain_v(void* stats);
// Takes over stats (null-safe; -1 untouched; freed at 0).
void vdr_stats_release(vdr_stats* stats);
void vdr_stats_release_v(void* stats);

// Scandir accessors; the index is below the count (not checked).
uint64_t vdr_fs_scandir_count(const vdr_scandir* listing);
// Returns a new reference to the name.
vdr_str* vdr_fs_scandir_name(const vdr_scandir* listing, uint64_t index);
double vdr_fs_scandir_type(const vdr_scandir* listing, uint64_t index);
// Releases every name and frees the listing (null-safe).
void vdr_fs_scandir_free(vdr_scandir* listing);

}  // extern "C"

// Shared with the descriptor functions: reads fd to its end into a new
// malloc'ed buffer (*len bytes); false with errno set on a failing read.
bool vdr_read_fd_all_raw(int fd, uint8_t** data, uint64_t* len);
