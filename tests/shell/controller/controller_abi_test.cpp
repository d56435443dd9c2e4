// The controller as a host sees it: Velmoranth.vst3 loaded through its entry
// points, the controller created from the class id the processor names, and
// everything after that through the binary interfaces and the module's
// exported diagnostic bridge only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/vst3/abi/all.h"
#include "platform/vst3/helpers/edit_controller.h"
#include "platform/vst3/helpers/fuid.h"
#include "platform/vst3/helpers/ustring.h"
#include "platform/vst3/host/component_handler.h"
#include "platform/vst3/host/connection.h"
#include "platform/vst3/host/memory_stream.h"
#include "tests/shell/controller/module_fixture.h"

namespace {

using namespace controller_test;
using velmoranth::vst3host::HostConnection;
using velmoranth::vst3host::MemoryStream;
using velmoranth::vst3host::RecordingComponentHandler;
using Call = RecordingComponentHandler::Call;

// The same number serves as parameter id, as program list id and as the root unit's programListId,
// which is how a host ties the three together. It fits a positive int32, so the casts below keep
// its value.
constexpr ParamID kProgramChangeId = 0x3F010001;

// The index is the parameter id, here and in the three tables of eleven that belong to it. The
// page addresses parameters by these paths, the host by the number: echo.feedback is 3.
const char* const kPaths[11] = {"drive.amount", "drive.tone",  "echo.amount", "echo.feedback",
                                "spring.amount", "spring.tone", "pulse.depth", "pulse.rate",
                                "air.amount",   "air.width",   "master.level"};
// Titles are not unique, as Tone stands for both parameter 1 and parameter 5, so a parameter can't
// be looked up by its title.
const char16_t* const kTitles[11] = {u"Drive", u"Tone", u"Echo", u"Feedback", u"Spring", u"Tone",
                                     u"Pulse", u"Rate", u"Air",  u"Width",    u"Output"};
const double kDefaults[11] = {0.15, 0.4, 0.42, 0.55, 0.32, 0.35, 0, 0.3, 0.35, 0.7, 0.9};
// A program's index divided by 5 is its normalised value on the program change parameter: Dry
// River is 0.2, Palm Shadow 0.4, Dub Mirage 0.8.
const char16_t* const kPresetNames[6] = {u"Golden Hour", u"Dry River", u"Palm Shadow",
                                         u"Last Light",  u"Dub Mirage", u"Hotel Radio"};
const double kDryRiver[11] = {0.24, 0.55, 0.1, 0.18, 0.2, 0.55, 0.6, 0.62, 0.12, 0.3, 0.9};

class ControllerAbi : public ModuleFixture {};

TEST_F(ControllerAbi, FactoryRecordsNameBothClasses) {
  FUnknownPtr<IPluginFactory2> factory2(factory);
  ASSERT_TRUE(factory2);
  ASSERT_EQ(factory->countClasses(), 2);
  PClassInfo2 info;
  ASSERT_EQ(factory2->getClassInfo2(1, &info), kResultOk);
  EXPECT_STREQ(info.category, "Component Controller Class");
  EXPECT_STREQ(info.name, "Velmoranth Controller");
  TUID named = {};
  // A host creates the controller from the class id that the processor names. If this id and the
  // factory record differed, the host would not find the controller that belongs to the processor.
  component->getControllerClassId(named);
  EXPECT_EQ(FUID(info.cid), FUID(named));
}

TEST_F(ControllerAbi, ElevenAutomatableMacrosAndTheProgramChange) {
  ASSERT_EQ(controller->getParameterCount(), 12);
  for (int32 i = 0; i < 11; ++i) {
    ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
    EXPECT_EQ(info.id, static_cast<ParamID>(i));
    EXPECT_EQ(std::u16string(info.title), kTitles[i]);
    EXPECT_EQ(std::u16string(info.shortTitle), kTitles[i]);
    EXPECT_EQ(std::u16string(info.units), u"");
    EXPECT_EQ(info.stepCount, 0);
    EXPECT_EQ(info.defaultNormalizedValue, kDefaults[i]);
    EXPECT_EQ(info.unitId, 0);
    // Compared for equality, so a macro may carry no other flag. In the same way the program
    // change below must be a list and a program change, but not automatable.
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ(controller->getParamNormalized(i), kDefaults[i]);
  }
  // Index and id part ways here: the program change sits at index 11 but has its own large id. Its
  // step count is 5 because six presets lie five steps apart.
  ParameterInfo program{};
  ASSERT_EQ(controller->getParameterInfo(11, program), kResultOk);
  EXPECT_EQ(program.id, kProgramChangeId);
  EXPECT_EQ(std::u16string(program.title), u"Factory Presets");
  EXPECT_EQ(program.stepCount, 5);
  EXPECT_EQ(program.flags, ParameterInfo::kIsList | ParameterInfo::kIsProgramChange);
  ParameterInfo none{};
  EXPECT_NE(controller->getParameterInfo(12, none), kResultOk);
}

TEST_F(ControllerAbi, ValuesConvertToTextAndBack) {
  EXPECT_EQ(paramText(0, 0.15), "0.15");
  EXPECT_EQ(paramText(10, 1.0), "1");
  // The value is clamped before it is formatted, so 7.0 reads as 1.
  EXPECT_EQ(paramText(3, 7.0), "1");
  EXPECT_EQ(paramText(kProgramChangeId, 0.8), "Dub Mirage");

  const struct {
    ParamID id;
    // A leading number is enough and whatever follows it is dropped, so 0.25xyz reads as 0.25,
    // while text with no number at the front is refused. Numbers outside the range are clamped, -2
    // to 0. The program change is read by preset name: Palm Shadow is index 2, and 2 / 5 = 0.4.
    const char16_t* text;
    tresult result;
    double value;  // -1: left untouched
  } reads[] = {
      {0, u"0.25xyz", kResultOk, 0.25},        {0, u"  0.5", kResultOk, 0.5},
      {0, u"abc", kResultFalse, -1},           {0, u"", kResultFalse, -1},
      {0, u"true", kResultFalse, -1},          {5, u"-2", kResultOk, 0},
      {kProgramChangeId, u"Palm Shadow", kResultOk, 0.4}, {99, u"0.5", kResultFalse, -1},
  };
  for (const auto& r : reads) {
    // The call takes a writable character pointer, so it gets its own copy and not the literal
    // from the table.
    std::u16string text = r.text;
    // No accepted text can give -1, because results lie between 0 and 1, so a value still at -1
    // shows that a refused call left it alone.
    double value = -1;
    EXPECT_EQ(controller->getParamValueByString(r.id, text.data(), value), r.result) << narrow(r.text);
    EXPECT_EQ(value, r.value) << narrow(r.text);
  }
  EXPECT_EQ(controller->normalizedParamToPlain(1, 1.2), 1.0);
  EXPECT_EQ(controller->plainParamToNormalized(1, -0.3), 0.0);
  EXPECT_EQ(controller->normalizedParamToPlain(4, 0.625), 0.625);
  // For the macros plain and normalised values are the same, but the program change has the preset
  // index as its plain value: 0.4 * 5 = 2.
  EXPECT_EQ(controller->normalizedParamToPlain(kProgramChangeId, 0.4), 2.0);
}

TEST_F(ControllerAbi, UnitInfoListsTheRootUnitAndTheFactoryPresets) {
  FUnknownPtr<IUnitInfo> units(controller);
  ASSERT_TRUE(units);
  ASSERT_EQ(units->getUnitCount(), 1);
  UnitInfo unit{};
  ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
  EXPECT_EQ(unit.id, 0);
  EXPECT_EQ(unit.parentUnitId, -1);
  EXPECT_EQ(std::u16string(unit.name), u"Root");
  // This link makes the preset list belong to the root unit; without it a host could see the list
  // but not which unit it selects programs for.
  EXPECT_EQ(unit.programListId, static_cast<int32>(kProgramChangeId));

  ASSERT_EQ(units->getProgramListCount(), 1);
  ProgramListInfo list{};
  ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
  EXPECT_EQ(list.id, static_cast<int32>(kProgramChangeId));
  EXPECT_EQ(std::u16string(list.name), u"Factory Presets");
  EXPECT_EQ(list.programCount, 6);
  for (int32 i = 0; i < 6; ++i) {
    String128 name{};
    ASSERT_EQ(units->getProgramName(kProgramChangeId, i, name), kResultOk);
    EXPECT_EQ(std::u16string(name), kPresetNames[i]);
  }
  String128 name{};
  // Index 6 is one past the last preset, and 7 in the next line is not the id of any list. Both
  // must be refused.
  EXPECT_NE(units->getProgramName(kProgramChangeId, 6, name), kResultOk);
  EXPECT_NE(units->getProgramName(7, 0, name), kResultOk);
}

TEST_F(ControllerAbi, ProgramChangeEditsEveryMacroThenAsksForARestartOnTheNextTick) {
  listen();
  // 0.2 * 5 = 1, which selects Dry River.
  ASSERT_EQ(controller->setParamNormalized(kProgramChangeId, 0.2), kResultOk);

  // Eleven macros with three calls each: begin, perform and end for macro i stand at 3 * i, 3 * i
  // + 1 and 3 * i + 2. The count also shows that no restart request has been made yet.
  ASSERT_EQ(handler->records.size(), 33u);
  for (ParamID i = 0; i < 11; ++i) {
    const auto& begin = handler->records[3 * i];
    const auto& perform = handler->records[3 * i + 1];
    const auto& end = handler->records[3 * i + 2];
    EXPECT_EQ(begin.call, Call::beginEdit);
    EXPECT_EQ(perform.call, Call::performEdit);
    EXPECT_EQ(end.call, Call::endEdit);
    EXPECT_EQ(begin.id, i);
    EXPECT_EQ(perform.id, i);
    EXPECT_EQ(end.id, i);
    EXPECT_EQ(perform.value, kDryRiver[i]);
    EXPECT_EQ(controller->getParamNormalized(i), kDryRiver[i]);
  }
  // The restart request follows on the next cadence tick, outside the
  // host's call (a host may hold a lock around it that its restartComponent
  // takes again), and only once.
  host->fireTimers();
  ASSERT_EQ(handler->records.size(), 34u);
  EXPECT_EQ(handler->records[33].call, Call::restartComponent);
  EXPECT_EQ(handler->records[33].flags, kParamValuesChanged);
  // The tick is accepted but adds no record, because the request was used up by the timer before
  // it.
  EXPECT_EQ(bridge.tick(controller), 1);
  EXPECT_EQ(handler->records.size(), 34u);

  // The page hears each of the eleven values, in id order.
  ASSERT_EQ(page.size(), 11u);
  for (size_t i = 0; i < 11; ++i) {
    // Searching backwards from position 0 can only match at the start, so this compares the
    // beginning of the message and leaves the numbers open. The message for echo.feedback is then
    // compared in full.
    EXPECT_EQ(page[i].rfind(std::string("{\"type\":\"tarvo.paramChanged\",\"path\":\"") + kPaths[i] + "\"", 0), 0u)
        << page[i];
  }
  EXPECT_EQ(page[3], "{\"type\":\"tarvo.paramChanged\",\"path\":\"echo.feedback\",\"value\":0.18,\"normalized\":0.18}");

  // A bad host value selects the last preset, without undefined conversion.
  handler->records.clear();
  ASSERT_EQ(controller->setParamNormalized(kProgramChangeId, std::nan("")), kResultOk);
  ASSERT_EQ(handler->records.size(), 33u);
  // Record 1 is the performEdit of parameter 0, following its beginEdit.
  EXPECT_EQ(handler->records[1].value, 0.45);  // "Hotel Radio"'s drive
}

TEST_F(ControllerAbi, HostWritesReachThePageEveryTime) {
  listen();
  EXPECT_EQ(controller->setParamNormalized(3, 0.5), kResultOk);
  // The same value a second time must still be reported. The page gets a message per host write,
  // not per change of value.
  EXPECT_EQ(controller->setParamNormalized(3, 0.5), kResultOk);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0], "{\"type\":\"tarvo.paramChanged\",\"path\":\"echo.feedback\",\"value\":0.5,\"normalized\":0.5}");
  EXPECT_EQ(page[1], page[0]);
  EXPECT_TRUE(handler->records.empty());  // a host write is not sent back to the host

  // Removing the sink stops the messages; an unknown id reports nothing.
  ASSERT_EQ(bridge.installSink(controller, nullptr, nullptr), 1);
  controller->setParamNormalized(3, 0.25);
  EXPECT_EQ(controller->setParamNormalized(42, 0.25), kResultFalse);
  EXPECT_EQ(page.size(), 2u);
}

