/*
 * Builds zip archives in memory, unpacks them into temporary folders and then looks at the disk as
 * well as at the result, since a refusal alone would not show that a file had already landed in
 * the wrong place. The last test calls the two name rules directly, without an archive.
 */
#include "shell/banks/archive_extract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shell/banks/bank_fixtures.h"

namespace {

using bankfix::TempDir;
using bankfix::ZipEntry;
using Names = std::vector<std::string>;

struct Unpacked {
  bool ok;
  std::string error;
};

Unpacked unpack(const bankfix::Bytes& zip, const std::string& folder, const tarvo::ArchiveLimits& limits = {}) {
  Unpacked u;
  u.ok = tarvo::extractZipArchive(zip.data(), zip.size(), folder, limits, u.error);
  return u;
}

TEST(ArchiveExtraction, UnpacksFoldersAndFilesAndSkipsMacMetadata) {
  TempDir dir;
  // No entry declares bank/samples, so its appearance in the tree shows that missing parent
  // folders are made. The leading "./" of the last entry drops out, which puts dot.txt beside
  // bank.json.
  const bankfix::Bytes zip = bankfix::zip({
      {"bank/", "", ZipEntry::Folder},
      {"bank/bank.json", "{}"},
      {"bank/samples/kick.wav", "RIFF"},
      {"__MACOSX/bank/._bank.json", "junk"},
      {"bank/._kick.wav", "junk"},
      {"./bank/dot.txt", "x"},
  });
  const Unpacked u = unpack(zip, dir.path());
  ASSERT_TRUE(u.ok) << u.error;
  EXPECT_EQ(bankfix::listTree(dir.path()),
            (Names{"bank", "bank/bank.json", "bank/dot.txt", "bank/samples", "bank/samples/kick.wav"}));
  std::string content;
  std::ifstream(dir / "bank/bank.json") >> content;
  EXPECT_EQ(content, "{}");
}

TEST(ArchiveExtraction, RefusesEntriesThatCouldLeaveTheFolder) {
  // In the first symbolic link case the second entry would be written through the link into /etc
  // if the link were made. The octal modes carry the file type in their upper bits, such as
  // 0120000 for a link, on entries that were built as regular files.
  const struct {
    const char* what;
    bankfix::Bytes zip;
  } cases[] = {
      {"absolute name", bankfix::zip({{"ok.txt", "x"}, {"/tmp/velmoranth-escape.txt", "x"}})},
      {"dot-dot segment", bankfix::zip({{"a/../../velmoranth-escape.txt", "x"}})},
      {"dot-dot alone", bankfix::zip({{"..", "", ZipEntry::Folder}})},
      {"symbolic link", bankfix::zip({{"link", "/etc", ZipEntry::Symlink}, {"link/passwd", "x"}})},
      {"relative symbolic link", bankfix::zip({{"bank/link", "../..", ZipEntry::Symlink}})},
      {"character device", bankfix::withUnixMode(bankfix::zip({{"dev", "x"}}), "dev", 0020644)},
      {"block device", bankfix::withUnixMode(bankfix::zip({{"dev", "x"}}), "dev", 0060644)},
      {"socket", bankfix::withUnixMode(bankfix::zip({{"sock", "x"}}), "sock", 0140644)},
      {"symbolic link by mode", bankfix::withUnixMode(bankfix::zip({{"l", "/etc"}}), "l", 0120777)},
      {"not a zip", bankfix::text("PK\x03\x04 truncated")},
      {"empty input", {}},
  };
  for (const auto& c : cases) {
    // Unpacking happens one level below the temporary folder so that a short climb stays visible:
    // a/../../velmoranth-escape.txt would land in outer, where listTree finds it and the
    // destructor removes it.
    TempDir outer;
    const std::string inner = outer / "staging";
    std::filesystem::create_directory(inner);
    const Unpacked u = unpack(c.zip, inner);
    EXPECT_FALSE(u.ok) << c.what;
    EXPECT_FALSE(u.error.empty()) << c.what;
    for (const std::string& name : bankfix::listTree(outer.path())) {
      // Files left under staging by a refused archive are allowed, as with ok.txt ahead of the
      // absolute name; what counts is that nothing appears beside it.
      EXPECT_TRUE(name == "staging" || name.rfind("staging/", 0) == 0) << c.what << ": " << name;
      // listTree marks links with a trailing "@", so even a link that stays inside staging fails
      // the case.
      EXPECT_NE(name.back(), '@') << c.what << ": link " << name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/velmoranth-escape.txt"));
}

TEST(ArchiveExtraction, ReplacesNothingAlreadyThere) {
  TempDir outer;
  const std::string inner = outer / "staging";
  std::filesystem::create_directory(inner);
  // A file entry named "." would otherwise replace the folder itself.
  EXPECT_FALSE(unpack(bankfix::zip({{".", "x"}}), inner).ok);
  EXPECT_TRUE(std::filesystem::is_directory(inner));
  // The second a.txt makes the whole call fail, but the first one stays on disk with its content:
  // a failure does not undo the entries written before it.
  EXPECT_FALSE(unpack(bankfix::zip({{"a.txt", "first"}, {"a.txt", "second"}}), inner).ok);
  std::string content;
  std::ifstream(inner + "/a.txt") >> content;
  EXPECT_EQ(content, "first");
  // Folders may repeat, also after a file inside made them.
  const Unpacked folders = unpack(
      bankfix::zip({{"b/c.txt", "c"}, {"b/", "", ZipEntry::Folder}, {"b", "", ZipEntry::Folder}, {"./", "", ZipEntry::Folder}}),
      inner);
  // Success here also shows that unpacking into a folder that already holds a.txt is fine as long
  // as no file name collides. "./" names the target itself and is accepted as a folder, unlike "."
  // as a file.
  EXPECT_TRUE(folders.ok) << folders.error;
}

TEST(ArchiveExtraction, CapsEntriesAndUnpackedSize) {
  TempDir dir;
  const bankfix::Bytes bomb = bankfix::zip({{"zeros.bin", std::string(4 << 20, '\0')}});
  // The archive is under 64 KiB and unpacks to 4 MiB, so the 1 MiB limit below can only trip if it
  // counts unpacked bytes and not the archive's size.
  ASSERT_LT(bomb.size(), 64u << 10);  // compresses well
  tarvo::ArchiveLimits small;
  small.maxBytes = 1 << 20;
  const Unpacked big = unpack(bomb, dir.path(), small);
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.error, "unpacked size exceeds the limit");
  // The refused attempt may have left part of zeros.bin in dir, and existing files are not
  // replaced, so the default limits need an empty folder.
  TempDir fresh;
  EXPECT_TRUE(unpack(bomb, fresh.path()).ok);

  tarvo::ArchiveLimits few;
  few.maxEntries = 2;
  const Unpacked many = unpack(bankfix::zip({{"a", "1"}, {"b", "2"}, {"c", "3"}}), dir.path(), few);
  EXPECT_FALSE(many.ok);
  EXPECT_EQ(many.error, "too many entries");
}

// "__MACOSX" counts only as the first segment, so a/__MACOSX/x is kept, while a "._" name is
// skipped below a folder too, even with a trailing slash. ".." is refused only as a whole segment:
// a/.. is refused and ..a/b.. is not.
TEST(ArchiveExtraction, NameRules) {
  const struct {
    std::string name;
    bool skipped;
    bool refused;
  } cases[] = {
      {"bank.json", false, false},    {"__MACOSX/x", true, false}, {"__MACOSX", true, false},
      {"a/__MACOSX/x", false, false}, {"._x", true, false},        {"a/._x", true, false},
      {"a/._dir/", true, false},      {"a/.x", false, false},      {"", false, true},
      {"/x", false, true},            {"a/../b", false, true},     {"a/..", false, true},
      {"..a/b..", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvo::archiveEntryIsSkipped(c.name), c.skipped) << c.name;
    EXPECT_EQ(tarvo::archiveEntryNameIsRefused(c.name), c.refused) << c.name;
  }
}

}  // namespace
