// The output of `render`, written so that it never destroys a file the user
// still needs: a path that names the input file (also through another path,
// a hard link or a symbolic link) is refused before anything is written, the
// audio goes to a temporary file beside the output, and only a finished
// render is renamed into place. Anything else leaves the output path as it
// was.
#pragma once

#include <string>

namespace vst3host_tool {

// True when both paths name one existing file (same device and inode, links
// followed). False when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

class OutputFile {
public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside `finalPath` (same folder, so that the
  // rename stays on one file system). False with a message when the folder
  // cannot take it.
  bool create(const std::string& finalPath, std::string& error);
  // The temporary file, to write to.
  const std::string& temporaryPath() const { return temporary; }
  // Renames the temporary file onto the final path. False with a message
  // (and the temporary file removed) when the rename fails.
  bool commit(std::string& error);
  // Removes the temporary file, if one is left; the final path is untouched.
  void discard();

private:
  std::string target;
  std::string temporary;
};

}  // namespace vst3host_tool
