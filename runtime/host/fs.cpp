/*
 * Runs whole-file reads and writes, directory listings and walks, metadata lookups and path
 * operations as blocking calls, and turns failures into pending errors. A failed call's errno goes
 * with the call's name and path to vdr_fs_throw or a variant of it, so it must be saved before any
 * cleanup that could change it. Functions that return a pointer give null on failure; the void
 * ones leave only the pending exception. Removal first collects its error in an RmRecord, so that
 * the retrying form can look at the errno before anything is thrown. Stats objects are reference
 * counted, while a directory listing is released as a whole by vdr_fs_scandir_free.
 */
#include "runtime/host/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/builtins/buffer.h"
#include "runtime/builtins/num.h"
#include "runtime/core/error.h"
#include "runtime/core/exc.h"
#include "runtime/core/utf8.h"
#include "runtime/host/sysfacts.h"

namespace {

// A message of any length: formatted twice, once to measure it.
void throw_formatted(const char* code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void throw_formatted(const char* code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  // The measuring pass uses up its argument list, so the second pass needs a copy made beforehand.
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(n > 0 ? n : 0) + 1));
  if (!buf) vdr_arr_oom();
  std::vsnprintf(buf, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  vdr_throw_error_msg_code(VDR_ERR_ERROR, buf, static_cast<uint64_t>(n), code);
  std::free(buf);
}

// Expects a mode that mode_valid refused and picks the text by the reason: 0.5 or NaN must be "an
// integer", while -1 or 4294967296 gets the range.
void throw_mode_range(double mode) {
  char received[VDR_F64_STR_MAX];
  vdr_num_received(received, mode);
  char msg[176];
  int n;
  if (!std::isfinite(mode) || std::trunc(mode) != mode) {
    n = std::snprintf(msg, sizeof msg, "The value of \"mode\" is out of range. It must be an integer. Received %s",
                      received);
  } else {
    n = std::snprintf(msg, sizeof msg,
                      "The value of \"mode\" is out of range. It must be >= 0 && <= 4294967295. Received %s", received);
  }
  vdr_throw_error_msg_code(VDR_ERR_RANGE, msg, static_cast<uint64_t>(n < (int)sizeof msg ? n : (int)sizeof msg - 1),
                           "ERR_OUT_OF_RANGE");
}

// The strict check, used by vdr_fs_write_file_mode; the other functions that take a mode go
// straight to mode_of, which saturates instead of refusing.
bool mode_valid(double mode) {
  return std::isfinite(mode) && std::trunc(mode) == mode && mode >= 0 && mode <= 4294967295.0;
}

// Modes and permissions: NaN is 0; the system takes the bits it knows.
mode_t mode_of(double mode) { return static_cast<mode_t>(vdr_host_sat_i64(mode, 0, UINT32_MAX, 0)); }

double ms_of(const struct timespec& ts) {
  // fma rounds once, after the addition. The fraction of a millisecond is kept: 1 s and 250000 ns
  // give 1000.25.
  return std::fma(static_cast<double>(ts.tv_sec), 1000.0, static_cast<double>(ts.tv_nsec) / 1e6);
}

// The result starts with one reference, which belongs to the caller and is given up with
// vdr_stats_release.
vdr_stats* stats_of(const struct stat& st) {
  auto* s = static_cast<vdr_stats*>(std::calloc(1, sizeof(vdr_stats)));
  if (!s) vdr_arr_oom();
  s->rc = 1;
  s->is_file = S_ISREG(st.st_mode);
  s->is_dir = S_ISDIR(st.st_mode);
  // Can be true only for a result of lstat, since stat follows the link and describes its target.
  s->is_symlink = S_ISLNK(st.st_mode);
  s->size = static_cast<double>(st.st_size);
  s->blocks = static_cast<double>(st.st_blocks);
  s->nlink = static_cast<double>(st.st_nlink);
  s->atime_ms = ms_of(st.st_atim);
  s->mtime_ms = ms_of(st.st_mtim);
  return s;
}

// Bytes that are not valid UTF-8 are replaced, so a decoded name can differ from the one on disk.
vdr_str* decoded(const char* bytes, size_t len) {
  return vdr_str_from_utf8_lossy(reinterpret_cast<const uint8_t*>(bytes), len);
}

// These codes are what vdr_fs_scandir_type returns, with 0 for unknown. type_of_dirent must give
// the same number for the same kind, as one listing can mix both sources.
uint8_t type_of_mode(mode_t m) {
  if (S_ISREG(m)) return 1;
  if (S_ISDIR(m)) return 2;
  if (S_ISLNK(m)) return 3;
  if (S_ISFIFO(m)) return 4;
  if (S_ISSOCK(m)) return 5;
  if (S_ISCHR(m)) return 6;
  if (S_ISBLK(m)) return 7;
  return 0;
}

uint8_t type_of_dirent(unsigned char t) {
  switch (t) {
    case DT_FIFO:
      return 4;
    case DT_CHR:
      return 6;
    case DT_DIR:
      return 2;
    case DT_BLK:
      return 7;
    case DT_REG:
      return 1;
    case DT_LNK:
      return 3;
    case DT_SOCK:
      return 5;
    // Includes DT_UNKNOWN; the 0 makes vdr_fs_scandir ask lstat for the type.
    default:
      return 0;
  }
}

// The tests stop at the terminating zero, so name[2] is read only after two dots. Names such as
// ".a" and "..." count as real entries.
bool dot_or_dotdot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// The first error of a removal.
struct RmRecord {
  // 0 means that nothing has failed, and callers use it as the test.
  int err = 0;
  // Borrowed: the callers pass string literals, so nothing is copied or freed.
  const char* syscall = nullptr;
  std::string path;
  void set(int e, const char* call, const std::string& p) {
    // The first error wins, so a record must be fresh for each attempt.
    if (err) return;
    err = e;
    syscall = call;
    path = p;
  }
};

// Removes the entry name of the directory parent (AT_FDCWD with a full path
// at the top), depth first. Directories are opened relative to their parent's
// descriptor with O_NOFOLLOW and never through a link, so a link swapped in
// during the walk is removed itself, not followed.
void rm_tree_at(int parent, const char* name, const std::string& path, RmRecord& rec) {
  struct stat st;
  // Without AT_SYMLINK_NOFOLLOW a link to a directory would look like a directory; this way the
  // link itself is unlinked and its target kept.
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    rec.set(errno, "lstat", path);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(parent, name, 0) != 0) rec.set(errno, "unlink", path);
    return;
  }
  // O_DIRECTORY and O_NOFOLLOW make the open fail if the entry has stopped being a real directory
  // since the fstatat above.
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    rec.set(errno, "scandir", path);
    return;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    rec.set(errno, "scandir", path);
    // fdopendir takes over the descriptor only when it succeeds, and closedir then closes it; here
    // it is still ours. The errno was recorded first because close may change it.
    close(fd);
    return;
  }
  while (struct dirent* e = readdir(dir)) {
    if (dot_or_dotdot(e->d_name)) continue;
    // The lookup goes through the open directory; the joined path serves only the error text. Each
    // level keeps one descriptor open while its children are removed.
    rm_tree_at(dirfd(dir), e->d_name, path + "/" + e->d_name, rec);
    if (rec.err) break;
  }
  closedir(dir);
  // The walk stops at the first failure, and entries removed up to then stay removed.
  if (rec.err) return;
  // AT_REMOVEDIR makes unlinkat act as rmdir, which needs the directory to be empty by now.
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0) rec.set(errno, "rmdir", path);
}