TEST_F(ControllerAbi, MidiMappingWithoutBindingsRefusesEveryQuery) {
  FUnknownPtr<IMidiMapping> mapping(controller);
  ASSERT_TRUE(mapping);
  const struct {
    int32 bus;
    int16 channel;
    CtrlNumber cc;
  } queries[] = {{0, 0, 74}, {0, 15, 0}, {0, 0, 127}, {1, 0, 74}, {0, 0, 128}, {0, 0, -1}};
  for (const auto& q : queries) {
    // A refused query must leave the caller's id as it was. 777 is no parameter id of this
    // controller, so any write would show.
    ParamID id = 777;
    EXPECT_EQ(mapping->getMidiControllerAssignment(q.bus, q.channel, q.cc, id), kResultFalse) << q.cc;
    EXPECT_EQ(id, 777u);
  }
}

TEST_F(ControllerAbi, ConnectedToTheProcessorThePairKeepsWorking) {
  HostConnection connection;
  // Both sides are real here and joined by the host's connection, so the checks are on result
  // codes. What the messages contain is checked with a recording peer in the next test.
  ASSERT_TRUE(connection.connect(component, controller));
  FUnknownPtr<IAudioProcessor> processor(component);
  ASSERT_TRUE(processor);
  ProcessSetup setup{kRealtime, kSample32, 256, 48000};
  // The processor tells the controller its facts; the controller polls and
  // announces presets: each side's messages reach the other.
  EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
  // Activation follows setupProcessing, because the processor needs its sample rate and block size
  // first. At the end it is deactivated before the connection is taken down.
  EXPECT_EQ(component->setActive(true), kResultOk);
  EXPECT_EQ(bridge.tick(controller), 1);
  EXPECT_EQ(controller->setParamNormalized(kProgramChangeId, 0.4), kResultOk);
  // The program change leaves a restart request waiting for the next tick; firing the timer sends
  // it while the processor is still connected.
  host->fireTimers();
  EXPECT_EQ(component->setActive(false), kResultOk);
  connection.disconnect();
}

