/*
 * Drives KernelEngine through setup, queued events and processBlock, and checks its audio, its
 * parameter shadow and the diagnostics it records. At 48000 Hz a block goes to the kernel in
 * chunks of at most 128 frames, which are compared sample for sample with a ReferenceKernel given
 * the same events. Other rates pass through the rate adapter, which holds late events for later
 * blocks. Problems met while rendering reach the runtime ring only through
 * drainRuntimeDiagnostics, so tests drain before reading them. Kernel slots are shared by the
 * whole process, so live engines and references compete for them.
 */
#include "shell/engine/kernel_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kernel/graph/velmoranth_state.h"
#include "runtime/core/lib.h"
#include "shell/codec/params.h"
#include "shell/engine/kernel_library.h"
#include "tests/shell/engine/engine_support.h"

namespace tarvo {
namespace {

using tarvo_engine_test::fillSignal;
using tarvo_engine_test::HostBuffers;
using tarvo_engine_test::readyEngine;
using tarvo_engine_test::ReferenceKernel;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Needs at least one entry, since with a count of 0 the unsigned index would wrap far outside the
// ring. The ring keeps its first 32 entries, so once it is full this stays at the 32nd, whatever
// came later.
const tarvo_runtime_diagnostic& lastDiagnostic(const KernelEngine& engine) {
  const tarvo_runtime_diagnostic_ring& ring = engine.runtimeDiagnostics();
  return ring.entries[ring.count - 1];
}

// Returns only the codes that this drain added, by remembering the count beforehand. Codes that no
// longer fit in a full ring do not show up here.
std::vector<uint32_t> drainedCodes(KernelEngine& engine) {
  const uint32_t before = engine.runtimeDiagnostics().count;
  engine.drainRuntimeDiagnostics();
  std::vector<uint32_t> codes;
  const tarvo_runtime_diagnostic_ring& ring = engine.runtimeDiagnostics();
  for (uint32_t i = before; i < ring.count; ++i) codes.push_back(ring.entries[i].code);
  return codes;
}

// ---- Setup ----

TEST(KernelEngineSetup, RefusedFormatsRecordCode14AndWriteTheRejectedLine) {
  struct Case {
    double rate;
    int32_t frames;
    const char* stderrText;
  };
  // The rows sit just outside the accepted range: 5e6 Hz is refused while the next test accepts
  // 4e6, and 9e-7 is refused here while 1e-6 passes this check and fails only later, on FIFO size.
  // A block above 16384 frames gets a second line of advice; one of zero or fewer frames does not.
  const Case cases[] = {
      {0.0, 512, "tarvo-plugin-shell: rejected host format (sampleRate=0, maxBlockFrames=512)\n"},
      {5e6, 512, "tarvo-plugin-shell: rejected host format (sampleRate=5000000, maxBlockFrames=512)\n"},
      {kNaN, 512, "tarvo-plugin-shell: rejected host format (sampleRate=nan, maxBlockFrames=512)\n"},
      {kInf, 512, "tarvo-plugin-shell: rejected host format (sampleRate=inf, maxBlockFrames=512)\n"},
      {-44100.0, 512, "tarvo-plugin-shell: rejected host format (sampleRate=-44100, maxBlockFrames=512)\n"},
      {9e-7, 512, "tarvo-plugin-shell: rejected host format (sampleRate=9e-07, maxBlockFrames=512)\n"},
      {48000.0, 0, "tarvo-plugin-shell: rejected host format (sampleRate=48000, maxBlockFrames=0)\n"},
      {48000.0, -1, "tarvo-plugin-shell: rejected host format (sampleRate=48000, maxBlockFrames=-1)\n"},
      {44100.0, 16385,
       "tarvo-plugin-shell: rejected host format (sampleRate=44100, maxBlockFrames=16385)\n"
       "tarvo-plugin-shell: maxBlockFrames exceeds the 16384-frame ceiling; render long fixtures as a LOOP of "
       "<=16384-frame blocks rather than declaring the whole fixture as one block\n"},
      {48000.0, 20000,
       "tarvo-plugin-shell: rejected host format (sampleRate=48000, maxBlockFrames=20000)\n"
       "tarvo-plugin-shell: maxBlockFrames exceeds the 16384-frame ceiling; render long fixtures as a LOOP of "
       "<=16384-frame blocks rather than declaring the whole fixture as one block\n"},
  };
  for (const Case& c : cases) {
    // A new engine for each row, so that the count of 1 and the initial values checked below
    // belong to this refusal alone.
    KernelEngine engine;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.setup(c.rate, c.frames)) << c.rate << " " << c.frames;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    ASSERT_EQ(engine.runtimeDiagnostics().count, 1u);
    const tarvo_runtime_diagnostic& d = lastDiagnostic(engine);
    EXPECT_EQ(d.code, DiagnosticInvalidConfiguration);
    EXPECT_EQ(d.severity, SeverityError);
    EXPECT_EQ(d.phase, PhaseConfigure);
    EXPECT_STREQ(d.message, "host processing configuration is invalid");
    EXPECT_STREQ(d.detail, "");
    // Nothing else changes: the engine keeps its initial rate and block size.
    EXPECT_FALSE(engine.ready());
    EXPECT_EQ(engine.sampleRate(), 48000.0);
    EXPECT_EQ(engine.maxBlockFrames(), 0);
    EXPECT_EQ(engine.instanceToken(), 0u);
  }
}

TEST(KernelEngineSetup, AcceptedFormatsSizeTheAdapterExactly) {
  struct Case {
    double rate;
    int32_t frames;
    double sampleRate;
    uint64_t numerator;
    uint64_t denominator;
    uint64_t capacity;
    bool converts;
  };
  // The capacities fit the larger of 3 × frames + 8 and frames × 48000 / rate, rounded up, + 64.
  // At 44100 Hz with 512 frames that is 3 × 512 + 8 = 1544; at 8000 Hz with 16384 frames it is 6 ×
  // 16384 + 64 = 98368. A fractional rate is kept as a reduced fraction, so 44100.5 becomes
  // 88201/2.
  const Case cases[] = {
      {44100.0, 512, 44100.0, 44100, 1, 1544, true},
      {48000.0, 128, 48000.0, 48000, 1, 392, false},
      {48000.0, 16384, 48000.0, 48000, 1, 49160, false},
      {8000.0, 16384, 8000.0, 8000, 1, 98368, true},
      {1000.0, 16384, 1000.0, 1000, 1, 786496, true},
      {44100.5, 512, 44100.5, 88201, 2, 1544, true},
      {4e6, 16384, 4e6, 4000000, 1, 49160, true},
      {96000.0, 1, 96000.0, 96000, 1, 65, true},
      // Rounded to the micro-hertz: exactly the kernel's rate, no conversion.
      {48000.0000001, 64, 48000.0, 48000, 1, 200, false},
  };
  for (const Case& c : cases) {
    KernelEngine engine;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(engine.setup(c.rate, c.frames)) << c.rate << " " << c.frames;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(engine.ready());
    EXPECT_NE(engine.instanceToken(), 0u);
    EXPECT_EQ(engine.sampleRate(), c.sampleRate);
    EXPECT_EQ(engine.maxBlockFrames(), c.frames);
    // The rate is checked as an exact fraction, because a rounded one would let the host and
    // kernel positions drift apart over a long run.
    EXPECT_EQ(engine.rateAdapter().rateNumerator(), c.numerator);
    EXPECT_EQ(engine.rateAdapter().rateDenominator(), c.denominator);
    EXPECT_EQ(engine.rateAdapter().capacity(), c.capacity);
    EXPECT_EQ(engine.needsRateConversion(), c.converts);
    EXPECT_EQ(engine.runtimeDiagnostics().count, 0u);
  }
}

TEST(KernelEngineSetup, RatesNeedingAnOversizedFifoFailWithoutAStandardErrorLine) {
  // These rates pass the format check, so no line is written, but a 16384-frame block would need
  // too large a FIFO. By the pattern of the table above, 750 Hz asks for 64 × 16384 + 64 = 1048640
  // frames, while the 786496 of 1000 Hz was still accepted.
  const double rates[] = {1.0, 750.0, 1e-6};
  for (double rate : rates) {
    KernelEngine engine;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.setup(rate, 16384)) << rate;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const tarvo_runtime_diagnostic& d = lastDiagnostic(engine);
    EXPECT_EQ(engine.runtimeDiagnostics().count, 1u);
    EXPECT_EQ(d.code, DiagnosticInvalidConfiguration);
    EXPECT_EQ(d.severity, SeverityError);
    EXPECT_EQ(d.phase, PhaseConfigure);
    EXPECT_STREQ(d.message, "host rate requires unsupported SRC FIFO capacity");
  }
}

