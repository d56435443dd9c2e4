// The command line of vst3-host: its commands, options and help text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vst3host_tool {

struct ParamChange {
  uint32_t id = 0;
  int64_t frame = 0;
  double value = 0;  // normalised, 0 to 1
  std::string given;  // the parameter as written on the command line
};

struct Options {
  enum class Command { help, info, render };
  Command command = Command::help;
  std::string bundle;
  std::string input;
  std::string output;
  int blockSize = 512;
  double infoRate = 48000;
  std::vector<ParamChange> changes;
  std::optional<int> program;
  std::string loadState;
  std::string saveState;
};

extern const char* const kUsage;
// Ends the one line that reports a bad command line.
extern const char* const kHelpHint;

// False with a message for a command line that cannot be used. A --param
// given by path ("drive.amount") is resolved through the plug-in shell's
// parameter table; an unknown path is an error here, an unknown id once the
// plug-in's parameters are known.
bool parseCommandLine(int argc, char** argv, Options& options, std::string& error);

}  // namespace vst3host_tool