TEST_F(ControllerAbi, CadenceTicksAndPresetNoticesGoToTheConnectedPeer) {
  IPtr<RecordingPeer> peer = IPtr<RecordingPeer>::adopt(new RecordingPeer);
  FUnknownPtr<IConnectionPoint> point(controller);
  ASSERT_TRUE(point);
  ASSERT_EQ(point->connect(peer), kResultOk);

  // The clock the controller scheduled on the host context's run loop.
  ASSERT_EQ(host->timers.size(), 1u);
  EXPECT_EQ(host->timers[0].milliseconds, 33u);
  host->fireTimers();
  // A tick through the bridge does the same work as one from the timer, so each of the two sends a
  // transport poll followed by a feed drain. The preset notice is the fifth message and goes out
  // during setParamNormalized itself, without waiting for a tick.
  EXPECT_EQ(bridge.tick(controller), 1);
  controller->setParamNormalized(kProgramChangeId, 0.0);
  EXPECT_EQ(peer->ids(), (std::vector<std::string>{"tarvo.diag.transportPoll", "tarvo.diag.feedDrain",
                                                   "tarvo.diag.transportPoll", "tarvo.diag.feedDrain",
                                                   "tarvo.diag.presetLoaded"}));
  EXPECT_EQ(peer->received[0].reset, 0);
  EXPECT_TRUE(peer->received[4].hasPayload);
  EXPECT_EQ(peer->received[4].payload, "");
  point->disconnect(peer);

  EXPECT_EQ(controller->terminate(), kResultOk);
  // Terminating must take the timer off the run loop, or the host would go on calling into a
  // controller that has shut down.
  EXPECT_TRUE(host->timers.empty());
  controller = nullptr;
}

