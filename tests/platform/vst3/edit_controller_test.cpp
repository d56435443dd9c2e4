// Parameters, program lists, units and the edit controller bases.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/vst3/helpers/edit_controller_ex1.h"
#include "platform/vst3/helpers/ustring.h"
#include "platform/vst3/host/component_handler.h"
#include "platform/vst3/host/host_application.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using velmoranth::vst3host::HostApplication;
using velmoranth::vst3host::RecordingComponentHandler;

namespace {

// Copies up to the terminating zero, so the comparison is by content; two raw arrays would be
// compared by address. The buffer has to be terminated.
std::u16string text(const String128 s) { return std::u16string(s); }

// The constructor stores its default unchecked, so 1.5 is both default and current value. Only
// setNormalized limits the value to 0..1, and it returns whether the stored number changed, not
// whether the input was in range.
TEST(Parameter, ClampsOnSetButKeepsAnUnclampedDefault) {
  IPtr<Parameter> p = IPtr<Parameter>::adopt(new Parameter(u"Drive", 3, u"dB", 1.5));
  EXPECT_EQ(p->getNormalized(), 1.5);
  EXPECT_EQ(p->getInfo().defaultNormalizedValue, 1.5);
  EXPECT_EQ(p->getInfo().flags, ParameterInfo::kCanAutomate);
  EXPECT_EQ(text(p->getInfo().units), u"dB");
  EXPECT_EQ(text(p->getInfo().shortTitle), u"");
  // The rows build on each other, so their order matters. -0.3 changes the stored 1.0 to 0.0,
  // while -5 clamps to the 0.0 already there and reports no change.
  struct Row {
    double in, stored;
    bool changed;
  } rows[] = {{0.3, 0.3, true}, {0.3, 0.3, false}, {1.4, 1.0, true}, {-0.3, 0.0, true}, {-5, 0.0, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(p->setNormalized(row.in), row.changed) << row.in;
    EXPECT_EQ(p->getNormalized(), row.stored) << row.in;
  }
  // NaN is neither below 0 nor above 1, so the clamp lets it through, and being unequal to any
  // number it counts as a change.
  EXPECT_TRUE(p->setNormalized(std::nan("")));
  // isnan is needed because NaN does not compare equal even to itself.
  EXPECT_TRUE(std::isnan(p->getNormalized()));
}

// The text depends on the step count: 0 prints four decimals, and 1 prints a switch that turns On
// only above 0.5, so exactly 0.5 still reads Off.
TEST(Parameter, BaseTextShowsTheNormalisedValue) {
  IPtr<Parameter> continuous = IPtr<Parameter>::adopt(new Parameter(u"C", 1));
  IPtr<Parameter> toggle = IPtr<Parameter>::adopt(new Parameter(u"T", 2, nullptr, 0, 1));
  String128 out;
  struct Row {
    Parameter* p;
    double n;
    const char16* expected;
  } rows[] = {{continuous.get(), 0.15, u"0.1500"}, {continuous.get(), 1, u"1.0000"},
              {toggle.get(), 0.5, u"Off"},          {toggle.get(), 0.51, u"On"}};
  for (const Row& row : rows) {
    // Formats the value passed in, not the stored one; both parameters stay at their default of 0
    // throughout.
    row.p->toString(row.n, out);
    EXPECT_EQ(text(out), row.expected) << row.n;
  }
  double value = -1;
  // The leading blank is skipped when the number is read.
  EXPECT_TRUE(continuous->fromString(u" 7.5", value));
  EXPECT_EQ(value, 7.5);  // stored as read, not clamped
  value = -1;
  EXPECT_FALSE(continuous->fromString(u"x", value));
  // Text that is no number leaves the caller's variable as it was.
  EXPECT_EQ(value, -1);
  // Without a range of its own, the base uses the normalised value as the plain one in both
  // directions.
  EXPECT_EQ(continuous->toPlain(0.3), 0.3);
  EXPECT_EQ(continuous->toNormalized(0.3), 0.3);
}

// The step count is the number of entries minus one, so an empty list reports -1 and six entries
// report 5. Callers that divide by the step count have to allow for the empty case.
TEST(StringListParameter, TruncatesToTheEntryIndex) {
  IPtr<StringListParameter> p = IPtr<StringListParameter>::adopt(new StringListParameter(u"List", 9));
  EXPECT_EQ(p->getInfo().stepCount, -1);
  EXPECT_EQ(p->getInfo().flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsList);
  String128 out;
  p->toString(0.5, out);
  EXPECT_EQ(text(out), u"");  // an empty list has no text
  for (const char16* name : {u"a", u"b", u"c", u"d", u"e", u"f"}) p->appendString(name);
  EXPECT_EQ(p->getInfo().stepCount, 5);
  // The rows agree with the smaller of 5 and n * 6 cut to a whole number: 0.3 gives 1.8 and so
  // entry 1, while 1.0 gives 6 and is held at 5. There is no lower limit, so -0.5 gives -3, which
  // has no entry and an empty text.
  struct Row {
    double n;
    double plain;
    const char16* shown;
  } rows[] = {{0.0, 0, u"a"}, {0.1, 0, u"a"}, {0.2, 1, u"b"}, {0.3, 1, u"b"}, {0.8, 4, u"e"}, {1.0, 5, u"f"},
              {1.7, 5, u"f"}, {-0.5, -3, u""}};
  for (const Row& row : rows) {
    EXPECT_EQ(p->toPlain(row.n), row.plain) << row.n;
    p->toString(row.n, out);
    EXPECT_EQ(text(out), row.shown) << row.n;
  }
  double value = -1;
  EXPECT_TRUE(p->fromString(u"b", value));
  // The way back divides the index by the step count: "b" is entry 1 of 5 steps, so 0.2. Feeding
  // 0.2 to toPlain returns 1 again, as 0.2 * 6 = 1.2.
  EXPECT_EQ(value, 0.2);
  // The match is exact, including case, and a number typed as text is not accepted in place of an
  // entry.
  EXPECT_FALSE(p->fromString(u"B", value));
  EXPECT_FALSE(p->fromString(u"0.4", value));
  EXPECT_EQ(p->toNormalized(5), 1.0);
  EXPECT_TRUE(p->replaceString(0, u"z"));
  // Replacing works only for an existing entry, here 0 to 5, and does not append.
  EXPECT_FALSE(p->replaceString(6, u"z"));
  p->clear();
  EXPECT_EQ(p->getInfo().stepCount, -1);
}

// Index and id are separate keys. Two parameters with id 5 both keep their place in the order, but
// a lookup by id finds only the later one, so a duplicate hides the earlier parameter from the
// calls that go by id.
TEST(ParameterContainer, KeepsOrderAndFindsTheNewestById) {
  ParameterContainer container;
  // The cast chooses between the two overloads that accept a null pointer. Nothing is added in
  // either case, as the count of 3 further down confirms.
  EXPECT_EQ(container.addParameter(static_cast<Parameter*>(nullptr)), nullptr);
  Parameter* first = container.addParameter(u"A", nullptr, 0, 0.1, ParameterInfo::kCanAutomate, 5);
  // One parameter is present at this point, so this one gets id 1. Such automatic ids can collide
  // with explicit ones.
  Parameter* second = container.addParameter(u"B", nullptr, 0, 0.2);  // tag -1: id = count
  Parameter* third = container.addParameter(u"C", nullptr, 0, 0.3, ParameterInfo::kCanAutomate, 5);
  EXPECT_EQ(container.addParameter(static_cast<const TChar*>(nullptr)), nullptr);
  EXPECT_EQ(second->getInfo().id, 1u);
  EXPECT_EQ(container.getParameterCount(), 3);
  EXPECT_EQ(container.getParameterByIndex(0), first);
  EXPECT_EQ(container.getParameter(5), third);
  EXPECT_EQ(container.getParameterByIndex(3), nullptr);
  EXPECT_EQ(container.getParameter(99), nullptr);
  container.removeAll();
  EXPECT_EQ(container.getParameterCount(), 0);
  EXPECT_EQ(container.getParameter(5), nullptr);
}

// getParameter creates the parameter on the first call, from the programs present then, and
// returns the same object afterwards. The list keeps it up to date: programs added, renamed or
// cleared later show in its step count and texts.
TEST(ProgramList, BuildsItsProgramChangeParameterOnce) {
  // The second argument is the id of the list and becomes the id of its parameter too, so it must
  // not clash with another parameter's id.
  IPtr<ProgramList> list = IPtr<ProgramList>::adopt(new ProgramList(u"Factory Presets", 0x3F010001, 0));
  EXPECT_EQ(list->addProgram(u"One"), 0);
  EXPECT_EQ(list->addProgram(u"Two"), 1);
  Parameter* p = list->getParameter();
  EXPECT_EQ(list->getParameter(), p);
  EXPECT_EQ(p->getInfo().id, 0x3F010001u);
  EXPECT_EQ(text(p->getInfo().title), u"Factory Presets");
  EXPECT_EQ(p->getInfo().stepCount, 1);
  EXPECT_EQ(p->getInfo().flags,
            ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsProgramChange);
  list->addProgram(u"Three");
  // Three programs make two steps, so 1.0 now stands for "Three" where it stood for "Two" before.
  // Adding a program shifts the meaning of normalised values stored earlier.
  EXPECT_EQ(p->getInfo().stepCount, 2);
  String128 out;
  p->toString(1.0, out);
  EXPECT_EQ(text(out), u"Three");
  ASSERT_EQ(list->getProgramName(1, out), kResultTrue);
  EXPECT_EQ(text(out), u"Two");
  EXPECT_EQ(list->getProgramName(3, out), kResultFalse);
  EXPECT_EQ(list->setProgramName(1, u"Deux"), kResultTrue);
  // 0.5 * 3 = 1.5 is cut to entry 1, the renamed program.
  p->toString(0.5, out);
  EXPECT_EQ(text(out), u"Deux");

  EXPECT_TRUE(list->setProgramInfo(0, "style", u"warm"));
  // Returns true even though the first text stays, so the result does not tell whether the new
  // text was stored.
  EXPECT_TRUE(list->setProgramInfo(0, "style", u"cold"));  // never overwrites
  ASSERT_EQ(list->getProgramInfo(0, "style", out), kResultTrue);
  EXPECT_EQ(text(out), u"warm");
  // Attributes belong to a single program; program 1 was given none.
  EXPECT_EQ(list->getProgramInfo(1, "style", out), kResultFalse);
  list->clearPrograms();
  EXPECT_EQ(list->getCount(), 0);
  EXPECT_EQ(p->getInfo().stepCount, -1);
  p->release();  // the creation reference the caller received
}

class Controller : public EditControllerEx1 {
public:
  // Stops when the base refuses, so a repeated initialize does not add the parameters, the unit
  // and the list a second time. The order of the additions fixes the indices: Gain 0, Mode 1, the
  // program parameter 2.
  tresult PLUGIN_API initialize(FUnknown* context) override {
    const tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk) return result;
    parameters.addParameter(u"Gain", u"dB", 0, 0.5, ParameterInfo::kCanAutomate, 0);
    // One step makes this a switch with the texts Off and On.
    parameters.addParameter(u"Mode", nullptr, 1, 0, ParameterInfo::kCanAutomate, 1);
    // The unit refers to its programs by the list id 0x20, the same id the list below is created
    // with.
    addUnit(new Unit(u"Root", kRootUnitId, kNoParentUnitId, 0x20));
    auto* list = new ProgramList(u"Presets", 0x20, kRootUnitId);
    list->addProgram(u"Soft");
    list->addProgram(u"Loud");
    addProgramList(list);
    parameters.addParameter(list->getParameter());
    ++initialized;
    return kResultOk;
  }
  // Counts only the runs that reached the end, which lets a test see that a refused call added
  // nothing.
  int initialized = 0;
};

TEST(EditController, HostCallsGoThroughTheParameterObjects) {
  IPtr<Controller> c = IPtr<Controller>::adopt(new Controller);
  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
  ASSERT_EQ(c->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
  EXPECT_EQ(c->getParameterCount(), 3);
  ParameterInfo info{};
  // Index 2 is the program parameter, whose id is 0x20. Index and id agree for the first two
  // parameters only, so this one shows which of them the call uses.
  ASSERT_EQ(c->getParameterInfo(2, info), kResultTrue);
  EXPECT_EQ(info.id, 0x20u);
  // A marker to show that a failing getParameterInfo leaves the caller's struct untouched.
  info.id = 77;
  EXPECT_EQ(c->getParameterInfo(3, info), kResultFalse);
  EXPECT_EQ(info.id, 77u);

  // The value is clamped to 1.0 and the call still reports success.
  EXPECT_EQ(c->setParamNormalized(0, 1.4), kResultTrue);
  EXPECT_EQ(c->getParamNormalized(0), 1.0);
  EXPECT_EQ(c->setParamNormalized(42, 0.5), kResultFalse);
  // An unknown id reads as 0.0, which looks like a valid value; only setParamNormalized reveals
  // that the parameter is missing.
  EXPECT_EQ(c->getParamNormalized(42), 0.0);
  String128 out;
  ASSERT_EQ(c->getParamStringByValue(1, 0.7, out), kResultTrue);
  EXPECT_EQ(text(out), u"On");
  EXPECT_EQ(c->getParamStringByValue(42, 0.7, out), kResultFalse);
  ParamValue value = 0;
  char16 loud[] = u"Loud";
  ASSERT_EQ(c->getParamValueByString(0x20, loud, value), kResultTrue);
  // "Loud" is entry 1 of a list with one step, so 1 / 1 = 1.0.
  EXPECT_EQ(value, 1.0);
  char16 none[] = u"none";
  EXPECT_EQ(c->getParamValueByString(0x20, none, value), kResultFalse);
  // Two programs: 0.9 * 2 = 1.8 is cut to entry 1.
  EXPECT_EQ(c->normalizedParamToPlain(0x20, 0.9), 1.0);
  EXPECT_EQ(c->normalizedParamToPlain(42, 0.9), 0.9);
  // For an unknown id both conversions hand the number back unchanged, even one outside 0..1.
  EXPECT_EQ(c->plainParamToNormalized(42, 3.0), 3.0);
  EXPECT_EQ(c->createView("editor"), nullptr);
  EXPECT_EQ(c->setComponentState(nullptr), kNotImplemented);

  EXPECT_EQ(c->initialize(static_cast<IHostApplication*>(host.get())), kResultFalse);  // stops at the base
  EXPECT_EQ(c->initialized, 1);
  c->terminate();
  // terminate clears parameters, units and program lists alike, so a later initialize starts from
  // nothing.
  EXPECT_EQ(c->getParameterCount(), 0);
  EXPECT_EQ(c->getUnitCount(), 0);
  EXPECT_EQ(c->getProgramListCount(), 0);
}

// A controller reports edits to its handler and nowhere else, so without one the calls fail and do
// not queue anything. A null host context is enough here, as the handler arrives separately.
TEST(EditController, EditsReachTheHostOnlyWithAHandler) {
  IPtr<Controller> c = IPtr<Controller>::adopt(new Controller);
  c->initialize(nullptr);
  EXPECT_EQ(c->beginEdit(0), kResultFalse);
  EXPECT_EQ(c->performEdit(0, 0.2), kResultFalse);
  EXPECT_EQ(c->startGroupEdit(), kNotImplemented);
  IPtr<RecordingComponentHandler> handler = IPtr<RecordingComponentHandler>::adopt(new RecordingComponentHandler);
  EXPECT_EQ(c->setComponentHandler(handler), kResultTrue);
  EXPECT_EQ(c->setComponentHandler(handler), kResultTrue);
  // One reference belongs to the test's own pointer and one to each of the two interfaces held by
  // the controller. Setting the same handler again must not add more, or it would outlive its last
  // user.
  EXPECT_EQ(handler->getRefCount(), 3u);  // as IComponentHandler and as IComponentHandler2
  c->beginEdit(0);
  c->performEdit(0, 0.2);
  c->endEdit(0);
  // Begin, perform and end are recorded in call order, so the value sits in the middle record,
  // index 1.
  ASSERT_EQ(handler->records.size(), 3u);
  EXPECT_EQ(handler->records[1].value, 0.2);
  // Still the default: performEdit only tells the host, so a view has to call setParamNormalized
  // as well if the controller is to show the new value.
  EXPECT_EQ(c->getParamNormalized(0), 0.5);  // an edit does not set the value
  EXPECT_EQ(c->startGroupEdit(), kResultOk);
  EXPECT_EQ(c->setDirty(1), kResultOk);
  EXPECT_TRUE(handler->dirty);
  EXPECT_EQ(c->notifyProgramListChange(0x20, 1), kResultOk);
  EXPECT_EQ(handler->programListChanges.size(), 1u);
  EXPECT_EQ(c->getComponentHandler(), static_cast<IComponentHandler*>(handler.get()));
  c->terminate();
  // terminate gives back both interface references, after which notifications are refused as they
  // were before a handler was set.
  EXPECT_EQ(handler->getRefCount(), 1u);
  EXPECT_EQ(c->notifyProgramListChange(0x20, 1), kResultFalse);
}

// Units and lists are enumerated by index, but programs are addressed by list id plus program
// index, so 0x20 is a key here and not a position.
TEST(EditControllerEx1, UnitsAndProgramListsByIndexAndId) {
  IPtr<Controller> c = IPtr<Controller>::adopt(new Controller);
  c->initialize(nullptr);
  UnitInfo unit{};
  ASSERT_EQ(c->getUnitInfo(0, unit), kResultTrue);
  EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
  EXPECT_EQ(unit.programListId, 0x20);
  EXPECT_EQ(text(unit.name), u"Root");
  EXPECT_EQ(c->getUnitInfo(1, unit), kResultFalse);
  ProgramListInfo list{};
  ASSERT_EQ(c->getProgramListInfo(0, list), kResultTrue);
  EXPECT_EQ(list.programCount, 2);
  EXPECT_EQ(text(list.name), u"Presets");
  String128 name;
  ASSERT_EQ(c->getProgramName(0x20, 1, name), kResultTrue);
  EXPECT_EQ(text(name), u"Loud");
  EXPECT_EQ(c->getProgramName(0x21, 0, name), kResultFalse);
  EXPECT_EQ(c->hasProgramPitchNames(0x20, 0), kResultFalse);
  EXPECT_EQ(c->getSelectedUnit(), kRootUnitId);
  // The selection is stored without a check against the existing units: only the root unit was
  // added, yet 5 is accepted and returned.
  EXPECT_EQ(c->selectUnit(5), kResultTrue);
  EXPECT_EQ(c->getSelectedUnit(), 5);
  UnitID byBus = 0;
  EXPECT_EQ(c->getUnitByBus(kAudio, kInput, 0, 0, byBus), kResultFalse);

  void* answer = nullptr;
  ASSERT_EQ(c->queryInterface(IUnitInfo::iid, &answer), kResultOk);
  // A successful query adds a reference, which has to be released before the pointer is reused for
  // the next query.
  static_cast<IUnitInfo*>(answer)->release();
  for (const char* iid : {IEditController::iid, IEditController2::iid, IPluginBase::iid, IConnectionPoint::iid}) {
    ASSERT_EQ(c->queryInterface(iid, &answer), kResultOk);
    // Releasing as FUnknown works for each id in the list, because release sits in the same slot
    // of each interface.
    static_cast<FUnknown*>(answer)->release();
  }
  // An interface that the class does not implement has to be refused, so that a host does not call
  // into it.
  EXPECT_EQ(c->queryInterface(IMidiMapping::iid, &answer), kNoInterface);
  for (const char* name : {"EditControllerEx1", "EditController", "ComponentBase", "FObject"})
    EXPECT_TRUE(c->isTypeOf(name)) << name;
  c->terminate();
}

// The knob mode belongs to the class and not to the object: the last call wins, whichever
// controller received it, and the static getter needs no object. The value outlives both
// controllers, so a test must not count on an initial mode.
TEST(EditController, KnobModeIsSharedAndHelpIsRefused) {
  IPtr<Controller> a = IPtr<Controller>::adopt(new Controller);
  IPtr<Controller> b = IPtr<Controller>::adopt(new Controller);
  EXPECT_EQ(a->setKnobMode(kLinearMode), kResultTrue);
  EXPECT_EQ(EditController::getHostKnobMode(), kLinearMode);
  b->setKnobMode(kCircularMode);
  EXPECT_EQ(EditController::getHostKnobMode(), kCircularMode);
  EXPECT_EQ(a->openHelp(1), kResultFalse);
  EXPECT_EQ(a->openAboutBox(0), kResultFalse);
}

}  // namespace
