// Counts allocations and frees with the test allocation counter, and checks
// that no node tick or setting allocates, and that building and releasing
// each node frees exactly what it allocated.
#include <cstdint>
#include <cstdlib>

#include "tests/kernel/nodes/nodes_support.h"
#include "tests/support/alloc_counter.h"

namespace {

struct Counted {
  uint64_t allocations, frees;
};

template <typename Body>
Counted count(Body body) {
  tarvo_test::AllocationCounts counts;
  {
    tarvo_test::AudioScope scope(counts);
    body();
  }
  return {counts.allocations, counts.releases};
}

using NodeAllocation = NodeTest;

TEST_F(NodeAllocation, CounterSeesTheAllocator) {
  ASSERT_TRUE(tarvo_test::allocationCounterLinked());
  Counted c = count([] {
    // Through a volatile pointer, so that the compiler cannot drop the pair.
    void* (*volatile allocate)(size_t) = std::malloc;
    void* block = allocate(16);
    std::free(block);
    delete new int(1);
    vdr_bytes_release(newSingleView(4));
  });
  EXPECT_GE(c.allocations, 3u);
  EXPECT_EQ(c.allocations, c.frees);
}

TEST_F(NodeAllocation, BuildingAndReleasingEachNodeFreesWhatItAllocated) {
  Counted biquad = count([] { vd_rrelease_r0(newBiquadNode(48000)); });
  Counted compressor = count([] { releaseCompressorNode(vd_f__x25_m2_initCompressorNode(48000)); });
  Counted shaper = count([] { releaseOversampledWaveshaperNode(vd_f__x25_m3_initOversampledWaveshaperNode(48000)); });
  Counted tremolo = count([] { releaseTremoloNode(newTremoloNode(48000)); });
  Counted vibrato = count([] { vd_rrelease_r6(vd_f__x25_m6_initVibratoNode(48000)); });
  Counted reverb = count([] { vd_rrelease_r7(vd_f__x25_m7_initReverbNode(49008)); });
  Counted echo = count([] { vd_rrelease_r8(vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000)); });
  Counted width = count([] { releaseStereoWidthNode(vd_f__x25_m9_initStereoWidthNode(48000)); });
  Counted failed = count([] {
    vd_f__x25_m6_initVibratoNode(-1e6);
    vdr_exc_clear();
  });
  for (const Counted& c : {biquad, compressor, shaper, tremolo, vibrato, reverb, echo, width, failed}) {
    EXPECT_GT(c.allocations, 0u);
    EXPECT_EQ(c.allocations, c.frees);
  }
  EXPECT_EQ(biquad.allocations, 1u);
}

TEST_F(NodeAllocation, TicksSettersAndDesignsAllocateNothing) {
  BiquadNode* biquad = newBiquadNode(48000);
  CompressorNode* compressor = vd_f__x25_m2_initCompressorNode(48000);
  OversampledWaveshaperNode* shaper = vd_f__x25_m3_initOversampledWaveshaperNode(48000);
  TremoloNode* tremolo = newTremoloNode(48000);
  VibratoNode* vibrato = vd_f__x25_m6_initVibratoNode(48000);
  ReverbNode* reverb = vd_f__x25_m7_initReverbNode(48000);
  SaturatedFeedbackDelayNode* echo = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000);
  Noise noise;
  Counted c = count([&] {
    for (int i = 0; i < 10 * 48000; i++) {
      if (i % 4800 == 0) {
        double t = (i / 4800) % 7;
        vd_f__x25_m10_configureBiquad(biquad, t, 1500, 2.5, 5.6);
        vd_f__x25_m2_setCompressorAttack(compressor, 0.004);
        vd_f__x25_m2_setCompressorRelease(compressor, 0.18);
        vd_f__x25_m3_setOversampledWaveshaperDrive(shaper, 0.15);
        vd_f__x25_m3_setOversampledWaveshaperMix(shaper, 1);
        vd_f__x25_m3_setOversampledWaveshaperOutputGain(shaper, 0);
        vd_f__x25_m4_setTremoloRate(tremolo, 3.8);
        vd_f__x25_m4_setTremoloDepth(tremolo, 0.5);
        vd_f__x25_m8_setSaturatedDelayFeedback(echo, 0.53);
        vd_f__x25_m8_setSaturatedDelayMix(echo, 0.21);
        vd_f__x25_m8_setSaturatedDelayAge(echo, 0.58);
        echo->delaySamples = 12989;
      }
      double x = noise.next();
      x = vd_f__x25_m1_biquadNodeTick(biquad, x);
      x = vd_f__x25_m2_compressorNodeTick(compressor, x);
      x = vd_f__x25_m3_oversampledWaveshaperNodeTick(shaper, x);
      x = vd_f__x25_m4_tremoloNodeTick(tremolo, x);
      x = vd_f__x25_m6_vibratoNodeTick(vibrato, x);
      x = vd_f__x25_m7_reverbNodeTick(reverb, x);
      x = vd_f__x25_m8_saturatedFeedbackDelayNodeTick(echo, x);
    }
    vd_f__x25_m1_resetBiquadNode(biquad);
    vd_f__x25_m3_resetOversampledWaveshaperNode(shaper);
    vd_f__x25_m5_resetFractionalDelayNode(vibrato->delay);
    vd_f__x25_m7_resetReverbNode(reverb);
    vd_f__x25_m8_resetSaturatedFeedbackDelayNode(echo);
  });
  EXPECT_EQ(c.allocations, 0u);
  EXPECT_EQ(c.frees, 0u);
  vd_rrelease_r0(biquad);
  releaseCompressorNode(compressor);
  releaseOversampledWaveshaperNode(shaper);
  releaseTremoloNode(tremolo);
  vd_rrelease_r6(vibrato);
  vd_rrelease_r7(reverb);
  vd_rrelease_r8(echo);
}

}  // namespace
