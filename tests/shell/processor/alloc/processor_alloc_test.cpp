// TarvoProcessor::process allocates nothing: at the kernel's rate and
// through the rate adapter, with parameter changes (also for ids it
// ignores), note events, 0-frame calls and blocks from 1 frame up to the
// set-up maximum. Every host-side object is built before counting starts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/vst3/host/event_list.h"
#include "platform/vst3/host/host_application.h"
#include "platform/vst3/host/parameter_changes.h"
#include "shell/processor/processor.h"
#include "tests/support/alloc_counter.h"

using namespace velmoranth::vst3host;

namespace {

// Serves both as the set-up maximum and as the length of each plane, so the largest block below
// fits its buffers exactly.
constexpr int32 kMaxBlock = 4096;

class ProcessAllocations : public testing::TestWithParam<double> {};

TEST_P(ProcessAllocations, NoProcessCallAllocates) {
  const double rate = GetParam();
  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
  IPtr<tarvo::TarvoProcessor> processor = IPtr<tarvo::TarvoProcessor>::adopt(new tarvo::TarvoProcessor);
  ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
  ProcessSetup setup{kRealtime, kSample32, kMaxBlock, rate};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  ASSERT_EQ(processor->setActive(true), kResultOk);

  std::vector<std::vector<float>> in(2, std::vector<float>(kMaxBlock));
  std::vector<std::vector<float>> out(2, std::vector<float>(kMaxBlock));
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  for (auto& plane : in)
    for (float& s : plane) s = dist(rng);
  float* inPointers[2] = {in[0].data(), in[1].data()};
  float* outPointers[2] = {out[0].data(), out[1].data()};

  IPtr<ParameterChanges> changes = IPtr<ParameterChanges>::adopt(new ParameterChanges);
  // Eight points per id at offsets 0, 7, up to 49, with values from 0 to 0.7. The same queues go
  // with every block, so in the 0-frame and 1-frame calls most offsets lie past the end.
  for (ParamID id = 0; id <= 11; ++id)
    for (int32 p = 0; p < 8; ++p) changes->add(id, p * 7, 0.1 * p);
  IPtr<EventList> events = IPtr<EventList>::adopt(new EventList);
  for (int32 n = 0; n < 6; ++n) {
    Event e{};
    // Even n gives a note-on and odd n a note-off, all at the zero offset left by the initialiser.
    e.type = n % 2 ? Event::kNoteOffEvent : Event::kNoteOnEvent;
    e.noteOn.pitch = static_cast<int16>(60 + n);
    e.noteOn.velocity = 0.7f;
    events->addEvent(e);
  }

  const int32 blocks[] = {0, 1, 64, 0, 512, 4096, 300, 1};
  std::vector<ProcessData> calls;
  // Sized in full before the loop, because each ProcessData keeps a pointer to its bus entry;
  // growing these vectors later would leave those pointers dangling.
  std::vector<AudioBusBuffers> inBuses(std::size(blocks)), outBuses(std::size(blocks));
  for (size_t i = 0; i < std::size(blocks); ++i) {
    inBuses[i].numChannels = 2;
    inBuses[i].channelBuffers32 = inPointers;
    outBuses[i].numChannels = 2;
    outBuses[i].channelBuffers32 = outPointers;
    ProcessData data;
    data.symbolicSampleSize = kSample32;
    data.numSamples = blocks[i];
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBuses[i];
    data.outputs = &outBuses[i];
    data.inputParameterChanges = changes;
    data.inputEvents = events;
    calls.push_back(data);
  }

  // Without the counting allocator in the executable, the zero counts below would hold for any
  // code.
  ASSERT_TRUE(tarvo_test::allocationCounterLinked());
  // Later rounds repeat the sequence on a processor that has already run, so both first-use and
  // steady-state allocations are caught.
  for (int round = 0; round < 3; ++round) {
    tarvo_test::AllocationCounts counts;
    {
      // The inner braces end the counting before the checks, whose own allocations must not be
      // counted.
      tarvo_test::AudioScope scope(counts);
      for (ProcessData& data : calls) processor->process(data);
    }
    EXPECT_EQ(counts.allocations, 0u) << "round " << round;
    // Freeing memory on the audio thread is as unwelcome as allocating it, so releases are held to
    // zero too.
    EXPECT_EQ(counts.releases, 0u) << "round " << round;
  }

  processor->setActive(false);
  processor->terminate();
}

INSTANTIATE_TEST_SUITE_P(Rates, ProcessAllocations, testing::Values(48000.0, 44100.0, 96000.0),
                         [](const testing::TestParamInfo<double>& info) {
                           // The cast drops the decimals: 44100.0 becomes "44100Hz", since test
                           // names may hold no dot.
                           return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

}  // namespace