void rm_attempt(const char* path, bool recursive, bool force, RmRecord& rec) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    // force forgives only a missing top-level path; other errors, including those inside the tree,
    // are still recorded.
    if (!(force && errno == ENOENT)) rec.set(errno, "lstat", path);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (recursive) {
      rm_tree_at(AT_FDCWD, path, path, rec);
    } else {
      // No system call failed here: the error is made up to refuse a directory without the
      // recursive option.
      rec.set(EISDIR, "rm", path);
    }
    return;
  }
  if (unlink(path) != 0) rec.set(errno, "unlink", path);
}

void throw_record(const RmRecord& rec) { vdr_fs_throw(rec.err, rec.syscall, rec.path.c_str()); }

// mkdir -p on a private copy of the path; the error names the failing level.
void mkdir_rec(char* path, size_t len, mode_t mode) {
  // Tries the full path first and climbs only on ENOENT. With only /a present, /a/b/c fails, the
  // recursion makes /a/b, and the second mkdir below makes /a/b/c.
  if (mkdir(path, mode) == 0) return;
  int err = errno;
  struct stat st;
  if (err == EEXIST) {
    // An existing directory counts as success. stat follows links, so a link to a directory is
    // accepted too.
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return;
    vdr_fs_throw(EEXIST, "mkdir", path);
    return;
  }
  if (err != ENOENT) {
    vdr_fs_throw(err, "mkdir", path);
    return;
  }
  // Steps back over trailing slashes and then the last name: for "a/b//" end goes from 5 to 3 to
  // 2, and cut becomes 1, leaving "a" as the parent.
  size_t end = len;
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  // An empty path or a single relative name has no parent that could be created, so the ENOENT
  // stands.
  if (end == 0) {
    vdr_fs_throw(ENOENT, "mkdir", path);
    return;
  }
  size_t cut = end - 1;  // the "/" before the last name
  while (cut > 0 && path[cut - 1] == '/') --cut;
  if (cut == 0) cut = 1;  // the parent of /a is /
  const char saved = path[cut];
  // The parent is made by ending the string early in place. The saved character must go back
  // before the path is used again for mkdir or an error text.
  path[cut] = 0;
  mkdir_rec(path, cut, mode);
  path[cut] = saved;
  // The failing parent has already thrown with its own shorter path; going on would raise a second
  // error over it.
  if (vdr_exc_pending()) return;
  if (mkdir(path, mode) == 0) return;
  err = errno;
  // Someone else may have created the directory since the first attempt, which is just as good.
  if (err == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return;
  vdr_fs_throw(err, "mkdir", path);
}

void mkdir_recursive(const vdr_str* path, mode_t mode) {
  const size_t len = std::strlen(path->text);
  // mkdir_rec writes into its buffer, and the caller's string is const.
  char* copy = static_cast<char*>(std::malloc(len + 1));
  if (!copy) vdr_arr_oom();
  std::memcpy(copy, path->text, len + 1);
  mkdir_rec(copy, len, mode);
  std::free(copy);
}

// Repeats because write may take only part: after 4096 of 65536 bytes it goes on with the
// remaining 61440. On false, errno is that of the failed write and part of the data may be out.
bool write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// On true the caller owns *data and frees it with std::free, even when *len is 0. On false both
// outputs are untouched and errno is that of the read. The descriptor is not closed in either
// case.
bool vdr_read_fd_all_raw(int fd, uint8_t** data, uint64_t* len) {
  size_t cap = 4096, n = 0;
  auto* buf = static_cast<uint8_t*>(std::malloc(cap));
  if (!buf) vdr_arr_oom();
  for (;;) {
    // Keeps at least 2048 bytes free: once 2049 of 4096 are used, the buffer doubles to 8192. A
    // read of size 0 would return 0 and look like the end of the file.
    if (cap - n < 2048) {
      cap *= 2;
      auto* grown = static_cast<uint8_t*>(std::realloc(buf, cap));
      if (!grown) vdr_arr_oom();
      buf = grown;
    }
    const ssize_t got = read(fd, buf + n, cap - n);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      std::free(buf);
      // free may change errno, and callers build their error from it.
      errno = err;
      return false;
    }
    n += static_cast<size_t>(got);
  }
  *data = buf;
  *len = n;
  return true;
}