TEST(KernelEngineSetup, FifoRefusalKeepsTheEarlierInstanceButLeavesTheEngineSilent) {
  KernelEngine engine;
  ASSERT_TRUE(engine.setup(48000.0, 512));
  const uint32_t handle = engine.instanceToken();
  // The refusal comes before the old instance is replaced, so the token stays the same. The engine
  // is not ready all the same, because the requested format is not the one that instance was set
  // up for.
  EXPECT_FALSE(engine.setup(1.0, 16384));
  EXPECT_EQ(engine.instanceToken(), handle);
  EXPECT_FALSE(engine.ready());

  HostBuffers in(2, 256);
  HostBuffers out(2, 256);
  fillSignal(in, 0, 48000.0);
  // Filled with ones so that the zeros below prove the engine cleared the buffers and did not just
  // leave them alone.
  out.data[0].assign(256, 1.0f);
  out.data[1].assign(256, 1.0f);
  engine.processBlock(in.in(), 2, out.out(), 2, 256);
  EXPECT_TRUE(engine.blockFailed());
  EXPECT_TRUE(engine.outputSilent());
  for (const auto& channel : out.data) {
    for (float v : channel) ASSERT_EQ(v, 0.0f);
  }
  // The failed block was noted on the audio path, so it appears in the runtime ring only after
  // this drain.
  engine.drainRuntimeDiagnostics();
  const tarvo_runtime_diagnostic& d = lastDiagnostic(engine);
  EXPECT_EQ(d.code, DiagnosticProcessFailed);
  // Fatal here because the engine is not ready at all; a ready engine that cannot render one block
  // records a plain error instead.
  EXPECT_EQ(d.severity, SeverityFatal);
  EXPECT_EQ(d.phase, PhaseProcess);
  EXPECT_STREQ(d.message, "audio process callback failed; output was cleared");
  EXPECT_STREQ(d.detail, "audio callback");

  // A valid setup makes it ready again with a new instance.
  ASSERT_TRUE(engine.setup(48000.0, 512));
  EXPECT_NE(engine.instanceToken(), handle);
}

TEST(KernelEngineSetup, EverySetupReplacesTheKernelInstance) {
  KernelEngine engine;
  ASSERT_TRUE(engine.setup(48000.0, 128));
  const uint32_t first = engine.instanceToken();
  ASSERT_TRUE(engine.setup(44100.0, 128));
  const uint32_t second = engine.instanceToken();
  EXPECT_NE(second, first);
  // The first instance was destroyed: its handle is no longer valid.
  EXPECT_EQ(vdpr_tarvo_velmoranth_8d631edec9d2_destroy(first), 1.0);
  // The slot was reused, so destroy ran before create.
  EXPECT_EQ((second - 1) % 32, (first - 1) % 32);
}

// The engine keeps its own copy of the values the kernel applies to a new
// instance, to know what it need not push again: the copy is the kernel's
// macro defaults, each as the kernel stores it.
TEST(KernelEngineSetup, TheParameterShadowAndTheHostDefaultsAreTheKernelsMacroDefaults) {
  KernelEngine engine;
  // Setup comes first because it initialises the library, whose own table is read below.
  ASSERT_TRUE(engine.setup(48000.0, 128));
  ASSERT_EQ(vdr_bytes_len(vd_g_m10_MACRO_DEFAULTS), static_cast<double>(TARVO_PARAM_COUNT));
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
    // The kernel holds these values in single precision, so the engine's double is rounded the
    // same way before comparing: 0.35 as a float and 0.35 as a double are not equal.
    EXPECT_EQ(static_cast<double>(static_cast<float>(kKernelParameterDefaults[i])),
              vdr_bytes_get(vd_g_m10_MACRO_DEFAULTS, i))
        << i;
    // The host sees the parameter table's defaults: the same eleven values.
    EXPECT_EQ(TARVO_PARAMS[i].defaultPlain, kKernelParameterDefaults[i]) << TARVO_PARAMS[i].path;
    EXPECT_EQ(TARVO_PARAMS[i].defaultNormalized, kKernelParameterDefaults[i]) << TARVO_PARAMS[i].path;
  }
}

// Instances spread over the copies of the kernel library, the one with the
// fewest live instances first, so that they can render in parallel.
TEST(KernelEngineSetup, EnginesSpreadOverTheCopiesOfTheLibrary) {
  std::vector<std::unique_ptr<KernelEngine>> engines;
  std::vector<int> copies;
  for (int i = 0; i < 2 * KernelLibrary::kCopies; ++i) {
    engines.push_back(std::make_unique<KernelEngine>());
    ASSERT_TRUE(engines.back()->setup(48000.0, 128)) << i;
    copies.push_back(engines.back()->kernelCopy());
  }
  // Going to the least loaded copy, with ties to the lowest index, amounts to taking turns while
  // nothing is freed; after this loop every copy holds two engines.
  for (int i = 0; i < 2 * KernelLibrary::kCopies; ++i) EXPECT_EQ(copies[i], i % KernelLibrary::kCopies) << i;
  // A freed place is taken again first, and a setup again leaves the copy
  // only for a less loaded one.
  engines[3].reset();
  KernelEngine next;
  ASSERT_TRUE(next.setup(44100.0, 256));
  EXPECT_EQ(next.kernelCopy(), 3 % KernelLibrary::kCopies);
  // The new engine has taken the freed place, so all copies are level again and engine 0 has no
  // less loaded one to move to.
  ASSERT_TRUE(engines[0]->setup(96000.0, 128));
  EXPECT_EQ(engines[0]->kernelCopy(), 0);
}

