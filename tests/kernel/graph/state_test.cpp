// The product state and the macro mapping: the settings the defaults and
// edge macros give, to the last digit; setParameter's clamping and ids;
// prepare's and process's checks.
#include <cmath>
#include <limits>
#include <cstring>
#include <string>

#include "kernel/abi/exports.h"
#include "kernel/graph/velmoranth_state.h"
#include "tests/kernel/nodes/nodes_support.h"

namespace {

// Shared fixture for the tests that need a product state: each test gets a newly built one with
// its macros at their defaults, and TearDown gives back that single reference. Tests change macros
// by id through set() and read the stored values back with macro(), while the node settings are
// read straight from the state's fields.
class ProductState : public ::testing::Test {
 protected:
  void SetUp() override {
    vdpr_tarvo_velmoranth_8d631edec9d2_runtime_init();
    state = vd_f__x25_m10_createState();
    ASSERT_NE(state, nullptr);
  }
  void TearDown() override { vd_rrelease_r10(state); }

  // Sends one macro change by id and returns whether the id was accepted. The string made here is
  // the helper's own reference, so it is released after the call, whatever the result.
  bool set(const char* id, double value) {
    vdr_str* text = vdr_str_new(id, std::strlen(id));
    bool accepted = vd_f__x25_m10_setParameter(state, text, value);
    vdr_str_release(text);
    return accepted;
  }
  // Reads the stored macro value, after clamping and rounding to single precision, not the value
  // that was passed to set().
  double macro(int index) { return vdr_bytes_get(state->macros, index); }