extern "C" {

// buf must hold at least 16 bytes. A number without a known name becomes, for example, "E1234".
const char* vdr_errno_name(int err, char* buf) {
  if (const char* name = vdr_host_errno_name(err)) {
    std::snprintf(buf, 16, "%s", name);
  } else {
    std::snprintf(buf, 16, "E%d", err);
  }
  return buf;
}

const char* vdr_errno_text(int err) { return vdr_host_errno_text(err); }

void vdr_fs_throw(int err, const char* syscall, const char* path) {
  char name[16];
  vdr_errno_name(err, name);
  // The name serves twice, as the start of the message and as the error's code. Paths have no
  // length limit here, hence the measured buffer.
  throw_formatted(name, "%s: %s, %s '%s'", name, vdr_errno_text(err), syscall, path);
}

void vdr_fs_throw2(int err, const char* syscall, const char* source, const char* destination) {
  char name[16];
  vdr_errno_name(err, name);
  throw_formatted(name, "%s: %s, %s '%s' -> '%s'", name, vdr_errno_text(err), syscall, source, destination);
}

void vdr_fs_throw_fd(int err, const char* op) {
  char name[16];
  vdr_errno_name(err, name);
  char msg[160];
  int n = std::snprintf(msg, sizeof msg, "%s: %s, %s", name, vdr_errno_text(err), op);
  // With no path in the message a fixed buffer is used, and the length is cut to what it holds.
  if (n >= (int)sizeof msg) n = sizeof msg - 1;
  vdr_throw_error_msg_code(VDR_ERR_ERROR, msg, static_cast<uint64_t>(n), name);
}

vdr_str* vdr_fs_read_file(const vdr_str* path) {
  FILE* f = std::fopen(path->text, "rb");
  if (!f) {
    vdr_fs_throw(errno, "open", path->text);
    return nullptr;
  }
  size_t cap = 4096, n = 0;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (!buf) vdr_arr_oom();
  for (;;) {
    if (cap - n < 2048) {
      cap *= 2;
      char* grown = static_cast<char*>(std::realloc(buf, cap));
      if (!grown) vdr_arr_oom();
      buf = grown;
    }
    const size_t got = std::fread(buf + n, 1, cap - n, f);
    // fread returns 0 both at the end and on an error; ferror below tells them apart. On Linux a
    // directory opens without complaint and fails only at this point.
    if (got == 0) break;
    n += got;
  }
  if (std::ferror(f)) {
    // stdio need not have set errno, and a code of 0 would name no error, so EIO stands in.
    const int err = errno ? errno : EIO;
    std::fclose(f);
    std::free(buf);
    vdr_fs_throw(err, "read", path->text);
    return nullptr;
  }
  std::fclose(f);
  vdr_str* out = decoded(buf, n);
  std::free(buf);
  return out;
}

void vdr_fs_write_common(const vdr_str* path, const vdr_str* text, const char* fopen_mode) {
  FILE* f = std::fopen(path->text, fopen_mode);
  if (!f) {
    vdr_fs_throw(errno, "open", path->text);
    return;
  }
  // Empty text skips the write, but fopen has already created the file, or emptied it in "wb"
  // mode.
  if (text->len > 0 && std::fwrite(text->text, 1, text->len, f) != text->len) {
    const int err = errno ? errno : EIO;
    std::fclose(f);
    vdr_fs_throw(err, "write", path->text);
    return;
  }
  // fclose writes out what stdio still buffers, so a full disk may show up only here and is then
  // reported as "close".
  if (std::fclose(f) != 0) vdr_fs_throw(errno, "close", path->text);
}

void vdr_fs_write_file(const vdr_str* path, const vdr_str* text) { vdr_fs_write_common(path, text, "wb"); }
void vdr_fs_append_file(const vdr_str* path, const vdr_str* text) { vdr_fs_write_common(path, text, "ab"); }

void vdr_fs_write_file_mode(const vdr_str* path, const vdr_str* text, double mode) {
  // Checked before the open, so that a bad mode does not leave the file truncated.
  if (!mode_valid(mode)) {
    throw_mode_range(mode);
    return;
  }
  // The mode applies only when the file is created, less the umask; an existing file keeps its
  // permissions.
  const int fd = open(path->text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_of(mode));
  if (fd < 0) {
    vdr_fs_throw(errno, "open", path->text);
    return;
  }
  if (!write_all(fd, text->text, text->len)) {
    const int err = errno;
    close(fd);
    vdr_fs_throw(err, "write", path->text);
    return;
  }
  if (close(fd) != 0) vdr_fs_throw(errno, "close", path->text);
}

// False for every failure, not just a missing file: a parent that may not be searched or a link
// without a target gives false too.
bool vdr_fs_exists(const vdr_str* path) { return access(path->text, F_OK) == 0; }

void vdr_fs_access(const vdr_str* path, double mode) {
  // NaN is the existence test; bits beyond R, W and X fail with EINVAL.
  if (access(path->text, static_cast<int>(vdr_host_sat_i64(mode, INT32_MIN, INT32_MAX, F_OK))) != 0) {
    vdr_fs_throw(errno, "access", path->text);
  }
}

vdr_str* vdr_fs_realpath(const vdr_str* path) {
  // Given a null buffer, realpath allocates the result, which is freed below.
  char* resolved = realpath(path->text, nullptr);
  if (!resolved) {
    vdr_fs_throw(errno, "lstat", path->text);
    return nullptr;
  }
  vdr_str* out = decoded(resolved, std::strlen(resolved));
  std::free(resolved);
  return out;
}

vdr_stats* vdr_fs_stat(const vdr_str* path) {
  struct stat st;
  if (stat(path->text, &st) != 0) {
    vdr_fs_throw(errno, "stat", path->text);
    return nullptr;
  }
  return stats_of(st);
}

vdr_stats* vdr_fs_lstat(const vdr_str* path) {
  struct stat st;
  if (lstat(path->text, &st) != 0) {
    vdr_fs_throw(errno, "lstat", path->text);
    return nullptr;
  }
  return stats_of(st);
}

// Names come in the order the system delivers them, without sorting, and without "." and "..".
vdr_arr* vdr_fs_readdir(const vdr_str* path) {
  DIR* dir = opendir(path->text);
  if (!dir) {
    vdr_fs_throw(errno, "scandir", path->text);
    return nullptr;
  }
  vdr_arr* names = vdr_arr_new(VDR_ARR_STR, 8);
  while (struct dirent* e = readdir(dir)) {
    if (dot_or_dotdot(e->d_name)) continue;
    vdr_arr_push_ref(names, decoded(e->d_name, std::strlen(e->d_name)));
  }
  closedir(dir);
  return names;
}

// Builds two parallel arrays in which names[i] and types[i] describe the same entry. The caller
// owns the listing and ends it with vdr_fs_scandir_free.
vdr_scandir* vdr_fs_scandir(const vdr_str* path) {
  DIR* dir = opendir(path->text);
  if (!dir) {
    vdr_fs_throw(errno, "scandir", path->text);
    return nullptr;
  }
  auto* listing = static_cast<vdr_scandir*>(std::calloc(1, sizeof(vdr_scandir)));
  if (!listing) vdr_arr_oom();
  listing->cap = 8;
  listing->names = static_cast<vdr_str**>(std::malloc(8 * sizeof(vdr_str*)));
  listing->types = static_cast<uint8_t*>(std::malloc(8));
  if (!listing->names || !listing->types) vdr_arr_oom();
  while (struct dirent* e = readdir(dir)) {
    if (dot_or_dotdot(e->d_name)) continue;
    uint8_t type = type_of_dirent(e->d_type);
    // Some file systems do not report a type in the entry. lstat rather than stat is used so that
    // a link is still code 3; if the path does not fit or the call fails, the entry is listed with
    // type 0.
    if (type == 0) {
      char full[4096];
      const int n = std::snprintf(full, sizeof full, "%s/%s", path->text, e->d_name);
      struct stat st;
      if (n > 0 && n < (int)sizeof full && lstat(full, &st) == 0) type = type_of_mode(st.st_mode);
    }
    // One capacity covers both arrays, so they have to grow together, from 8 to 16 to 32.
    if (listing->count == listing->cap) {
      listing->cap *= 2;
      auto* names = static_cast<vdr_str**>(std::realloc(listing->names, listing->cap * sizeof(vdr_str*)));
      if (!names) vdr_arr_oom();
      listing->names = names;
      auto* types = static_cast<uint8_t*>(std::realloc(listing->types, listing->cap));
      if (!types) vdr_arr_oom();
      listing->types = types;
    }
    listing->names[listing->count] = decoded(e->d_name, std::strlen(e->d_name));
    listing->types[listing->count] = type;
    ++listing->count;
  }
  closedir(dir);
  return listing;
}

void vdr_fs_mkdir(const vdr_str* path) {
  // An existing directory is an error here (EEXIST), unlike in the recursive form.
  if (mkdir(path->text, 0777) != 0) vdr_fs_throw(errno, "mkdir", path->text);
}

void vdr_fs_mkdir_mode(const vdr_str* path, double mode) {
  if (mkdir(path->text, mode_of(mode)) != 0) vdr_fs_throw(errno, "mkdir", path->text);
}

void vdr_fs_mkdir_recursive(const vdr_str* path) { mkdir_recursive(path, 0777); }
// The mode is used for every level that has to be created, not only the last.
void vdr_fs_mkdir_recursive_mode(const vdr_str* path, double mode) { mkdir_recursive(path, mode_of(mode)); }

vdr_str* vdr_fs_mkdtemp(const vdr_str* prefix) {
  const size_t len = std::strlen(prefix->text);
  // Six placeholder characters and the terminating zero: a prefix of 9 bytes takes 16 and gives a
  // name of 15.
  char* templ = static_cast<char*>(std::malloc(len + 7));
  if (!templ) vdr_arr_oom();
  std::memcpy(templ, prefix->text, len);
  std::memcpy(templ + len, "XXXXXX", 7);
  if (!mkdtemp(templ)) {
    const int err = errno;
    // mkdtemp may have overwritten the placeholders before failing, so they are put back for the
    // error text.
    std::memcpy(templ + len, "XXXXXX", 7);
    vdr_fs_throw(err, "mkdtemp", templ);
    std::free(templ);
    return nullptr;
  }
  vdr_str* out = decoded(templ, len + 6);
  std::free(templ);
  return out;
}

void vdr_fs_unlink(const vdr_str* path) {
  if (unlink(path->text) != 0) vdr_fs_throw(errno, "unlink", path->text);
}

void vdr_fs_rmdir(const vdr_str* path) {
  if (rmdir(path->text) != 0) vdr_fs_throw(errno, "rmdir", path->text);
}

// lstat does not follow links, so a link to a directory is unlinked rather than refused as a
// directory.
void vdr_fs_rm(const vdr_str* path) {
  struct stat st;
  if (lstat(path->text, &st) != 0) {
    vdr_fs_throw(errno, "lstat", path->text);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    vdr_fs_throw(EISDIR, "rm", path->text);
    return;
  }
  if (unlink(path->text) != 0) vdr_fs_throw(errno, "unlink", path->text);
}

void vdr_fs_rm_opts(const vdr_str* path, bool recursive, bool force) {
  RmRecord rec;
  rm_attempt(path->text, recursive, force, rec);
  // Thrown only after the walk has returned and closed its directories.
  if (rec.err) throw_record(rec);
}

// Repeats the whole removal while the errno is one that vdr_host_errno_retryable accepts.
// max_retries counts the repeats, so 3 allows four attempts; a NaN count means none. The pause
// grows linearly: a delay of 100 waits 100, 200, then 300 ms.
void vdr_fs_rm_opts_retry(const vdr_str* path, bool recursive, bool force, double max_retries, double retry_delay) {
  int64_t retries = vdr_host_sat_i64(max_retries, 0, INT32_MAX, 0);
  const double delay = std::isnan(retry_delay) || retry_delay < 0 ? 0 : retry_delay;
  for (int64_t k = 1;; ++k) {
    // A fresh record each time, since set keeps the first error and an old one would hide success.
    // Entries removed by earlier attempts are already gone.
    RmRecord rec;
    rm_attempt(path->text, recursive, force, rec);
    if (!rec.err) return;
    if (!vdr_host_errno_retryable(rec.err) || retries == 0) {
      throw_record(rec);
      return;
    }
    const double pause_ms = delay * static_cast<double>(k);
    if (pause_ms > 0) {
      struct timespec ts;
      // nanosleep needs tv_nsec below one second, so the pause is split: 1500 ms becomes 1 s and
      // 500000000 ns.
      const double secs = std::floor(pause_ms / 1000.0);
      ts.tv_sec = static_cast<time_t>(vdr_host_sat_i64(secs, 0, INT32_MAX, 0));
      ts.tv_nsec = static_cast<long>(vdr_host_sat_i64((pause_ms - secs * 1000.0) * 1e6, 0, 999999999, 0));
      // nanosleep stores the time left in ts when a signal interrupts it, so the loop sleeps the
      // rest and not the whole pause again.
      while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
      }
    }
    --retries;
  }
}

