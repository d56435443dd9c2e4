// No exception leaves setState, getState or notify: when memory runs out at
// any allocation inside one of them, the call refuses with kResultFalse and
// the processor's state is what it was; a call that still succeeds has done
// all of its work.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/vst3/host/host_application.h"
#include "platform/vst3/host/host_message.h"
#include "platform/vst3/host/memory_stream.h"
#include "shell/processor/processor.h"
#include "tests/shell/processor/alloc/failing_allocator.h"

using namespace velmoranth::vst3host;

namespace {

// Fills each section that a state can carry, so a failure can strike while any of them is decoded.
// The long ids and names are there to need heap memory of their own.
const std::string kState =
    "{\"params\":{\"drive.amount\":0.8,\"master.level\":0.5},\"variation\":3,"
    "\"ccMap\":{\"bindings\":[{\"cc\":74,\"path\":\"drive.tone\"}]},"
    "\"sampler\":{\"v\":1,\"pads\":{\"a-pad-with-a-long-name-beyond-small-strings\":{\"gain\":2}}},"
    "\"bank\":{\"id\":\"a-bank-id-longer-than-small-strings\",\"source\":\"user-folder\","
    "\"locator\":\"/no/such/folder/for/this/test\",\"instrument\":\"an-instrument-id-of-some-length\"}}";

// Allocates its own stream, so it may run only while the failing allocator is disarmed.
std::string saved(tarvo::TarvoProcessor& processor) {
  IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
  EXPECT_EQ(processor.getState(stream), kResultOk);
  return stream->text();
}

IPtr<HostMessage> message(const char* id, const std::string& payload) {
  IPtr<HostMessage> m = IPtr<HostMessage>::adopt(new HostMessage);
  m->setMessageID(id);
  m->getAttributes()->setBinary("json", payload.data(), static_cast<uint32>(payload.size()));
  return m;
}

// Builds every host-side object of one call, so that only the call itself
// runs with the failing allocator armed.
struct Operation {
  const char* name;
  // Runs unarmed and returns the bare call; the std::function and everything it captures are
  // allocated here, not in the measured part.
  std::function<std::function<tresult()>(tarvo::TarvoProcessor&)> prepare;
};

// The closure shares ownership of the message but holds the processor by reference, so the
// processor must outlive it.
std::function<tresult()> notifyWith(tarvo::TarvoProcessor& p, const char* id, const std::string& payload) {
  IPtr<HostMessage> m = message(id, payload);
  return [&p, m] { return p.notify(m); };
}

// Walks the failure point through each call, one allocation further per pass, until the call
// finishes without meeting it. A call that allocates three times fails at passes 0, 1 and 2; at 3
// the countdown ends at 0 with nothing thrown, and the loop stops.
TEST(ProcessorOutOfMemory, EveryFailingAllocationRefusesTheCallAndChangesNothing) {
  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
  const Operation operations[] = {
      {"setState",
       [](tarvo::TarvoProcessor& p) -> std::function<tresult()> {
         IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(kState.data(), kState.size()));
         return [&p, stream] { return p.setState(stream); };
       }},
      {"notify loadRuntimeBank",
       [](tarvo::TarvoProcessor& p) {
         return notifyWith(p, "tarvo.loadRuntimeBank", "user-folder\n/a/folder/path/that/does/not/exist\n\nkit");
       }},
      {"notify padOverrides",
       [](tarvo::TarvoProcessor& p) {
         return notifyWith(p, "tarvo.padOverrides", "{\"a-pad-with-a-long-name-beyond-small-strings\":{\"pan\":1}}");
       }},
      {"notify presetLoaded",
       [](tarvo::TarvoProcessor& p) {
         return notifyWith(p, "tarvo.diag.presetLoaded", "a-preset-id-longer-than-small-strings");
       }},
  };
  for (const Operation& op : operations) {
    std::string done;
    int failures = 0;
    for (int64_t passes = 0; passes < 10000; ++passes) {
      // A fresh processor per pass keeps the work of an earlier successful call out of the
      // `before` snapshot.
      IPtr<tarvo::TarvoProcessor> processor = IPtr<tarvo::TarvoProcessor>::adopt(new tarvo::TarvoProcessor);
      ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
      const std::string before = saved(*processor);
      const std::string presetBefore = processor->presetId();
      const std::function<tresult()> call = op.prepare(*processor);
      tarvo_test::failAllocationAfter(passes);
      const tresult result = call();
      // Must directly follow the call: the checks below allocate too, and would otherwise use up a
      // failure that the call did not reach.
      const bool failed = tarvo_test::disarmAllocationFailure();
      // Success is allowed even when an allocation failed inside the call, but then the result
      // must equal that of an undisturbed run.
      if (result == kResultOk) {
        if (done.empty()) {
          // The same call with all the memory it wants.
          IPtr<tarvo::TarvoProcessor> reference = IPtr<tarvo::TarvoProcessor>::adopt(new tarvo::TarvoProcessor);
          ASSERT_EQ(reference->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
          ASSERT_EQ(op.prepare(*reference)(), kResultOk);
          done = saved(*reference) + reference->presetId();
          reference->terminate();
        }
        EXPECT_EQ(saved(*processor) + processor->presetId(), done) << op.name << " after " << passes;
      } else {
        ++failures;
        // A refusal without a failed allocation would mean that the request itself is bad, and the
        // test would prove nothing about memory.
        EXPECT_TRUE(failed) << op.name;
        EXPECT_EQ(result, kResultFalse) << op.name;
        EXPECT_EQ(saved(*processor), before) << op.name << " after " << passes;
        EXPECT_EQ(processor->presetId(), presetBefore) << op.name;
      }
      processor->terminate();
      if (!failed) break;  // the call never reached the failing allocation
    }
    // Guards against an empty pass: without a refusal, the unchanged-state checks above would
    // never have run.
    EXPECT_GT(failures, 0) << op.name << " allocates: some failure must have been refused";
  }
}

TEST(ProcessorOutOfMemory, GetStateRefusesWhenItCannotBuildTheDocument) {
  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
  IPtr<tarvo::TarvoProcessor> processor = IPtr<tarvo::TarvoProcessor>::adopt(new tarvo::TarvoProcessor);
  ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
  IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
  // Zero passes makes the very first allocation inside getState fail; the stream already exists by
  // then.
  tarvo_test::failAllocationAfter(0);
  EXPECT_EQ(processor->getState(stream), kResultFalse);
  EXPECT_TRUE(tarvo_test::disarmAllocationFailure());
  // A refused save must not leave part of a document behind in the host's stream.
  EXPECT_TRUE(stream->bytes().empty());
  processor->terminate();
}

}  // namespace
