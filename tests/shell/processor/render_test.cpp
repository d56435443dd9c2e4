// Velmoranth.vst3 rendering WAV files through tools/vst3-host, which loads
// the bundle as a DAW does. At 48000 Hz the output must be exactly what the
// kernel library itself makes of the same input and parameter changes; at
// other rates exactly what the kernel engine makes of them, behind the
// reported latency.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kernel/abi/exports.h"
#include "shell/engine/kernel_engine.h"
#include "shell/engine/rate_adapter.h"

namespace fs = std::filesystem;

namespace {

struct Change {
  uint32_t id;
  int64_t frame;
  double value;
};

// Normalised and plain values coincide: all eleven parameters run from 0 to 1.
const Change kChanges[] = {{4, 777, 0.1}, {0, 3001, 0.8}, {10, 5000, 0.5}, {7, 5000, 0.95}};

// Planar stereo audio.
struct Stereo {
  std::vector<float> left, right;
  int64_t frames() const { return static_cast<int64_t>(left.size()); }
};

Stereo makeInput(int64_t frames, int rate) {
  Stereo in;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-0.25f, 0.25f);
  for (int64_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    in.left.push_back(dist(rng) + static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t)));
    in.right.push_back(dist(rng) - static_cast<float>(0.2 * std::sin(2 * M_PI * 330 * t)));
  }
  return in;
}

bool writeWav(const std::string& path, const Stereo& audio, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  std::vector<float> interleaved;
  for (int64_t f = 0; f < audio.frames(); ++f) {
    interleaved.push_back(audio.left[static_cast<size_t>(f)]);
    interleaved.push_back(audio.right[static_cast<size_t>(f)]);
  }
  const bool ok = sf_writef_float(file, interleaved.data(), audio.frames()) == audio.frames();
  sf_close(file);
  return ok;
}

bool readWav(const std::string& path, Stereo& audio, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return false;
  std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
  const bool ok = info.channels == 2 && sf_readf_float(file, interleaved.data(), info.frames) == info.frames;
  sf_close(file);
  rate = info.samplerate;
  for (sf_count_t f = 0; ok && f < info.frames; ++f) {
    audio.left.push_back(interleaved[static_cast<size_t>(2 * f)]);
    audio.right.push_back(interleaved[static_cast<size_t>(2 * f + 1)]);
  }
  return ok;
}