void vdr_fs_chmod(const vdr_str* path, double mode) {
  if (chmod(path->text, mode_of(mode)) != 0) vdr_fs_throw(errno, "chmod", path->text);
}

// An id that is NaN or -1 leaves that id unchanged.
void vdr_fs_chown(const vdr_str* path, double uid, double gid) {
  // -1 converted to the unsigned id type has all bits set, which is the value chown takes as
  // "leave unchanged".
  const auto u = static_cast<uid_t>(vdr_host_sat_i64(uid, -1, UINT32_MAX, -1));
  const auto g = static_cast<gid_t>(vdr_host_sat_i64(gid, -1, UINT32_MAX, -1));
  if (chown(path->text, u, g) != 0) vdr_fs_throw(errno, "chown", path->text);
}

// Returns the errno instead of throwing, so that a caller can raise it later through
// vdr_fs_rename_error, as vdr_fs_rename does.
int vdr_fs_rename_raw(const vdr_str* source, const vdr_str* destination) {
  return rename(source->text, destination->text) == 0 ? 0 : errno;
}

void vdr_fs_rename_error(int err, const vdr_str* source, const vdr_str* destination) {
  vdr_fs_throw2(err, "rename", source->text, destination->text);
}

void vdr_fs_rename(const vdr_str* source, const vdr_str* destination) {
  const int err = vdr_fs_rename_raw(source, destination);
  if (err != 0) vdr_fs_rename_error(err, source, destination);
}

