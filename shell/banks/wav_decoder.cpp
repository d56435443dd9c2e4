/*
 * Decodes a WAV file held in memory to mono float samples. A walk over the chunks notes the format
 * fields and where the sample data lies; only afterwards are these judged, so the two chunks may
 * come in either order. Each frame is then read, averaged across its channels and rounded to the
 * 16-bit grid, whatever the source depth.
 */
#include "shell/banks/wav_decoder.h"

#include <cmath>
#include <cstring>

namespace tarvo {

namespace {

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Accepts only the tag and depth pairs that decodeWav lets through; anything that is not 16 or
// 24-bit PCM is read as a 32-bit float.
double sampleAt(const uint8_t* p, uint16_t tag, uint16_t bits) {
  if (tag == 1 && bits == 16) return static_cast<int16_t>(u16(p)) * 0x1p-15;
  if (tag == 1 && bits == 24) {
    int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    // Extends the sign from 24 to 32 bits: bytes 00 00 80 give 8388608 - 16777216 = -8388608,
    // which scales to -1.0.
    if (p[2] & 0x80) v -= 0x1000000;
    return v * 0x1p-23;
  }
  float f;
  const uint32_t raw = u32(p);
  std::memcpy(&f, &raw, sizeof f);
  return static_cast<double>(f);
}

// x * 32767 to the nearest integer, halves away from zero, limited to
// -32768..32767. The limit is applied in double precision first, so an
// infinite or huge sample never reaches the integer conversion; NaN gives 0.
float quantise(double x) {
  double q = x * 32767.0;
  if (std::isnan(q)) return 0.0f;
  q = std::round(q);
  if (q < -32768.0) q = -32768.0;
  if (q > 32767.0) q = 32767.0;
  // Full scale 1.0 becomes 32767 / 32768, about 0.99997.
  return static_cast<float>(q * 0x1p-15);
}

}  // namespace

bool decodeWav(const uint8_t* bytes, size_t length, WavAudio& audio, std::string& error) {
  if (length < 44 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    error = "not a RIFF/WAVE file";
    return false;
  }
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  bool haveData = false;
  size_t dataStart = 0, dataLength = 0;
  size_t h = 12;
  // Skipping a pad byte can put h one past the end, so h is compared first to keep the subtraction
  // from wrapping.
  while (h <= length && length - h >= 8) {
    const uint8_t* id = bytes + h;
    const uint64_t size = u32(bytes + h + 4);
    const size_t start = h + 8;
    const bool isData = std::memcmp(id, "data", 4) == 0;
    // A data chunk that claims more bytes than the file holds is used up to the end of the file;
    // any other such chunk just ends the walk.
    if (size > length || size > length - start) {
      if (isData && start < length) {
        haveData = true;
        dataStart = start;
        dataLength = length - start;
      }
      break;
    }
    if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16) {
      const uint8_t* f = bytes + start;
      tag = u16(f);
      channels = u16(f + 2);
      rate = u32(f + 4);
      bits = u16(f + 14);
      // In the extensible format the real tag is in the first two bytes of the subformat field.
      if (tag == 0xFFFE && size >= 40) tag = u16(f + 24);
    } else if (isData) {
      haveData = true;
      dataStart = start;
      dataLength = static_cast<size_t>(size);
    }
    // Chunks are padded to even length, and the pad byte is not part of the stated size.
    h = start + static_cast<size_t>(size) + (size & 1);
  }
  if (!haveData || dataLength == 0) {
    error = "no data chunk";
    return false;
  }
  if (channels != 1 && channels != 2) {
    error = "unsupported channel count " + std::to_string(channels);
    return false;
  }
  audio.sampleRate = rate == 0 ? 48000.0 : static_cast<double>(rate);
  const size_t sampleBytes = bits / 8;
  const size_t frameBytes = channels * sampleBytes;
  // At least 8 bits and one or two channels make frameBytes nonzero for the division below.
  if (bits < 8 || dataLength < frameBytes) {
    error = "empty or unreadable data chunk";
    return false;
  }
  if (!((tag == 1 && (bits == 16 || bits == 24)) || (tag == 3 && bits == 32))) {
    error = "unsupported WAV format tag " + std::to_string(tag) + " / " + std::to_string(bits) + "-bit";
    return false;
  }
  // An incomplete last frame is dropped: 10 bytes of 16-bit stereo give 2 frames.
  const size_t frames = dataLength / frameBytes;
  audio.samples.assign(frames, 0.0f);
  const uint8_t* p = bytes + dataStart;
  for (size_t i = 0; i < frames; ++i, p += frameBytes) {
    double sum = sampleAt(p, tag, bits);
    if (channels == 2) sum += sampleAt(p + sampleBytes, tag, bits);
    audio.samples[i] = quantise(sum / channels);
  }
  return true;
}

}  // namespace tarvo
