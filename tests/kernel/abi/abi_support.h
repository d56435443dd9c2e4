// Shared by the tests of the kernel library's exports: short names for the
// exports, a fixture that initialises the library, and view helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/abi/exports.h"

namespace kernel {

inline void init() { vdpr_tarvo_velmoranth_8d631edec9d2_runtime_init(); }
inline double create(uint32_t frames = 128, uint32_t in = 2, uint32_t out = 2, double rate = 48000) {
  return vdpr_tarvo_velmoranth_8d631edec9d2_create(frames, in, out, rate);
}
inline double push(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t parameter, double value) {
  return vdpr_tarvo_velmoranth_8d631edec9d2_push_event(handle, kind, frame, parameter, value);
}
inline double process(uint32_t handle, uint32_t frames) {
  return vdpr_tarvo_velmoranth_8d631edec9d2_process(handle, frames);
}
inline double reset(uint32_t handle) { return vdpr_tarvo_velmoranth_8d631edec9d2_reset(handle); }
inline double destroy(uint32_t handle) { return vdpr_tarvo_velmoranth_8d631edec9d2_destroy(handle); }

struct View {
  float* data = nullptr;
  uint64_t count = 0;
};

inline View input(uint32_t handle) {
  View view;
  vdpr_tarvo_velmoranth_8d631edec9d2_input_view(handle, &view.data, &view.count);
  return view;
}

inline View output(uint32_t handle) {
  View view;
  vdpr_tarvo_velmoranth_8d631edec9d2_output_view(handle, &view.data, &view.count);
  return view;
}

// The output region of a valid handle as a vector (256 floats).
inline std::vector<float> outputCopy(uint32_t handle) {
  View view = output(handle);
  return std::vector<float>(view.data, view.data + view.count);
}

}  // namespace kernel

class KernelExports : public ::testing::Test {
 protected:
  void SetUp() override { kernel::init(); }
};