// A copy whose slots are all taken by others is passed over.
TEST(KernelEngineSetup, AFullCopyOfTheLibraryIsPassedOver) {
  // The references below call the exports directly and no engine has been set up in this test yet,
  // so the library must be initialised by hand first.
  KernelLibrary::copy(0).initialiseOnce(&panicSink);
  std::vector<std::unique_ptr<tarvo_engine_test::ReferenceKernel>> direct;
  // 32 is the number of instances one copy can hold, so these leave no slot free in the first
  // copy.
  for (int i = 0; i < 32; ++i) direct.push_back(std::make_unique<tarvo_engine_test::ReferenceKernel>());
  KernelEngine engine;
  ASSERT_TRUE(engine.setup(48000.0, 128));
  EXPECT_EQ(engine.kernelCopy(), KernelLibrary::kCopies > 1 ? 1 : -1);
}

TEST(KernelEngineSetup, NoFreeKernelSlotRecordsCreationAndAvailabilityFailures) {
  std::vector<std::unique_ptr<KernelEngine>> engines;
  // Takes every slot of every copy, so that the next creation has nowhere left to go.
  for (int i = 0; i < 32 * KernelLibrary::kCopies; ++i) {
    engines.push_back(std::make_unique<KernelEngine>());
    ASSERT_TRUE(engines.back()->setup(48000.0, 128)) << i;
  }
  KernelEngine extra;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(extra.setup(48000.0, 128));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarvo-plugin-shell: kernel setup failed at 48000 Hz\n");
  const tarvo_runtime_diagnostic_ring& ring = extra.runtimeDiagnostics();
  // One failed setup leaves two records in order, first the cause and then its effect. Sequence
  // numbers start at 1, so the creation failure is also the first error.
  ASSERT_EQ(ring.count, 2u);
  EXPECT_EQ(ring.entries[0].code, DiagnosticKernelCreateFailed);
  EXPECT_EQ(ring.entries[0].severity, SeverityFatal);
  EXPECT_EQ(ring.entries[0].phase, PhaseConfigure);
  EXPECT_STREQ(ring.entries[0].message, "product kernel instance creation failed");
  EXPECT_EQ(ring.entries[1].code, DiagnosticEngineUnavailable);
  EXPECT_EQ(ring.entries[1].severity, SeverityFatal);
  EXPECT_STREQ(ring.entries[1].message, "kernel runtime is unavailable after setup");
  EXPECT_EQ(ring.firstErrorSequence, 1u);
  EXPECT_FALSE(extra.ready());
  // Token 0 means that the engine holds no instance.
  EXPECT_EQ(extra.instanceToken(), 0u);

  // Freeing one slot lets the next setup succeed.
  engines.pop_back();
  EXPECT_TRUE(extra.setup(48000.0, 128));
}

TEST(KernelEngineSetup, LatencyFollowsTheHostRate) {
  struct Case {
    double rate;
    int32_t latency;
  };
  // No conversion means no latency, hence 0 at 48000 Hz. The other figures fit 16 + 20 × rate /
  // 48000, rounded up: 44100 Hz gives 34.375, so 35, and 96000 Hz gives exactly 56. The unit is
  // host frames, which is why the figure grows with the rate.
  const Case cases[] = {{48000.0, 0}, {44100.0, 35}, {96000.0, 56}, {32000.0, 30}, {8000.0, 20}};
  for (const Case& c : cases) {
    KernelEngine engine;
    ASSERT_TRUE(engine.setup(c.rate, 512));
    EXPECT_EQ(engine.latencyFrames(), c.latency) << c.rate;
  }
  KernelEngine fresh;
  EXPECT_EQ(fresh.latencyFrames(), 0);
}

TEST(KernelEngineDiagnostics, RingKeepsTheFirst32AndRealtimeDropsAreReportedOnce) {
  KernelEngine engine;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 33; ++i) EXPECT_FALSE(engine.setup(0.0, 512));
  testing::internal::GetCapturedStderr();
  // The 33rd record is not stored, but it still raises the overflow count and uses up a sequence
  // number, so the next one is 34.
  EXPECT_EQ(engine.runtimeDiagnostics().count, 32u);
  EXPECT_EQ(engine.runtimeDiagnostics().overflowCount, 1u);
  EXPECT_EQ(engine.runtimeDiagnostics().nextSequence, 34u);
  EXPECT_EQ(engine.runtimeDiagnostics().firstErrorSequence, 1u);

  // 40 blocks of a not-ready engine between two drains: 32 codes fit the
  // realtime ring, the other 8 are counted as dropped. Here the 32 fill the
  // runtime ring too, so the overflow warning itself only spends a sequence.
  KernelEngine idle;
  HostBuffers out(2, 16);
  // A block on an engine that was never set up fails each time, which makes it a simple source of
  // one realtime code per call.
  for (int i = 0; i < 40; ++i) idle.processBlock(nullptr, 0, out.out(), 2, 16);
  EXPECT_EQ(drainedCodes(idle), std::vector<uint32_t>(32, DiagnosticProcessFailed));
  EXPECT_EQ(idle.runtimeDiagnostics().entries[0].severity, SeverityFatal);
  EXPECT_EQ(idle.runtimeDiagnostics().overflowCount, 1u);
  // The 32 codes take the sequences 1 to 32 and the overflow warning takes 33.
  EXPECT_EQ(idle.runtimeDiagnostics().nextSequence, 34u);
}

// ---- Parameter shadow, variation, pads and banks ----

TEST(KernelEngineShadow, ValuesStartAtTheDefaultsAndIgnoreIndexesAboveTen) {
  KernelEngine engine;
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
    EXPECT_EQ(engine.paramValue(i), TARVO_PARAMS[i].defaultPlain);
    EXPECT_EQ(engine.paramNormalized(i), TARVO_PARAMS[i].defaultNormalized);
  }
  // A fresh engine starts dirty, so its first rendered block publishes whatever values differ from
  // those the kernel already has.
  EXPECT_TRUE(engine.dirty());
  // There are eleven parameters, 0 to 10. A write to index 11 is dropped, and both reads answer 0
  // instead of running past the table.
  engine.setParamValue(11, 0.5);
  EXPECT_EQ(engine.paramValue(11), 0.0);
  EXPECT_EQ(engine.paramNormalized(11), 0.0);
  engine.setParamValue(4, 0.75);
  EXPECT_EQ(engine.paramValue(4), 0.75);
  EXPECT_EQ(engine.paramNormalized(4), 0.75);
  // The normalised read clamps like the table's conversion.
  engine.setParamValue(2, 1.5);
  // The plain value is stored as given; only the normalised view of it is limited to 1.
  EXPECT_EQ(engine.paramValue(2), 1.5);
  EXPECT_EQ(engine.paramNormalized(2), 1.0);
}

TEST(KernelEngineShadow, VariationIsClampedToItsRange) {
  struct Case {
    int32_t given;
    int32_t stored;
  };
  const Case cases[] = {{25, 19}, {-3, 0}, {0, 0}, {19, 19}, {7, 7}};
  KernelEngine engine;
  // 16 is the starting variation, which resetParams also returns to.
  EXPECT_EQ(engine.variation(), 16);
  for (const Case& c : cases) {
    engine.setVariation(c.given);
    EXPECT_EQ(engine.variation(), c.stored) << c.given;
  }
}

