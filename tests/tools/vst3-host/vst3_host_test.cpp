// vst3-host as a user runs it: over the test gain bundle, with WAV files
// made here, and against missing or broken inputs.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The status is the tool's exit code, 128 plus the signal number if it was killed (a segmentation
// fault, signal 11, reads as 139), or -1 if the pipe could not be opened. A crash therefore never
// looks like the 1 or 2 that the error tests expect.
struct ToolRun {
  int status;
  std::string out;  // standard output and error together
};

// The kernel library's process-wide tables live until the process ends, when
// the host has unloaded the module that pointed to them: a sanitizer build's
// leak check would count them, so it is off for the host.
ToolRun run(const std::string& arguments) {
  // Options already set are kept and ours goes last: "verbosity=1" becomes
  // "verbosity=1:detect_leaks=0", and an unset variable gives just "detect_leaks=0". A shell
  // splits the line and nothing is quoted, so the paths in the arguments must hold no spaces.
  const std::string command = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " +
                              std::string(VST3_HOST_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun result{-1, ""};
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it. The result is a wait status, not an exit code, and has to be unpacked.
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

// Gives each test a work folder of its own and the helpers to make inputs, read results and list
// what is there. Tests build command lines from path() and the bundle paths, pass them to run(),
// then check status, text and files.
class Vst3HostTool : public testing::Test {
protected:
  // The folder is named after the running test and emptied before the test rather than after it.
  // Old files cannot upset leftovers(), and the files of a failed test stay for a look.
  void SetUp() override {
    dir = fs::path(TEST_WORK_DIR) / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  // A stereo float WAV: left is `level`, right is -level / 2.
  std::string writeWav(const std::string& name, int frames, int channels = 2, int rate = 44100,
                       float level = 0.5f) const {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    // Float samples are stored without rounding to integers, which lets the tests compare output
    // with exact equality.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    // Samples are interleaved: channel c of frame f sits at f * channels + c, so frame 3 of a
    // stereo file is at 6 and 7.
    std::vector<float> samples(static_cast<size_t>(frames * channels));
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(f * channels + c)] = c == 0 ? level : -level / 2;
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    return path(name);
  }

  // Keeps channel 0 by stepping through the interleaved data with the file's own channel count. A
  // file that does not open gives an empty vector, so callers check the size before they index.
  std::vector<float> readLeft(const std::string& name, int* rate = nullptr) const {
    SF_INFO info{};
    SNDFILE* file = sf_open(path(name).c_str(), SFM_READ, &info);
    // ASSERT_NE needs a function returning void, so the failure is recorded here and the next line
    // does the early return.
    EXPECT_NE(file, nullptr) << name;
    if (!file) return {};
    std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, all.data(), info.frames);
    sf_close(file);
    if (rate) *rate = info.samplerate;
    std::vector<float> left;
    for (sf_count_t f = 0; f < info.frames; ++f) left.push_back(all[static_cast<size_t>(f * info.channels)]);
    return left;
  }

  // A file that cannot be opened reads as an empty string, which the comparisons with known
  // contents then report.
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Names in the work folder other than `keep`: what a render left behind.
  std::vector<std::string> leftovers(std::initializer_list<std::string> keep) const {
    // Looks only at direct children of the work folder, so the contents of a subfolder are not
    // listed. The order is whatever the directory gives; the tests compare with an empty list,
    // where it does not matter.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      if (std::find(keep.begin(), keep.end(), entry.path().filename().string()) == keep.end())
        names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path dir;
  const std::string bundle = TEST_GAIN_BUNDLE;
  const std::string faultyBundle = FAULTY_GAIN_BUNDLE;
};

// Looks for fragments, so the help may be reworded as long as the commands, the option names and
// the block range stay in it.
TEST_F(Vst3HostTool, HelpDescribesTheCommands) {
  const ToolRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"info BUNDLE", "render BUNDLE IN.wav OUT.wav", "--param ID=VALUE@FRAME", "\"drive.amount\"",
                           "--program", "--load-state", "--save-state", "--block", "1 to 16384 frames"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// The cases are no arguments at all, an unknown command, a missing output file, a block size of 0
// and an option without its value.
TEST_F(Vst3HostTool, ABadCommandLineGetsOneLineAndTheWayToTheHelp) {
  for (const char* arguments : {"", "frobnicate", "render x.vst3 in.wav", "info x.vst3 --block 0", "--param"}) {
    const ToolRun r = run(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    // Both streams are merged in the output, so one newline means a single line in total, wherever
    // it was printed.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << arguments << "\n" << r.out;
    EXPECT_NE(r.out.find("run vst3-host --help for the usage"), std::string::npos) << r.out;
  }
}

TEST_F(Vst3HostTool, InfoReportsFactoryClassesBusesAndController) {
  const ToolRun info = run("info " + bundle);
  // Stops here on failure, since every search below would fail for the same reason.
  ASSERT_EQ(info.status, 0) << info.out;
  for (const char* text : {"vendor \"Tarvo Music\"", "\"Velmoranth Test Gain\" category \"Audio Module Class\"",
                           "cid 7E1A00015A1E4C3B9D2F6E7011223344", "sub-categories \"Fx\"",
                           "audio input 0: \"Stereo In\", 2 channels, main, default active",
                           "audio output 0: \"Stereo Out\", 2 channels", "latency at 48000 Hz: 0 samples",
                           "\"Gain\" units \"x2\"", "flags automate,list,program-change", "unit 0: \"Root\" parent -1",
                           "\"Presets\", 3 programs", "2: \"Silence\""})
    EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;
}

TEST_F(Vst3HostTool, RenderAppliesParameterChangesAtTheirFramesForAnyBlockSize) {
  writeWav("in.wav", 1000);
  // The sizes place the changes differently. With 100, frames 300 and 700 start a block; with 64,
  // frame 300 is 44 frames into one. Size 1 is the smallest allowed, 999 leaves a last block of
  // one frame, and 4096 is longer than the file.
  for (int block : {1, 64, 100, 999, 4096}) {
    const std::string out = "out" + std::to_string(block) + ".wav";
    // The same parameter id is written once in decimal and once in hexadecimal, so both spellings
    // are covered.
    const ToolRun r = run("render " + bundle + " " + path("in.wav") + " " + path(out) + " --block " +
                      std::to_string(block) + " --param 0=0.25@300 --param 0x0=1@700");
    ASSERT_EQ(r.status, 0) << r.out;
    int rate = 0;
    const std::vector<float> left = readLeft(out, &rate);
    EXPECT_EQ(rate, 44100);
    ASSERT_EQ(left.size(), 1000u);
    // Each change is checked on the frame before it and on its own frame. The gain is twice the
    // parameter value and the input is 0.5, so the left output equals the parameter: 0.25 * 2 *
    // 0.5 = 0.25. The default of 0.5 leaves the input as it is. These values are exact in binary,
    // so equality holds.
    struct Row {
      int frame;
      float value;
    } rows[] = {{0, 0.5f}, {299, 0.5f}, {300, 0.25f}, {699, 0.25f}, {700, 1.0f}, {999, 1.0f}};
    for (const Row& row : rows) EXPECT_EQ(left[static_cast<size_t>(row.frame)], row.value) << block << " " << row.frame;
  }
}

TEST_F(Vst3HostTool, ProgramChangesAtAFrameApplyThePresetFromThatFrame) {
  writeWav("in.wav", 1000);
  // The program-change parameter (id 0x10): 1 selects "Silence", 0.5 "Half".
  const ToolRun r = run("render " + bundle + " " + path("in.wav") + " " + path("out.wav") +
                        " --block 256 --param 0x10=1@500 --param 16=0.5@800");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<float> left = readLeft("out.wav");
  ASSERT_EQ(left.size(), 1000u);
  // With three programs the parameter value is the index divided by 2, so 1 is program 2 and 0.5
  // is program 1. Both changes fall inside a block of 256: frame 500 is 244 frames into the
  // second, and frame 800 is 32 into the fourth. "Half" turns 0.5 into 0.25.
  struct Row {
    int frame;
    float value;
  } rows[] = {{0, 0.5f}, {499, 0.5f}, {500, 0.0f}, {799, 0.0f}, {800, 0.25f}, {999, 0.25f}};
  for (const Row& row : rows) EXPECT_EQ(left[static_cast<size_t>(row.frame)], row.value) << row.frame;
}

TEST_F(Vst3HostTool, StateSurvivesSaveAndRestore) {
  writeWav("in.wav", 200);
  // The parameter moves only at frame 50, so the saved state must hold the value reached during
  // the render, not the one it began with.
  ToolRun r = run("render " + bundle + " " + path("in.wav") + " " + path("a.wav") + " --param 0=0.125@50 --save-state " +
              path("state.bin"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fs::file_size(path("state.bin")), 8u);
  r = run("render " + bundle + " " + path("in.wav") + " " + path("b.wav") + " --load-state " + path("state.bin") +
          " --save-state " + path("again.bin"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<float> left = readLeft("b.wav");
  ASSERT_EQ(left.size(), 200u);
  // The second render gets no --param, so 0.125 can only come from the loaded state. Finding it on
  // frame 0 shows that the state was in place before the first block.
  EXPECT_EQ(left[0], 0.125f);
  EXPECT_EQ(left[199], 0.125f);
  // Saving straight after loading must give the same bytes, so nothing is lost or altered on the
  // way through the plug-in.
  std::ifstream a(path("state.bin"), std::ios::binary), b(path("again.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
}

TEST_F(Vst3HostTool, ProgramSelectsThePresetsGain) {
  writeWav("in.wav", 100);
  const ToolRun r = run("render " + bundle + " " + path("in.wav") + " " + path("out.wav") + " --program 1");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<float> left = readLeft("out.wav");
  ASSERT_FALSE(left.empty());
  // Program 1 halves the input of 0.5.
  EXPECT_EQ(left[0], 0.25f);
  // Programs count from 0 and the bundle has three, so 3 is the first index past the end.
  const ToolRun outOfRange = run("render " + bundle + " " + path("in.wav") + " " + path("out.wav") + " --program 3");
  EXPECT_EQ(outOfRange.status, 2);
  EXPECT_NE(outOfRange.out.find("out of range"), std::string::npos) << outOfRange.out;
}

TEST_F(Vst3HostTool, ClearErrorsForMissingOrBrokenInputs) {
  // A good input for the rows that test something else, so each of them has only one thing wrong.
  const std::string wav = writeWav("in.wav", 100);
  const std::string mono = writeWav("mono.wav", 100, 1);
  std::ofstream(path("text.wav")) << "not a wav file";
  std::ofstream(path("junk.bin")) << "JUNK";
  fs::create_directories(dir / "Empty.vst3");
  // This bundle has its module at the expected place, so the search for it succeeds and the
  // failure comes from loading it. Empty.vst3 fails one step earlier.
  fs::create_directories(dir / "Broken.vst3/Contents/x86_64-linux");
  std::ofstream(path("Broken.vst3/Contents/x86_64-linux/Broken.so")) << "not an ELF file";
  const std::string out = path("out.wav");
  const std::string broken = BROKEN_BUNDLES_DIR;

  // Status 1 goes with files, modules or states that cannot be used, and status 2 with a wrong
  // command line, even where the plug-in is needed to find out. The path "drive.amont" is in no
  // table, while "echo.amount" is known as id 2 but the test gain has no such parameter, hence two
  // different messages.
  struct Row {
    std::string arguments;
    int status;
    std::string message;
  } rows[] = {
      {"info " + path("Missing.vst3"), 1, "no bundle folder"},
      {"info " + dir.string(), 1, "must end in .vst3"},
      {"info " + path("Empty.vst3"), 1, "has no module"},
      {"info " + path("Broken.vst3"), 1, "cannot load the module"},
      {"info " + broken + "/BrokenKind0.vst3", 1, "does not export ModuleEntry"},
      {"info " + broken + "/BrokenKind1.vst3", 1, "ModuleEntry refused to start"},
      {"info " + broken + "/BrokenKind2.vst3", 1, "GetPluginFactory returned no factory"},
      {"render " + bundle + " " + path("none.wav") + " " + out, 1, "cannot read"},
      {"render " + bundle + " " + path("text.wav") + " " + out, 1, "cannot read"},
      {"render " + bundle + " " + mono + " " + out, 1, "refuses a 1-channel input"},
      {"render " + bundle + " " + wav + " " + out + " --load-state " + path("junk.bin"), 1, "refused the state"},
      {"render " + bundle + " " + wav + " " + out + " --load-state " + path("nothing.bin"), 1, "cannot read the state"},
      {"render " + bundle + " " + wav + " " + path("no/such/dir/out.wav"), 1, "cannot write"},
      {"render " + bundle + " " + wav + " " + out + " --param 0=1.5@0", 2, "VALUE from 0 to 1"},
      {"render " + bundle + " " + wav + " " + out + " --block 0", 2, "--block"},
      {"render " + bundle + " " + wav + " " + out + " --param drive.amont=0.5", 2, "no parameter has the path \"drive.amont\""},
      {"render " + bundle + " " + wav + " " + out + " --param 7=0.5", 2, "no parameter with id 7"},
      {"render " + bundle + " " + wav + " " + out + " --param echo.amount=0.5", 2, "no parameter with id 2"},
      {"render " + bundle + " " + wav, 2, "render takes"},
      {"frobnicate", 2, "unknown command"},
  };
  // The checks do not stop the loop, so one run reports every failing row, each with its
  // arguments.
  for (const Row& row : rows) {
    const ToolRun r = run(row.arguments);
    EXPECT_EQ(r.status, row.status) << row.arguments << "\n" << r.out;
    EXPECT_NE(r.out.find(row.message), std::string::npos) << row.arguments << "\n" << r.out;
  }
}

TEST_F(Vst3HostTool, InfoSaysPlainlyWhenTheNamedControllerCannotBeCreated) {
  const ToolRun info = run("info " + faultyBundle);
  // A controller that cannot be created is something to report, not an error of info, so the
  // status is still 0.
  ASSERT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("controller: none: the processor names the controller class "
                          "7E1A00025A1E4C3B9D2F6E7011223344, but the factory cannot create it"),
            std::string::npos)
      << info.out;
}

TEST_F(Vst3HostTool, ParamTakesAPathFromTheParameterTable) {
  // "drive.amount" is id 0 in the table, the gain's id.
  writeWav("in.wav", 400);
  const ToolRun r = run("render " + bundle + " " + path("in.wav") + " " + path("out.wav") +
                        " --param drive.amount=0.25@100");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<float> left = readLeft("out.wav");
  ASSERT_EQ(left.size(), 400u);
  // The frame before the change still has the default gain, which shows that @100 is honoured for
  // a path as it is for an id.
  EXPECT_EQ(left[99], 0.5f);
  EXPECT_EQ(left[100], 0.25f);
}

TEST_F(Vst3HostTool, AnOutputThatNamesTheInputIsRefusedBeforeAnythingIsWritten) {
  const std::string input = writeWav("in.wav", 100);
  const std::string original = contents("in.wav");
  // The folder has to exist, or "sub/../in.wav" would not resolve to the input.
  fs::create_directories(dir / "sub");
  fs::create_hard_link(dir / "in.wav", dir / "hard.wav");
  fs::create_symlink(dir / "in.wav", dir / "soft.wav");
  // Four names for one file: the same path, a detour through a folder, a hard link and a symbolic
  // link. Comparing path strings would catch only the first, and the hard link even has a resolved
  // path of its own.
  for (const std::string& output : {input, path("sub/../in.wav"), path("hard.wav"), path("soft.wav")}) {
    const ToolRun r = run("render " + bundle + " " + input + " " + output);
    EXPECT_EQ(r.status, 2) << output << "\n" << r.out;
    EXPECT_NE(r.out.find("is the input file"), std::string::npos) << r.out;
    // Checked after each run, because an input damaged by one name would spoil the runs that
    // follow.
    EXPECT_EQ(contents("in.wav"), original) << output;
  }
  // The names listed are the ones this test made; anything else would be a file the refused render
  // had started.
  EXPECT_EQ(leftovers({"in.wav", "sub", "hard.wav", "soft.wav"}), std::vector<std::string>{});
}

TEST_F(Vst3HostTool, AFailedRenderLeavesTheOutputAsItWas) {
  writeWav("in.wav", 1000);
  // Plain text rather than a WAV, so any write to the file shows at once.
  std::ofstream(path("out.wav")) << "an older render";
  // The faulty gain fails every block once its gain is 0: here the third.
  ToolRun r = run("render " + faultyBundle + " " + path("in.wav") + " " + path("out.wav") +
                  " --block 256 --param 0=0@600");
  EXPECT_EQ(r.status, 1) << r.out;
  // Blocks of 256 start at 0, 256 and 512, and the change at frame 600 lies in the third, 512 to
  // 767. The message names the start of the block, not the frame of the change.
  EXPECT_NE(r.out.find("failed the block at frame 512"), std::string::npos) << r.out;
  EXPECT_EQ(contents("out.wav"), "an older render");
  // The first two blocks went through before the failure, so this also catches a partly written
  // file under another name.
  EXPECT_EQ(leftovers({"in.wav", "out.wav"}), std::vector<std::string>{});

  // A render that succeeds replaces it, and leaves nothing else behind.
  r = run("render " + faultyBundle + " " + path("in.wav") + " " + path("out.wav") + " --block 256");
  ASSERT_EQ(r.status, 0) << r.out;
  // The same bundle works at its default gain, and reading 1000 frames shows that the old text was
  // replaced by a complete WAV.
  EXPECT_EQ(readLeft("out.wav").size(), 1000u);
  EXPECT_EQ(leftovers({"in.wav", "out.wav"}), std::vector<std::string>{});
  EXPECT_EQ(fs::status(path("out.wav")).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST_F(Vst3HostTool, AProgramReachesTheProcessorAsItsPresetsEditsFromTheController) {
  // Velmoranth's controller applies "Dub Mirage" (program 4) by performing
  // eleven edits; rendered through it, the result equals the same eleven
  // values given by hand, and differs from the defaults.
  const std::string velmoranth = VELMORANTH_BUNDLE;
  writeWav("in.wav", 3000, 2, 48000, 0.25f);
  // The position in the array is the parameter id, from 0 to 10, so the order must match the
  // plug-in's parameter ids.
  const double dubMirage[] = {0.18, 0.35, 0.72, 0.8, 0.42, 0.28, 0.15, 0.35, 0.55, 0.9, 0.82};
  std::string byHand;
  // std::to_string writes six decimals, so the first option reads " --param 0=0.180000";
  // two-decimal values lose nothing by it.
  for (int id = 0; id < 11; ++id) byHand += " --param " + std::to_string(id) + "=" + std::to_string(dubMirage[id]);
  // Only the first entry names its type. The element type of the list is deduced from it, and the
  // other braces then convert to it.
  for (const auto& [name, options] : {std::pair<std::string, std::string>{"program.wav", " --program 4"},
                                      {"hand.wav", byHand},
                                      {"defaults.wav", ""}}) {
    const ToolRun r = run("render " + velmoranth + " " + path("in.wav") + " " + path(name) + options);
    ASSERT_EQ(r.status, 0) << name << "\n" << r.out;
  }
  // The samples only: the PEAK chunk carries the second the file was written.
  const auto samples = [&](const std::string& name) {
    const std::string text = contents(name);
    // The search starts after the 12-byte RIFF header and the result runs from the data chunk's
    // name to the end of the file. Without such a chunk the string is empty.
    const size_t at = text.find("data", 12);
    return at == std::string::npos ? std::string() : text.substr(at);
  };
  // Two empty strings would compare equal, so the comparison below means something only once this
  // holds.
  ASSERT_FALSE(samples("program.wav").empty());
  EXPECT_EQ(samples("program.wav"), samples("hand.wav"));
  // Without this check a host that ignored both --program and --param would pass, as all three
  // files would be the same.
  EXPECT_NE(samples("program.wav"), samples("defaults.wav"));
}

}  // namespace