  VelmoranthState* state = nullptr;
};

// Returns a new setup record with the given values, unchecked, so that refused configurations can
// be built too. The caller owns it and hands it to releaseKernelSetup once prepare has returned.
KernelSetup* newSetup(double rate, double frames, double in, double out) {
  KernelSetup* setup = vd_rnew_r11();
  setup->sampleRate = rate;
  setup->maximumBlockSize = frames;
  setup->inputChannels = in;
  setup->outputChannels = out;
  return setup;
}

// Comparisons are exact, without a tolerance. The long decimals come from macros stored in single
// precision: 0.9 is kept as 0.8999999761581421, and that error carries into what is derived from
// it. The compressor settings compare equal to plain double literals such as -23.6, so they must
// not be rounded to single.
TEST_F(ProductState, DefaultsGiveTheDocumentedSettingsExactly) {
  struct Case {
    const char* name;
    double left, right, expected;
  };
  // Each row holds a left and a right value that must both equal the expected one. Settings that
  // exist once, such as the master gain, fill both columns with the same field.
  const Case cases[] = {
      {"gPeak", state->peakingLeft->gainDb, state->peakingRight->gainDb, 5.600000023841858},
      {"gLow", state->lowShelfLeft->gainDb, state->lowShelfRight->gainDb, 1.5999999642372131},
      {"gHigh", state->highShelfLeft->gainDb, state->highShelfRight->gainDb, -4.39999994635582},
      {"compensation", state->compensationGain, state->compensationGain, 0.6165950298309326},
      {"master", state->masterGain, state->masterGain, 0.8999999761581421},
      {"tremolo depth", state->tremoloLeft->depth, state->tremoloRight->depth, 0},
      {"tremolo rate", state->tremoloLeft->rate, state->tremoloRight->rate, 3.8000000715255737},
      {"vibrato rate", state->vibratoLeft->rate, state->vibratoRight->rate, 4.200000047683716},
      {"vibrato depth", state->vibratoLeft->depth, state->vibratoRight->depth, 0.01342566742466314},
      {"vibrato base delay", state->vibratoLeft->baseDelay, state->vibratoRight->baseDelay, 384},
      {"reverb feedback", state->reverbLeft->feedback, state->reverbRight->feedback, 0.7904000282287598},
      {"reverb damping", state->reverbLeft->damping, state->reverbRight->damping, 0.3425000011920929},
      {"reverb mix", state->reverbLeft->mix, state->reverbRight->mix, 0.17599999606609346},
      {"echo feedback", state->echoLeft->feedback, state->echoRight->feedback, 0.5270000088214875},
      {"echo mix", state->echoLeft->mix, state->echoRight->mix, 0.20999999344348907},
      {"echo age", state->echoLeft->age, state->echoRight->age, 0.5800000071525573},
      {"width", state->width->width, state->width->width, 1.0499999821186066},
      {"direct gain", state->width->directGain, state->width->directGain, 1.0249999910593033},
      {"cross gain", state->width->crossGain, state->width->crossGain, -0.024999991059303284},
      {"compressor threshold", state->compressorLeft->thresholdDb, state->compressorRight->thresholdDb, -23.6},
      {"compressor ratio", state->compressorLeft->ratio, state->compressorRight->ratio, 6.4},
      {"compressor knee", state->compressorLeft->kneeDb, state->compressorRight->kneeDb, 12},
      {"compressor attack", state->compressorLeft->attackSeconds, state->compressorRight->attackSeconds, 0.004},
      {"compressor release", state->compressorLeft->releaseSeconds, state->compressorRight->releaseSeconds, 0.18},
      {"compressor makeup", state->compressorLeft->makeupDb, state->compressorRight->makeupDb, 0},
      {"waveshaper drive", state->waveshaperLeft->drive, state->waveshaperRight->drive, 0.15000000596046448},
      {"waveshaper mix", state->waveshaperLeft->mix, state->waveshaperRight->mix, 1},
      {"waveshaper output gain", state->waveshaperLeft->outputGain, state->waveshaperRight->outputGain, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left, c.expected) << c.name;
    EXPECT_EQ(c.right, c.expected) << c.name;
  }
  // The echo lengths are where the two sides differ on purpose: at the default amount of 0.42 the
  // right line is 273 samples longer than the left, so they need checks of their own outside the
  // table.
  EXPECT_EQ(state->echoLeft->delaySamples, 12989);
  EXPECT_EQ(state->echoRight->delaySamples, 13262);
  EXPECT_EQ(state->peakingLeft->type, vd_g_m1_BIQUAD_PEAKING);
  EXPECT_EQ(state->peakingLeft->frequency, 1500);
  EXPECT_EQ(state->peakingLeft->q, 2.5);
  EXPECT_EQ(state->lowShelfRight->type, vd_g_m1_BIQUAD_LOWSHELF);
  EXPECT_EQ(state->lowShelfRight->frequency, 200);
  EXPECT_EQ(state->highShelfLeft->type, vd_g_m1_BIQUAD_HIGHSHELF);
  EXPECT_EQ(state->highShelfLeft->frequency, 2600);
  EXPECT_EQ(state->highShelfLeft->q, 0.7071);
}

// A built state already carries the rate 48000 and its default macros, but stays unprepared until
// prepare succeeds. The right reverb is built for 49008, which is 1.021 times 48000.
TEST_F(ProductState, BuiltStateIsUnpreparedWithItsTuningRates) {
  EXPECT_EQ(state->prepared, 0);
  EXPECT_EQ(state->sampleRate, 48000);
  EXPECT_EQ(state->reverbLeft->sampleRate, 48000);
  EXPECT_EQ(state->reverbRight->sampleRate, 49008);
  EXPECT_EQ(state->echoLeft->sampleRate, 48000);
  // The echo buffers hold 96000 entries, far above the longest delay tested here, 25484, so the
  // delay length is a position limit inside a larger buffer and not the buffer's size.
  EXPECT_EQ(vdr_bytes_len(state->echoLeft->buffer), 96000);
  EXPECT_EQ(vdr_bytes_len(state->echoRight->buffer), 96000);
  EXPECT_EQ(vdr_bytes_len(state->macros), 11);
  const double defaults[11] = {0.15, 0.4, 0.42, 0.55, 0.32, 0.35, 0, 0.3, 0.35, 0.7, 0.9};
  for (int i = 0; i < 11; i++) {
    // The defaults are written as doubles but stored in single precision, so the expected value
    // has to be rounded the same way before an exact comparison.
    EXPECT_EQ(macro(i), single(defaults[i])) << i;
  }
  // The different reverb rates must lead to different comb lengths. If both sides had equal
  // lengths, left and right would ring alike.
  EXPECT_NE(state->reverbLeft->comb1Buffer->len, state->reverbRight->comb1Buffer->len);
}

TEST_F(ProductState, EchoLengthsFollowEchoAmount) {
  struct Case {
    double amount, left, right;
  };
  // The left lengths lie on a line from 4320 to 24960 samples: 4320 + 0.42 * 20640 = 12988.8,
  // which gives 12989. The right ones are about 1.021 times as long: 4320 * 1.021 = 4410.72 gives
  // 4411, and 24960 * 1.021 = 25484.16 gives 25484.
  const Case cases[] = {{0, 4320, 4411}, {1, 24960, 25484}, {0.42, 12989, 13262}};
  for (const Case& c : cases) {
    ASSERT_TRUE(set("echo.amount", c.amount));
    EXPECT_EQ(state->echoLeft->delaySamples, c.left) << c.amount;
    EXPECT_EQ(state->echoRight->delaySamples, c.right) << c.amount;
  }
}

TEST_F(ProductState, CompensationTakesBackThePeakAndTheBoostingShelves) {
  struct Case {
    double drive, tone, expected;
  };
  // Expressed in decibels, 20 * log10 of the gain, the three expected values are about -6, -10 and
  // -4.2. The last row is the default pair, so it repeats the compensation value from the defaults
  // test and shows that setting the defaults by id leads to the same result.
  const Case cases[] = {{0, 0, 0.5011872053146362}, {1, 0, 0.3162277638912201}, {0.15, 0.4, 0.6165950298309326}};
  for (const Case& c : cases) {
    ASSERT_TRUE(set("drive.amount", c.drive));
    ASSERT_TRUE(set("drive.tone", c.tone));
    EXPECT_EQ(state->compensationGain, c.expected) << c.drive << " " << c.tone;
  }
}

TEST_F(ProductState, PulseDepthGrowsFasterAboveHalfAndClampsAtOne) {
  struct Case {
    double pulse, depth;
  };
  // The macro is rounded to single precision before the curve is applied, so the expected depths
  // must start from the rounded values to match in the last digit.
  const double p6 = single(0.6);
  const double p75 = single(0.75);
  // Up to 0.5 the depth equals the macro. Above it the macro p is multiplied by 1 + 2 * (p - 0.5)
  // * 0.6: 0.6 gives 0.6 * 1.12 = 0.672, and 0.75 gives 0.75 * 1.3 = 0.975. At 0.7614 the product
  // is about 1.0002 and is cut to 1.
  const Case cases[] = {
      {0, 0},
      {0.25, 0.25},
      {0.5, 0.5},
      {0.6, p6 * (((p6 - 0.5) + (p6 - 0.5)) * 0.6 + 1)},
      {0.75, p75 * (((p75 - 0.5) + (p75 - 0.5)) * 0.6 + 1)},
      {0.7614, 1},
      {1, 1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set("pulse.depth", c.pulse));
    EXPECT_EQ(state->tremoloLeft->depth, c.depth) << c.pulse;
    EXPECT_EQ(state->tremoloRight->depth, c.depth) << c.pulse;
  }
  // The last table row left the macro at 1, where the curve without its clamp would give 1.6.
  EXPECT_LT(state->tremoloLeft->depth, 1.6);
  // Just below the point where the clamp takes hold: 0.761 * 1.3132 is about 0.9994, so the depth
  // must still be under 1 here.
  ASSERT_TRUE(set("pulse.depth", 0.761));
  EXPECT_LT(state->tremoloLeft->depth, 1);
}

TEST_F(ProductState, WidthAboveTwoThirdsMixesWithOppositeSign) {
  struct Case {
    double air, width, direct, cross;
  };
  // Width is 1.5 times the macro, direct gain is (width + 1) / 2 and cross gain is (1 - width) /
  // 2. For 0.6 this gives a width of 0.9 and gains of 0.95 and 0.05. The two gains add up to 1 at
  // each width, and at width 0 both are 0.5, which is mono.
  const Case cases[] = {
      {0, 0, 0.5, 0.5},
      {1, 1.5, 1.25, -0.25},
      {0.6, single(0.6) * 1.5, (single(0.6) * 1.5 + 1) * 0.5, (1 - single(0.6) * 1.5) * 0.5},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set("air.width", c.air));
    EXPECT_EQ(state->width->width, c.width) << c.air;
    EXPECT_EQ(state->width->directGain, c.direct) << c.air;
    EXPECT_EQ(state->width->crossGain, c.cross) << c.air;
  }
  // Width 1 is reached at a macro of 2/3, where the cross gain passes through zero. The value 0.67
  // lies just beyond: width 1.005, cross gain about -0.0025.
  ASSERT_TRUE(set("air.width", 0.67));
  EXPECT_LT(state->width->crossGain, 0);
  EXPECT_GT(state->width->width, 1);
}