TEST(KernelEngineShadow, ResetParamsRestoresEveryDefault) {
  KernelEngine engine;
  ASSERT_TRUE(engine.setup(48000.0, 256));
  engine.setParamValue(0, 0.9);
  engine.setVariation(3);
  engine.pushParamNormalized(1, 0.2, 10);
  HostBuffers in(2, 256);
  HostBuffers out(2, 256);
  engine.processBlock(in.in(), 2, out.out(), 2, 256);
  // paramValue is what the engine holds and lastPushed is what the kernel was last given; they
  // agree here only because a block has been rendered since the change.
  EXPECT_EQ(engine.lastPushed(0), 0.9);
  // Left in the queue on purpose, so that the reset has an event to throw away.
  engine.pushNoteOn(60, 0.5, 0, 0, 0);

  engine.resetParams();
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
    EXPECT_EQ(engine.paramValue(i), TARVO_PARAMS[i].defaultPlain);
    EXPECT_EQ(engine.lastPushed(i), TARVO_PARAMS[i].defaultPlain);
  }
  EXPECT_EQ(engine.variation(), 16);
  EXPECT_EQ(engine.eventQueue().count(), 0);
  EXPECT_TRUE(engine.dirty());
  EXPECT_EQ(engine.midiOutputCount(), 0);
}

TEST(KernelEnginePads, MalformedSetsAreRefusedWholeAndValidOnesRaiseTheGeneration) {
  KernelEngine engine;
  SamplerPadOverrides valid;
  valid.pads.push_back({});
  valid.pads[0].id = "kick";
  valid.pads[0].mask = PadGain;
  ASSERT_TRUE(engine.publishSamplerPadOverrides(valid));
  EXPECT_EQ(engine.samplerPadGeneration(), 1u);
  // The pointer is kept to check identity: a refused set must leave this very snapshot in place,
  // not an equal copy.
  const SamplerPadOverrides* published = engine.publishedSamplerPadOverrides();
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(published, engine.samplerPadOverrides().get());
  EXPECT_EQ(published->pads[0].id, "kick");

  // Appends the pad under test to a valid set, so that a refusal shows one bad pad rejecting the
  // good one beside it too.
  const auto withPad = [&](std::string id, uint32_t mask) {
    SamplerPadOverrides pads = valid;
    SamplerPadOverride pad;
    pad.id = std::move(id);
    pad.mask = mask;
    pads.pads.push_back(pad);
    return pads;
  };
  SamplerPadOverrides tooMany;
  for (int i = 0; i < 257; ++i) {
    SamplerPadOverride pad;
    pad.id = "pad" + std::to_string(i);
    pad.mask = PadGain;
    tooMany.pads.push_back(pad);
  }
  // One row for each rule: at most 256 pads, an id that is not empty, an id of at most 160 bytes,
  // and a mask that names at least one field.
  const SamplerPadOverrides refused[] = {tooMany, withPad("", PadGain), withPad(std::string(161, 'p'), PadGain),
                                         withPad("snare", 0)};
  for (const SamplerPadOverrides& pads : refused) {
    EXPECT_FALSE(engine.publishSamplerPadOverrides(pads));
    EXPECT_EQ(engine.samplerPadGeneration(), 1u);
    EXPECT_EQ(engine.publishedSamplerPadOverrides(), published);
  }

  // 160 bytes and 256 pads are still fine; the replaced snapshot is retired
  // and, with no reader holding it, dropped at once.
  tooMany.pads.pop_back();
  // From here on the old pointer may refer to a dropped snapshot, so it is not used again.
  EXPECT_TRUE(engine.publishSamplerPadOverrides(tooMany));
  EXPECT_TRUE(engine.publishSamplerPadOverrides(withPad(std::string(160, 'p'), PadVelocitySensitivity)));
  // Three sets were accepted and four refused; only the accepted ones count.
  EXPECT_EQ(engine.samplerPadGeneration(), 3u);
  EXPECT_EQ(engine.retiredSamplerPadSnapshots(), 0u);
  EXPECT_EQ(engine.publishedSamplerPadOverrides()->pads.size(), 2u);
}

TEST(KernelEngineBanks, EveryBankIsRefusedAndANamedRecallIsRecorded) {
  KernelEngine engine;
  EXPECT_FALSE(engine.publishRuntimeBank(nullptr));
  // An empty name asks for nothing and so leaves no diagnostic, whereas a name that cannot be
  // found is an error the user should learn of.
  EXPECT_EQ(engine.recallSampleBank(""), BankRecallNothing);
  EXPECT_EQ(engine.runtimeDiagnostics().count, 0u);
  EXPECT_EQ(engine.recallSampleBank("factory-kit"), BankRecallNotContained);
  const tarvo_runtime_diagnostic& d = lastDiagnostic(engine);
  EXPECT_EQ(d.code, DiagnosticBankMissing);
  EXPECT_EQ(d.severity, SeverityError);
  EXPECT_EQ(d.phase, PhaseState);
  EXPECT_STREQ(d.detail, "{\"bank\":\"factory-kit\",\"banks\":0}");
  EXPECT_FALSE(engine.requestSampleBankIndex(0));

  // The reason goes into both the message and the detail, the source only into the detail. The
  // phase is the load phase here, while the recall above records the state phase.
  engine.recordRuntimeBankFailure("bank-too-large", "the engine refused the staged bank (arena capacity)",
                                  "user-folder");
  const tarvo_runtime_diagnostic& r = lastDiagnostic(engine);
  EXPECT_EQ(r.code, DiagnosticBankMissing);
  EXPECT_EQ(r.phase, PhaseLoad);
  EXPECT_STREQ(r.message,
               "runtime bank load refused (bank-too-large): the engine refused the staged bank (arena capacity)");
  EXPECT_STREQ(r.detail, "{\"reason\":\"bank-too-large\",\"source\":\"user-folder\"}");
}

TEST(KernelEngineBanks, VelocityPassesThroughWhileNoVelocityParametersAreAssigned) {
  KernelEngine engine;
  // 1.7 and -0.2 are included because values outside 0..1 must come back unchanged too: nothing is
  // clamped on this path.
  const double velocities[] = {0.8, 0.0, 1.0, 1.7, -0.2};
  for (double v : velocities) EXPECT_EQ(engine.resolveSamplerVelocity(60, v), v);
  for (int key = 0; key < 128; ++key) EXPECT_EQ(engine.velocitySensitivity(key), 1.0f);
}