// The host unloads the module at its end, and with it the only pointers to
// the kernel library's process-wide tables, which live for the process: a
// sanitizer build's leak check would count them as lost, so it is off for
// the host (the processor's own objects are leak-checked in its own tests).
int runHost(const std::string& arguments, std::string& output) {
  const std::string command = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " +
                              std::string(VST3_HOST_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int raw = pclose(pipe);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The kernel library driven directly, cut into host blocks and those into
// chunks of at most 128 frames, each change pushed at its frame.
Stereo renderThroughKernel(const Stereo& in, int block, bool withChanges = true) {
  vdpr_tarvo_velmoranth_8d631edec9d2_runtime_init();
  const auto handle = static_cast<uint32_t>(vdpr_tarvo_velmoranth_8d631edec9d2_create(128, 2, 2, 48000.0));
  EXPECT_NE(handle, 0u);
  float* input = nullptr;
  float* output = nullptr;
  uint64_t inputCount = 0, outputCount = 0;
  vdpr_tarvo_velmoranth_8d631edec9d2_input_view(handle, &input, &inputCount);
  vdpr_tarvo_velmoranth_8d631edec9d2_output_view(handle, &output, &outputCount);
  EXPECT_EQ(inputCount, 256u);
  EXPECT_EQ(outputCount, 256u);
  Stereo out;
  out.left.resize(in.left.size());
  out.right.resize(in.right.size());
  if (!input || !output) return out;
  for (int64_t start = 0; start < in.frames(); start += block) {
    const int64_t blockEnd = std::min<int64_t>(start + block, in.frames());
    for (int64_t off = start; off < blockEnd; off += 128) {
      const auto chunk = static_cast<uint32_t>(std::min<int64_t>(blockEnd - off, 128));
      for (const Change& c : kChanges) {
        if (!withChanges || c.frame < off || c.frame >= off + chunk) continue;
        EXPECT_EQ(vdpr_tarvo_velmoranth_8d631edec9d2_push_event(handle, 1, static_cast<uint32_t>(c.frame - off),
                                                                c.id, c.value),
                  0.0);
      }
      for (uint32_t f = 0; f < chunk; ++f) {
        input[f] = in.left[static_cast<size_t>(off + f)];
        input[128 + f] = in.right[static_cast<size_t>(off + f)];
      }
      EXPECT_EQ(vdpr_tarvo_velmoranth_8d631edec9d2_process(handle, chunk), 0.0);
      for (uint32_t f = 0; f < chunk; ++f) {
        out.left[static_cast<size_t>(off + f)] = output[f];
        out.right[static_cast<size_t>(off + f)] = output[128 + f];
      }
    }
  }
  vdpr_tarvo_velmoranth_8d631edec9d2_destroy(handle);
  return out;
}

// The kernel engine driven directly with the same host blocks and changes.
Stereo renderThroughEngine(const Stereo& in, int rate, int block) {
  auto engine = std::make_unique<tarvo::KernelEngine>();
  EXPECT_TRUE(engine->setup(rate, block));
  Stereo out;
  out.left.resize(in.left.size());
  out.right.resize(in.right.size());
  for (int64_t start = 0; start < in.frames(); start += block) {
    const auto frames = static_cast<int32_t>(std::min<int64_t>(block, in.frames() - start));
    for (const Change& c : kChanges)
      if (c.frame >= start && c.frame < start + frames)
        engine->pushParamNormalized(c.id, c.value, static_cast<int32_t>(c.frame - start));
    const float* inputs[2] = {in.left.data() + start, in.right.data() + start};
    float* outputs[2] = {out.left.data() + start, out.right.data() + start};
    engine->processBlock(inputs, 2, outputs, 2, frames);
  }
  return out;
}

int64_t firstNonZero(const Stereo& audio) {
  for (int64_t f = 0; f < audio.frames(); ++f)
    if (audio.left[static_cast<size_t>(f)] != 0.0f || audio.right[static_cast<size_t>(f)] != 0.0f) return f;
  return -1;
}

// Frames whose samples differ, with the first of them.
int64_t mismatches(const Stereo& a, const Stereo& b, int64_t& first) {
  int64_t count = 0;
  first = -1;
  for (int64_t f = 0; f < std::min(a.frames(), b.frames()); ++f) {
    const auto i = static_cast<size_t>(f);
    if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) {
      if (first < 0) first = f;
      ++count;
    }
  }
  return count;
}

// Low tones under a slow swell: smooth enough that its renderings at two
// rates differ by little more than their timing.
Stereo makeSmoothInput(int64_t frames, int rate) {
  Stereo in;
  for (int64_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    const double swell = std::min(1.0, t * 20);
    in.left.push_back(static_cast<float>(swell * (0.3 * std::sin(2 * M_PI * 110 * t) + 0.1 * std::sin(2 * M_PI * 450 * t))));
    in.right.push_back(static_cast<float>(swell * (0.25 * std::sin(2 * M_PI * 165 * t + 1) + 0.1 * std::cos(2 * M_PI * 600 * t))));
  }
  return in;
}

// The delay d, in host frames at `rate` and to 1/16 frame, by which `host`
// best matches `kernel` (rendered at 48000 Hz): least squares of
// host[n] - kernel((n - d) * 48000 / rate), interpolated linearly.
double bestDelay(const Stereo& host, const Stereo& kernel, int rate) {
  const double scale = 48000.0 / rate;
  auto at = [&](const std::vector<float>& x, double position) {
    const auto i = static_cast<size_t>(position);
    const double frac = position - static_cast<double>(i);
    return i + 1 < x.size() ? x[i] * (1 - frac) + x[i + 1] * frac : 0.0;
  };
  double best = -1, bestError = 0;
  for (double d = 0; d <= 100; d += 1.0 / 16) {
    double error = 0;
    for (int64_t n = host.frames() / 4; n < host.frames() - 200; ++n) {
      const double position = (static_cast<double>(n) - d) * scale;
      const auto i = static_cast<size_t>(n);
      const double l = host.left[i] - at(kernel.left, position);
      const double r = host.right[i] - at(kernel.right, position);
      error += l * l + r * r;
    }
    if (best < 0 || error < bestError) {
      best = d;
      bestError = error;
    }
  }
  return best;
}

class BundleRender : public testing::TestWithParam<std::tuple<int, int>> {
protected:
  void SetUp() override {
    const auto [rate, block] = GetParam();
    dir = fs::path(TEST_WORK_DIR) / ("render_" + std::to_string(rate) + "_" + std::to_string(block));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  // Renders `in` through the bundle; false with the tool's output on failure.
  bool renderThroughBundle(const Stereo& in, int rate, int block, Stereo& out, bool withChanges = true) {
    const std::string inPath = (dir / "in.wav").string();
    const std::string outPath = (dir / "out.wav").string();
    if (!writeWav(inPath, in, rate)) return false;
    std::string arguments = "render '" + std::string(VELMORANTH_BUNDLE) + "' '" + inPath + "' '" + outPath +
                            "' --block " + std::to_string(block);
    for (const Change& c : kChanges) {
      if (!withChanges) break;
      arguments += " --param " + std::to_string(c.id) + "=" + std::to_string(c.value) + "@" + std::to_string(c.frame);
    }
    std::string output;
    const int status = runHost(arguments, output);
    EXPECT_EQ(status, 0) << output;
    int outRate = 0;
    if (status != 0 || !readWav(outPath, out, outRate)) return false;
    EXPECT_EQ(outRate, rate);
    EXPECT_EQ(out.frames(), in.frames());
    return true;
  }

  fs::path dir;
};

TEST_P(BundleRender, MatchesTheKernelAtItsRateAndTheEngineBehindTheLatencyElsewhere) {
  const auto [rate, block] = GetParam();
  const Stereo in = makeInput(rate / 5, rate);
  Stereo out;
  ASSERT_TRUE(renderThroughBundle(in, rate, block, out));
  ASSERT_NE(firstNonZero(out), -1) << "the bundle rendered silence";

  int64_t first = -1;
  if (rate == 48000) {
    const Stereo expected = renderThroughKernel(in, block);
    EXPECT_EQ(mismatches(out, expected, first), 0) << "first differing frame " << first;
    EXPECT_EQ(firstNonZero(out), firstNonZero(expected));
    return;
  }

  const Stereo expected = renderThroughEngine(in, rate, block);
  EXPECT_EQ(mismatches(out, expected, first), 0) << "first differing frame " << first;

  // The delay: a smooth signal rendered at this rate without changes must
  // be the kernel's 48000 Hz rendering of the same signal, 16 host frames
  // plus 20 kernel frames later; the reported latency is that delay
  // rounded up to whole frames.
  Stereo smoothOut;
  ASSERT_TRUE(renderThroughBundle(makeSmoothInput(rate / 5, rate), rate, block, smoothOut, false));
  const Stereo atKernelRate = renderThroughKernel(makeSmoothInput(48000 / 5, 48000), 128, false);
  const double delay = 16.0 + 20.0 * rate / 48000.0;
  EXPECT_NEAR(bestDelay(smoothOut, atKernelRate, rate), delay, 0.25);
  EXPECT_EQ(tarvo::RateAdapter::latencyFrames(rate), static_cast<int32_t>(std::ceil(delay)));
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, BundleRender,
                         testing::Combine(testing::Values(48000, 44100, 96000), testing::Values(1, 64, 512, 4096)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::to_string(std::get<0>(info.param)) + "Hz_block" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
