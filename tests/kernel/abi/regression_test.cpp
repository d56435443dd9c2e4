// A short render through the exports compared bit for bit with a committed
// fixture: 120 blocks (320 ms) of a deterministic signal, the first half at
// the default macros, then the "Dub Mirage" factory preset arriving as
// events inside a block, and a few later events at odd frames and in
// partial blocks. The fixture holds a hash of every output float and every
// 61st frame of both channels as bit patterns.
//
// To regenerate tests/kernel/abi/golden/kernel_render.txt after an intended
// change of the kernel's output, run from the source root
//   VELMORANTH_REGENERATE_KERNEL_RENDER=1 VELMORANTH_SOURCE_DIR=$PWD
//   build/tests/kernel/abi/kernel_abi_tests --gtest_filter='KernelRegression.*'
// (one command line) and commit the rewritten file with the change that explains it.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/graph/chain_blocks.h"
#include "tests/kernel/abi/abi_support.h"

namespace {

constexpr int kBlocks = 120;
constexpr int kSampleEvery = 61;

struct Event {
  int block;
  uint32_t frame;
  uint32_t parameter;
  double value;
};

// "Dub Mirage", parameter by parameter, spread over block 60, followed by
// single moves.
const Event kEvents[] = {
    {60, 0, 0, 0.18},   {60, 0, 1, 0.35},   {60, 7, 2, 0.72},   {60, 7, 3, 0.8},   {60, 31, 4, 0.42},
    {60, 31, 5, 0.28},  {60, 64, 6, 0.15},  {60, 64, 7, 0.35},  {60, 100, 8, 0.55}, {60, 100, 9, 0.9},
    {60, 127, 10, 0.82}, {75, 13, 6, 0.85}, {75, 13, 7, 0.9},   {90, 50, 2, 0.05}, {90, 51, 9, 1.2},
    {104, 3, 0, 0.9},   {104, 90, 10, -0.5},
};

// Frames rendered per block: mostly full blocks, a few partial ones.
uint32_t framesOf(int block) {
  switch (block) {
    case 30:
      return 64;
    case 45:
      return 1;
    case 104:
      return 100;
    default:
      return 128;
  }
}

// Two sine tones with a gated envelope plus quiet noise, left and right
// different, all single precision.
void fillInput(float* region, int block, uint32_t frames, uint64_t& noise) {
  for (uint32_t i = 0; i < 128; i++) {
    region[i] = 0;
    region[128 + i] = 0;
  }
  for (uint32_t i = 0; i < frames; i++) {
    double t = (block * 128.0 + i) / 48000.0;
    double gate = std::fmod(t, 0.08) < 0.03 ? 0.8 : 0.1;
    noise ^= noise << 13;
    noise ^= noise >> 7;
    noise ^= noise << 17;
    double n = (static_cast<double>(noise >> 11) * 0x1p-53 - 0.5) * 0.05;
    region[i] = static_cast<float>(gate * std::sin(6.283185307179586 * 220 * t) + n);
    region[128 + i] = static_cast<float>(gate * 0.7 * std::sin(6.283185307179586 * 331 * t + 0.5) - n);
  }
}

uint32_t bitsOf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct Render {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the bytes of every rendered float
  uint64_t frames = 0;
  std::vector<std::string> samples;        // "frame left right" as hex bits
};

Render render() {
  Render out;
  kernel::init();
  double handle = kernel::create();
  EXPECT_EQ(handle, 1);
  kernel::View in = kernel::input(handle);
  kernel::View result = kernel::output(handle);
  uint64_t noise = 0x2545F4914F6CDD1Dull;
  uint64_t frame = 0;
  for (int block = 0; block < kBlocks; block++) {
    uint32_t frames = framesOf(block);
    fillInput(in.data, block, frames, noise);
    for (const Event& event : kEvents) {
      if (event.block == block) {
        EXPECT_EQ(kernel::push(handle, 1, event.frame, event.parameter, event.value), 0);
      }
    }
    EXPECT_EQ(kernel::process(handle, frames), 0);
    for (uint32_t i = 0; i < frames; i++, frame++) {
      for (uint32_t b : {bitsOf(result.data[i]), bitsOf(result.data[128 + i])}) {
        for (int k = 0; k < 4; k++) {
          out.hash = (out.hash ^ ((b >> (8 * k)) & 0xFF)) * 1099511628211ull;
        }
      }
      if (frame % kSampleEvery == 0) {
        char line[64];
        std::snprintf(line, sizeof line, "%" PRIu64 " %08x %08x", frame, bitsOf(result.data[i]),
                      bitsOf(result.data[128 + i]));
        out.samples.push_back(line);
      }
    }
  }
  out.frames = frame;
  return out;
}

std::string fixturePath() {
  const char* root = std::getenv("VELMORANTH_SOURCE_DIR");
  return root == nullptr ? std::string() : std::string(root) + "/tests/kernel/abi/golden/kernel_render.txt";
}

std::string headLine(const Render& got) {
  char head[64];
  std::snprintf(head, sizeof head, "%" PRIu64 " %016" PRIx64, got.frames, got.hash);
  return head;
}

// Compares a render with the committed fixture: the sampled frames first, so
// that a mismatch says where the render left the fixture, then the frame
// count and the hash of every output float.
void expectMatchesFixture(const Render& got) {
  std::string path = fixturePath();
  ASSERT_FALSE(path.empty()) << "VELMORANTH_SOURCE_DIR is not set";
  std::ifstream file(path);
  ASSERT_TRUE(file.good()) << path;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] != '#') {
      lines.push_back(line);
    }
  }
  ASSERT_EQ(lines.size(), got.samples.size() + 1);
  for (size_t i = 0; i < got.samples.size(); i++) {
    ASSERT_EQ(got.samples[i], lines[i + 1]) << "sampled line " << i;
  }
  EXPECT_EQ(headLine(got), lines[0]);
}

TEST(KernelRegression, RenderMatchesTheFixtureBitForBit) {
  Render got = render();
  if (std::getenv("VELMORANTH_REGENERATE_KERNEL_RENDER") != nullptr) {
    std::string path = fixturePath();
    ASSERT_FALSE(path.empty()) << "VELMORANTH_SOURCE_DIR is not set";
    std::ofstream file(path);
    file << "# Kernel regression render: frames, FNV-1a hash of every output float, then\n"
         << "# frame, left and right output bits of one frame in " << kSampleEvery << ".\n";
    file << headLine(got) << "\n";
    for (const std::string& line : got.samples) {
      file << line << "\n";
    }
    GTEST_SKIP() << "fixture rewritten: " << path;
  }
  expectMatchesFixture(got);
}

// The same render with the block forms' four-double registers turned off
// gives the fixture's bits too.
TEST(KernelRegression, RenderInTwoDoubleFormsMatchesTheFixture) {
  chainBlocksAllowAvx(false);
  Render got = render();
  chainBlocksAllowAvx(true);
  expectMatchesFixture(got);
}

}  // namespace