TEST(KernelEngineOutputs, ClearAndCopyHelpersSkipNullChannels) {
  HostBuffers out(3, 8);
  for (auto& channel : out.data) channel.assign(8, 2.0f);
  // Only the pointer is nulled; the samples behind it stay readable, so the test can see that the
  // channel was skipped.
  out.pointers[1] = nullptr;
  // Clears 5 of the 8 frames, so sample 4 becomes zero and sample 5 keeps its 2.
  KernelEngine::clearOutputs(out.out(), 3, 5);
  EXPECT_EQ(out.data[0][4], 0.0f);
  EXPECT_EQ(out.data[0][5], 2.0f);
  EXPECT_EQ(out.data[1][0], 2.0f);
  EXPECT_EQ(out.data[2][0], 0.0f);
  // A null array and a channel count of zero must both return without touching memory.
  KernelEngine::clearOutputs(nullptr, 3, 5);
  KernelEngine::clearOutputs(out.out(), 0, 5);

  std::vector<float> a = {1, 2, 3, 4};
  std::vector<float> b(4, 0.0f);
  KernelEngine::renderChannel(a.data(), b.data(), 3);
  EXPECT_EQ(b, (std::vector<float>{1, 2, 3, 0}));
  // Source and destination may be the same buffer, as when a host processes in place; the samples
  // then stay as they are.
  KernelEngine::renderChannel(a.data(), a.data(), 4);
  EXPECT_EQ(a, (std::vector<float>{1, 2, 3, 4}));
}

// ---- Events ----

TEST(KernelEngineEvents, QueueKeepsTheFirst2048EventsOfABlock) {
  KernelEngine engine;
  ASSERT_TRUE(engine.setup(48000.0, 512));
  // 2048 events over 512 frames put 512 into each 128-frame chunk, eight times what the kernel
  // accepts, so this block is certain to meet refusals.
  for (int i = 0; i < 2048; ++i) ASSERT_TRUE(engine.pushParamNormalized(static_cast<uint32_t>(i % 11), 0.5, i % 512));
  EXPECT_FALSE(engine.pushParamNormalized(0, 0.5, 0));
  EXPECT_FALSE(engine.pushNoteOn(60, 1.0, 0, 0, 0));
  EXPECT_EQ(engine.eventQueue().count(), 2048);

  HostBuffers in(2, 512);
  HostBuffers out(2, 512);
  engine.processBlock(in.in(), 2, out.out(), 2, 512);
  // Refused parameter events do not fail the block; audio still comes out and the queue is
  // emptied.
  EXPECT_FALSE(engine.blockFailed());
  EXPECT_EQ(engine.eventQueue().count(), 0);
  // The kernel takes at most 64 events per chunk; what it refused is
  // republished, so the shadow and the kernel agree after the next block.
  engine.processBlock(in.in(), 2, out.out(), 2, 512);
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) EXPECT_EQ(engine.lastPushed(i), 0.5) << i;
}

TEST(KernelEngineEvents, QueueingRefusesBadArgumentsAndConvertsNormalisedValues) {
  KernelEngine engine;
  EXPECT_FALSE(engine.pushParamNormalized(11, 0.5, 0));
  EXPECT_FALSE(engine.pushController(128, 1, 0, 0, 0));
  EXPECT_FALSE(engine.pushController(1, 128, 0, 0, 0));
  EXPECT_TRUE(engine.pushController(127, 127, 0, 0, 0x13));
  EXPECT_TRUE(engine.pushParamNormalized(3, 1.7, 4));
  EXPECT_TRUE(engine.pushNoteOff(61, 9, 0, 0x25));
  // The refused calls leave no gaps, so the controller on channel 0x13, reduced to 3, is the first
  // record. No setup is needed, since queueing does not depend on a kernel instance.
  const EventQueue& q = engine.eventQueue();
  ASSERT_EQ(q.count(), 3);
  EXPECT_EQ(q[0].channel, 3u);
  EXPECT_EQ(q[1].kind, static_cast<uint32_t>(EngineEventParameter));
  EXPECT_EQ(q[1].value, 1.0);  // clamped by the table's conversion
  EXPECT_EQ(q[2].channel, 5u);
}

TEST(KernelEngineEvents, ZeroFrameBlockUpdatesTheShadowOnly) {
  KernelEngine engine;
  ASSERT_TRUE(engine.setup(48000.0, 128));
  HostBuffers in(2, 128);
  HostBuffers out(2, 128);
  engine.processBlock(in.in(), 2, out.out(), 2, 128);  // takes `dirty`
  ASSERT_FALSE(engine.dirty());
  engine.pushParamNormalized(5, 0.8, 0);
  // Both changes reach the shadow in order, so the second one stays.
  engine.pushParamNormalized(5, 0.6, 0);
  engine.pushNoteOn(60, 1.0, 0, 0, 0);
  engine.processBlock(in.in(), 2, out.out(), 2, 0);
  EXPECT_EQ(engine.paramValue(5), 0.6);
  // Still the default: without frames there is nothing to render, so the kernel was not given the
  // new value.
  EXPECT_EQ(engine.lastPushed(5), 0.35);
  EXPECT_FALSE(engine.dirty());
  EXPECT_FALSE(engine.blockFailed());
  EXPECT_EQ(engine.eventQueue().count(), 0);
  // The queued note is dropped without a record, unlike in a block with frames, where the kernel
  // would refuse it and a diagnostic would follow.
  EXPECT_TRUE(drainedCodes(engine).empty());

  // flushParameterEvents does the same but marks the values for republishing.
  engine.pushParamNormalized(6, 0.25, 3);
  engine.flushParameterEvents();
  EXPECT_EQ(engine.paramValue(6), 0.25);
  EXPECT_TRUE(engine.dirty());
  EXPECT_EQ(engine.eventQueue().count(), 0);
  engine.processBlock(in.in(), 2, out.out(), 2, 128);
  // Parameter 5 was left over from the zero-frame block. Republishing goes by what differs from
  // the last pushed value, so it is sent along with parameter 6.
  EXPECT_EQ(engine.lastPushed(5), 0.6);
  EXPECT_EQ(engine.lastPushed(6), 0.25);
}

