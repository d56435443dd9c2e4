#include "shell/banks/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <memory>

namespace tarvo {

namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

bool hasDotDotSegment(const std::string& name) {
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0) return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

// The last segment that is not empty (a folder entry ends with "/").
std::string lastSegment(const std::string& name) {
  size_t end = name.size();
  while (end > 0 && name[end - 1] == '/') --end;
  const size_t slash = name.rfind('/', end == 0 ? 0 : end - 1);
  const size_t start = slash == std::string::npos || end == 0 ? 0 : slash + 1;
  return name.substr(start, end - start);
}

}  // namespace

bool archiveEntryIsSkipped(const std::string& name) {
  if (name == "__MACOSX" || name.rfind("__MACOSX/", 0) == 0) return true;
  return lastSegment(name).rfind("._", 0) == 0;
}

bool archiveEntryNameIsRefused(const std::string& name) {
  return name.empty() || name.front() == '/' || hasDotDotSegment(name);
}

bool extractZipArchive(const uint8_t* data, size_t length, const std::string& folder, const ArchiveLimits& limits,
                       std::string& error) {
  std::unique_ptr<archive, ReadCloser> reader(archive_read_new());
  std::unique_ptr<archive, WriteCloser> writer(archive_write_disk_new());
  if (!reader || !writer) {
    error = "cannot start unpacking";
    return false;
  }
  // Entries are written under the folder's canonical path (no link, no
  // ".." in it), so libarchive's own checks against links and ".." hold for
  // the whole path, beside the name checks made here.
  char* canonical = realpath(folder.c_str(), nullptr);
  if (canonical == nullptr) {
    error = "no folder to unpack into";
    return false;
  }
  const std::string base(canonical);
  std::free(canonical);
  archive_read_support_format_zip(reader.get());
  // No entry replaces what is already there: not the folder itself (a file
  // entry named "."), not an earlier entry of the same name.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(reader.get(), data, length) != ARCHIVE_OK) {
    error = "not a zip archive";
    return false;
  }
  uint64_t entries = 0;
  uint64_t written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      error = "unreadable archive entry";
      return false;
    }
    const char* rawName = archive_entry_pathname(entry);
    if (rawName == nullptr) {
      error = "unreadable entry name";
      return false;
    }
    const std::string name(rawName);
    if (archiveEntryIsSkipped(name)) continue;
    if (archiveEntryNameIsRefused(name)) {
      error = "entry name leaves the folder: " + name;
      return false;
    }
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr || type == AE_IFLNK) {
      error = "link entry: " + name;
      return false;
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
      error = "special file entry: " + name;
      return false;
    }
    if (++entries > limits.maxEntries) {
      error = "too many entries";
      return false;
    }
    archive_entry_set_pathname(entry, (base + "/" + name).c_str());
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
    // Without a declared size the file is as long as the data written into
    // it: a declared size would let the writer extend it (a hole of any
    // length that the size cap never saw).
    archive_entry_unset_size(entry);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      error = "cannot write entry: " + name;
      return false;
    }
    if (type == AE_IFREG) {
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
          error = "unreadable entry data: " + name;
          return false;
        }
        written += size;
        if (written > limits.maxBytes) {
          error = "unpacked size exceeds the limit";
          return false;
        }
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          error = "cannot write entry data: " + name;
          return false;
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      error = "cannot finish entry: " + name;
      return false;
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    error = "cannot finish unpacking";
    return false;
  }
  return true;
}

}  // namespace tarvo
