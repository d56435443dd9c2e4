/*
 * Turns the argument vector into an Options record, or into one line of text saying what is wrong.
 * parseCommandLine walks the arguments once: option values are checked and stored as they are met,
 * while the remaining words are gathered and read as command and paths only after the loop, so
 * options may stand before, between or after them. The helpers in the unnamed namespace convert
 * text to numbers and split a --param value; they signal bad text by returning false. No file is
 * opened here and no bundle loaded. After a failure `options` may be partly filled.
 */
#include "tools/vst3-host/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/codec/params.h"

namespace vst3host_tool {

// The defaults and limits in this text are written by hand. 48000 and 512 have to agree with the
// initialisers in Options, and 1 to 65536 with the check in parseCommandLine. The edit command is
// listed here although parseCommandLine does not know it, because main hands it on first.
const char* const kUsage =
    "usage: vst3-host info BUNDLE [--rate HZ]\n"
    "       vst3-host render BUNDLE IN.wav OUT.wav [options]\n"
    "       vst3-host edit BUNDLE [--screenshot FILE.png]\n"
    "       vst3-host --help\n"
    "\n"
    "Loads a VST3 bundle (NAME.vst3, Linux layout) only through its exported\n"
    "entry points (ModuleEntry, GetPluginFactory, ModuleExit), as a DAW does.\n"
    "\n"
    "info    prints the factory, every class, and for the first audio module\n"
    "        its buses, latency and tail at --rate (default 48000) and, when it\n"
    "        names a controller, its parameters (id, title, units, default,\n"
    "        flags), units and program lists with their program names; or\n"
    "        why the named controller cannot be created.\n"
    "\n"
    "edit    opens the first audio module's editor in a window of its own\n"
    "        (vst3-host edit --help tells more).\n"
    "\n"
    "render  runs the first audio module over IN.wav at the file's sample rate\n"
    "        and writes OUT.wav in the input's format. The file's channel count\n"
    "        must suit the processor's main buses (it is asked to take it).\n"
    "        Parameters and programs go through the controller as in a DAW:\n"
    "        the controller is told of each change, and the edits it makes in\n"
    "        turn (a program's preset values) reach the processor at the same\n"
    "        frame. OUT.wav may not be IN.wav (by any path or link); it is\n"
    "        written beside its place and moved there only when the render\n"
    "        succeeded, so a failed render leaves it as it was.\n"
    "\n"
    "render options:\n"
    "  --block N                 frames per process() call, 1 to 65536 (default\n"
    "                            512). Velmoranth takes 1 to 16384 frames per\n"
    "                            block; at rates below about 750 Hz fewer, since\n"
    "                            its rate converter holds at most 1,048,576 frames\n"
    "  --param ID=VALUE@FRAME    set parameter ID to the normalised VALUE (0 to 1)\n"
    "                            at FRAME of the file; ID is the parameter's id\n"
    "                            (decimal or 0x hex, as info lists them) or its\n"
    "                            path (\"drive.amount\"); repeatable; \"@FRAME\"\n"
    "                            may be left out for 0\n"
    "  --program INDEX           select program INDEX of the controller's\n"
    "                            program-change parameter before rendering\n"
    "  --load-state FILE         restore the processor state from FILE (the\n"
    "                            component's own bytes) before rendering\n"
    "  --save-state FILE         save the processor state to FILE after rendering\n"
    "\n"
    "Exit status: 0 on success, 1 when the bundle, a file or the processor\n"
    "fails (with a message on standard error), 2 for a bad command line (one\n"
    "line saying what is wrong).\n";

const char* const kHelpHint = "; run vst3-host --help for the usage";

namespace {

// Accepts the text only if all of it is a number: `end` must have reached the terminator, so "12x"
// fails. errno is cleared first because strtoll sets it on overflow but never resets it. Leading
// spaces and a sign still pass, so callers check the range themselves. `out` may be overwritten
// even when the result is false.
bool parseInt(const char* text, long long& out, int base = 10) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtoll(text, &end, base);
  return errno == 0 && end && *end == 0;
}

// Same whole-text rule as parseInt. strtod also reads "nan" and "inf", so a caller must test the
// range in a form that NaN fails.
bool parseDouble(const char* text, double& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(text, &end);
  return errno == 0 && end && *end == 0;
}

// ID is a number or a parameter path; an unknown path fills `error`.
bool parseParamId(const std::string& text, uint32_t& id, std::string& error) {
  // Any first character but a digit selects the path lookup, so "-5" is reported as an unknown
  // path, not as a bad number.
  if (!text.empty() && (text[0] < '0' || text[0] > '9')) {
    const int32_t index = tarvo::paramIndexForPath(text);
    if (index < 0) {
      error = "--param: no parameter has the path \"" + text + "\"";
      return false;
    }
    // The lookup yields a position in the table; the id stored is the one in that entry, not the
    // position.
    id = TARVO_PARAMS[index].id;
    return true;
  }
  long long number = 0;
  // The prefix is cut off and the base set by hand: "0x1F" is read as "1F" in base 16 and gives
  // 31. Decimal text uses base 10 throughout, so "010" is ten, not octal eight. A bare "0x" is too
  // short to count as hex and then fails as decimal at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // The range is tested while the number is still 64 bits wide; 4294967296 would otherwise become
  // id 0 in the cast below. `error` stays empty here, which leaves the wording to the caller.
  if (!parseInt(hex ? text.c_str() + 2 : text.c_str(), number, hex ? 16 : 10) || number < 0 ||
      number > 0xFFFFFFFFLL)
    return false;
  id = static_cast<uint32_t>(number);
  return true;
}

// Splits at the first "=" and then at the first "@" after it: "drive.amount=0.5@4800" gives the id
// text "drive.amount", the value 0.5 and the frame 4800. `change` is written only once every part
// has been accepted.
bool parseParamChange(const std::string& text, ParamChange& change, std::string& error) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  const std::string idText = text.substr(0, eq);
  std::string valueText = text.substr(eq + 1);
  // Stands when there is no "@". With an "@" and nothing after it the frame text is empty, which
  // parseInt refuses.
  std::string frameText = "0";
  const size_t at = valueText.find('@');
  if (at != std::string::npos) {
    frameText = valueText.substr(at + 1);
    valueText = valueText.substr(0, at);
  }
  uint32_t id = 0;
  if (!parseParamId(idText, id, error)) return false;
  long long frame = 0;
  double value = 0;
  // Written as a negated "inside the range" because each comparison with NaN is false; testing for
  // "below 0 or above 1" would let NaN through.
  if (!parseDouble(valueText.c_str(), value) || !(value >= 0.0 && value <= 1.0)) return false;
  if (!parseInt(frameText.c_str(), frame) || frame < 0) return false;
  change = ParamChange{id, frame, value, idText};
  return true;
}

}  // namespace