TEST_F(ControllerAbi, BridgeRefusesWhatIsNotThisModulesController) {
  EXPECT_EQ(bridge.abiVersion(), 2);
  // An edit controller of another make, and an object that is none.
  IPtr<EditController> foreign = IPtr<EditController>::adopt(new EditController);
  // The controller of another make does have the edit controller interface, so having that
  // interface is not enough for the bridge. The processor from the same module is refused as well.
  FUnknown* others[] = {nullptr, static_cast<IEditController*>(foreign.get()), component.get(), host->context()};
  for (FUnknown* other : others) {
    EXPECT_EQ(bridge.installSink(other, collect, &page), 0);
    EXPECT_EQ(bridge.deliver(other, "{}", 2), 0);
    EXPECT_EQ(bridge.tick(other), 0);
  }
  // Any interface of our controller is accepted; a null text is not.
  FUnknownPtr<IUnitInfo> units(controller);
  // The pointer for another interface may have a different address, so the bridge has to recognise
  // the object behind it and can't compare addresses.
  EXPECT_EQ(bridge.tick(units), 1);
  EXPECT_EQ(bridge.deliver(controller, nullptr, 5), 0);
  // The result says that the text reached the controller, not that its type was known: an unknown
  // message is taken and has no effect.
  EXPECT_EQ(bridge.deliver(controller, "{\"type\":\"tarvo.unknown\"}", 24), 1);
  // None of the refused installSink calls may have hooked up this page.
  EXPECT_TRUE(page.empty());
}