// The engine at 48000 Hz renders exactly what the kernel renders for the same
// chunks and the same events at the same frames.
TEST(KernelEngineDirect, OutputMatchesTheKernelDrivenChunkByChunk) {
  // The engine has to come before the reference, which is only valid once an engine's setup has
  // initialised the library.
  auto engine = readyEngine(48000.0, 300);
  ASSERT_NE(engine, nullptr);
  ReferenceKernel reference;
  ASSERT_TRUE(reference.valid());

  HostBuffers in(2, 300);
  HostBuffers out(2, 300);
  HostBuffers expected(2, 300);
  // The reference has to be cut as the engine cuts a 300-frame block: 128, 128 and 44 frames. Any
  // other split would put the events at different chunk offsets.
  const auto renderReference = [&](int32_t at, int32_t frames) {
    reference.render(in.data[0].data(), in.data[1].data(), expected.data[0].data(), expected.data[1].data(), at,
                     frames);
  };
  // The chain's own delay keeps the first few hundred frames silent; the
  // events go into the third block, when audio flows.
  for (uint64_t block = 0; block < 3; ++block) {
    fillSignal(in, block * 300, 48000.0);
    if (block == 2) {
      // Two changes of one index at one offset: both delivered in order, the
      // second wins; one at 200 lands at frame 72 of the second chunk; one
      // before the block and one at its end are never delivered.
      engine->pushParamNormalized(0, 0.9, 200);
      engine->pushParamNormalized(4, 0.1, 10);
      engine->pushParamNormalized(4, 0.7, 10);
      engine->pushParamNormalized(8, 0.0, -5);
      engine->pushParamNormalized(9, 0.0, 300);
      // Pushed before the first chunk is rendered, because a push applies to the next chunk and
      // its frame counts from that chunk's start.
      ASSERT_EQ(reference.push(10, 4, 0.1), 0.0);
      ASSERT_EQ(reference.push(10, 4, 0.7), 0.0);
    }
    engine->processBlock(in.in(), 2, out.out(), 2, 300);
    EXPECT_FALSE(engine->blockFailed());
    renderReference(0, 128);
    if (block == 2) {
      // Offset 200 lies in the second chunk, at 200 - 128 = 72, so it may be pushed only after the
      // first chunk has been rendered.
      ASSERT_EQ(reference.push(72, 0, 0.9), 0.0);
    }
    renderReference(128, 128);
    renderReference(256, 44);
    // Exact equality of every sample: on this path the engine only copies, so there is no
    // tolerance to allow for.
    EXPECT_EQ(out.data, expected.data) << block;
  }
  EXPECT_FALSE(engine->outputSilent());

  EXPECT_EQ(engine->paramValue(4), 0.7);
  EXPECT_EQ(engine->lastPushed(4), 0.7);
  EXPECT_EQ(engine->paramValue(0), 0.9);
  // The direct path drops events outside 0..299, while the rate adapter moves a negative offset to
  // the block start and keeps a late one for a later block.
  EXPECT_EQ(engine->paramValue(8), 0.35);  // never delivered, never stored
  EXPECT_EQ(engine->paramValue(9), 0.7);
  EXPECT_EQ(engine->eventQueue().count(), 0);

  // The same block without the events differs: the comparison above sees
  // where the events landed.
  auto plain = readyEngine(48000.0, 300);
  HostBuffers plainOut(2, 300);
  for (uint64_t block = 0; block < 3; ++block) {
    fillSignal(in, block * 300, 48000.0);
    plain->processBlock(in.in(), 2, plainOut.out(), 2, 300);
  }
  // Without this check the comparison would also pass if neither side reacted to the events at
  // all.
  EXPECT_NE(plainOut.data, out.data);
}

TEST(KernelEngineDirect, MonoInputFeedsBothKernelInputsAndExtraOutputsCopyChannelZero) {
  auto engine = readyEngine(48000.0, 128);
  ASSERT_NE(engine, nullptr);
  ReferenceKernel reference;
  HostBuffers in(1, 128);
  HostBuffers out(3, 128);
  HostBuffers expected(2, 128);
  // Set once a block has carried sound, so that the test cannot pass by comparing silence with
  // silence.
  bool heard = false;
  for (uint64_t block = 0; block < 6; ++block) {
    fillSignal(in, block * 128, 48000.0);
    engine->processBlock(in.in(), 1, out.out(), 3, 128);
    // The single input channel is given to the reference as both left and right, which is what the
    // engine is expected to do with mono.
    reference.render(in.data[0].data(), in.data[0].data(), expected.data[0].data(), expected.data[1].data(), 0,
                     128);
    EXPECT_EQ(out.data[0], expected.data[0]) << block;
    EXPECT_EQ(out.data[1], expected.data[1]) << block;
    EXPECT_EQ(out.data[2], expected.data[0]) << block;
    heard = heard || !engine->outputSilent();
  }
  EXPECT_TRUE(heard);
}

TEST(KernelEngineDirect, MissingInputsRenderSilenceAndAZeroBlockIsSilent) {
  auto engine = readyEngine(48000.0, 512);
  ASSERT_NE(engine, nullptr);
  HostBuffers out(2, 512);
  out.data[0].assign(512, 3.0f);
  // A null input with no channels is a valid call: the kernel is fed zeros and the block does not
  // count as failed.
  engine->processBlock(nullptr, 0, out.out(), 2, 512);
  EXPECT_FALSE(engine->blockFailed());
  EXPECT_TRUE(engine->outputSilent());
  for (float v : out.data[0]) ASSERT_EQ(v, 0.0f);

  HostBuffers in(2, 512);
  fillSignal(in, 0, 48000.0);
  // One missing channel is replaced by silence on its own, so the other must still be heard.
  in.constPointers[1] = nullptr;
  engine->processBlock(in.in(), 2, out.out(), 2, 512);
  EXPECT_FALSE(engine->outputSilent());
}

TEST(KernelEngineDirect, SecondSetupRepublishesEveryChangedValueToTheNewInstance) {
  auto engine = readyEngine(48000.0, 128);
  ASSERT_NE(engine, nullptr);
  engine->setParamValue(2, 0.9);
  engine->setParamValue(10, 0.5);
  HostBuffers in(2, 128);
  HostBuffers out(2, 128);
  fillSignal(in, 0, 48000.0);
  engine->processBlock(in.in(), 2, out.out(), 2, 128);
  EXPECT_EQ(engine->lastPushed(2), 0.9);

  ASSERT_TRUE(engine->setup(48000.0, 128));
  // A new instance starts from the kernel's defaults, so the record of what was pushed goes back
  // to them (0.42 and 0.9). The engine's own values survive, and the difference is what the next
  // block has to send.
  EXPECT_EQ(engine->lastPushed(2), 0.42);
  EXPECT_EQ(engine->lastPushed(10), 0.9);
  EXPECT_EQ(engine->paramValue(2), 0.9);

  // A queued change at frame 0 wins over the republished value.
  engine->pushParamNormalized(10, 0.3, 0);
  // Created after the second setup, so that it starts as fresh as the engine's new instance and
  // both see the same signal from the first block on.
  ReferenceKernel reference;
  HostBuffers expected(2, 128);
  ASSERT_EQ(reference.push(0, 2, 0.9), 0.0);
  // Only the final 0.3 goes to the reference. The engine holds 0.5 for this parameter from before,
  // and its output must match as if that had not been heard.
  ASSERT_EQ(reference.push(0, 10, 0.3), 0.0);
  for (uint64_t block = 1; block < 6; ++block) {
    fillSignal(in, block * 128, 48000.0);
    engine->processBlock(in.in(), 2, out.out(), 2, 128);
    reference.render(in.data[0].data(), in.data[1].data(), expected.data[0].data(), expected.data[1].data(), 0,
                     128);
    EXPECT_EQ(out.data, expected.data) << block;
  }
  EXPECT_FALSE(engine->outputSilent());
  EXPECT_EQ(engine->lastPushed(2), 0.9);
  EXPECT_EQ(engine->lastPushed(10), 0.3);
}

