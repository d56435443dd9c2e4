// The controller driven as an object of this process: what the binary
// interface cannot reach on its own (the page's edits, the CC map behind
// the MIDI mapping, the host identity it keeps, the clock's lifetime).
#include "shell/controller/controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/vst3/host/component_handler.h"
#include "tests/shell/controller/host_fixture.h"

namespace {

using namespace controller_test;
using tarvo::TarvoController;
using velmoranth::vst3host::RecordingComponentHandler;

// Drives one controller object by direct calls. SetUp initialises it against a host whose run loop
// the test turns by hand, then attaches a handler that records edits and a sink that appends each
// page message to a vector. Page edits enter through editFromPage, host writes through
// setParamNormalized, and the tests compare what reached the handler, the page and the getters.
// The plain TEST cases build their own hosts, because the host's name or its lack of a run loop is
// what they vary.
class Controller : public testing::Test {
protected:
  void SetUp() override {
    controller = IPtr<TarvoController>::adopt(new TarvoController);
    ASSERT_EQ(controller->initialize(host->context()), kResultOk);
    controller->setComponentHandler(handler);
    controller->setBridgeSink([this](const std::string& text) { page.push_back(text); });
  }
  void TearDown() override {
    // A test may have dropped its controller already, either to destroy it or after terminating it
    // itself.
    if (controller) controller->terminate();
  }

  // Host and handler are declared before the controller, so they are destroyed after it and are
  // still there when its last reference goes.
  IPtr<RunLoopHost> host = IPtr<RunLoopHost>::adopt(new RunLoopHost);
  IPtr<RecordingComponentHandler> handler = IPtr<RecordingComponentHandler>::adopt(new RecordingComponentHandler);
  IPtr<TarvoController> controller;
  std::vector<std::string> page;
};

TEST(ControllerHostIdentity, ValidatorKindFromTheHostName) {
  // The rows pin letter case and precedence. "Clap-Validator" is 4 while "clap-validator" is 2,
  // yet pluginval matches with either capital; "auval validator" is 3, so auval wins over the
  // general validator match.
  const struct {
    const char* name;
    uint8_t kind;
  } cases[] = {
      {"pluginval", 1},  {"Pluginval 1.0", 1}, {"auval test", 3},      {"clap-validator", 2}, {"clap_validator", 2},
      {"Clap-Validator", 4}, {"auval validator", 3}, {"VST3 validator", 4}, {"TarvoProbe", 5}, {"tarvo-probe", 5},
      {"Live", 0},       {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(tarvo::validatorKindFromHostName(c.name), c.kind) << c.name;
  EXPECT_EQ(tarvo::validatorKindFromHostName(nullptr), 0);

  IPtr<RunLoopHost> host = IPtr<RunLoopHost>::adopt(new RunLoopHost(u"pluginval"));
  IPtr<TarvoController> controller = IPtr<TarvoController>::adopt(new TarvoController);
  ASSERT_EQ(controller->initialize(host->context()), kResultOk);
  EXPECT_STREQ(controller->hostIdentity().hostName, "pluginval");
  EXPECT_EQ(controller->hostIdentity().validatorHost, 1);
  controller->terminate();

  // No host application: no name, and initialize still succeeds.
  IPtr<TarvoController> bare = IPtr<TarvoController>::adopt(new TarvoController);
  // The peer answers for a connection point but not for a host application, so the context is
  // non-null and still has no name to give.
  IPtr<RecordingPeer> notAHost = IPtr<RecordingPeer>::adopt(new RecordingPeer);
  ASSERT_EQ(bare->initialize(static_cast<IConnectionPoint*>(notAHost.get())), kResultOk);
  EXPECT_STREQ(bare->hostIdentity().hostName, "");
  EXPECT_EQ(bare->hostIdentity().validatorHost, 0);
  bare->terminate();
}

TEST_F(Controller, HostNameIsCutTo126Characters) {
  // 200 characters go in and exactly 126 must remain; comparing whole strings catches a longer cut
  // as well as a shorter one.
  IPtr<RunLoopHost> longHost = IPtr<RunLoopHost>::adopt(new RunLoopHost(std::u16string(200, u'h')));
  IPtr<TarvoController> other = IPtr<TarvoController>::adopt(new TarvoController);
  ASSERT_EQ(other->initialize(longHost->context()), kResultOk);
  EXPECT_EQ(std::string(other->hostIdentity().hostName), std::string(126, 'h'));
  other->terminate();
}

TEST_F(Controller, ThePagesOwnEditIsNotEchoedButTheHostsNextWriteIs) {
  controller->editFromPage(0, 0.3);
  EXPECT_TRUE(page.empty());
  // One record only: editFromPage reports the value and leaves the begin and end of the gesture to
  // separate calls.
  ASSERT_EQ(handler->records.size(), 1u);
  EXPECT_EQ(handler->records[0].call, RecordingComponentHandler::Call::performEdit);
  EXPECT_EQ(handler->records[0].value, 0.3);
  EXPECT_EQ(controller->getParamNormalized(0), 0.3);

  // The mark is used once: the same write from the host is reported.
  EXPECT_EQ(controller->setParamNormalized(0, 0.3), kResultOk);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], "{\"type\":\"tarvo.paramChanged\",\"path\":\"drive.amount\",\"value\":0.3,\"normalized\":0.3}");

  // A mark for another value does not swallow a different write.
  controller->editFromPage(3, 0.25);
  // The page's mark is for 0.25 and the host writes 0.5, so the write must be reported and the
  // page's count goes from 1 to 2.
  controller->setParamNormalized(3, 0.5);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[1], "{\"type\":\"tarvo.paramChanged\",\"path\":\"echo.feedback\",\"value\":0.5,\"normalized\":0.5}");
}