TEST_F(ProductState, SetParameterClampsInSinglePrecisionAndMatchesIdsExactly) {
  struct Case {
    const char* id;
    double value;
    bool accepted;
    int index;
    double stored;
  };
  // The rows run in order on one state. Accepted values are clamped to 0..1 and rounded to single
  // precision, so 1.00000001 is stored as exactly 1. The refused rows after them look at index 10
  // again, which must still hold the 0.1 set earlier: a refused id returns false and changes
  // nothing. Case, a trailing space and a mere prefix all make an id unknown.
  const Case cases[] = {
      {"master.level", 1.5, true, 10, 1},
      {"master.level", -0.2, true, 10, 0},
      {"master.level", 1.00000001, true, 10, 1},
      {"master.level", 0.1, true, 10, 0.10000000149011612},
      {"drive.amount", 0.5, true, 0, 0.5},
      {"air.width", 0.25, true, 9, 0.25},
      {"Master.level", 0.5, false, 10, 0.10000000149011612},
      {"MASTER.LEVEL", 0.5, false, 10, 0.10000000149011612},
      {"master.level ", 0.5, false, 10, 0.10000000149011612},
      {"master", 0.5, false, 10, 0.10000000149011612},
      {"", 0.5, false, 10, 0.10000000149011612},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set(c.id, c.value), c.accepted) << '"' << c.id << "\" " << c.value;
    EXPECT_EQ(macro(c.index), c.stored) << '"' << c.id << "\" " << c.value;
  }
  // Every setting follows: the master gain is the stored master level.
  EXPECT_EQ(state->masterGain, 0.10000000149011612);
}

TEST_F(ProductState, EveryMacroIdIsKnownInIndexOrder) {
  const char* ids[11] = {"drive.amount", "drive.tone",  "echo.amount", "echo.feedback", "spring.amount", "spring.tone",
                         "pulse.depth",  "pulse.rate",  "air.amount",  "air.width",     "master.level"};
  // The values are multiples of 1/16, from 0.0625 to 0.6875. They are exact in single precision
  // and inside the clamping range, so they can be compared without rounding. All are set before
  // the first is read, so an id that wrote to another macro's slot would show up.
  for (int i = 0; i < 11; i++) {
    ASSERT_TRUE(set(ids[i], 0.0625 * (i + 1))) << ids[i];
  }
  for (int i = 0; i < 11; i++) {
    EXPECT_EQ(macro(i), 0.0625 * (i + 1)) << ids[i];
  }
}