TEST(KernelEngineDirect, NotesAreRefusedByTheKernelAndReportedControllersAreNot) {
  auto engine = readyEngine(48000.0, 256);
  ASSERT_NE(engine, nullptr);
  HostBuffers in(2, 256);
  HostBuffers out(2, 256);
  // The two notes fall into different chunks, frame 3 of the first and frame 140 - 128 = 12 of the
  // second, and each is reported on its own.
  engine->pushNoteOn(60, 0.8, 3, 0, 0);
  engine->pushNoteOff(60, 140, 0, 0);
  engine->pushController(7, 100, 5, 0, 0);
  engine->processBlock(in.in(), 2, out.out(), 2, 256);
  // A refused note does not spoil the audio, so the block itself succeeds. The controller leaves
  // no record, hence two entries for three events.
  EXPECT_FALSE(engine->blockFailed());
  engine->drainRuntimeDiagnostics();
  const tarvo_runtime_diagnostic_ring& ring = engine->runtimeDiagnostics();
  ASSERT_EQ(ring.count, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ring.entries[i].code, DiagnosticEventRejected);
    EXPECT_EQ(ring.entries[i].severity, SeverityError);
    EXPECT_EQ(ring.entries[i].phase, PhaseProcess);
    EXPECT_STREQ(ring.entries[i].message, "runtime diagnostic observed on the audio callback");
  }
}

TEST(KernelEngineDirect, FailedKernelChunksAreSilencedAndReported) {
  auto engine = readyEngine(48000.0, 256);
  ASSERT_NE(engine, nullptr);
  // Pull the instance away underneath the engine: every kernel call fails.
  ASSERT_EQ(vdpr_tarvo_velmoranth_8d631edec9d2_destroy(engine->instanceToken()), 0.0);
  HostBuffers in(2, 256);
  HostBuffers out(2, 256);
  fillSignal(in, 0, 48000.0);
  out.data[0].assign(256, 1.0f);
  engine->processBlock(in.in(), 2, out.out(), 2, 256);
  EXPECT_TRUE(engine->blockFailed());
  EXPECT_TRUE(engine->outputSilent());
  for (float v : out.data[0]) ASSERT_EQ(v, 0.0f);
  const std::vector<uint32_t> codes = drainedCodes(*engine);
  // 256 frames make two chunks. The second is still tried after the first has failed, so there are
  // two codes.
  EXPECT_EQ(codes, (std::vector<uint32_t>{DiagnosticProcessFailed, DiagnosticProcessFailed}));
  EXPECT_EQ(engine->runtimeDiagnostics().entries[0].severity, SeverityError);

  // The direct path is not latched: a new setup renders again.
  ASSERT_TRUE(engine->setup(48000.0, 256));
  engine->processBlock(in.in(), 2, out.out(), 2, 256);
  EXPECT_FALSE(engine->blockFailed());
}

TEST(KernelEngineDirect, UnusableBlocksAreSilencedWithCode4) {
  struct Case {
    int32_t outputChannels;
    bool outputs;
    int32_t frames;
  };
  // In turn: no output channels, no output array, and one frame more than the declared maximum of
  // 128.
  const Case cases[] = {{0, true, 64}, {2, false, 64}, {2, true, 129}};
  for (const Case& c : cases) {
    auto engine = readyEngine(48000.0, 128);
    ASSERT_NE(engine, nullptr);
    HostBuffers in(2, 256);
    // Larger than the maximum block, because the engine must clear all 129 frames of the refused
    // one.
    HostBuffers out(2, 256);
    out.data[0].assign(256, 1.0f);
    engine->pushParamNormalized(0, 0.9, 0);
    engine->processBlock(in.in(), 2, c.outputs ? out.out() : nullptr, c.outputChannels, c.frames);
    EXPECT_TRUE(engine->blockFailed());
    EXPECT_TRUE(engine->outputSilent());
    EXPECT_EQ(engine->eventQueue().count(), 0);
    // The queued 0.9 is discarded with the block and does not reach the shadow, which keeps its
    // default of 0.15.
    EXPECT_EQ(engine->paramValue(0), 0.15);
    if (c.outputs && c.outputChannels > 0) {
      EXPECT_EQ(out.data[0][c.frames - 1], 0.0f);
    }
    EXPECT_EQ(drainedCodes(*engine), (std::vector<uint32_t>{DiagnosticProcessFailed}));
    EXPECT_EQ(engine->runtimeDiagnostics().entries[0].severity, SeverityError);
  }
}

TEST(KernelEngineDirect, NonFiniteInputEntersAsSilenceAndIsReportedOncePerBlock) {
  auto engine = readyEngine(48000.0, 300);
  ASSERT_NE(engine, nullptr);
  ReferenceKernel reference;
  HostBuffers in(2, 300);
  HostBuffers clean(2, 300);
  HostBuffers out(2, 300);
  HostBuffers expected(2, 300);
  fillSignal(in, 0, 48000.0);
  // The bad samples lie in three different chunks (5, 140 and 299), so a report for each chunk
  // would give three codes, not one.
  in.data[0][5] = std::numeric_limits<float>::quiet_NaN();
  in.data[1][140] = std::numeric_limits<float>::infinity();
  in.data[0][299] = -std::numeric_limits<float>::infinity();
  clean.data = in.data;
  // The reference gets the same signal with zeros at those places, which fixes what a bad sample
  // must be replaced by.
  clean.data[0][5] = 0.0f;
  clean.data[1][140] = 0.0f;
  clean.data[0][299] = 0.0f;
  for (int block = 0; block < 2; ++block) {
    engine->processBlock(in.in(), 2, out.out(), 2, 300);
    // Starts at 0, 128 and 256; the last chunk is 300 - 256 = 44 frames.
    for (int32_t at = 0; at < 300; at += 128) {
      reference.render(clean.data[0].data(), clean.data[1].data(), expected.data[0].data(),
                       expected.data[1].data(), at, std::min(128, 300 - at));
    }
    EXPECT_EQ(out.data, expected.data) << block;
    EXPECT_EQ(drainedCodes(*engine), (std::vector<uint32_t>{DiagnosticNonfiniteAudio})) << block;
  }
  // The kernel's state stayed finite: a clean block renders finite audio.
  engine->processBlock(clean.in(), 2, out.out(), 2, 300);
  for (float v : out.data[0]) ASSERT_TRUE(std::isfinite(v));
  EXPECT_TRUE(drainedCodes(*engine).empty());
  const tarvo_runtime_diagnostic& d = engine->runtimeDiagnostics().entries[0];
  EXPECT_EQ(d.severity, SeverityWarning);
  EXPECT_EQ(d.phase, PhaseProcess);
}

// ---- Through the rate adapter ----

TEST(KernelEngineAdapter, ConvertedBlocksRenderAudioAfterTheLatency) {
  // Covers both directions of conversion and one rate that is not a whole number.
  const double rates[] = {44100.0, 96000.0, 8000.0, 44100.5};
  for (double rate : rates) {
    auto engine = readyEngine(rate, 512);
    ASSERT_NE(engine, nullptr) << rate;
    HostBuffers in(2, 512);
    HostBuffers out(2, 512);
    bool heard = false;
    for (uint64_t block = 0; block < 8; ++block) {
      fillSignal(in, block * 512, rate);
      engine->processBlock(in.in(), 2, out.out(), 2, 512);
      ASSERT_FALSE(engine->blockFailed()) << rate;
      for (const auto& channel : out.data) {
        for (float v : channel) ASSERT_TRUE(std::isfinite(v));
      }
      if (block == 0) {
        // Nothing can come out before the adapter's delay.
        for (int32_t i = 0; i < engine->latencyFrames() - 1; ++i) ASSERT_EQ(out.data[0][i], 0.0f) << rate;
      }
      heard = heard || !engine->outputSilent();
    }
    EXPECT_TRUE(heard) << rate;
    // Each block must hand out exactly as many frames as the host asked for, so eight blocks end
    // at 4096 however the kernel's own chunks fall.
    EXPECT_EQ(engine->rateAdapter().hostOutputPos(), 8u * 512u);
  }
}