TEST_F(Controller, ReportsTheWriteUnclampedAsNormalizedAndClampedAsValue) {
  EXPECT_EQ(controller->setParamNormalized(2, 1.5), kResultOk);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], "{\"type\":\"tarvo.paramChanged\",\"path\":\"echo.amount\",\"value\":1,\"normalized\":1.5}");
  // Id 99 belongs to no parameter, so the write is refused and the page count stays at 1.
  EXPECT_EQ(controller->setParamNormalized(99, 0.5), kResultFalse);
  EXPECT_EQ(page.size(), 1u);
}

TEST_F(Controller, ProgramChangeIndexIsDecidedInDoublePrecision) {
  const double inf = std::numeric_limits<double>::infinity();
  // The ids fit value * 5 rounded to the nearest index, halves away from zero: 0.09 gives 0.45 and
  // index 0, 0.1 gives 0.5 and index 1, 0.6 gives 3. -0.05 gives -0.25 and still index 0, but -0.1
  // gives -0.5, hence -1, which is out of range. Negative, huge and non-finite results land on the
  // last preset.
  const struct {
    double value;
    const char* preset;
  } cases[] = {
      {0.0, "golden-hour"}, {0.09, "golden-hour"}, {0.1, "dry-river"},  {0.3, "palm-shadow"},
      {0.5, "last-light"},  {0.7, "dub-mirage"},   {0.9, "hotel-radio"}, {1.0, "hotel-radio"}, {-0.05, "golden-hour"},
      {-0.1, "hotel-radio"}, {-1.0, "hotel-radio"}, {std::nan(""), "hotel-radio"}, {inf, "hotel-radio"},
      {-inf, "hotel-radio"}, {1e300, "hotel-radio"}, {-1e300, "hotel-radio"}, {0.6, "last-light"},
  };
  for (const auto& c : cases) {
    // Start from a preset other than the expected one, so each case shows.
    controller->applyFactoryPreset(std::string(c.preset) == "golden-hour" ? 1 : 0);
    // The program list id is written like a parameter, and even a NaN is accepted with kResultOk.
    EXPECT_EQ(controller->setParamNormalized(tarvo::kFactoryProgramListId, c.value), kResultOk);
    EXPECT_STREQ(controller->presetState().currentId, c.preset) << c.value;
  }
}

