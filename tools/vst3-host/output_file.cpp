/*
 * Writes output under a hidden temporary name and gives it the final name at the end. The order is
 * create(), writing to temporaryPath(), then commit(); without a commit the destructor removes the
 * temporary file. A non-empty `temporary` marks that such a file is pending.
 */
#include "tools/vst3-host/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vst3host_tool {

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool OutputFile::create(const std::string& finalPath, std::string& error) {
  discard();
  const size_t slash = finalPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  // "out/mix.wav" gives "out/.mix.wav.partial-XXXXXX". mkstemp replaces the X characters in place,
  // hence the writable copy below.
  std::string pattern = folder + "." + name + ".partial-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) {
    error = "cannot write " + finalPath + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; the output gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  target = finalPath;
  temporary = buffer.data();
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (temporary.empty()) {
    error = "no output to commit";
    return false;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    error = "cannot move the output into place at " + target + ": " + std::strerror(errno);
    // The message is built first, because removing the file may change errno.
    discard();
    return false;
  }
  // The name no longer belongs to this object; clearing it keeps discard() from acting on it.
  temporary.clear();
  return true;
}

void OutputFile::discard() {
  if (!temporary.empty()) ::unlink(temporary.c_str());
  temporary.clear();
}

}  // namespace vst3host_tool
