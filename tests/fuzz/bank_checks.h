// Properties of staged banks that the bank harnesses share: every zone
// plays samples inside the arena, and a failed stage keeps nothing.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shell/banks/staged_bank.h"
#include "tests/fuzz/fuzz_input.h"

namespace fuzz {

// The fixed pair of tiny WAV files the instrument and loader harnesses use:
// "a" 16-bit mono at 44100 Hz, "b" float stereo at 48000 Hz.
inline std::vector<uint8_t> tinyWav(bool floatStereo) {
  std::vector<uint8_t> b;
  // Writes the low `bytes` bytes of `v`, least significant first, as WAV fields are stored:
  // put(44100, 4) gives 44 AC 00 00 in hexadecimal.
  const auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto tag = [&b](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
  };
  const uint16_t channels = floatStereo ? 2 : 1;
  const uint16_t bits = floatStereo ? 32 : 16;
  const uint32_t rate = floatStereo ? 48000 : 44100;
  tag("RIFF");
  put(0, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  // WAV format code 3 means IEEE float and 1 means integer PCM; it has to agree with `bits` below.
  put(floatStereo ? 3 : 1, 2);
  put(channels, 2);
  put(rate, 4);
  // Bytes per second, then bytes per frame: 48000 * 2 * 32 / 8 = 384000 and 8 for the float file,
  // 44100 * 1 * 16 / 8 = 88200 and 2 for the other.
  put(rate * channels * bits / 8, 4);
  put(channels * bits / 8, 2);
  put(bits, 2);
  tag("data");
  if (floatStereo) {
    // Eight floats of 4 bytes, so 4 stereo frames. The size is written by hand and must change
    // with the list below.
    put(32, 4);
    // 1.0 and -2.0 lie outside the range checkStagedBank allows in an arena, so a bank holding
    // these samples passes only if they were brought into range on the way in.
    for (float f : {0.5f, -0.5f, 1.0f, 1.0f, 0.25f, 0.0f, -2.0f, 0.0f}) {
      uint32_t raw;
      std::memcpy(&raw, &f, 4);
      put(raw, 4);
    }
  } else {
    put(16, 4);
    // The cast keeps the two's complement bits: -16384 becomes 0xC000, stored as 00 C0.
    for (int v : {0, 16384, -16384, 32767, -32768, 1, 2, 3}) put(static_cast<uint16_t>(v), 2);
  }
  return b;
}

inline void checkStagedBank(tarvo::RuntimeBankOutcome outcome, const tarvo::StagedBank& bank,
                            const std::string& error) {
  FUZZ_CHECK(outcome <= tarvo::RuntimeBankInstrumentUnknown);
  if (outcome != tarvo::RuntimeBankOk) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(bank.arena.empty() && bank.zones.empty());
    FUZZ_CHECK(bank.sampleRate == 48000.0);
    return;
  }
  FUZZ_CHECK(!bank.zones.empty() && !bank.arena.empty());
  FUZZ_CHECK(bank.sampleRate > 0.0);
  const uint64_t arena = bank.arena.size();
  for (const tarvo::StagedZone& z : bank.zones) {
    // The sum is made in 64 bits so that a large offset cannot wrap round to a small value and
    // pass.
    FUZZ_CHECK(uint64_t{z.assetOffset} + z.assetFrames <= arena);
    // `start` counts from the beginning of the arena, not of the asset. With an asset of 8 frames
    // at offset 8, a zone starting at 10 may have at most 6 frames.
    FUZZ_CHECK(z.start >= z.assetOffset && uint64_t{z.start} + z.frames <= uint64_t{z.assetOffset} + z.assetFrames);
    FUZZ_CHECK(z.lowKey <= 127 && z.highKey <= 127 && z.rootKey <= 127);
    FUZZ_CHECK(z.lowVelocity <= 127 && z.highVelocity <= 127);
    FUZZ_CHECK(z.trigger <= 2 && z.loopMode <= 1);
    // Loop points count from the zone's start, and the end is exclusive, so it may equal `frames`.
    // A loop from 1 to 3 allows a crossfade of at most 2 frames.
    if (z.loopMode == 1) {
      FUZZ_CHECK(z.loopStart < z.loopEnd && z.loopEnd <= z.frames);
      FUZZ_CHECK(z.loopCrossfade <= z.loopEnd - z.loopStart);
    } else {
      FUZZ_CHECK(z.loopStart == 0 && z.loopEnd == 0 && z.loopCrossfade == 0);
    }
  }
  // The range is half open: -1.0 passes and 1.0 does not.
  for (float s : bank.arena) FUZZ_CHECK(std::isfinite(s) && s >= -1.0f && s < 1.0f);
}

}  // namespace fuzz
