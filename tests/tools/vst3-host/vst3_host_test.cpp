// vst3-host as a user runs it: over the test gain bundle, with WAV files
// made here, and against missing or broken inputs.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int status;
  std::string out;  // standard output and error together
};

ToolRun run(const std::string& arguments) {
  const std::string command = std::string(VST3_HOST_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun result{-1, ""};
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

class Vst3HostTool : public testing::Test {
protected:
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
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    std::vector<float> samples(static_cast<size_t>(frames * channels));
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(f * channels + c)] = c == 0 ? level : -level / 2;
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    return path(name);
  }

  std::vector<float> readLeft(const std::string& name, int* rate = nullptr) const {
    SF_INFO info{};
    SNDFILE* file = sf_open(path(name).c_str(), SFM_READ, &info);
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

  fs::path dir;
  const std::string bundle = TEST_GAIN_BUNDLE;
};

TEST_F(Vst3HostTool, HelpDescribesTheCommands) {
  const ToolRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"info BUNDLE", "render BUNDLE IN.wav OUT.wav", "--param ID=VALUE@FRAME", "--program",
                           "--load-state", "--save-state", "--block"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  const ToolRun none = run("");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.out.find("usage:"), std::string::npos);
}

TEST_F(Vst3HostTool, InfoReportsFactoryClassesBusesAndController) {
  const ToolRun info = run("info " + bundle);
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
  for (int block : {1, 64, 100, 999, 4096}) {
    const std::string out = "out" + std::to_string(block) + ".wav";
    const ToolRun r = run("render " + bundle + " " + path("in.wav") + " " + path(out) + " --block " +
                      std::to_string(block) + " --param 0=0.25@300 --param 0x0=1@700");
    ASSERT_EQ(r.status, 0) << r.out;
    int rate = 0;
    const std::vector<float> left = readLeft(out, &rate);
    EXPECT_EQ(rate, 44100);
    ASSERT_EQ(left.size(), 1000u);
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
  struct Row {
    int frame;
    float value;
  } rows[] = {{0, 0.5f}, {499, 0.5f}, {500, 0.0f}, {799, 0.0f}, {800, 0.25f}, {999, 0.25f}};
  for (const Row& row : rows) EXPECT_EQ(left[static_cast<size_t>(row.frame)], row.value) << row.frame;
}

TEST_F(Vst3HostTool, StateSurvivesSaveAndRestore) {
  writeWav("in.wav", 200);
  ToolRun r = run("render " + bundle + " " + path("in.wav") + " " + path("a.wav") + " --param 0=0.125@50 --save-state " +
              path("state.bin"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fs::file_size(path("state.bin")), 8u);
  r = run("render " + bundle + " " + path("in.wav") + " " + path("b.wav") + " --load-state " + path("state.bin") +
          " --save-state " + path("again.bin"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<float> left = readLeft("b.wav");
  ASSERT_EQ(left.size(), 200u);
  EXPECT_EQ(left[0], 0.125f);
  EXPECT_EQ(left[199], 0.125f);
  std::ifstream a(path("state.bin"), std::ios::binary), b(path("again.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
}

TEST_F(Vst3HostTool, ProgramSelectsThePresetsGain) {
  writeWav("in.wav", 100);
  const ToolRun r = run("render " + bundle + " " + path("in.wav") + " " + path("out.wav") + " --program 1");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<float> left = readLeft("out.wav");
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left[0], 0.25f);
  const ToolRun outOfRange = run("render " + bundle + " " + path("in.wav") + " " + path("out.wav") + " --program 3");
  EXPECT_EQ(outOfRange.status, 1);
  EXPECT_NE(outOfRange.out.find("out of range"), std::string::npos) << outOfRange.out;
}

TEST_F(Vst3HostTool, ClearErrorsForMissingOrBrokenInputs) {
  const std::string wav = writeWav("in.wav", 100);
  const std::string mono = writeWav("mono.wav", 100, 1);
  std::ofstream(path("text.wav")) << "not a wav file";
  std::ofstream(path("junk.bin")) << "JUNK";
  fs::create_directories(dir / "Empty.vst3");
  fs::create_directories(dir / "Broken.vst3/Contents/x86_64-linux");
  std::ofstream(path("Broken.vst3/Contents/x86_64-linux/Broken.so")) << "not an ELF file";
  const std::string out = path("out.wav");
  const std::string broken = BROKEN_BUNDLES_DIR;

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
      {"render " + bundle + " " + wav, 2, "render takes"},
      {"frobnicate", 2, "unknown command"},
  };
  for (const Row& row : rows) {
    const ToolRun r = run(row.arguments);
    EXPECT_EQ(r.status, row.status) << row.arguments << "\n" << r.out;
    EXPECT_NE(r.out.find(row.message), std::string::npos) << row.arguments << "\n" << r.out;
  }
}

}  // namespace
