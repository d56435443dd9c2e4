// The WAV decoder over arbitrary bytes: a decoded file has at most one
// sample per two bytes, a positive rate, and every sample a finite 16-bit
// step inside -1..1.
#include <cmath>
#include <string>

#include "shell/banks/wav_decoder.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  tarvo::WavAudio audio;
  std::string error;
  if (!tarvo::decodeWav(reinterpret_cast<const uint8_t*>(input.data()), input.size(), audio, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(!audio.samples.empty() && audio.samples.size() <= input.size() / 2);
  FUZZ_CHECK(audio.sampleRate > 0.0);
  for (float s : audio.samples) {
    FUZZ_CHECK(std::isfinite(s) && s >= -1.0f && s <= 32767.0f / 32768.0f);
    const float steps = s * 32768.0f;
    FUZZ_CHECK(steps == std::floor(steps));
  }
  return 0;
}
