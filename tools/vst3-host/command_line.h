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

// False with a message for a command line that cannot be used.
bool parseCommandLine(int argc, char** argv, Options& options, std::string& error);

}  // namespace vst3host_tool