void vdr_fs_copyfile(const vdr_str* source, const vdr_str* destination) {
  const char* src = source->text;
  const char* dst = destination->text;
  const int in = open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    vdr_fs_throw2(errno, "copyfile", src, dst);
    return;
  }
  struct stat st;
  if (fstat(in, &st) != 0) {
    const int err = errno;
    close(in);
    vdr_fs_throw2(err, "copyfile", src, dst);
    return;
  }
  // Opened without truncation first: when the destination is the source
  // itself (the same path, a hard or symbolic link to it), truncating would
  // empty the very file being copied.
  const int out = open(dst, O_WRONLY | O_CREAT | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int err = errno;
    close(in);
    vdr_fs_throw2(err, "copyfile", src, dst);
    return;
  }
  struct stat dst_st;
  // Holds the first failure from here on, so that both descriptors are closed in one place before
  // anything is thrown.
  int err = 0;
  if (fstat(out, &dst_st) != 0) {
    err = errno;
  } else if (dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino) {
    // Same device and inode means the same file: the copy is already complete, and this counts as
    // success.
    close(in);
    close(out);
    return;
  } else if (ftruncate(out, 0) != 0) {
    err = errno;
  }
  // Keeps 64 KiB off the stack, and being per thread, lets copies in different threads run without
  // sharing it.
  static thread_local char chunk[65536];
  while (err == 0) {
    const ssize_t got = read(in, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // A failed write ends the loop through err; the destination then keeps what was written so
    // far.
    if (!write_all(out, chunk, static_cast<size_t>(got))) err = errno;
  }
  close(in);
  // Closing the destination can be the first report of a lost write, so its result counts, but it
  // does not replace an earlier error.
  if (close(out) != 0 && err == 0) err = errno;
  if (err != 0) vdr_fs_throw2(err, "copyfile", src, dst);
}