TEST_F(ProductState, AShorterEchoMovesAnIndexPastItsEndToZero) {
  // The default lengths are 12989 and 13262, so both positions are valid before the change. After
  // it 5000 lies past the left line of 4320 and must become 0, while 4000 is still inside the
  // right line of 4411 and must stay.
  state->echoLeft->index = 5000;
  state->echoRight->index = 4000;
  ASSERT_TRUE(set("echo.amount", 0));  // lengths 4320 and 4411
  EXPECT_EQ(state->echoLeft->index, 0);
  EXPECT_EQ(state->echoRight->index, 4000);
  // The boundary case: 4319 is the last valid position of a line of 4320, and 4411 equals the
  // right length and is therefore already outside. The macro keeps the value 0 here, so setting an
  // unchanged value must still correct the position.
  state->echoLeft->index = 4319;
  state->echoRight->index = 4411;
  ASSERT_TRUE(set("echo.amount", 0));
  EXPECT_EQ(state->echoLeft->index, 4319);
  EXPECT_EQ(state->echoRight->index, 0);
}

TEST_F(ProductState, PrepareAcceptsOnlyTheOneConfiguration) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double rate, frames, in, out;
    bool accepted;
  };
  // Each refused row departs from 48000 Hz, 128 frames and two channels each way in one value
  // only. The accepted row stands last, so the state is prepared when the refused setup that
  // follows is tried.
  const Case cases[] = {
      {48000, 64, 2, 2, false}, {44100, 128, 2, 2, false}, {nan, 128, 2, 2, false}, {inf, 128, 2, 2, false},
      {48000, 129, 2, 2, false}, {48000, 128, 1, 2, false}, {48000, 128, 2, 1, false}, {48000, 128, 2, 2, true},
  };
  for (const Case& c : cases) {
    KernelSetup* setup = newSetup(c.rate, c.frames, c.in, c.out);
    EXPECT_EQ(vd_f__x25_m10_prepare(state, setup), c.accepted) << c.rate << " " << c.frames;
    EXPECT_EQ(state->prepared, c.accepted ? 1 : 0) << c.rate << " " << c.frames;
    releaseKernelSetup(setup);
  }
  // A refused prepare after a successful one leaves the state unprepared.
  KernelSetup* refused = newSetup(48000, 64, 2, 2);
  EXPECT_FALSE(vd_f__x25_m10_prepare(state, refused));
  EXPECT_EQ(state->prepared, 0);
  releaseKernelSetup(refused);
}

// A successful prepare starts over completely: macros set before it are lost and return to their
// defaults, and node positions and phases go back to 0. Parameters that should last must be set
// after prepare.
TEST_F(ProductState, PrepareResetsTheNodesAndTheMacros) {
  ASSERT_TRUE(set("master.level", 0.25));
  state->echoLeft->index = 77;
  state->tremoloRight->phase = 0.5;
  KernelSetup* setup = newSetup(48000, 128, 2, 2);
  ASSERT_TRUE(vd_f__x25_m10_prepare(state, setup));
  releaseKernelSetup(setup);
  EXPECT_EQ(macro(10), single(0.9));
  EXPECT_EQ(state->masterGain, 0.8999999761581421);
  EXPECT_EQ(state->echoLeft->index, 0);
  EXPECT_EQ(state->tremoloRight->phase, 0);
}

// Adds a successfully prepared state and one block of two channels. The views are planar: channel
// 0 takes the floats 0 to 127 and channel 1 starts at the stride, 128. The input is filled once
// and reused for each render in a test.
class ProductBlocks : public ProductState {
 protected:
  void SetUp() override {
    ProductState::SetUp();
    KernelSetup* setup = newSetup(48000, 128, 2, 2);
    ASSERT_TRUE(vd_f__x25_m10_prepare(state, setup));
    releaseKernelSetup(setup);
    block = vd_rnew_r12();
    block->stride = 128;
    block->input = newSingleView(256);
    block->output = newSingleView(256);
    block->inputChannels = 2;
    block->outputChannels = 2;
    Noise noise;
    for (int i = 0; i < 256; i++) {
      vdr_bytes_set(block->input, i, noise.next(0.5));
    }
  }
  void TearDown() override {
    // Releasing the block also gives up its input and output views, so they have no release of
    // their own. The base class then releases the state.
    vd_rrelease_r12(block);
    ProductState::TearDown();
  }
  // Marks every output float so that untouched frames stay recognisable.
  void mark() {
    for (int i = 0; i < static_cast<int>(block->output->len); i++) {
      vdr_bytes_set(block->output, i, 7);
    }
  }
  // Sets the window anew on each call, while the stride and channel counts keep whatever the test
  // last stored in the block.
  bool render(double start, double frames) {
    block->start = start;
    block->frames = frames;
    return vd_f__x25_m10_process(state, block);
  }
  KernelBlock* block = nullptr;
};