TEST_F(Controller, PresetDirtyFollowsTheBaseline) {
  EXPECT_FALSE(controller->presetDirty());
  controller->setParamNormalized(4, 0.99);
  EXPECT_FALSE(controller->presetDirty());  // no preset applied yet
  controller->applyFactoryPreset(3);
  EXPECT_FALSE(controller->presetDirty());
  // Moving one value away from the applied preset is enough to make it dirty; the preset stays the
  // current one.
  controller->setParamNormalized(10, 0.1);
  EXPECT_TRUE(controller->presetDirty());
  controller->refreshPresetState();
  EXPECT_TRUE(controller->presetState().dirty);
  EXPECT_EQ(controller->presetState().factoryCount, 6u);
  EXPECT_STREQ(controller->presetState().currentName, "Last Light");
  // With six presets the valid indices are 0 to 5, so 6 is the first one past the end.
  controller->applyFactoryPreset(6);  // ignored
  EXPECT_STREQ(controller->presetState().currentName, "Last Light");
}

TEST_F(Controller, MidiMappingWalksTheCcMapInOrder) {
  // Binding channels count from 1, with 0 for every channel, while the host asks with channels
  // from 0: binding channel 3 answers host channel 2, and 16 answers 15.
  tarvo::CcMap map;
  map.count = 3;
  map.bindings[0].param = 2;
  map.bindings[0].cc = 74;
  map.bindings[0].channel = 0;
  map.bindings[1].param = 5;
  map.bindings[1].cc = 74;
  map.bindings[1].channel = 3;
  map.bindings[2].param = 7;
  map.bindings[2].cc = 1;
  map.bindings[2].channel = 16;
  map.bindings[3].param = 9;  // beyond the count: never seen
  map.bindings[3].cc = 20;
  controller->adoptCcMap(map, true);

  const auto assigned = [&](int32 bus, int16 channel, CtrlNumber cc) {
    // The odd starting id exposes a call that returns kResultOk without writing an id; -1 stands
    // for a refusal.
    ParamID id = 12345;
    return controller->getMidiControllerAssignment(bus, channel, cc, id) == kResultOk ? static_cast<int64_t>(id) : -1;
  };
  // Bindings 0 and 1 both match CC 74 on this channel, and the earlier one wins.
  EXPECT_EQ(assigned(0, 2, 74), 2);
  EXPECT_EQ(assigned(0, 15, 1), 7);
  EXPECT_EQ(assigned(0, 14, 1), -1);
  EXPECT_EQ(assigned(0, 0, 20), -1);
  EXPECT_EQ(assigned(1, 2, 74), -1);
  EXPECT_EQ(assigned(0, 2, 128), -1);
  EXPECT_EQ(assigned(0, 2, -1), -1);

  map.bindings[0].enabled = false;
  controller->adoptCcMap(map, true);
  // With binding 0 disabled the search goes on to binding 1, which is limited to host channel 2,
  // so channel 0 now finds nothing.
  EXPECT_EQ(assigned(0, 2, 74), 5);
  EXPECT_EQ(assigned(0, 0, 74), -1);

  // Parameters run from 0 to 10, so a binding that matches but names 11 must yield no assignment.
  map.bindings[1].param = 11;  // no such macro
  controller->adoptCcMap(map, true);
  EXPECT_EQ(assigned(0, 2, 74), -1);
}

TEST_F(Controller, ClockRunsOnTheHostsRunLoopUntilTerminate) {
  IPtr<RecordingPeer> peer = IPtr<RecordingPeer>::adopt(new RecordingPeer);
  ASSERT_EQ(controller->connect(peer), kResultOk);
  // The timer comes from initialize in SetUp, not from connect; connecting only gives the ticks
  // someone to talk to.
  ASSERT_EQ(host->timers.size(), 1u);
  EXPECT_EQ(host->timers[0].milliseconds, 33u);

  host->fireTimers();
  host->fireTimers();
  EXPECT_EQ(peer->ids(), (std::vector<std::string>{"tarvo.diag.transportPoll", "tarvo.diag.feedDrain",
                                                   "tarvo.diag.transportPoll", "tarvo.diag.feedDrain"}));
  // Each tick sends a poll and then a drain. The poll carries "reset" 0 when nobody has just
  // subscribed, and the drain carries neither attribute.
  EXPECT_TRUE(peer->received[0].hasReset);
  EXPECT_EQ(peer->received[0].reset, 0);
  EXPECT_FALSE(peer->received[1].hasReset);
  EXPECT_FALSE(peer->received[1].hasPayload);

  // A second initialize is refused and starts no second clock.
  EXPECT_NE(controller->initialize(host->context()), kResultOk);
  EXPECT_EQ(host->timers.size(), 1u);

  controller->disconnect(peer);
  EXPECT_EQ(controller->terminate(), kResultOk);
  EXPECT_TRUE(host->timers.empty());
  EXPECT_FALSE(controller->cadenceClockRunning());
  // The test still holds a reference, so the event log can be read after terminate.
  EXPECT_EQ(controller->lifecycle().at(controller->lifecycle().count() - 1).kind, tarvo::LifecycleDestroyed);
  // Dropped here so that TearDown does not terminate a second time.
  controller = nullptr;
}

