/*
 * Builds WAV files in memory with the bankfix helpers, passes them to tarvo::decodeWav through
 * decode(), and checks the mono samples, the sample rate or the exact error text. Two tests run
 * tables of labelled cases; the others put chunks together by hand to see how the decoder walks
 * them. Samples are compared without a tolerance, which works because the expected values are
 * whole multiples of kStep.
 */
#include "shell/banks/wav_decoder.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/shell/banks/bank_fixtures.h"

namespace {

using bankfix::Bytes;

struct Decoded {
  bool ok;
  tarvo::WavAudio audio;
  std::string error;
};

Decoded decode(const Bytes& file) {
  Decoded d;
  d.ok = tarvo::decodeWav(file.data(), file.size(), d.audio, d.error);
  return d;
}

// 1/32768 is a power of two, so a 16-bit integer times kStep is exact in float.
constexpr float kStep = 0x1p-15f;

// The expected values fit scaling by 32767, rounding, then limiting to -32768..32767. PCM 32767 is
// 32767/32768, which scales to about 32766.00003 and so 32766 steps; 16384 scales to 16383.5 and
// rounds to 16384, which is 0.5. Float -1.0 gives -32767 steps, while -2.0 runs into the limit of
// -32768 and reads as -1.0.
TEST(WavDecoder, QuantisesEverySampleTo16BitSteps) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    Bytes file;
    std::vector<float> samples;
  } cases[] = {
      {"16-bit ends lose one step", bankfix::monoWav16({32767, -32768, 16384, 0}),
       {32766 * kStep, -32767 * kStep, 0.5f, 0.0f}},
      {"24-bit", bankfix::wav(1, 1, 48000, 24, Bytes{0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80}),
       {0.5f, 0.0f, -32767 * kStep}},
      {"float limited", bankfix::wav(3, 1, 48000, 32, bankfix::float32({1.0f, 2.0f, -1.0f, -2.0f, inf})),
       {32767 * kStep, 32767 * kStep, -32767 * kStep, -1.0f, 32767 * kStep}},
      {"float NaN gives 0", bankfix::wav(3, 1, 48000, 32, bankfix::float32({std::numeric_limits<float>::quiet_NaN()})),
       {0.0f}},
      {"stereo averaged", bankfix::wav(3, 2, 48000, 32, bankfix::float32({0.5f, -0.5f, 1.0f, 1.0f})),
       {0.0f, 32767 * kStep}},
      {"extensible 40-byte header uses its sub-format",
       bankfix::wav(0xFFFE, 1, 48000, 16, bankfix::pcm16({16384}), 40, 1), {0.5f}},
      {"partial last frame dropped", bankfix::wav(1, 2, 48000, 16, Bytes{0, 0x40, 0, 0x40, 1, 2, 3}), {0.5f}},
  };
  // The partial-frame case holds 7 data bytes in 4-byte stereo frames: one frame averages to 0.5
  // and the other 3 bytes yield no sample.
  for (const auto& c : cases) {
    const Decoded d = decode(c.file);
    ASSERT_TRUE(d.ok) << c.what << ": " << d.error;
    EXPECT_EQ(d.audio.samples, c.samples) << c.what;
  }
}

TEST(WavDecoder, RefusesWithItsMessages) {
  // 12 bytes of RIFF/WAVE, 24 of "fmt " and 8 of data header make 44, so the file is long enough,
  // and its data chunk of length 0 is reported as missing.
  Bytes exactly44 = bankfix::monoWav16({});
  ASSERT_EQ(exactly44.size(), 44u);
  Bytes notWave = bankfix::monoWav16({1, 2});
  notWave[8] = 'X';
  const struct {
    const char* what;
    Bytes file;
    std::string error;
  } cases[] = {
      {"short", Bytes(43, 0), "not a RIFF/WAVE file"},
      {"no WAVE", notWave, "not a RIFF/WAVE file"},
      {"empty data", exactly44, "no data chunk"},
      {"three channels", bankfix::wav(1, 3, 48000, 16, bankfix::pcm16({1, 2, 3})), "unsupported channel count 3"},
      {"8-bit", bankfix::wav(1, 1, 48000, 8, Bytes{1, 2, 3, 4}), "unsupported WAV format tag 1 / 8-bit"},
      {"32-bit integer", bankfix::wav(1, 1, 48000, 32, Bytes{1, 2, 3, 4}), "unsupported WAV format tag 1 / 32-bit"},
      {"extensible 16-byte header", bankfix::wav(0xFFFE, 1, 48000, 16, bankfix::pcm16({1})),
       "unsupported WAV format tag 65534 / 16-bit"},
      {"bits below 8", bankfix::wav(1, 1, 48000, 4, Bytes{1, 2}), "empty or unreadable data chunk"},
      {"data shorter than a frame", bankfix::wav(1, 2, 48000, 16, Bytes{1, 2}), "empty or unreadable data chunk"},
  };
  for (const auto& c : cases) {
    const Decoded d = decode(c.file);
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_EQ(d.error, c.error) << c.what;
  }
}

// The file is 12 + 8 + 24 = 44 bytes, so it is not refused as short and the channel count is what
// gets reported.
TEST(WavDecoder, NoFmtChunkIsChannelCountZero) {
  Bytes file;
  bankfix::putTag(file, "RIFF");
  bankfix::put32(file, 0);
  bankfix::putTag(file, "WAVE");
  bankfix::putTag(file, "data");
  bankfix::put32(file, 24);
  file.resize(file.size() + 24, 0);
  const Decoded d = decode(file);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, "unsupported channel count 0");
}

TEST(WavDecoder, WalksChunksAndCutsAnOverlongDataChunkAtTheEnd) {
  // An odd-sized chunk before "fmt " (with its filler byte), a header rate
  // of 0, and a data chunk declaring more bytes than the file holds.
  Bytes file;
  bankfix::putTag(file, "RIFF");
  bankfix::put32(file, 0);
  bankfix::putTag(file, "WAVE");
  bankfix::putTag(file, "LIST");
  bankfix::put32(file, 3);
  file.insert(file.end(), {'a', 'b', 'c', 0});
  const Bytes fmt = bankfix::wav(1, 1, 0, 16, {});
  // Bytes 12 to 35 are the complete "fmt " chunk: an 8-byte chunk header and 16 bytes of fields.
  file.insert(file.end(), fmt.begin() + 12, fmt.begin() + 36);
  bankfix::putTag(file, "data");
  bankfix::put32(file, 1000);
  const Bytes samples = bankfix::pcm16({16384, -16384});
  file.insert(file.end(), samples.begin(), samples.end());
  file.push_back(7);  // half a frame
  const Decoded d = decode(file);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.audio.sampleRate, 48000.0);
  EXPECT_EQ(d.audio.samples, (std::vector<float>{0.5f, -0.5f}));
}

TEST(WavDecoder, LaterChunksReplaceEarlierOnes) {
  Bytes file = bankfix::wav(3, 1, 22050, 32, bankfix::float32({0.25f}));
  const Bytes second = bankfix::wav(1, 1, 44100, 16, bankfix::pcm16({16384, 16384}));
  // Leaves out the second file's 12-byte RIFF/WAVE header, so its chunks simply follow those of
  // the first.
  file.insert(file.end(), second.begin() + 12, second.end());
  const Decoded d = decode(file);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.audio.sampleRate, 44100.0);
  EXPECT_EQ(d.audio.samples, (std::vector<float>{0.5f, 0.5f}));
}

}  // namespace
