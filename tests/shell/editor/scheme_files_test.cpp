// Serving the page's files: paths, containment on disk, MIME types.
#include "shell/editor/scheme_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Checks how a request path from the page becomes a file, its MIME type or an error. The fixture
// builds a UI folder in a fresh temporary directory with files, links and a pipe inside it and
// others beside it, so each path that must be refused has something real to reach. The plain tests
// after it need no files and check the extension table and the path clean-up by themselves.
class SchemeFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/scheme-files-XXXXXX";
    // mkdtemp writes the final name into the array, so it cannot be a string literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base = pattern;
    root = base + "/ui";
    fs::create_directories(root + "/sub");
    fs::create_directories(root + "/folder.txt");
    fs::create_directories(base + "/ui2");
    write(root + "/index.html", "<html>");
    write(root + "/app.JS", "js");
    // The length is given because the first byte is NUL and would otherwise end the text.
    write(root + "/data.bin", std::string("\0\1\2", 3));
    write(root + "/sub/page.css", "css");
    write(root + "/space name.txt", "spaced");
    write(base + "/ui2/a.txt", "sibling");
    write(base + "/secret.txt", "secret");
    // A link's relative target counts from the folder that holds the link, so this one leads out
    // of the UI folder.
    fs::create_symlink("../secret.txt", root + "/escape.txt");
    fs::create_symlink("sub/page.css", root + "/inside.css");
    fs::create_symlink(base + "/ui2", root + "/linked");
    // Opening a pipe for reading normally blocks until a writer comes, so serving it carelessly
    // would hang the test.
    ASSERT_EQ(mkfifo((root + "/pipe.txt").c_str(), 0600), 0);
  }
  // Removes links themselves and does not follow them.
  void TearDown() override { fs::remove_all(base); }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::string base, root;
};

TEST_F(SchemeFilesTest, ServesRegularFilesInsideTheFolderOnly) {
  struct Case {
    const char* path;
    int error;
    const char* mime;
    const char* body;
  } cases[] = {
      {"", 0, "text/html", "<html>"},
      {"/", 0, "text/html", "<html>"},
      {"/index.html", 0, "text/html", "<html>"},
      {"/app.JS", 0, "text/javascript", "js"},
      {"/sub/page.css", 0, "text/css", "css"},
      {"/sub/../index.html", 0, "text/html", "<html>"},
      {"//sub/./page.css", 0, "text/css", "css"},
      {"/space%20name.txt", 0, "text/plain", "spaced"},
      {"/inside.css", 0, "text/css", "css"},  // a link that stays inside
      {"/../secret.txt", -1100, "", ""},
      {"/%2e%2e/secret.txt", -1100, "", ""},
      {"/sub/../../secret.txt", -1100, "", ""},
      {"/../ui2/a.txt", -1100, "", ""},  // a sibling whose name starts with the root's
      {"/escape.txt", -1100, "", ""},   // a link that leads out
      {"/linked/a.txt", -1100, "", ""},
      {"/folder.txt", -1100, "", ""},  // not a regular file
      {"/pipe.txt", -1100, "", ""},
      {"/missing.txt", -1100, "", ""},
      {"/index.html%00.png", -1100, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const tarvo::SchemeFile file = tarvo::serveSchemeFile(root, c.path);
    EXPECT_EQ(file.error, c.error);
    EXPECT_EQ(file.mimeType, c.mime);
    // A refused path must come with an empty type and body as well as the error.
    EXPECT_EQ(file.body, c.body);
  }
  const tarvo::SchemeFile binary = tarvo::serveSchemeFile(root, "/data.bin");
  EXPECT_EQ(binary.mimeType, "application/octet-stream");
  EXPECT_EQ(binary.body, std::string("\0\1\2", 3));
  // A NUL given as a byte fails as well as one given as %00.
  EXPECT_EQ(tarvo::serveSchemeFile(root, std::string("/index.html\0x", 13)).error, -1100);
  // The root may be given in any form.
  EXPECT_EQ(tarvo::serveSchemeFile(base + "/./ui/", "/").error, 0);
  // A root that does not exist gives the same error as a missing file.
  EXPECT_EQ(tarvo::serveSchemeFile(base + "/missing", "/").error, -1100);
}

TEST(SchemeMime, FollowsTheExtensionInLowerCase) {
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {
      {"a.css", "text/css"},         {"a.gif", "image/gif"},          {"a.htm", "text/html"},
      {"a.HTML", "text/html"},       {"a.ico", "image/x-icon"},       {"a.jpeg", "image/jpeg"},
      {"a.jpg", "image/jpeg"},       {"a.js", "text/javascript"},     {"a.mjs", "text/javascript"},
      {"a.json", "application/json"}, {"a.map", "application/json"}, {"a.png", "image/png"},
      {"a.svg", "image/svg+xml"},    {"a.ttf", "font/ttf"},           {"a.txt", "text/plain"},
      {"a.wasm", "application/wasm"}, {"a.woff", "font/woff"},       {"a.Woff2", "font/woff2"},
      {"a.bin", "application/octet-stream"}, {"README", "application/octet-stream"},
      {"dir.css/file", "application/octet-stream"}, {"a.", "application/octet-stream"},
  };
  // Only the last component counts, so "dir.css/file" has no extension, and "a." has an empty one;
  // both get the general type.
  for (const Case& c : cases) EXPECT_STREQ(tarvo::mimeTypeForPath(c.name), c.mime) << c.name;
}

TEST(StandardPath, RemovesEmptyAndDotComponentsAndResolvesDotDot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a//b/./c/", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/../a", "/a"}, {"/", "/"},
               {"/a/..", "/"},           {"a/../../b", "../b"}, {"", "."}};
  // At the root ".." has nothing to remove and is dropped. In a relative path it is kept: in
  // "a/../../b" the first ".." cancels "a" and the second stays, giving "../b".
  for (const Case& c : cases) EXPECT_EQ(tarvo::standardizePath(c.in), c.out) << c.in;
}

}  // namespace
