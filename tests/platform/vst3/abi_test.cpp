// The binary interface as a host written in C sees it: id bytes, vtable
// slots and the calling convention of the methods.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <typeinfo>

#include "platform/vst3/abi/all.h"
#include "platform/vst3/helpers/audio_effect.h"
#include "platform/vst3/helpers/edit_controller_ex1.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Turns the 16 bytes of an id into 32 upper-case hex digits, in memory order and with the high
// half of each byte first, so the text can be compared directly with an expected string. The
// parameter is an array only in spelling: it decays to a pointer, so the caller must pass at least
// 16 readable bytes.
std::string hexBytes(const TUID id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // The cast matters where char is signed: 0xC0 would be -64, and -64 >> 4 gives -4, an index in
    // front of the digits. As unsigned it is 192, giving 12 and 0, hence "C0".
    const auto b = static_cast<unsigned char>(id[i]);
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// One id check. The name serves only to label a failure, the second field points at the bytes
// under test, and the third is the text hexBytes must produce from them.
struct IidRow {
  const char* name;
  const char* iid;
  const char* expected;
};

// On Linux the bytes are the four words written out left to right.
const IidRow kIids[] = {
    {"FUnknown", FUnknown::iid, "0000000000000000C000000000000046"},
    {"IPluginBase", IPluginBase::iid, "22888DDB156E45AE8358B34808190625"},
    {"IPluginFactory", IPluginFactory::iid, "7A4D811C52114A1FAED9D2EE0B43BF9F"},
    {"IPluginFactory2", IPluginFactory2::iid, "0007B650F24B4C0BA464EDB9F00B2ABB"},
    {"IPluginFactory3", IPluginFactory3::iid, "4555A2ABC1234E579B12291036878931"},
    {"IComponent", IComponent::iid, "E831FF31F2D54301928EBBEE25697802"},
    {"IAudioProcessor", IAudioProcessor::iid, "42043F99B7DA453CA569E79D9AAEC33D"},
    {"IEditController", IEditController::iid, "DCD7BBE37742448DA874AACC979C759E"},
    {"IEditController2", IEditController2::iid, "7F4EFE59F3204967AC27A3AEAFB63038"},
    {"IMidiMapping", IMidiMapping::iid, "DF0FF9F749B74669B63AB7327ADBF5E5"},
    {"IUnitInfo", IUnitInfo::iid, "3D4BD6B5913A4FD2A886E768A5EB92C1"},
    {"IConnectionPoint", IConnectionPoint::iid, "70A4156F6E6E4026989148BFAA60D8D1"},
    {"IMessage", IMessage::iid, "936F033BC6C047DBBB0882F813C1E613"},
    {"IAttributeList", IAttributeList::iid, "1E5F0AEBCC7F4533A254401138AD5EE4"},
    {"IHostApplication", IHostApplication::iid, "58E595CCDB2D49698B6AAF8C36A664E5"},
    {"IComponentHandler", IComponentHandler::iid, "93A0BEA30BD045DB8E890B0CC1E46AC6"},
    {"IComponentHandler2", IComponentHandler2::iid, "F040B4B3A36045ECABCDC045B4D5A2CC"},
    {"IBStream", IBStream::iid, "C3BF6EA2309947529B6BF9901EE33E9B"},
    {"IParameterChanges", IParameterChanges::iid, "A47796630BB64A56B44384A8466FEB9D"},
    {"IParamValueQueue", IParamValueQueue::iid, "01263A18ED074F6F98C9D3564686F9BA"},
    {"IEventList", IEventList::iid, "3A2C4214346349FEB2C4F397B9695A44"},
    {"IPlugView", IPlugView::iid, "5BC32507D06049EAA6151B522B755B29"},
    {"IPlugFrame", IPlugFrame::iid, "367FAF01AFA946938D4DA2A0ED0882A3"},
    {"IRunLoop", Linux::IRunLoop::iid, "18C3536697764F1A9C5B83857A871389"},
    {"IEventHandler", Linux::IEventHandler::iid, "561E65C913A0496F813A2C35654D7983"},
    {"ITimerHandler", Linux::ITimerHandler::iid, "10BDD94F41424774821FAD8FECA72CA9"},
    {"IProcessContextRequirements", IProcessContextRequirements::iid, "2A654303EF764E3D95B5FE83730EF6D0"},
    {"IEditControllerHostEditing", IEditControllerHostEditing::iid, "C127120870594098B9DD34B36BB0195E"},
    {"IUnitHandler", IUnitHandler::iid, "4B5147F84654486B8DAB30BA163A3C56"},
    {"ISizeableStream", ISizeableStream::iid, "04F9549EE02F4E6E87E86A8747F4E17F"},
    {"IPlugViewContentScaleSupport", IPlugViewContentScaleSupport::iid, "65ED96908AC445258AADEF7A72EA703F"},
    {"IAudioPresentationLatency", IAudioPresentationLatency::iid, "309ECE78EB7D4FAE8B2225D909FD08B6"},
};

// A host compares ids byte by byte, so a single swapped word would make queryInterface fail for
// it. EXPECT rather than ASSERT lets one run report each row that differs.
TEST(Vst3Abi, InterfaceIdsAreTheFourWordsMostSignificantByteFirst) {
  for (const IidRow& row : kIids) EXPECT_EQ(hexBytes(row.iid), row.expected) << row.name;
  // Two digits per byte put text offset 16 at byte 8, the start of the third word, 0xC0000000.
  // Stored least significant byte first, that word would show "00" here.
  EXPECT_EQ(hexBytes(FUnknown::iid).substr(16, 2), "C0");
}

// A C host sees only the integer, so the numbers themselves are the contract. kResultOk and
// kResultTrue share 0, which is why tests may use either name for the same answer.
TEST(Vst3Abi, ResultCodesAreTheSmallLinuxValues) {
  EXPECT_EQ(kNoInterface, -1);
  EXPECT_EQ(kResultOk, 0);
  EXPECT_EQ(kResultTrue, 0);
  EXPECT_EQ(kResultFalse, 1);
  EXPECT_EQ(kInvalidArgument, 2);
  EXPECT_EQ(kNotImplemented, 3);
  EXPECT_EQ(kInternalError, 4);
  EXPECT_EQ(kNotInitialized, 5);
  EXPECT_EQ(kOutOfMemory, 6);
  // An arrangement is a bit mask with one bit per speaker: 3 has two bits set, so two channels,
  // while 0x80000 has one, so a single channel.
  EXPECT_EQ(SpeakerArr::kStereo, 3u);
  EXPECT_EQ(SpeakerArr::kMono, 0x80000u);
}

// The table slot of a virtual method, read from its member-function
// pointer: under the Itanium ABI that pointer holds 1 + the slot's byte
// offset in the table.
template <class PMF>
int slotOf(PMF method) {
  // Stops the build where a member-function pointer is not a pair of words; the copy below would
  // otherwise read the wrong layout.
  static_assert(sizeof(PMF) == 2 * sizeof(void*));
  // Mirrors the two halves of the pointer in their ABI order: first the function address or
  // encoded table offset, then the adjustment applied to the object pointer.
  struct {
    uintptr_t ptr;
    ptrdiff_t adjust;
  } raw;
  // A member-function pointer cannot be cast to an integer, so its bytes are copied. The
  // static_assert above guarantees that both sides have the same size.
  std::memcpy(&raw, &method, sizeof raw);
  // An even first word is the address of a non-virtual function, and a nonzero adjustment means
  // the method belongs to a base at another address, whose table is a different one. Neither has a
  // slot in this table, and since no expected value is -1, such a row fails.
  if ((raw.ptr & 1) == 0 || raw.adjust != 0) return -1;
  // With 8-byte pointers, a first word of 41 gives (41 - 1) / 8 = slot 5.
  return static_cast<int>((raw.ptr - 1) / sizeof(void*));
}

// Pairs the slot computed from the C++ declaration with the one written by hand, so that a
// reordered declaration cannot change both at once.
struct SlotRow {
  const char* method;
  int slot;
  int expected;
};
// Builds a row whose label is the qualified method name as typed. The name must not be overloaded
// within the interface, because slotOf deduces its type from the argument and has no signature to
// choose by. Expected numbers count inherited slots: IPluginFactory2 starts at 7, after three from
// FUnknown and four from IPluginFactory.
#define SLOT(I, method, n) {#I "::" #method, slotOf(&I::method), n}

// Every method of every interface, with the slot a host calls it by.
const SlotRow kSlots[] = {
    SLOT(FUnknown, queryInterface, 0), SLOT(FUnknown, addRef, 1), SLOT(FUnknown, release, 2),
    SLOT(IPluginBase, initialize, 3), SLOT(IPluginBase, terminate, 4),
    SLOT(IPluginFactory, getFactoryInfo, 3), SLOT(IPluginFactory, countClasses, 4),
    SLOT(IPluginFactory, getClassInfo, 5), SLOT(IPluginFactory, createInstance, 6),
    SLOT(IPluginFactory2, getClassInfo2, 7),
    SLOT(IPluginFactory3, getClassInfoUnicode, 8), SLOT(IPluginFactory3, setHostContext, 9),
    SLOT(IComponent, getControllerClassId, 5), SLOT(IComponent, setIoMode, 6), SLOT(IComponent, getBusCount, 7),
    SLOT(IComponent, getBusInfo, 8), SLOT(IComponent, getRoutingInfo, 9), SLOT(IComponent, activateBus, 10),
    SLOT(IComponent, setActive, 11), SLOT(IComponent, setState, 12), SLOT(IComponent, getState, 13),
    SLOT(IAudioProcessor, setBusArrangements, 3), SLOT(IAudioProcessor, getBusArrangement, 4),
    SLOT(IAudioProcessor, canProcessSampleSize, 5), SLOT(IAudioProcessor, getLatencySamples, 6),
    SLOT(IAudioProcessor, setupProcessing, 7), SLOT(IAudioProcessor, setProcessing, 8),
    SLOT(IAudioProcessor, process, 9), SLOT(IAudioProcessor, getTailSamples, 10),
    SLOT(IEditController, setComponentState, 5), SLOT(IEditController, setState, 6),
    SLOT(IEditController, getState, 7), SLOT(IEditController, getParameterCount, 8),
    SLOT(IEditController, getParameterInfo, 9), SLOT(IEditController, getParamStringByValue, 10),
    SLOT(IEditController, getParamValueByString, 11), SLOT(IEditController, normalizedParamToPlain, 12),
    SLOT(IEditController, plainParamToNormalized, 13), SLOT(IEditController, getParamNormalized, 14),
    SLOT(IEditController, setParamNormalized, 15), SLOT(IEditController, setComponentHandler, 16),
    SLOT(IEditController, createView, 17),
    SLOT(IEditController2, setKnobMode, 3), SLOT(IEditController2, openHelp, 4),
    SLOT(IEditController2, openAboutBox, 5),
    SLOT(IEditControllerHostEditing, beginEditFromHost, 3), SLOT(IEditControllerHostEditing, endEditFromHost, 4),
    SLOT(IMidiMapping, getMidiControllerAssignment, 3),
    SLOT(IUnitInfo, getUnitCount, 3), SLOT(IUnitInfo, getUnitInfo, 4), SLOT(IUnitInfo, getProgramListCount, 5),
    SLOT(IUnitInfo, getProgramListInfo, 6), SLOT(IUnitInfo, getProgramName, 7), SLOT(IUnitInfo, getProgramInfo, 8),
    SLOT(IUnitInfo, hasProgramPitchNames, 9), SLOT(IUnitInfo, getProgramPitchName, 10),
    SLOT(IUnitInfo, getSelectedUnit, 11), SLOT(IUnitInfo, selectUnit, 12), SLOT(IUnitInfo, getUnitByBus, 13),
    SLOT(IUnitInfo, setUnitProgramData, 14),
    SLOT(IConnectionPoint, connect, 3), SLOT(IConnectionPoint, disconnect, 4), SLOT(IConnectionPoint, notify, 5),
    SLOT(IMessage, getMessageID, 3), SLOT(IMessage, setMessageID, 4), SLOT(IMessage, getAttributes, 5),
    SLOT(IAttributeList, setInt, 3), SLOT(IAttributeList, getInt, 4), SLOT(IAttributeList, setFloat, 5),
    SLOT(IAttributeList, getFloat, 6), SLOT(IAttributeList, setString, 7), SLOT(IAttributeList, getString, 8),
    SLOT(IAttributeList, setBinary, 9), SLOT(IAttributeList, getBinary, 10),
    SLOT(IHostApplication, getName, 3), SLOT(IHostApplication, createInstance, 4),
    SLOT(IComponentHandler, beginEdit, 3), SLOT(IComponentHandler, performEdit, 4),
    SLOT(IComponentHandler, endEdit, 5), SLOT(IComponentHandler, restartComponent, 6),
    SLOT(IComponentHandler2, setDirty, 3), SLOT(IComponentHandler2, requestOpenEditor, 4),
    SLOT(IComponentHandler2, startGroupEdit, 5), SLOT(IComponentHandler2, finishGroupEdit, 6),
    SLOT(IUnitHandler, notifyUnitSelection, 3), SLOT(IUnitHandler, notifyProgramListChange, 4),
    SLOT(IBStream, read, 3), SLOT(IBStream, write, 4), SLOT(IBStream, seek, 5), SLOT(IBStream, tell, 6),
    SLOT(ISizeableStream, getStreamSize, 3), SLOT(ISizeableStream, setStreamSize, 4),
    SLOT(IParameterChanges, getParameterCount, 3), SLOT(IParameterChanges, getParameterData, 4),
    SLOT(IParameterChanges, addParameterData, 5),
    SLOT(IParamValueQueue, getParameterId, 3), SLOT(IParamValueQueue, getPointCount, 4),
    SLOT(IParamValueQueue, getPoint, 5), SLOT(IParamValueQueue, addPoint, 6),
    SLOT(IEventList, getEventCount, 3), SLOT(IEventList, getEvent, 4), SLOT(IEventList, addEvent, 5),
    SLOT(IPlugView, isPlatformTypeSupported, 3), SLOT(IPlugView, attached, 4), SLOT(IPlugView, removed, 5),
    SLOT(IPlugView, onWheel, 6), SLOT(IPlugView, onKeyDown, 7), SLOT(IPlugView, onKeyUp, 8),
    SLOT(IPlugView, getSize, 9), SLOT(IPlugView, onSize, 10), SLOT(IPlugView, onFocus, 11),
    SLOT(IPlugView, setFrame, 12), SLOT(IPlugView, canResize, 13), SLOT(IPlugView, checkSizeConstraint, 14),
    SLOT(IPlugFrame, resizeView, 3),
    SLOT(IPlugViewContentScaleSupport, setContentScaleFactor, 3),
    SLOT(Linux::IRunLoop, registerEventHandler, 3), SLOT(Linux::IRunLoop, unregisterEventHandler, 4),
    SLOT(Linux::IRunLoop, registerTimer, 5), SLOT(Linux::IRunLoop, unregisterTimer, 6),
    SLOT(Linux::IEventHandler, onFDIsSet, 3), SLOT(Linux::ITimerHandler, onTimer, 3),
    SLOT(IProcessContextRequirements, getProcessContextRequirements, 3),
    SLOT(IAudioPresentationLatency, setAudioPresentationLatencySamples, 3),
};
#undef SLOT

// Inserting, removing or reordering a virtual method shifts the methods declared after it, so one
// such change typically shows up as a run of failing rows that begins at the edit.
TEST(Vst3Abi, EveryMethodSitsInItsHostSlot) {
  for (const SlotRow& row : kSlots) EXPECT_EQ(row.slot, row.expected) << row.method;
}

// No interface carries data or a destructor slot: both would move what a
// host reads through the interface pointer.
template <class I>
void expectPlainInterface() {
  // A data member, or a second base with its own table, would make the object larger than one
  // pointer.
  EXPECT_EQ(sizeof(I), sizeof(void*)) << typeid(I).name();
  // Under the Itanium ABI a virtual destructor takes two slots. Declared ahead of queryInterface,
  // it would push that method from slot 0 to slot 2.
  EXPECT_FALSE(std::has_virtual_destructor_v<I>) << typeid(I).name();
}

// The fold over the comma operator runs the check once per listed type, from left to right. Each
// failure carries the type's own name, so one call is enough for the whole list.
template <class... I>
void expectPlainInterfaces() {
  (expectPlainInterface<I>(), ...);
}

// The type list is maintained by hand, as are kIids and kSlots, and nothing ties the three
// together: a new interface has to be entered in each of them.
TEST(Vst3Abi, InterfacesHoldOnlyTheirTablePointer) {
  expectPlainInterfaces<FUnknown, IPluginBase, IPluginFactory, IPluginFactory2, IPluginFactory3, IComponent,
                        IAudioProcessor, IEditController, IEditController2, IEditControllerHostEditing, IMidiMapping,
                        IUnitInfo, IConnectionPoint, IMessage, IAttributeList, IHostApplication, IComponentHandler,
                        IComponentHandler2, IUnitHandler, IBStream, ISizeableStream, IParameterChanges,
                        IParamValueQueue, IEventList, IPlugView, IPlugFrame, IPlugViewContentScaleSupport,
                        Linux::IRunLoop, Linux::IEventHandler, Linux::ITimerHandler, IProcessContextRequirements,
                        IAudioPresentationLatency>();
}

// A host in C calls slot n of the table with the object as first argument.
template <class Fn>
Fn slot(void* object, int n) {
  // The first word of the object is its table pointer. The argument must therefore already be the
  // address of the wanted interface; a void pointer to the whole object may lead to the table of
  // another one.
  void** table = *static_cast<void***>(object);
  // Calling a virtual method through a plain function pointer works because this ABI passes the
  // object as an ordinary first argument. Fn has to spell out that argument and match the rest of
  // the signature exactly, as nothing checks it.
  return reinterpret_cast<Fn>(table[n]);
}

class Effect : public AudioEffect {
public:
  // The buses are added whatever the base answered, and they exist only after this call, so a bus
  // query has to come later. Stereo in and mono out give the two directions different channel
  // counts, which shows whether a direction argument arrived intact.
  tresult PLUGIN_API initialize(FUnknown* context) override {
    const tresult result = AudioEffect::initialize(context);
    addAudioInput(u"In", SpeakerArr::kStereo);
    addAudioOutput(u"Out", SpeakerArr::kMono);
    return result;
  }
  // The base answers 0, so reading 77 through the table proves that the call landed in this
  // override.
  uint32 PLUGIN_API getLatencySamples() override { return 77; }
};

// Plays a host's life cycle through raw table calls: query, initialize, inspect, set up,
// terminate, release. The object starts with one reference from new, and each successful query
// adds another that has to be given back.
TEST(Vst3Abi, ProcessorSlotsAnswerACStyleCaller) {
  auto* effect = new Effect;
  void* unknown = nullptr;
  // Slot 0 of any interface: queryInterface.
  auto query = slot<tresult (*)(void*, const char*, void**)>(static_cast<IAudioProcessor*>(effect), 0);
  // Converting to IAudioProcessor first picks the interface's own address within an object that
  // has several. Success leaves an IComponent pointer in unknown and brings the count to 2.
  ASSERT_EQ(query(static_cast<IAudioProcessor*>(effect), IComponent::iid, &unknown), kResultOk);
  void* component = unknown;
  // A null context is accepted. This call creates the buses that the next two checks ask for.
  ASSERT_EQ(slot<tresult (*)(void*, void*)>(component, 3)(component, nullptr), kResultOk);  // initialize
  EXPECT_EQ((slot<int32 (*)(void*, int32, int32)>(component, 7)(component, kAudio, kInput)), 1);  // getBusCount
  BusInfo info{};
  // The C++ method takes the BusInfo by reference, which the ABI passes as an address, so a C
  // caller supplies a pointer. One channel identifies the mono output; the stereo input would
  // report 2.
  ASSERT_EQ((slot<tresult (*)(void*, int32, int32, int32, BusInfo*)>(component, 8)(component, kAudio, kOutput, 0, &info)),
            kResultTrue);  // getBusInfo
  EXPECT_EQ(info.channelCount, 1);
  EXPECT_EQ(info.direction, kOutput);

  auto queryComponent = slot<tresult (*)(void*, const char*, void**)>(component, 0);
  // Moving from one interface to another works from the component pointer alone, as each
  // interface's table begins with queryInterface. The count is now 3.
  ASSERT_EQ(queryComponent(component, IAudioProcessor::iid, &unknown), kResultOk);
  void* processor = unknown;
  // The query must return the address of the IAudioProcessor part itself, or slot numbers would be
  // applied to the wrong table.
  EXPECT_EQ(processor, static_cast<void*>(static_cast<IAudioProcessor*>(effect)));
  EXPECT_EQ((slot<uint32 (*)(void*)>(processor, 6)(processor)), 77u);  // getLatencySamples
  // An unsupported sample size is an ordinary "no", kResultFalse, and not an argument error.
  EXPECT_EQ((slot<tresult (*)(void*, int32)>(processor, 5)(processor, kSample64)), kResultFalse);
  ProcessSetup setup{kOffline, kSample32, 256, 96000.0};
  EXPECT_EQ((slot<tresult (*)(void*, ProcessSetup*)>(processor, 7)(processor, &setup)), kResultOk);

  // release (slot 2) through each interface counts on the one object.
  slot<uint32 (*)(void*)>(processor, 2)(processor);
  // The processor reference is already gone, so from here on only the component pointer may be
  // used. Terminate comes before that pointer's own release.
  slot<tresult (*)(void*)>(component, 4)(component);  // terminate
  slot<uint32 (*)(void*)>(component, 2)(component);
  // Three references minus the two released through the table leave the one from new, which the
  // next line drops.
  EXPECT_EQ(effect->getRefCount(), 1u);
  effect->release();
}

// On the usual 64-bit Linux calling conventions, floating-point and integer arguments travel in
// separate registers. The casts must therefore say double where the method does; an integer type
// of the same size would be looked up in the wrong register.
TEST(Vst3Abi, ControllerSlotsPassDoublesInFloatRegisters) {
  class Controller : public EditController {
  public:
    // Adding the parameter in the constructor makes the controller usable without initialize. Its
    // id is 7 while its index is 0, so mixing up the two is noticed. The values 0.25 and 0.75 are
    // exact in binary, which allows comparison by equality.
    Controller() { parameters.addParameter(u"P", nullptr, 0, 0.25, ParameterInfo::kCanAutomate, 7); }
  };
  auto* controller = new Controller;
  void* edit = static_cast<IEditController*>(controller);
  EXPECT_EQ((slot<double (*)(void*, uint32)>(edit, 14)(edit, 7)), 0.25);  // getParamNormalized
  EXPECT_EQ((slot<tresult (*)(void*, uint32, double)>(edit, 15)(edit, 7, 0.75)), kResultTrue);  // setParamNormalized
  // Reading back by an ordinary C++ call shows that the value written through the table reached
  // the same parameter.
  EXPECT_EQ(controller->getParamNormalized(7), 0.75);
  EXPECT_EQ((slot<int32 (*)(void*)>(edit, 8)(edit)), 1);  // getParameterCount
  ParameterInfo info{};
  // This call takes the index 0, whereas the two value calls took the id 7.
  EXPECT_EQ((slot<tresult (*)(void*, int32, ParameterInfo*)>(edit, 9)(edit, 0, &info)), kResultTrue);
  EXPECT_EQ(info.id, 7u);
  // The default is separate from the current value, which is 0.75 by now.
  EXPECT_EQ(info.defaultNormalizedValue, 0.25);
  controller->release();
}

// The other direction: a host object built as a C table (with the type
// record an Itanium table carries before its first slot) is called through
// our C++ interface declaration.
struct CStream {
  // Has to stay the first member: a caller finds the table by reading the word at the object's
  // address.
  void** vtable;
  // The test reads these fields directly, to see that self arrived as the object's address.
  int reads = 0;
  int32 lastCount = 0;
};

tresult cQuery(void*, const char*, void**) { return kNoInterface; }
// Stands in for both addRef and release. The stream is a local variable of the test, so there is
// nothing to count or delete.
uint32 cRef(void*) { return 1; }
// Reports half the requested size, so 8 gives 4 and the result cannot be mistaken for the request
// handed back. The count is optional, and the buffer is left untouched.
tresult cRead(void* self, void*, int32 n, int32* got) {
  auto* s = static_cast<CStream*>(self);
  ++s->reads;
  s->lastCount = n;
  if (got) *got = n / 2;
  return kResultOk;
}
// Its answer differs from that of read, seek and tell, so a call that lands one slot off is
// visible.
tresult cWrite(void*, void*, int32, int32*) { return kNotImplemented; }
// Packs both arguments into one number, so a lost or swapped one changes the result: position 5
// with mode 2 gives 5 * 10 + 2 = 52.
tresult cSeek(void*, int64 pos, int32 mode, int64* result) {
  if (result) *result = pos * 10 + mode;
  return kResultOk;
}
tresult cTell(void*, int64* pos) {
  *pos = 1234;
  return kResultOk;
}

TEST(Vst3Abi, CallsThroughAnInterfaceReachTheSlotsInDeclarationOrder) {
  // An Itanium table has two entries ahead of slot 0: the offset to the top of the object, here a
  // null word meaning 0, and the type record. The functions follow in the declaration order of
  // IBStream, inherited methods first.
  void* table[] = {nullptr,
                   const_cast<std::type_info*>(&typeid(IBStream)),
                   reinterpret_cast<void*>(&cQuery),
                   reinterpret_cast<void*>(&cRef),
                   reinterpret_cast<void*>(&cRef),
                   reinterpret_cast<void*>(&cRead),
                   reinterpret_cast<void*>(&cWrite),
                   reinterpret_cast<void*>(&cSeek),
                   reinterpret_cast<void*>(&cTell)};
  // The object points at slot 0 and not at the start of the array. Slot 3 is then entry 5, cRead;
  // starting from entry 0 it would be entry 3, cRef. The array must outlive the stream.
  CStream stream{&table[2]};
  // Through a volatile, so that the optimiser treats the object as a host's
  // opaque pointer instead of reasoning about how it was built.
  IBStream* volatile opaque = reinterpret_cast<IBStream*>(&stream);
  IBStream* asInterface = opaque;
  char buffer[8];
  int32 got = 0;
  EXPECT_EQ(asInterface->read(buffer, 8, &got), kResultOk);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(stream.lastCount, 8);
  int64 where = 0;
  EXPECT_EQ(asInterface->seek(5, IBStream::kIBSeekEnd, &where), kResultOk);
  EXPECT_EQ(where, 52);
  EXPECT_EQ(asInterface->tell(&where), kResultOk);
  // The variable held 52 from the seek, so 1234 can only have been written by cTell.
  EXPECT_EQ(where, 1234);
  EXPECT_EQ(asInterface->write(buffer, 1, nullptr), kNotImplemented);
}

}  // namespace