// A repeated option replaces its earlier value, except --param, which appends. --help ends the
// parse at once with success, so errors after it go unnoticed while errors before it are still
// reported.
bool parseCommandLine(int argc, char** argv, Options& options, std::string& error) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves `i` past it, so the loop does not see it again. The
    // argument is taken whatever it looks like: in "--load-state --param" the file name is
    // "--param".
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.command = Options::Command::help;
      return true;
    } else if (arg == "--block") {
      const char* text = value("--block");
      long long n = 0;
      if (!text) return false;
      // The limits are applied before the cast to int, so a huge number cannot wrap into the
      // permitted range.
      if (!parseInt(text, n) || n < 1 || n > 65536) {
        error = "--block needs a whole number from 1 to 65536";
        return false;
      }
      options.blockSize = static_cast<int>(n);
    } else if (arg == "--rate") {
      const char* text = value("--rate");
      if (!text) return false;
      // The value is parsed straight into the options. NaN fails the first comparison and infinity
      // the second.
      if (!parseDouble(text, options.infoRate) || !(options.infoRate > 0 && options.infoRate <= 4e6)) {
        error = "--rate needs a sample rate in Hz";
        return false;
      }
    } else if (arg == "--param") {
      const char* text = value("--param");
      if (!text) return false;
      ParamChange change;
      if (!parseParamChange(text, change, error)) {
        // parseParamChange words its own message only for an unknown path, so an empty `error`
        // means malformed text. This relies on the caller passing in an empty string.
        if (error.empty()) error = std::string("--param needs ID=VALUE@FRAME with VALUE from 0 to 1: ") + text;
        return false;
      }
      options.changes.push_back(change);
    } else if (arg == "--program") {
      const char* text = value("--program");
      long long n = 0;
      if (!text) return false;
      if (!parseInt(text, n) || n < 0 || n > 1000000) {
        error = "--program needs a program index";
        return false;
      }
      options.program = static_cast<int>(n);
    } else if (arg == "--load-state") {
      const char* text = value("--load-state");
      if (!text) return false;
      options.loadState = text;
    } else if (arg == "--save-state") {
      const char* text = value("--save-state");
      if (!text) return false;
      options.saveState = text;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not get here; it is kept as a positional word.
      error = "unknown option " + arg;
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) {
    error = "no command given";
    return false;
  }
  // The command itself is counted in the sizes below, hence 2 for info with one path and 4 for
  // render with three.
  const std::string& command = positional[0];
  if (command == "info") {
    if (positional.size() != 2) {
      error = "info takes one BUNDLE";
      return false;
    }
    options.command = Options::Command::info;
    options.bundle = positional[1];
  } else if (command == "render") {
    if (positional.size() != 4) {
      error = "render takes BUNDLE IN.wav OUT.wav";
      return false;
    }
    options.command = Options::Command::render;
    options.bundle = positional[1];
    options.input = positional[2];
    options.output = positional[3];
  } else {
    error = "unknown command " + command;
    return false;
  }
  return true;
}

}  // namespace vst3host_tool