TEST_F(ProductBlocks, MalformedBlocksAreRefusedAndWriteNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double stride, start, frames, in, out;
  };
  // Each row breaks one rule. 121 + 8 = 129 runs past 128 frames, and two channels at stride 129
  // need 258 floats where there are 256. With stride 64 the window 60 + 8 = 68 would run into the
  // next channel although the view is large enough. Stride 0 is refused even with no frames to
  // render.
  const Case cases[] = {
      {"window past the block", 128, 121, 8, 2, 2},
      {"stride 129 over 256 floats", 129, 0, 8, 2, 2},
      {"stride 0", 0, 0, 0, 2, 2},
      {"fractional stride", 127.5, 0, 8, 2, 2},
      {"negative start", 128, -1, 8, 2, 2},
      {"fractional start", 128, 0.5, 8, 2, 2},
      {"NaN frames", 128, 0, nan, 2, 2},
      {"fractional frames", 128, 0, 1.5, 2, 2},
      {"frames above 128", 128, 0, 129, 2, 2},
      {"window past the stride", 64, 60, 8, 2, 2},
      {"one input channel", 128, 0, 8, 1, 2},
      {"three output channels", 128, 0, 8, 2, 3},
  };
  for (const Case& c : cases) {
    mark();
    block->stride = c.stride;
    block->inputChannels = c.in;
    block->outputChannels = c.out;
    EXPECT_FALSE(render(c.start, c.frames)) << c.name;
    // Both channels are checked in full, since a refusal must come before the first write and not
    // after a partly rendered block.
    for (int i = 0; i < 256; i++) {
      ASSERT_EQ(vdr_bytes_get(block->output, i), 7) << c.name;
    }
  }
}

TEST_F(ProductBlocks, UnpreparedStatesRenderNothing) {
  // SetUp has prepared the state, so a refused prepare is used to make it unprepared again. The
  // block itself is well formed, which leaves the state as the only ground for refusal.
  KernelSetup* setup = newSetup(48000, 64, 2, 2);
  EXPECT_FALSE(vd_f__x25_m10_prepare(state, setup));
  releaseKernelSetup(setup);
  mark();
  EXPECT_FALSE(render(0, 128));
  EXPECT_EQ(vdr_bytes_get(block->output, 0), 7);
}

TEST_F(ProductBlocks, OnlyTheFrameWindowIsRendered) {
  mark();
  // An empty window is valid: process returns true and leaves the output as it was.
  EXPECT_TRUE(render(0, 0));
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(vdr_bytes_get(block->output, i), 7);
  }
  // Silence the master so that rendered frames read 0.
  ASSERT_TRUE(set("master.level", 0));
  // The window 120 + 8 = 128 ends exactly at the block's edge, which is still allowed. Only the
  // frames 120 to 127 of each channel may change, and the second channel's are found at 128 + i.
  EXPECT_TRUE(render(120, 8));
  for (int i = 0; i < 128; i++) {
    double expected = i >= 120 ? 0 : 7;
    EXPECT_EQ(vdr_bytes_get(block->output, i), expected) << i;
    EXPECT_EQ(vdr_bytes_get(block->output, 128 + i), expected) << i;
  }
}

TEST_F(ProductBlocks, ChannelZeroIsLeftAndEveryOtherChannelRight) {
  // Two identical states; one runs its right chain through channel 1, the
  // other through channel 5, and the left chains are left alone.
  VelmoranthState* other = vd_f__x25_m10_createState();
  Noise noise;
  // The channels are fed directly, sample by sample, without a block. 2000 samples are fewer than
  // the right echo length of 13262, so the right position cannot have wrapped back to 0 when it is
  // checked below.
  for (int i = 0; i < 2000; i++) {
    double x = noise.next(0.5);
    ASSERT_EQ(vd_f__x25_m10_processChannel(state, 1, x), vd_f__x25_m10_processChannel(other, 5, x)) << i;
  }
  EXPECT_EQ(state->echoLeft->index, 0);
  EXPECT_EQ(other->echoLeft->index, 0);
  EXPECT_NE(state->echoRight->index, 0);
  vd_rrelease_r10(other);
}

// The eight blocks and the changed macro leave signal and settings behind in the nodes. After
// reset the output must match a fresh state float for float, so anything reset failed to clear
// would show up in the comparison. Reset must also leave the state prepared, because render is
// called again without another prepare.
TEST_F(ProductBlocks, ResetWithDefaultMacrosRendersLikeAFreshState) {
  for (int round = 0; round < 8; round++) {
    ASSERT_TRUE(render(0, 128));
  }
  ASSERT_TRUE(set("spring.amount", 1));
  ASSERT_TRUE(render(0, 128));
  vd_f__x25_m10_reset(state);
  EXPECT_EQ(macro(4), single(0.32));

  VelmoranthState* fresh = vd_f__x25_m10_createState();
  KernelSetup* setup = newSetup(48000, 128, 2, 2);
  ASSERT_TRUE(vd_f__x25_m10_prepare(fresh, setup));
  releaseKernelSetup(setup);
  KernelBlock* other = vd_rnew_r12();
  other->stride = 128;
  // Both blocks read the same input view. Each block gives up a reference when it is released, so
  // the second one needs its own.
  other->input = static_cast<vdr_bytes*>(vdr_bytes_retain_v(block->input));
  other->output = newSingleView(256);
  other->inputChannels = 2;
  other->outputChannels = 2;
  other->frames = 128;
  for (int round = 0; round < 8; round++) {
    ASSERT_TRUE(render(0, 128));
    ASSERT_TRUE(vd_f__x25_m10_process(fresh, other));
    for (int i = 0; i < 256; i++) {
      ASSERT_EQ(vdr_bytes_get(block->output, i), vdr_bytes_get(other->output, i)) << round << " " << i;
    }
  }
  vd_rrelease_r12(other);
  vd_rrelease_r10(fresh);
}