bool vdr_stats_is_file(const vdr_stats* stats) { return stats->is_file; }
bool vdr_stats_is_dir(const vdr_stats* stats) { return stats->is_dir; }
bool vdr_stats_is_symlink(const vdr_stats* stats) { return stats->is_symlink; }
double vdr_stats_size(const vdr_stats* stats) { return stats->size; }
double vdr_stats_blocks(const vdr_stats* stats) { return stats->blocks; }
double vdr_stats_nlink(const vdr_stats* stats) { return stats->nlink; }
double vdr_stats_atime_ms(const vdr_stats* stats) { return stats->atime_ms; }
double vdr_stats_mtime_ms(const vdr_stats* stats) { return stats->mtime_ms; }

vdr_stats* vdr_stats_retain(vdr_stats* stats) {
  // A count of -1 marks an object outside the counting, which neither retain nor release changes.
  // Unlike release, retain needs a non-null pointer.
  if (stats->rc != -1) ++stats->rc;
  return stats;
}
void* vdr_stats_retain_v(void* stats) { return vdr_stats_retain(static_cast<vdr_stats*>(stats)); }

void vdr_stats_release(vdr_stats* stats) {
  if (!stats || stats->rc == -1) return;
  if (--stats->rc == 0) std::free(stats);
}
void vdr_stats_release_v(void* stats) { vdr_stats_release(static_cast<vdr_stats*>(stats)); }

uint64_t vdr_fs_scandir_count(const vdr_scandir* listing) { return listing->count; }

// Returns a reference of the caller's own, so the name outlives the listing. The index must be
// below vdr_fs_scandir_count.
vdr_str* vdr_fs_scandir_name(const vdr_scandir* listing, uint64_t index) {
  return static_cast<vdr_str*>(vdr_str_retain_v(listing->names[index]));
}

double vdr_fs_scandir_type(const vdr_scandir* listing, uint64_t index) { return listing->types[index]; }

void vdr_fs_scandir_free(vdr_scandir* listing) {
  if (!listing) return;
  // Gives up only the listing's own references; names handed out by vdr_fs_scandir_name stay
  // valid.
  for (uint64_t i = 0; i < listing->count; ++i) vdr_str_release(listing->names[i]);
  std::free(listing->names);
  std::free(listing->types);
  std::free(listing);
}

}  // extern "C"
