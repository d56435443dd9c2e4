/*
 * Checks how the kernel's records are counted, freed and traced, and how its modules are
 * initialised and cleared. A new record has one reference; a release that stays above zero only
 * lowers the count, and the one that reaches zero frees the record and releases what it holds.
 * Tests observe this through an extra reference to a child, whose count falls back to 1 once its
 * parent is gone. Processors are also tracked by a cycle collector with shared counters, so tests
 * compare those with values taken beforehand.
 */
#include <cstdio>
#include <vector>

#include "kernel/nodes/kernel_records.h"
#include "tests/kernel/nodes/nodes_support.h"

namespace {

// Writes a trap record to stderr, where the death test matches its pattern. Control bytes other
// than newline become '|' so the pattern can name them, and the flush gets the text out before the
// process dies.
void printTrapRecord(void*, const uint8_t* record, uint64_t length, uint64_t) {
  for (uint64_t i = 0; i < length; i++) {
    std::fputc(record[i] < 0x20 && record[i] != '\n' ? '|' : record[i], stderr);
  }
  std::fflush(stderr);
}

using KernelRecords = NodeTest;

// Takes an extra reference to a view so that its count shows whether a
// record released it.
vdr_bytes* hold(vdr_bytes* view) { return static_cast<vdr_bytes*>(vdr_bytes_retain_v(view)); }

TEST_F(KernelRecords, NewSetupAndBlockAreZeroFilledWithCountOne) {
  KernelSetup* setup = vd_rnew_r11();
  EXPECT_EQ(setup->rc, 1);
  EXPECT_EQ(setup->inputChannels, 0);
  EXPECT_EQ(setup->maximumBlockSize, 0);
  EXPECT_EQ(setup->outputChannels, 0);
  EXPECT_EQ(setup->sampleRate, 0);
  releaseKernelSetup(setup);

  KernelBlock* block = vd_rnew_r12();
  EXPECT_EQ(block->rc, 1);
  EXPECT_EQ(block->stride, 0);
  EXPECT_EQ(block->input, nullptr);
  EXPECT_EQ(block->output, nullptr);
  EXPECT_EQ(block->outputChannels, 0);
  vd_rrelease_r12(block);
}

TEST_F(KernelRecords, BlockRetainAndReleaseOwnTheViews) {
  KernelBlock* block = vd_rnew_r12();
  // The block takes over the new view's only reference; the hold below raises the count to 2, so a
  // 1 at the end proves that the block let go.
  block->input = newSingleView(256);
  block->output = newSingleView(256);
  vdr_bytes* input = hold(block->input);
  vdr_bytes* output = hold(block->output);

  EXPECT_EQ(vd_rretain_r12(block), block);
  EXPECT_EQ(block->rc, 2);
  vd_rrelease_r12(block);
  EXPECT_EQ(block->rc, 1);
  EXPECT_EQ(input->rc, 2);
  vd_rrelease_r12(block);  // frees the block and releases both views
  EXPECT_EQ(input->rc, 1);
  EXPECT_EQ(output->rc, 1);
  vdr_bytes_release(input);
  vdr_bytes_release(output);
}

TEST_F(KernelRecords, NullAndImmortalRecordsAreLeftAlone) {
  EXPECT_EQ(vd_rretain_r12(nullptr), nullptr);
  vd_rrelease_r12(nullptr);
  vd_rrelease_r0(nullptr);
  vd_rrelease_r6(nullptr);
  vd_rrelease_r7(nullptr);
  vd_rrelease_r8(nullptr);
  releaseCompressorNode(nullptr);
  releaseOversampledWaveshaperNode(nullptr);
  releaseTremoloNode(nullptr);
  releaseStereoWidthNode(nullptr);
  releaseKernelSetup(nullptr);

  // A count of -1 marks a static record that retain and release leave alone; counting it down to a
  // free would hand static storage to the allocator.
  static KernelBlock immortalBlock = {-1, 128, 0, 0, nullptr, 2, nullptr, 2};
  EXPECT_EQ(vd_rretain_r12(&immortalBlock), &immortalBlock);
  vd_rrelease_r12(&immortalBlock);
  EXPECT_EQ(immortalBlock.rc, -1);
  static BiquadNode immortalBiquad = {-1, 0, 0, 1, 0, 0, 1000, 0, 0.7071, 48000, 0, 0, 0};
  vd_rrelease_r0(&immortalBiquad);
  EXPECT_EQ(immortalBiquad.rc, -1);
}

TEST_F(KernelRecords, NodeReleasesFreeAtZeroOnly) {
  BiquadNode* biquad = newBiquadNode(48000);
  EXPECT_EQ(biquad->rc, 1);
  // Setting the count stands in for a second owner. The first release only lowers it; the second
  // frees the node, which must not be read after that.
  biquad->rc = 2;
  vd_rrelease_r0(biquad);
  EXPECT_EQ(biquad->rc, 1);
  vd_rrelease_r0(biquad);

  SaturatedFeedbackDelayNode* echo = vd_f__x25_m8_initSaturatedFeedbackDelayNode(48000, 2000);
  vdr_bytes* line = hold(echo->buffer);
  echo->rc = 2;
  vd_rrelease_r8(echo);
  EXPECT_EQ(echo->rc, 1);
  EXPECT_EQ(line->rc, 2);
  vd_rrelease_r8(echo);
  EXPECT_EQ(line->rc, 1);
  vdr_bytes_release(line);

  OversampledWaveshaperNode* shaper = vd_f__x25_m3_initOversampledWaveshaperNode(48000);
  vdr_bytes* history = hold(shaper->history);
  releaseOversampledWaveshaperNode(shaper);
  EXPECT_EQ(history->rc, 1);
  vdr_bytes_release(history);
}

TEST_F(KernelRecords, VibratoReleasesItsDelayLineWhichReleasesItsView) {
  VibratoNode* vibrato = vd_f__x25_m6_initVibratoNode(48000);
  FractionalDelayNode* line = vibrato->delay;
  vdr_bytes* buffer = hold(line->buffer);
  // With a second owner of the line, releasing the vibrato takes the line to 1 and leaves its view
  // at 2; the view's count drops only when the line itself is freed.
  line->rc = 2;
  vd_rrelease_r6(vibrato);
  EXPECT_EQ(line->rc, 1);
  EXPECT_EQ(buffer->rc, 2);
  releaseFractionalDelayNode(line);
  EXPECT_EQ(buffer->rc, 1);
  vdr_bytes_release(buffer);
}

TEST_F(KernelRecords, ReverbReleasesItsSixViews) {
  ReverbNode* reverb = vd_f__x25_m7_initReverbNode(48000);
  vdr_bytes* views[] = {hold(reverb->allpassABuffer), hold(reverb->allpassBBuffer), hold(reverb->comb1Buffer),
                        hold(reverb->comb2Buffer),    hold(reverb->comb3Buffer),    hold(reverb->comb4Buffer)};
  vd_rrelease_r7(reverb);
  for (vdr_bytes* view : views) {
    EXPECT_EQ(view->rc, 1);
    vdr_bytes_release(view);
  }
}

// Closures for the processor's fields: counted ones, so the tests see what
// the record retains and releases, and the static (immortal) form.
vdr_closure* countedClosure() { return vdr_closure_new(nullptr, 0); }
vdr_closure immortalClosure = {VDR_RC_IMMORTAL, nullptr, 0, nullptr};

// Retains each closure, so the caller keeps its own reference and must still release it. The
// fields are overwritten without a release, so the processor must be new. The field order is the
// one the trace test expects.
void fillProcessor(KernelProcessor* processor, vdr_closure* const closures[5]) {
  processor->createState = static_cast<vdr_closure*>(vdr_closure_retain_v(closures[0]));
  processor->prepare = static_cast<vdr_closure*>(vdr_closure_retain_v(closures[1]));
  processor->process = static_cast<vdr_closure*>(vdr_closure_retain_v(closures[2]));
  processor->reset = static_cast<vdr_closure*>(vdr_closure_retain_v(closures[3]));
  processor->setParameter = static_cast<vdr_closure*>(vdr_closure_retain_v(closures[4]));
}

TEST_F(KernelRecords, ProcessorIsCollectorTrackedAndTracesItsFiveClosuresInOrder) {
  uint64_t live = vdr_cyc_live;
  KernelProcessor* processor = newKernelProcessor();
  EXPECT_EQ(processor->rc, 1);
  EXPECT_EQ(vdr_cyc_live, live + 1);
  EXPECT_EQ(vdr_cyc_hdr(processor)->trace, vd_rtrace_r13);
  EXPECT_EQ(vdr_cyc_hdr(processor)->free, vd_rgcfree_r13);
  EXPECT_EQ(processor->createState, nullptr);
  EXPECT_EQ(processor->setParameter, nullptr);

  vdr_closure* closures[5] = {countedClosure(), countedClosure(), countedClosure(), countedClosure(),
                              countedClosure()};
  fillProcessor(processor, closures);
  std::vector<void*> visited;
  // The trace hands each child to the visitor with the caller's context, here the vector that
  // records the order. It changes no counts: the closures stay at 2 until the processor's release
  // takes them to 1.
  vd_rtrace_r13(
      processor, [](void* child, void* context) { static_cast<std::vector<void*>*>(context)->push_back(child); },
      &visited);
  EXPECT_EQ(visited, std::vector<void*>(closures, closures + 5));

  vd_rrelease_r13(processor);
  for (vdr_closure* closure : closures) {
    EXPECT_EQ(closure->rc, 1);
    vdr_closure_release(closure);
  }
  EXPECT_EQ(vdr_cyc_live, live);
}

TEST_F(KernelRecords, ProcessorReleaseAboveZeroBuffersAPossibleCycleRoot) {
  // Collecting first settles roots left by earlier tests, and the immortal closures add nothing to
  // the counters, so the changes below come from the processor alone.
  vdr_collect_cycles();
  uint64_t buffered = vdr_cyc_nbuffered;
  uint64_t live = vdr_cyc_live;
  KernelProcessor* processor = newKernelProcessor();
  vdr_closure* closures[5] = {&immortalClosure, &immortalClosure, &immortalClosure, &immortalClosure,
                              &immortalClosure};
  fillProcessor(processor, closures);
  EXPECT_EQ(immortalClosure.rc, VDR_RC_IMMORTAL);
  processor->rc = 2;
  // A count that falls but stays above zero may mean that only a cycle still holds the record, so
  // it is coloured purple and buffered for the next collection.
  vd_rrelease_r13(processor);
  EXPECT_EQ(processor->rc, 1);
  EXPECT_EQ(vdr_cyc_hdr(processor)->buffered, 1);
  EXPECT_EQ(vdr_cyc_hdr(processor)->colour, VDR_PURPLE);
  EXPECT_EQ(vdr_cyc_nbuffered, buffered + 1);
  EXPECT_EQ(vdr_cyc_live, live + 1);

  // At zero the collector forgets the buffered record before it is freed.
  vd_rrelease_r13(processor);
  // A freed record left in the buffer would be read by the next collection.
  EXPECT_EQ(vdr_cyc_nbuffered, buffered);
  EXPECT_EQ(vdr_cyc_live, live);
  EXPECT_EQ(immortalClosure.rc, VDR_RC_IMMORTAL);

  vd_rrelease_r13(nullptr);
  static KernelProcessor immortalProcessor = {-1, nullptr, nullptr, nullptr, nullptr, nullptr};
  vd_rrelease_r13(&immortalProcessor);
  EXPECT_EQ(immortalProcessor.rc, -1);
  EXPECT_EQ(vdr_cyc_nbuffered, buffered);
}

// A processor whose closure captures a box that holds the processor is a
// cycle that counting alone never frees; the collector finds it through
// the processor's trace and frees it with the processor's free function.
TEST_F(KernelRecords, CycleThroughTheProcessorIsCollected) {
  vdr_collect_cycles();
  uint64_t live = vdr_cyc_live;
  KernelProcessor* processor = newKernelProcessor();
  vdr_box* box = vdr_box_new_obj(
      [](void* value) -> void* {
        *vdr_rc(value) += 1;
        return value;
      },
      [](void* value) { vd_rrelease_r13(static_cast<KernelProcessor*>(value)); }, true);
  // The box needs a reference of its own, so the count becomes 2; without it, the test's release
  // would free a processor that the box still points to.
  processor->rc += 1;
  vdr_box_set_ref(box, processor);
  vdr_closure* closure = vdr_closure_new(nullptr, 1);
  closure->boxes[0] = box;
  // Hands over the closure's first reference and closes the ring from processor to closure to box
  // and back; the test now owns only its reference to the processor.
  processor->process = closure;
  EXPECT_EQ(vdr_cyc_live, live + 3);

  vd_rrelease_r13(processor);  // only the cycle holds it now
  EXPECT_EQ(processor->rc, 1);
  EXPECT_EQ(vdr_cyc_live, live + 3);
  vdr_collect_cycles();
  EXPECT_EQ(vdr_cyc_live, live);
}

TEST_F(KernelRecords, SinglePrecisionFieldsAgainstDoubleSettings) {
  EXPECT_EQ(roundToSingle(0.1), 0.10000000149011612);
  TremoloNode* tremolo = newTremoloNode(48000);
  vd_f__x25_m4_setTremoloDepth(tremolo, 0.1);
  EXPECT_EQ(tremolo->depth, 0.1);  // a double setting keeps the nearest double
  releaseTremoloNode(tremolo);
}

TEST_F(KernelRecords, OutOfMemoryIsATrap) {
  // The statement runs in a child process, so the sink installed there doesn't affect later tests.
  // The two '|' in the pattern match control bytes around the code.
  EXPECT_DEATH(
      {
        vdr_library_set_sink(printTrapRecord, nullptr);
        vd_oom();
      },
      "vandric: out of memory\n\\|VD4017\\|");
}

TEST_F(KernelRecords, ClampTakesTheUpperBoundFirstAndPassesNaN) {
  EXPECT_EQ(clampNumber(5, 0, 1), 1);
  EXPECT_EQ(clampNumber(-5, 0, 1), 0);
  EXPECT_EQ(clampNumber(0.5, 0, 1), 0.5);
  // The upper bound gives min(5, 1) = 1, then the lower gives max(1, 2) = 2.
  EXPECT_EQ(clampNumber(5, 2, 1), 2);  // an empty range gives lo
  EXPECT_TRUE(std::isnan(clampNumber(NAN, 0, 1)));
}

TEST_F(KernelRecords, ModuleInitialisersRunOnceAndClearing) {
  vd_clear_m1();
  EXPECT_EQ(vd_g_m1_BIQUAD_PEAKING, 0);
  EXPECT_EQ(vd_loaded_m1, 0);
  // With m0 cleared as well, its flag can be set again only by the import that m1's initialiser
  // runs.
  vd_clear_m0();
  vd_init_m1();
  EXPECT_EQ(vd_loaded_m0, 1);
  EXPECT_EQ(vd_g_m1_BIQUAD_HIGHPASS, 1);
  EXPECT_EQ(vd_g_m1_BIQUAD_BANDPASS, 2);
  EXPECT_EQ(vd_g_m1_BIQUAD_NOTCH, 3);
  EXPECT_EQ(vd_g_m1_BIQUAD_PEAKING, 4);
  EXPECT_EQ(vd_g_m1_BIQUAD_LOWSHELF, 5);
  EXPECT_EQ(vd_g_m1_BIQUAD_HIGHSHELF, 6);

  // A set flag skips the body; m6 runs its import m5.
  vdr_bytes* fir = vd_g_m3_WAVESHAPER_FIR;
  vd_init_m3();
  EXPECT_EQ(vd_g_m3_WAVESHAPER_FIR, fir);
  vd_clear_m5();
  // Both must be cleared: with m6's flag still set, its initialiser would skip the body and m5's
  // constant would stay 0.
  vd_clear_m6();
  EXPECT_EQ(vd_g_m5_FRACTIONAL_DELAY_MAX_MILLISECONDS, 0);
  vd_init_m6();
  EXPECT_EQ(vd_loaded_m5, 1);
  EXPECT_EQ(vd_g_m5_FRACTIONAL_DELAY_MAX_MILLISECONDS, 50);

  // The module's reference is dropped by hand before the clear sets its pointer to null; the
  // initialiser then makes a new table of 31 elements.
  vdr_bytes_release(vd_g_m3_WAVESHAPER_FIR);
  vd_clear_m3();
  EXPECT_EQ(vd_g_m3_WAVESHAPER_FIR, nullptr);
  vd_init_m3();
  ASSERT_NE(vd_g_m3_WAVESHAPER_FIR, nullptr);
  EXPECT_EQ(viewLength(vd_g_m3_WAVESHAPER_FIR), 31);
}

}  // namespace
