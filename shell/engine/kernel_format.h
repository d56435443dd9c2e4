// The DSP kernel's fixed format, written once for the whole shell: every
// kernel instance runs at 48000 Hz, in chunks of at most 128 frames, with
// two input and two output channels. The engine, the rate adapter and the
// processor all read these.
#pragma once

#include <cstdint>

namespace tarvo {

inline constexpr uint32_t kKernelRateHz = 48000;
inline constexpr int32_t kKernelChunkFrames = 128;
inline constexpr uint32_t kKernelChannels = 2;

// The values the kernel applies to each of the eleven parameters when it
// creates or resets an instance (its macro defaults); the engine's shadow
// of what the kernel holds starts from them.
inline constexpr double kKernelParameterDefaults[11] = {0.15, 0.4, 0.42, 0.55, 0.32, 0.35,
                                                        0.0,  0.3, 0.35, 0.7,  0.9};

}  // namespace tarvo
