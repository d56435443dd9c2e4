// Small pieces shared by the kernel engine's tests: stereo host buffers, a
// deterministic test signal, and a reference renderer that drives a kernel
// instance through the library's exports directly, the way the engine is
// meant to at 48000 Hz.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/abi/exports.h"
#include "shell/engine/kernel_engine.h"

namespace tarvo_engine_test {

// Host channel buffers with the pointer arrays that processBlock takes.
struct HostBuffers {
  HostBuffers(int32_t channels, int32_t frames)
      : data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), 0.0f)) {
    for (auto& channel : data) pointers.push_back(channel.data());
    for (auto& channel : data) constPointers.push_back(channel.data());
  }
  float* const* out() { return pointers.data(); }
  const float* const* in() const { return constPointers.data(); }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
  std::vector<const float*> constPointers;
};

// A deterministic, band-limited stereo test signal: two sines per channel
// plus a little noise from a fixed generator.
inline void fillSignal(HostBuffers& in, uint64_t startFrame, double rate) {
  uint32_t state = 0x12345678u ^ static_cast<uint32_t>(startFrame);
  for (size_t c = 0; c < in.data.size(); ++c) {
    for (size_t i = 0; i < in.data[c].size(); ++i) {
      const double t = static_cast<double>(startFrame + i) / rate;
      state = state * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
      const double f = c == 0 ? 220.0 : 330.0;
      in.data[c][i] = static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979 * f * t) +
                                         0.2 * std::sin(2.0 * 3.14159265358979 * 1234.5 * t) + noise);
    }
  }
}

inline std::unique_ptr<tarvo::KernelEngine> readyEngine(double rate, int32_t maxBlock) {
  auto engine = std::make_unique<tarvo::KernelEngine>();
  if (!engine->setup(rate, maxBlock)) return nullptr;
  return engine;
}

// One kernel instance driven straight through the exports. Only valid after
// an engine's setup has initialised the library.
class ReferenceKernel {
public:
  ReferenceKernel() {
    handle_ = static_cast<uint32_t>(vdpr_tarvo_velmoranth_8d631edec9d2_create(128, 2, 2, 48000.0));
    vdpr_tarvo_velmoranth_8d631edec9d2_input_view(handle_, &input_, &inputCount_);
    vdpr_tarvo_velmoranth_8d631edec9d2_output_view(handle_, &output_, &outputCount_);
  }
  ~ReferenceKernel() {
    if (handle_ != 0) vdpr_tarvo_velmoranth_8d631edec9d2_destroy(handle_);
  }
  bool valid() const { return handle_ != 0 && inputCount_ >= 256 && outputCount_ >= 256; }
  double push(uint32_t frame, uint32_t parameter, double value) {
    return vdpr_tarvo_velmoranth_8d631edec9d2_push_event(handle_, 1, frame, parameter, value);
  }
  // Renders `frames` (at most 128) frames of left/right at `at` into
  // outLeft/outRight at `at`.
  double render(const float* left, const float* right, float* outLeft, float* outRight, int32_t at,
                int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
      input_[i] = left != nullptr ? left[at + i] : 0.0f;
      input_[128 + i] = right != nullptr ? right[at + i] : 0.0f;
    }
    const double status = vdpr_tarvo_velmoranth_8d631edec9d2_process(handle_, static_cast<uint32_t>(frames));
    for (int32_t i = 0; i < frames; ++i) {
      outLeft[at + i] = output_[i];
      outRight[at + i] = output_[128 + i];
    }
    return status;
  }

private:
  uint32_t handle_ = 0;
  float* input_ = nullptr;
  float* output_ = nullptr;
  uint64_t inputCount_ = 0;
  uint64_t outputCount_ = 0;
};

}  // namespace tarvo_engine_test