TEST_F(Controller, DestroyedWithoutTerminateTheClockStops) {
  ASSERT_EQ(host->timers.size(), 1u);
  // The run loop keeps a reference to the timer's handler. This release can therefore destroy the
  // controller only if that handler holds no reference back to it.
  controller = nullptr;  // the last reference, no terminate
  EXPECT_TRUE(host->timers.empty());
  host->fireTimers();  // nothing left to reach the freed controller
}

TEST(ControllerLifecycle, WithoutARunLoopTheClockIsInertAndTerminateStillRecords) {
  // This host offers no run loop, so there is nothing to register a timer with.
  IPtr<velmoranth::vst3host::HostApplication> plain =
      IPtr<velmoranth::vst3host::HostApplication>::adopt(new velmoranth::vst3host::HostApplication);
  IPtr<TarvoController> controller = IPtr<TarvoController>::adopt(new TarvoController);
  ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(plain.get())), kResultOk);
  EXPECT_TRUE(controller->cadenceClockRunning());  // a handle, though nothing schedules it
  ASSERT_EQ(controller->lifecycle().count(), 1u);
  EXPECT_EQ(controller->lifecycle().at(0).kind, tarvo::LifecycleCreated);
  EXPECT_EQ(controller->lifecycle().at(0).atFrame, -1);
  // Stopping first checks that terminate copes with a clock already gone and still records its
  // event.
  controller->stopCadenceClock();
  EXPECT_EQ(controller->terminate(), kResultOk);
  ASSERT_EQ(controller->lifecycle().count(), 2u);
  EXPECT_EQ(controller->lifecycle().at(1).kind, tarvo::LifecycleDestroyed);
}

TEST(CadenceClock, IntervalsAndNullCallbacks) {
  // Zero, negative and NaN intervals fall back to 33 ms, the same as 1/30 s cut to whole
  // milliseconds. 1e-9 s is raised to 1 ms, and 1e300 is capped at 86400000 ms, one day.
  const struct {
    double seconds;
    uint64_t ms;
  } cases[] = {{1.0 / 30, 33}, {0, 33}, {-1, 33}, {std::nan(""), 33}, {0.1, 100}, {1e-9, 1}, {1e300, 86400000}};
  for (const auto& c : cases) EXPECT_EQ(tarvo::cadenceIntervalMs(c.seconds), c.ms) << c.seconds;

  IPtr<RunLoopHost> host = IPtr<RunLoopHost>::adopt(new RunLoopHost);
  EXPECT_EQ(tarvo::startCadenceClockOn(host->context(), nullptr, nullptr, 0.1), nullptr);
  EXPECT_TRUE(host->timers.empty());
  int ticks = 0;
  TarvoCadenceClock* clock =
      tarvo::startCadenceClockOn(host->context(), [](void* n) { ++*static_cast<int*>(n); }, &ticks, -1);
  ASSERT_NE(clock, nullptr);
  ASSERT_EQ(host->timers.size(), 1u);
  EXPECT_EQ(host->timers[0].milliseconds, 33u);
  host->fireTimers();
  EXPECT_EQ(ticks, 1);
  tarvoStopCadenceClock(clock);
  EXPECT_TRUE(host->timers.empty());
  // Stopping a null clock must simply return.
  tarvoStopCadenceClock(nullptr);
}

}  // namespace
