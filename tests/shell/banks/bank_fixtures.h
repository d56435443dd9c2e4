// Fixtures built in code for the bank tests: tiny WAV files, bank folders
// in a fresh temporary folder, and zip archives written with libarchive
// (hostile ones included).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace bankfix {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void putTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// A RIFF/WAVE file with a 16-byte "fmt " chunk (or `fmtSize` bytes, the
// extra ones zero but for the sub-format tag at 24) and one data chunk.
inline Bytes wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data,
                 uint32_t fmtSize = 16, uint16_t subFormat = 0) {
  Bytes b;
  putTag(b, "RIFF");
  put32(b, 0);
  putTag(b, "WAVE");
  putTag(b, "fmt ");
  put32(b, fmtSize);
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * channels * (bits / 8));
  put16(b, static_cast<uint16_t>(channels * (bits / 8)));
  put16(b, bits);
  for (uint32_t i = 16; i < fmtSize; ++i) b.push_back(0);
  if (fmtSize >= 40) {
    b[20 + 24] = static_cast<uint8_t>(subFormat);
    b[20 + 25] = static_cast<uint8_t>(subFormat >> 8);
  }
  putTag(b, "data");
  put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

inline Bytes pcm16(std::initializer_list<int16_t> samples) {
  Bytes d;
  for (int16_t s : samples) put16(d, static_cast<uint16_t>(s));
  return d;
}

inline Bytes float32(std::initializer_list<float> samples) {
  Bytes d;
  for (float s : samples) {
    uint32_t raw;
    std::memcpy(&raw, &s, 4);
    put32(d, raw);
  }
  return d;
}

inline Bytes monoWav16(std::initializer_list<int16_t> samples, uint32_t rate = 44100) {
  return wav(1, 1, rate, 16, pcm16(samples));
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmoranth-banks-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  void write(const std::string& relative, const Bytes& bytes) const {
    const std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void write(const std::string& relative, const std::string& content) const { write(relative, text(content)); }

private:
  std::string path_;
};

// One entry of a test archive.
struct ZipEntry {
  enum Kind { File, Folder, Symlink };
  std::string name;
  std::string content;  // file data, or the link target
  Kind kind = File;
};

// A zip archive in memory, written by libarchive.
inline Bytes zip(const std::vector<ZipEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  std::vector<uint8_t> buffer(1 << 20);
  size_t used = 0;
  for (;;) {
    if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) break;
    for (const ZipEntry& e : entries) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, e.name.c_str());
      archive_entry_set_mtime(entry, 1700000000, 0);
      switch (e.kind) {
        case ZipEntry::File:
          archive_entry_set_filetype(entry, AE_IFREG);
          archive_entry_set_perm(entry, 0644);
          archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
          break;
        case ZipEntry::Folder:
          archive_entry_set_filetype(entry, AE_IFDIR);
          archive_entry_set_perm(entry, 0755);
          break;
        case ZipEntry::Symlink:
          archive_entry_set_filetype(entry, AE_IFLNK);
          archive_entry_set_perm(entry, 0777);
          archive_entry_set_symlink(entry, e.content.c_str());
          break;
      }
      archive_write_header(a, entry);
      if (e.kind == ZipEntry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
      archive_entry_free(entry);
    }
    archive_write_close(a);
    break;
  }
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

// The archive with the Unix mode of every central-directory entry named
// `name` replaced: libarchive writes no device or pipe entries, so such
// hostile entries are made by patching a regular one.
inline Bytes withUnixMode(Bytes zip, const std::string& name, uint32_t mode) {
  for (size_t i = 0; i + 46 <= zip.size(); ++i) {
    if (zip[i] != 'P' || zip[i + 1] != 'K' || zip[i + 2] != 1 || zip[i + 3] != 2) continue;
    const size_t nameLength = zip[i + 28] | (zip[i + 29] << 8);
    if (i + 46 + nameLength > zip.size() || std::string(zip.begin() + i + 46, zip.begin() + i + 46 + nameLength) != name)
      continue;
    zip[i + 5] = 3;  // made by Unix
    zip[i + 40] = static_cast<uint8_t>(mode);
    zip[i + 41] = static_cast<uint8_t>(mode >> 8);
  }
  return zip;
}

// Every path under `root`, relative, sorted; links reported with "@" after them.
inline std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::end(it);
       it.increment(ec)) {
    std::string name = std::filesystem::relative(it->path(), root).string();
    if (it->is_symlink()) name += "@";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace bankfix