TEST_F(ProductBlocks, OutputsAreSinglePrecision) {
  for (int round = 0; round < 6; round++) {
    ASSERT_TRUE(render(0, 128));
  }
  EXPECT_TRUE(isSingle(state->compensationGain));
  EXPECT_TRUE(isSingle(state->masterGain));
  EXPECT_TRUE(isSingle(state->reverbLeft->feedback));
  EXPECT_TRUE(isSingle(state->reverbLeft->damping));
  EXPECT_NE(vdr_bytes_get(block->output, 10), 0);
}

TEST(ProductRecords, TheProcessorObjectHoldsTheFiveProductClosures) {
  vdpr_tarvo_velmoranth_8d631edec9d2_runtime_init();
  KernelProcessor* processor = vd_g_m10_processor;
  ASSERT_NE(processor, nullptr);
  // The fixtures and these tests call the runtime init again and again in one process, and the
  // processor must still have a count of exactly 1.
  EXPECT_EQ(processor->rc, 1);
  EXPECT_EQ(processor->createState, &vd_fc__x25_m10_createState);
  EXPECT_EQ(processor->prepare, &vd_fc__x25_m10_prepare);
  EXPECT_EQ(processor->process, &vd_fc__x25_m10_process);
  EXPECT_EQ(processor->reset, &vd_fc__x25_m10_reset);
  EXPECT_EQ(processor->setParameter, &vd_fc__x25_m10_setParameter);
  EXPECT_EQ(vd_fc__x25_m10_prepare.rc, VDR_RC_IMMORTAL);

  // Each closure's code forwards to its product function.
  auto create = reinterpret_cast<VelmoranthState* (*)(vdr_closure*)>(processor->createState->code);
  auto prepare = reinterpret_cast<bool (*)(vdr_closure*, VelmoranthState*, KernelSetup*)>(processor->prepare->code);
  auto setParameter =
      reinterpret_cast<bool (*)(vdr_closure*, VelmoranthState*, vdr_str*, double)>(processor->setParameter->code);
  auto process = reinterpret_cast<bool (*)(vdr_closure*, VelmoranthState*, KernelBlock*)>(processor->process->code);
  auto reset = reinterpret_cast<void (*)(vdr_closure*, VelmoranthState*)>(processor->reset->code);
  VelmoranthState* state = create(processor->createState);
  ASSERT_NE(state, nullptr);
  KernelSetup* setup = newSetup(48000, 128, 2, 2);
  EXPECT_TRUE(prepare(processor->prepare, state, setup));
  releaseKernelSetup(setup);
  // The literal names the master level, as the gain of 0.5 on the next line shows. Reset below
  // takes it back to the default.
  EXPECT_TRUE(setParameter(processor->setParameter, state, vd_lit_10, 0.5));
  EXPECT_EQ(state->masterGain, 0.5);
  KernelBlock* block = vd_rnew_r12();
  block->stride = 128;
  block->input = newSingleView(256);
  block->output = newSingleView(256);
  block->inputChannels = 2;
  block->outputChannels = 2;
  block->frames = 128;
  EXPECT_TRUE(process(processor->process, state, block));
  reset(processor->reset, state);
  EXPECT_EQ(state->masterGain, 0.8999999761581421);
  vd_rrelease_r12(block);
  vd_rrelease_r10(state);
}

TEST(ProductRecords, ReleasingAStateFreesEveryNodeOnce) {
  vdpr_tarvo_velmoranth_8d631edec9d2_runtime_init();
  VelmoranthState* state = vd_f__x25_m10_createState();
  // Extra references show which records the release let go of.
  vdr_bytes* macros = static_cast<vdr_bytes*>(vdr_bytes_retain_v(state->macros));
  vdr_bytes* echoLine = static_cast<vdr_bytes*>(vdr_bytes_retain_v(state->echoRight->buffer));
  vdr_bytes* history = static_cast<vdr_bytes*>(vdr_bytes_retain_v(state->waveshaperLeft->history));
  vdr_bytes* delayLine = static_cast<vdr_bytes*>(vdr_bytes_retain_v(state->vibratoRight->delay->buffer));
  vdr_bytes* comb = static_cast<vdr_bytes*>(vdr_bytes_retain_v(state->reverbLeft->comb4Buffer));
  // Retain returns its argument and raises the count to 2. The first release therefore frees
  // nothing, and the macros keep both references. The second release destroys the state, after
  // which its pointer must not be used.
  EXPECT_EQ(vd_rretain_r10(state), state);
  EXPECT_EQ(state->rc, 2);
  vd_rrelease_r10(state);
  EXPECT_EQ(macros->rc, 2);
  vd_rrelease_r10(state);
  for (vdr_bytes* view : {macros, echoLine, history, delayLine, comb}) {
    // A count of 1 means that the state gave up its reference once: 2 would be a leak, and a lower
    // count a double release. The test then drops the last reference itself.
    EXPECT_EQ(view->rc, 1);
    vdr_bytes_release(view);
  }
  vd_rrelease_r10(nullptr);
  EXPECT_EQ(vd_rretain_r10(nullptr), nullptr);
}

}  // namespace

