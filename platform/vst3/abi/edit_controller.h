// IEditController, its companions, and the host's component handler.
#pragma once

#include <cstddef>

#include "platform/vst3/abi/plug_view.h"
#include "platform/vst3/abi/plugin_base.h"
#include "platform/vst3/abi/stream.h"
#include "platform/vst3/abi/vst_types.h"

namespace Steinberg::Vst {

// Declares how a host lists, converts, reads and sets a plug-in's parameters, and how the
// controller reports user edits back. The host walks getParameterInfo by index but addresses a
// parameter by its ParamID afterwards. Values cross these interfaces in normalised form, with the
// controller converting to plain units and text. Edits made in the plug-in travel the other way,
// through the IComponentHandler given to setComponentHandler.
struct ParameterInfo {
  enum ParameterFlags : int32 {
    kNoFlags = 0,
    kCanAutomate = 1 << 0,
    kIsReadOnly = 1 << 1,
    kIsWrapAround = 1 << 2,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16,
  };

  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // For example, a stepCount of 2 gives three values, at normalised 0, 0.5 and 1.
  int32 stepCount;  // 0 continuous, 1 toggle, n: n + 1 discrete values
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32 flags;
};

// After the 4-byte id, three 256-byte strings end at 772. stepCount then fills the gap up to 776,
// so the double is aligned without padding.
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
static_assert(offsetof(ParameterInfo, id) == 0 && offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260 &&
              offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 && offsetof(ParameterInfo, unitId) == 784 &&
              offsetof(ParameterInfo, flags) == 788);

inline constexpr int32 kStepCountContinuous = 0;
inline constexpr int32 kStepCountToggle = 1;

// Implemented by the host. An edit gesture is beginEdit, any number of performEdit calls, then
// endEdit with the same id, which lets the host group the changes when recording automation.
class IComponentHandler : public FUnknown {
public:
  virtual tresult PLUGIN_API beginEdit(ParamID id) = 0;
  virtual tresult PLUGIN_API performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult PLUGIN_API endEdit(ParamID id) = 0;
  virtual tresult PLUGIN_API restartComponent(int32 flags) = 0;

  VST3_INTERFACE_IID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

class IComponentHandler2 : public FUnknown {
public:
  virtual tresult PLUGIN_API setDirty(TBool state) = 0;
  // The default name is filled in at the call site from the static type and isn't part of the
  // virtual slot, so an implementation receives it as an ordinary argument.
  virtual tresult PLUGIN_API requestOpenEditor(FIDString name = ViewType::kEditor) = 0;
  virtual tresult PLUGIN_API startGroupEdit() = 0;
  virtual tresult PLUGIN_API finishGroupEdit() = 0;

  VST3_INTERFACE_IID(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
};

class IEditController : public IPluginBase {
public:
  // Receives the state saved by the processing component, to bring the parameters in line with it.
  // setState and getState below carry the controller's own data instead.
  virtual tresult PLUGIN_API setComponentState(IBStream* state) = 0;
  virtual tresult PLUGIN_API setState(IBStream* state) = 0;
  virtual tresult PLUGIN_API getState(IBStream* state) = 0;
  virtual int32 PLUGIN_API getParameterCount() = 0;
  virtual tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
  // An array parameter is really a pointer, so the compiler doesn't check its length; the caller
  // must supply room for 128 characters.
  virtual tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
  virtual tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
  virtual ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue PLUGIN_API getParamNormalized(ParamID id) = 0;
  virtual tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) = 0;
  // The returned view carries a reference that the caller must release; holding it with
  // IPtr::adopt avoids adding a second one.
  virtual IPlugView* PLUGIN_API createView(FIDString name) = 0;

  VST3_INTERFACE_IID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

class IEditController2 : public FUnknown {
public:
  virtual tresult PLUGIN_API setKnobMode(KnobMode mode) = 0;
  virtual tresult PLUGIN_API openHelp(TBool onlyCheck) = 0;
  virtual tresult PLUGIN_API openAboutBox(TBool onlyCheck) = 0;

  VST3_INTERFACE_IID(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

class IEditControllerHostEditing : public FUnknown {
public:
  virtual tresult PLUGIN_API beginEditFromHost(ParamID paramID) = 0;
  virtual tresult PLUGIN_API endEditFromHost(ParamID paramID) = 0;

  VST3_INTERFACE_IID(0xC1271208, 0x70594098, 0xB9DD34B3, 0x6BB0195E);
};

class IMidiMapping : public FUnknown {
public:
  virtual tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                         ParamID& id) = 0;

  VST3_INTERFACE_IID(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

}  // namespace Steinberg::Vst