TEST_F(ControllerAbi, ExportedClockRunsOnTheRunLoopTheFactoryWasGiven) {
  // Without a function to call there is no clock, so the result is null. Stopping a null handle
  // does nothing, so a caller need not check first.
  EXPECT_EQ(bridge.startClock(nullptr, nullptr, 0.1), nullptr);
  bridge.stopClock(nullptr);

  // No run loop yet: a handle that never fires.
  int ticks = 0;
  const auto count = [](void* n) { ++*static_cast<int*>(n); };
  IPtr<RunLoopHost> loopHost = IPtr<RunLoopHost>::adopt(new RunLoopHost);
  void* inert = bridge.startClock(count, &ticks, 0.1);
  // The handle is not null even though nothing will fire, so null stays reserved for a refused
  // request. It is stopped like a running clock.
  ASSERT_NE(inert, nullptr);
  EXPECT_TRUE(loopHost->timers.empty());
  bridge.stopClock(inert);

  FUnknownPtr<IPluginFactory3> factory3(factory);
  ASSERT_TRUE(factory3);
  ASSERT_EQ(factory3->setHostContext(loopHost->context()), kResultTrue);
  // An interval of 0 falls back to 33 ms, the same cadence as the controller's own timer.
  void* clock = bridge.startClock(count, &ticks, 0);
  ASSERT_NE(clock, nullptr);
  ASSERT_EQ(loopHost->timers.size(), 1u);
  EXPECT_EQ(loopHost->timers[0].milliseconds, 33u);
  loopHost->fireTimers();
  loopHost->fireTimers();
  EXPECT_EQ(ticks, 2);
  bridge.stopClock(clock);
  EXPECT_TRUE(loopHost->timers.empty());
  // The run loop host goes away with this test, so the factory is told to let go of its context
  // first.
  factory3->setHostContext(nullptr);
}

TEST_F(ControllerAbi, PageEditsAreNotEchoedWhileHostWritesAre) {
  listen();
  const std::string edit = R"({"type":"tarvo.setParam","path":"air.amount","value":0.625})";
  ASSERT_EQ(bridge.deliver(controller, edit.data(), edit.size()), 1);
  // One message from the page gives one performEdit, with no begin or end around it. The id is 8,
  // the place of air.amount in kPaths.
  ASSERT_EQ(handler->records.size(), 1u);
  EXPECT_EQ(handler->records[0].call, Call::performEdit);
  EXPECT_EQ(handler->records[0].id, 8u);
  EXPECT_EQ(handler->records[0].value, 0.625);
  // The page already knows the value it has sent, so it must not get it back.
  EXPECT_TRUE(page.empty());
  // The same value from the host is its own change: reported.
  controller->setParamNormalized(8, 0.625);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], "{\"type\":\"tarvo.paramChanged\",\"path\":\"air.amount\",\"value\":0.625,\"normalized\":0.625}");
}

