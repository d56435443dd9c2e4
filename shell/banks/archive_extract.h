// Unpacking a hosted bank's zip archive into a folder, in process
// (libarchive), refusing every entry that could write outside the folder or
// leave anything but plain folders and files behind.
//
// Refused (the whole unpacking fails): entries with an absolute name or a
// ".." segment, symbolic and hard links, device, pipe and socket entries,
// and names that cannot be read. Nothing already on disk is replaced: a
// file entry whose name is taken (by the folder itself, as ".", or by an
// earlier entry) fails the unpacking; a folder entry over a folder is fine.
// Skipped: "__MACOSX/" and "._*" entries,
// which archives made on a Mac carry beside the content. Files are written
// with mode 0644 and folders with 0755 whatever the archive says; the total
// size written and the number of entries are capped, so a zip bomb fails
// instead of filling the disk. Main thread during a fetch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvo {

struct ArchiveLimits {
  uint64_t maxEntries = 100000;
  uint64_t maxBytes = uint64_t{16} << 30;  // bytes written, over all entries
};

// Unpacks the zip archive in memory into `folder`, which must exist. False
// with a short reason in `error` on any refused entry, any read or write
// failure, or a cap exceeded; whatever was written stays for the caller to
// remove.
bool extractZipArchive(const uint8_t* data, size_t length, const std::string& folder, const ArchiveLimits& limits,
                       std::string& error);

// The name checks alone: whether an entry named so is skipped, and whether
// it is refused (empty, absolute, or with a ".." segment).
bool archiveEntryIsSkipped(const std::string& name);
bool archiveEntryNameIsRefused(const std::string& name);

}  // namespace tarvo
