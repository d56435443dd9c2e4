// The WAV decoder of runtime sample banks: the bytes of one RIFF/WAVE file
// to mono single-precision samples and a sample rate.
//
// Taken: 16-bit and 24-bit integer PCM and 32-bit float, mono or stereo,
// also behind the extensible format header (its sub-format's tag is used
// when the "fmt " chunk has 40 bytes or more). Stereo frames are averaged;
// every sample is then quantised to 16-bit resolution (x * 32767 rounded,
// limited to -32768..32767, times 2^-15). A NaN float sample gives 0.
// Pure function: main thread during a bank load, or any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

struct WavAudio {
  std::vector<float> samples;  // one per frame
  double sampleRate = 48000.0;
};

// False with one of "not a RIFF/WAVE file", "no data chunk", "unsupported
// channel count N", "empty or unreadable data chunk" or "unsupported WAV
// format tag T / B-bit" in `error`; `audio` is then of no meaning. May throw
// std::bad_alloc for the output list.
bool decodeWav(const uint8_t* bytes, size_t length, WavAudio& audio, std::string& error);

}  // namespace tarvo