TEST_F(ControllerAbi, MidiMappingAnswersByThePagesCcMap) {
  const std::string map =
      R"({"type":"tarvo.setCcMap","map":{"bindings":[{"cc":74,"path":"drive.tone","channel":2},)"
      R"({"cc":74,"path":"echo.amount"},{"cc":7,"path":"master.level","enabled":false},{"cc":1,"path":"pulse.rate"}]}})";
  ASSERT_EQ(bridge.deliver(controller, map.data(), map.size()), 1);
  // Unlike the restart after a program change, this request is made during the delivery itself,
  // without a tick. The flag tells the host to ask for the controller assignments again.
  ASSERT_EQ(handler->records.size(), 1u);
  EXPECT_EQ(handler->records[0].call, Call::restartComponent);
  EXPECT_EQ(handler->records[0].flags, kMidiCCAssignmentChanged);

  FUnknownPtr<IMidiMapping> mapping(controller);
  const struct {
    int32 bus;
    int16 channel;  // 0-based, as the host asks
    CtrlNumber cc;
    // The page counts channels from 1 and the host from 0, so host channel 1 is the binding's
    // channel 2. Controller 74 there matches two bindings, but the query can name one parameter,
    // and the first binding in the map wins: drive.tone, id 1. On host channel 0 that binding
    // drops out and echo.amount, id 2, answers. Bus 1 is refused even where channel and controller
    // match.
    tresult result;
    ParamID id;
  } queries[] = {
      {0, 1, 74, kResultOk, 1},   // channel 2 binding first
      {0, 0, 74, kResultOk, 2},   // any channel
      {0, 5, 1, kResultOk, 7},    {0, 0, 7, kResultFalse, 0},  // disabled
      {0, 0, 75, kResultFalse, 0}, {1, 1, 74, kResultFalse, 0},
  };
  for (const auto& q : queries) {
    ParamID id = 0;
    EXPECT_EQ(mapping->getMidiControllerAssignment(q.bus, q.channel, q.cc, id), q.result) << q.cc << "/" << q.channel;
    // The id is compared only after a successful query, as the id column holds a filler for the
    // refused ones.
    if (q.result == kResultOk) {
      EXPECT_EQ(id, q.id) << q.cc << "/" << q.channel;
    }
  }
}

// A host reloading a session may select the program the user last chose
// and only then restore the saved state (Ardour 7 does). The preset's edits
// have reached the host by then; the saved values must follow them as edits,
// or the processor ends at the preset.
TEST_F(ControllerAbi, StateRestoredRightAfterAProgramChangeIsPerformedAfterThePresetsEdits) {
  listen();
  // The state names two of the eleven parameters, so the test can tell restored values from those
  // left by the preset.
  const std::string saved = R"({"params":{"drive.amount":0.7,"pulse.depth":0}})";
  const auto restore = [&] {
    // A new stream for each restore starts at the beginning; a stream already read would have
    // nothing left to give.
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(saved.data(), saved.size()));
    EXPECT_EQ(controller->setComponentState(stream), kResultOk);
  };

  controller->setParamNormalized(kProgramChangeId, 0.8);  // "Dub Mirage"
  handler->records.clear();
  restore();
  // Two parameters in the saved state with begin, perform and end each make six records. The nine
  // parameters it doesn't name get no edit.
  ASSERT_EQ(handler->records.size(), 6u);
  const ParamID ids[2] = {0, 6};
  const double values[2] = {0.7, 0.0};
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(handler->records[3 * k].call, Call::beginEdit);
    EXPECT_EQ(handler->records[3 * k + 1].call, Call::performEdit);
    EXPECT_EQ(handler->records[3 * k + 1].id, ids[k]);
    EXPECT_EQ(handler->records[3 * k + 1].value, values[k]);
    EXPECT_EQ(handler->records[3 * k + 2].call, Call::endEdit);
  }
  EXPECT_EQ(controller->getParamNormalized(0), 0.7);
  // 0.35 differs from the default of 0.4 for drive.tone, so this value can only have come from the
  // preset.
  EXPECT_EQ(controller->getParamNormalized(1), 0.35);  // the preset's, not in the state
  page.clear();
  const std::string ready = R"({"type":"tarvo.ready"})";
  // The page's ready message is answered with the controller's state. The preset stays selected
  // but counts as dirty, because the restored values replaced some of its own.
  bridge.deliver(controller, ready.data(), ready.size());
  ASSERT_EQ(page.size(), 1u);
  EXPECT_NE(page[0].find(R"("currentId":"dub-mirage")"), std::string::npos) << page[0];
  EXPECT_NE(page[0].find(R"("dirty":true)"), std::string::npos) << page[0];

  // Once only; and not after another change reached the controller, nor
  // after a page message: the state is then mirrored as usual, without edits.
  handler->records.clear();
  restore();
  EXPECT_TRUE(handler->records.empty());
  controller->setParamNormalized(kProgramChangeId, 0.8);
  // A host write between the program change and the restore ends the special case, so the state
  // that follows is taken over without edits.
  controller->setParamNormalized(3, 0.33);
  handler->records.clear();
  restore();
  EXPECT_TRUE(handler->records.empty());
  controller->setParamNormalized(kProgramChangeId, 0.8);
  // A message from the page ends it too, even one that changes no parameter.
  bridge.deliver(controller, ready.data(), ready.size());
  handler->records.clear();
  restore();
  EXPECT_TRUE(handler->records.empty());
}

}  // namespace