TEST(KernelEngineAdapter, EventsAfterTheRenderedFramesWaitForALaterBlock) {
  auto engine = readyEngine(44100.0, 512);
  ASSERT_NE(engine, nullptr);
  HostBuffers in(2, 512);
  HostBuffers out(2, 512);
  // An empty first block publishes the initial values and moves the host position to 512, so that
  // the offsets below are measured from a start other than zero.
  engine->processBlock(in.in(), 2, out.out(), 2, 512);
  ASSERT_FALSE(engine->dirty());
  const uint64_t hostStart = engine->rateAdapter().hostInputPos();
  ASSERT_EQ(hostStart, 512u);

  engine->pushParamNormalized(1, 0.8, 300);
  // Due at 512 + 1200 = 1712. The next blocks cover 512 to 1023, 1024 to 1535 and 1536 to 2047, so
  // it is delivered in the third of them.
  engine->pushParamNormalized(2, 0.7, 1200);  // beyond this block and the next
  engine->pushParamNormalized(3, 0.6, -40);   // counts as the block start
  engine->processBlock(in.in(), 2, out.out(), 2, 512);
  EXPECT_EQ(engine->paramValue(1), 0.8);
  EXPECT_EQ(engine->paramValue(3), 0.6);
  // The shadow still holds the default: a waiting event changes it on delivery, not when it is
  // queued.
  EXPECT_EQ(engine->paramValue(2), 0.42);
  ASSERT_EQ(engine->eventQueue().count(), 1);
  // The time was fixed when the event was first seen, so later blocks do not shift it.
  EXPECT_EQ(engine->eventQueue()[0].absFrame, hostStart + 1200);
  EXPECT_TRUE(engine->eventQueue()[0].scheduled);

  engine->processBlock(in.in(), 2, out.out(), 2, 512);
  EXPECT_EQ(engine->eventQueue().count(), 1);
  engine->processBlock(in.in(), 2, out.out(), 2, 512);
  EXPECT_EQ(engine->eventQueue().count(), 0);
  EXPECT_EQ(engine->paramValue(2), 0.7);
  EXPECT_EQ(engine->lastPushed(2), 0.7);
}

TEST(KernelEngineAdapter, AFailedBlockLatchesTheEngineSilentUntilTheNextSetup) {
  auto engine = readyEngine(44100.0, 512);
  ASSERT_NE(engine, nullptr);
  HostBuffers in(2, 512);
  HostBuffers out(2, 512);
  fillSignal(in, 0, 44100.0);
  engine->processBlock(in.in(), 2, out.out(), 2, 512);
  ASSERT_FALSE(engine->blockFailed());

  // A first good block has filled the adapter with audio before the instance is taken away, so the
  // reset checked below has something to clear.
  ASSERT_EQ(vdpr_tarvo_velmoranth_8d631edec9d2_destroy(engine->instanceToken()), 0.0);
  engine->pushParamNormalized(0, 0.5, 10);
  engine->processBlock(in.in(), 2, out.out(), 2, 512);
  EXPECT_TRUE(engine->blockFailed());
  EXPECT_TRUE(engine->adapterLatchedOff());
  EXPECT_EQ(engine->eventQueue().count(), 0);
  // The positions and the output fill return to zero together, so no audio from before the failure
  // can come out later.
  EXPECT_EQ(engine->rateAdapter().hostInputPos(), 0u);
  EXPECT_EQ(engine->rateAdapter().outputFill(), 0u);

  for (int block = 0; block < 3; ++block) {
    // Refilled for every block, because a latched engine must clear the host's buffer each time
    // and not just once.
    out.data[0].assign(512, 1.0f);
    engine->processBlock(in.in(), 2, out.out(), 2, 512);
    EXPECT_TRUE(engine->blockFailed());
    EXPECT_TRUE(engine->outputSilent());
    for (float v : out.data[0]) ASSERT_EQ(v, 0.0f);
  }
  const std::vector<uint32_t> codes = drainedCodes(*engine);
  // One code for the block that failed and one for each of the three latched blocks after it.
  EXPECT_EQ(codes, std::vector<uint32_t>(4, DiagnosticRateAdapterInitFailed));
  EXPECT_STREQ(engine->runtimeDiagnostics().entries[0].message, "sample-rate adapter failed; output was cleared");

  // Only a new setup lifts the latch, in contrast to the direct path, where every block is tried
  // afresh.
  ASSERT_TRUE(engine->setup(44100.0, 512));
  EXPECT_FALSE(engine->adapterLatchedOff());
  bool heard = false;
  for (uint64_t block = 0; block < 3; ++block) {
    fillSignal(in, block * 512, 44100.0);
    engine->processBlock(in.in(), 2, out.out(), 2, 512);
    EXPECT_FALSE(engine->blockFailed());
    heard = heard || !engine->outputSilent();
  }
  EXPECT_TRUE(heard);
  EXPECT_TRUE(drainedCodes(*engine).empty());
}

TEST(KernelEngineAdapter, NonFiniteInputIsReportedOncePerBlock) {
  auto engine = readyEngine(96000.0, 256);
  ASSERT_NE(engine, nullptr);
  HostBuffers in(2, 256);
  HostBuffers out(2, 256);
  for (uint64_t block = 0; block < 4; ++block) {
    fillSignal(in, block * 256, 96000.0);
    // Both channels are bad in the same block, yet only one code is expected for it.
    if (block == 1) {
      in.data[0][3] = std::numeric_limits<float>::quiet_NaN();
      in.data[1][200] = std::numeric_limits<float>::infinity();
    }
    engine->processBlock(in.in(), 2, out.out(), 2, 256);
    const std::vector<uint32_t> codes = drainedCodes(*engine);
    EXPECT_EQ(codes.size(), block == 1 ? 1u : 0u) << block;
    for (const auto& channel : out.data) {
      // Checked in the later blocks as well: a bad sample kept in the converter's history would go
      // on spoiling output after its own block.
      for (float v : channel) ASSERT_TRUE(std::isfinite(v)) << block;
    }
  }
}

// ---- Trap ----

TEST(KernelEngineTrapDeathTest, SetupInstallsThePanicSinkThatPrintsTheTrapRecord) {
  // The statement runs in a child process whose standard error is matched against the pattern.
  // Setup has to run inside it, because it installs the sink that prints the record. Should setup
  // fail, abort ends the child too, but without the expected text, so the test still fails. The
  // record is framed by the bytes 0x01 and 0x1f.
  EXPECT_DEATH(
      {
        KernelEngine engine;
        if (!engine.setup(48000.0, 128)) std::abort();
        vdr_trap("vandric: forced fault");
      },
      "tarvo-plugin-shell: vandric trap: \x01vandric: forced fault\x1f");
}

}  // namespace
}  // namespace tarvo
