// The kernel trace file: this executable names one in TARVO_KERNEL_TRACE
// before anything runs, with a line already in it, and every test reads
// what its engines appended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/engine/kernel_engine.h"
#include "tests/shell/engine/engine_support.h"

namespace tarvo {
namespace {

using tarvo_engine_test::HostBuffers;

const std::string& tracePath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("velmoranth-engine-trace-" + std::to_string(getpid()) + ".txt"))
          .string();
  return path;
}

const bool kTraceNamed = [] {
  {
    std::ofstream existing(tracePath(), std::ios::trunc);
    existing << "earlier line\n";
  }
  setenv("TARVO_KERNEL_TRACE", tracePath().c_str(), 1);
  std::atexit([] { std::remove(tracePath().c_str()); });
  return true;
}();

std::string traceText() {
  std::ifstream file(tracePath());
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Lines appended since `before` (a length of traceText()).
std::vector<std::string> linesSince(size_t before) {
  const std::string text = traceText().substr(before);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string pointerText(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// The "blk=" number of a trace line.
std::string blockOf(const std::string& line) {
  const size_t at = line.find(" blk=");
  return line.substr(at + 5, line.find(' ', at + 5) - at - 5);
}

TEST(KernelEngineTrace, SetupAppendsAnSLineAfterTheEarlierContent) {
  ASSERT_TRUE(kTraceNamed);
  KernelEngine engine;
  ASSERT_TRUE(engine.setup(44100.0, 512));
  const std::string text = traceText();
  EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
  const std::string expected = "S this=" + pointerText(&engine) + " rate=44100 kernelRate=48000 handle=" +
                               std::to_string(engine.instanceToken()) + "\n";
  EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
}

TEST(KernelEngineTrace, DirectBlockOf300FramesRendersChunksOf128And128And44) {
  KernelEngine engine;
  ASSERT_TRUE(engine.setup(48000.0, 512));
  HostBuffers in(2, 300);
  HostBuffers out(2, 300);
  engine.processBlock(in.in(), 2, out.out(), 2, 300);  // takes `dirty`

  engine.setParamValue(3, 0.9);
  engine.pushParamNormalized(0, 0.25, 0);  // at frame 0: not republished
  engine.setParamValue(0, 0.5);
  engine.pushNoteOn(60, 0.5, 3, 0, 0);
  engine.pushController(7, 100, 130, 0, 0);
  engine.pushParamNormalized(1, 0.75, 200);
  const size_t before = traceText().size();
  engine.processBlock(in.in(), 2, out.out(), 2, 300);
  const std::vector<std::string> lines = linesSince(before);

  const std::string self = "this=" + pointerText(&engine);
  ASSERT_EQ(lines.size(), 8u);
  const std::string blk = blockOf(lines[0]);
  const std::string head = self + " blk=" + blk;
  const std::vector<std::string> expected = {
      "B " + head + " off=0 chunk=128 frames=300 events=4",
      "E " + head + " frame=0 kind=1 a=3 value=0.90000000000000002 src=republish status=0",
      "E " + head + " frame=0 kind=1 a=0 value=0.25 src=queue status=0",
      "E " + head + " frame=3 kind=2 a=60 value=0.5 src=queue status=2",
      "B " + head + " off=128 chunk=128 frames=300 events=4",
      "E " + head + " frame=2 kind=0 a=0 value=100 src=queue status=-1",
      "E " + head + " frame=72 kind=1 a=1 value=0.75 src=queue status=0",
      "B " + head + " off=256 chunk=44 frames=300 events=4",
  };
  EXPECT_EQ(lines, expected);

  // The next block carries the next number.
  const size_t next = traceText().size();
  engine.processBlock(in.in(), 2, out.out(), 2, 300);
  const std::vector<std::string> again = linesSince(next);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(blockOf(again[0]), std::to_string(std::stoull(blk) + 1));
}

TEST(KernelEngineTrace, ConvertedBlocksDeliverEventsAtTheirNearestKernelFrame) {
  KernelEngine engine;
  ASSERT_TRUE(engine.setup(44100.0, 512));
  HostBuffers in(2, 512);
  HostBuffers out(2, 512);
  // Host frame 300 is kernel frame 327 (300 * 48000 / 44100 = 326.5...),
  // frame 71 of the third chunk; the first block renders 540 kernel frames.
  engine.pushParamNormalized(1, 0.8, 300);
  engine.pushParamNormalized(2, 0.6, 600);
  size_t before = traceText().size();
  engine.processBlock(in.in(), 2, out.out(), 2, 512);
  EXPECT_EQ(engine.rateAdapter().kernelOutputPos(), 540u);
  std::vector<std::string> lines = linesSince(before);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" frame=71 kind=1 a=1 value=0.80000000000000004 src=queue status=0"), std::string::npos)
      << lines[0];

  // Host frame 600 is kernel frame 653 (653.06...), frame 113 of the chunk
  // that starts at kernel frame 540 in the next block.
  before = traceText().size();
  engine.processBlock(in.in(), 2, out.out(), 2, 512);
  lines = linesSince(before);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" frame=113 kind=1 a=2 value=0.59999999999999998 src=queue status=0"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].rfind("E ", 0), 0u);
}