namespace {

// Every byte of the state record and of each node record it owns.
std::string recordBytes(const VelmoranthState* s) {
  std::string bytes;
  auto add = [&bytes](const void* record, size_t size) {
    bytes.append(static_cast<const char*>(record), size);
  };
  add(s, sizeof *s);
  for (const BiquadNode* node : {s->peakingLeft, s->peakingRight, s->lowShelfLeft, s->lowShelfRight,
                                 s->highShelfLeft, s->highShelfRight}) {
    add(node, sizeof *node);
  }
  for (const CompressorNode* node : {s->compressorLeft, s->compressorRight}) add(node, sizeof *node);
  for (const OversampledWaveshaperNode* node : {s->waveshaperLeft, s->waveshaperRight}) add(node, sizeof *node);
  for (const TremoloNode* node : {s->tremoloLeft, s->tremoloRight}) add(node, sizeof *node);
  for (const VibratoNode* node : {s->vibratoLeft, s->vibratoRight}) {
    add(node, sizeof *node);
    add(node->delay, sizeof *node->delay);
  }
  for (const ReverbNode* node : {s->reverbLeft, s->reverbRight}) add(node, sizeof *node);
  for (const SaturatedFeedbackDelayNode* node : {s->echoLeft, s->echoRight}) add(node, sizeof *node);
  add(s->width, sizeof *s->width);
  for (double i = 0; i < 11; i++) {
    const double macro = vdr_bytes_get(s->macros, i);
    add(&macro, sizeof macro);
  }
  return bytes;
}

}  // namespace

// A change of one macro recomputes only what reads it; the state must then
// be bit for bit what the full mapping makes of the same macros, also for a
// value that arrives twice, for the edges and for an echo position past a
// shortened line.
TEST_F(ProductState, OneMacroChangeLeavesTheStateAsTheFullMappingWould) {
  static const char* const ids[11] = {"drive.amount", "drive.tone",  "echo.amount", "echo.feedback",
                                      "spring.amount", "spring.tone", "pulse.depth", "pulse.rate",
                                      "air.amount",    "air.width",   "master.level"};
  // Both positions lie past the default lengths of 12989 and 13262 but within the 24960 and 25484
  // of a full echo amount.
  state->echoLeft->index = 20000;
  state->echoRight->index = 20400;
  // 0.73 is listed twice to make repeats more likely, and -0.5 and 2 lie outside the range so that
  // clamping takes part.
  const double values[] = {0.73, 0.73, 0, 1, -0.5, 2, 0.1, 0.5, 0.999, 0.31};
  uint64_t seed = 0x243F6A8885A308D3ull;
  for (int step = 0; step < 400; step++) {
    // A linear congruential generator with a fixed start, so each run makes the same 400 changes.
    // The multiplication wraps modulo 2^64, which is well defined for unsigned integers. The draws
    // use the upper bits because the lowest bits of such a generator repeat after short periods.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const int index = static_cast<int>((seed >> 33) % 11);
    const double value = values[(seed >> 45) % std::size(values)];
    ASSERT_TRUE(set(ids[index], value));
    // The snapshot has to be taken before applyMacros, which runs the full mapping on the same
    // state. As the full mapping has run at the end of each step, the next one starts from a fully
    // mapped state and a failure points to the change just made.
    const std::string partial = recordBytes(state);
    vd_f__x25_m10_applyMacros(state);
    ASSERT_EQ(partial, recordBytes(state)) << "step " << step << ": " << ids[index] << " = " << value;
  }
}

namespace {

// A prepared state with a block of its own, as an instance slot holds them.
struct Rendered {
  Rendered() {
    state = vd_f__x25_m10_createState();
    KernelSetup* setup = newSetup(48000, 128, 2, 2);
    // The result is kept for the test to assert, since the fatal ASSERT macros return from the
    // function and cannot be used in a constructor.
    prepared = vd_f__x25_m10_prepare(state, setup);
    releaseKernelSetup(setup);
    block = vd_rnew_r12();
    block->stride = 128;
    block->input = vdr_bytes_new(VDR_BYTES_F32, 256);
    block->output = vdr_bytes_new(VDR_BYTES_F32, 256);
    block->inputChannels = 2;
    block->outputChannels = 2;
  }
  ~Rendered() {
    vd_rrelease_r12(block);
    vd_rrelease_r10(state);
  }
  VelmoranthState* state;
  KernelBlock* block;
  bool prepared;
};

}  // namespace