TEST(KernelEngineTrace, SecondSetupRepublishesChangedValuesInTheFirstBlock) {
  KernelEngine engine;
  ASSERT_TRUE(engine.setup(48000.0, 128));
  engine.setParamValue(2, 0.9);
  engine.setParamValue(7, 0.3);  // equal to the default: nothing to push
  engine.setParamValue(9, 0.1);
  HostBuffers in(2, 128);
  HostBuffers out(2, 128);
  engine.processBlock(in.in(), 2, out.out(), 2, 128);

  const size_t before = traceText().size();
  ASSERT_TRUE(engine.setup(48000.0, 128));
  engine.processBlock(in.in(), 2, out.out(), 2, 128);
  const std::vector<std::string> lines = linesSince(before);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("S ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("B ", 0), 0u);
  EXPECT_NE(lines[2].find(" frame=0 kind=1 a=2 value=0.90000000000000002 src=republish status=0"),
            std::string::npos);
  EXPECT_NE(lines[3].find(" frame=0 kind=1 a=9 value=0.10000000000000001 src=republish status=0"),
            std::string::npos);
}

// Runs in a fresh process of its own, where nothing has read the variable
// yet: the audio thread never opens the file, setup does.
TEST(KernelEngineTraceDeathTest, OnlySetupOpensTheTraceFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this binary again; the path reaches it through the
  // environment.
  if (std::getenv("VELMORANTH_FRESH_TRACE") == nullptr) {
    setenv("VELMORANTH_FRESH_TRACE", (tracePath() + ".fresh").c_str(), 1);
  }
  const std::string path = std::getenv("VELMORANTH_FRESH_TRACE");
  std::remove(path.c_str());
  EXPECT_EXIT(
      {
        // _Exit skips the atexit clean-up of this process's own trace file.
        const auto leave = [](int code) {
          std::remove(tracePath().c_str());
          std::_Exit(code);
        };
        setenv("TARVO_KERNEL_TRACE", path.c_str(), 1);
        KernelEngine engine;
        HostBuffers in(2, 64);
        HostBuffers out(2, 64);
        engine.processBlock(in.in(), 2, out.out(), 2, 64);
        if (std::filesystem::exists(path)) leave(1);
        if (!engine.setup(48000.0, 64)) leave(2);
        engine.processBlock(in.in(), 2, out.out(), 2, 64);
        if (!std::filesystem::exists(path)) leave(3);
        leave(0);
      },
      testing::ExitedWithCode(0), "");
  std::ifstream file(path);
  std::string first;
  std::getline(file, first);
  EXPECT_EQ(first.rfind("S this=", 0), 0u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tarvo