// Stage by stage with the changes at their frames renders what process
// renders between the changes: the same output bits block after block (and
// through the tails afterwards, which carry every node's state), the same
// macros and window, with changes at frame 0, several in one frame, the
// same value twice, values past the edges and every macro.
TEST_F(ProductState, StageByStageRenderingEqualsProcessBetweenTheChanges) {
  // Both start out identical and get the same input and changes: staged renders each block in one
  // call, split cuts it into separate process calls at the changes.
  Rendered staged, split;
  ASSERT_TRUE(staged.prepared && split.prepared);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    // A xorshift generator. Its start must not be zero, because zero would map to itself for ever.
    // Blocks, inputs and changes all draw from this one sequence, so adding or moving a draw
    // alters everything after it.
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const double values[] = {0, 1, 0.25, 0.5, 0.8, -1, 3};
  for (int b = 0; b < 120; b++) {
    // Every seventh block, beginning with the fourth, gets a random length from 1 to 128, the
    // others are full.
    const int frames = b % 7 == 3 ? static_cast<int>(next() % 128) + 1 : 128;
    float* in0 = reinterpret_cast<float*>(staged.block->input->data);
    float* in1 = reinterpret_cast<float*>(split.block->input->data);
    for (int i = 0; i < 256; i++) {
      // The top 53 bits scaled by 2^-53 give an exact double from 0 up to but not including 1;
      // taking off 0.5 centres the noise around zero.
      in0[i] = in1[i] = static_cast<float>(static_cast<double>(next() >> 11) * 0x1p-53 - 0.5);
    }
    QueuedMacro changes[16];
    // At most 15 changes, which fits the array of 16. Every fifth block has none, to cover the
    // plain path.
    const int count = b % 5 == 0 ? 0 : static_cast<int>(next() % 16);
    double frame = 0;
    for (int k = 0; k < count; k++) {
      // Frames never decrease, and about one change in three stays on its predecessor's frame or,
      // at the start, on frame 0. The limit keeps a change inside the block: frame 120 plus 20
      // becomes 127 in a block of 128.
      if (next() % 3 != 0) frame = std::min<double>(frame + static_cast<double>(next() % 24), frames - 1);
      const int index = static_cast<int>(next() % 11);
      const double value = k > 0 && next() % 4 == 0 ? changes[k - 1].value : values[next() % std::size(values)];
      changes[k] = QueuedMacro{frame, index, value};
    }
    ASSERT_TRUE(renderWithChanges(staged.state, staged.block, frames, changes, count));

    double c = 0;
    for (int k = 0; k < count; k++) {
      // Only a change that lies further on triggers a render up to its frame. Changes at 0, 40 and
      // 40 in a block of 128 give the windows 0 to 40 and 40 to 128, with both changes at 40
      // applied between them.
      if (c < changes[k].frame) {
        split.block->start = c;
        split.block->frames = changes[k].frame - c;
        ASSERT_TRUE(vd_f__x25_m10_process(split.state, split.block));
        c = changes[k].frame;
      }
      setMacroValue(split.state, changes[k].index, changes[k].value);
    }
    // Renders the rest after the last change. It is never empty, because the last change lies at
    // frames - 1 at the latest.
    split.block->start = c;
    split.block->frames = frames - c;
    ASSERT_TRUE(vd_f__x25_m10_process(split.state, split.block));

    // The comparison covers bits, so even 0 and -0 count as different. It takes in the whole view
    // also for short blocks, where a write beyond the block's frames would show against the output
    // kept from earlier blocks.
    ASSERT_EQ(std::memcmp(staged.block->output->data, split.block->output->data, 256 * sizeof(float)), 0) << b;
    // The staged call must leave the block's window as the last separate call does: with the last
    // change at frame 40 of 128, start is 40 and frames is 88.
    ASSERT_EQ(staged.block->start, split.block->start) << b;
    ASSERT_EQ(staged.block->frames, split.block->frames) << b;
    for (double m = 0; m < 11; m++) {
      ASSERT_EQ(vdr_bytes_get(staged.state->macros, m), vdr_bytes_get(split.state->macros, m)) << b;
    }
  }
  // With silent input the output comes only from what the nodes still hold. 400 blocks are 51200
  // samples, more than twice the longest echo of 25484, so whatever sits in the echo lines comes
  // out and is compared.
  for (int b = 0; b < 400; b++) {
    std::memset(staged.block->input->data, 0, 256 * sizeof(float));
    std::memset(split.block->input->data, 0, 256 * sizeof(float));
    ASSERT_TRUE(renderWithChanges(staged.state, staged.block, 128, nullptr, 0));
    split.block->start = 0;
    split.block->frames = 128;
    ASSERT_TRUE(vd_f__x25_m10_process(split.state, split.block));
    ASSERT_EQ(std::memcmp(staged.block->output->data, split.block->output->data, 256 * sizeof(float)), 0) << b;
  }
}
