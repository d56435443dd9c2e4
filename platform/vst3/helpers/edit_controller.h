// EditController: the base of an edit controller. It keeps the host's
// component handler and the parameter container, converts values through
// the parameter objects, and forwards edits to the host.
#pragma once

#include "platform/vst3/abi/edit_controller.h"
#include "platform/vst3/helpers/component_base.h"
#include "platform/vst3/helpers/parameter.h"

namespace Steinberg::Vst {

class EditController : public ComponentBase, public IEditController, public IEditController2 {
public:
  EditController();

  VST3_OBJECT_CLASS("EditController", ComponentBase)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(ComponentBase)

  tresult PLUGIN_API initialize(FUnknown* context) override;
  // Releases every parameter and both handlers, then the base's terminate.
  tresult PLUGIN_API terminate() override;

  tresult PLUGIN_API setComponentState(IBStream* state) override;
  tresult PLUGIN_API setState(IBStream* state) override;
  tresult PLUGIN_API getState(IBStream* state) override;
  int32 PLUGIN_API getParameterCount() override;
  tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
  tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
  tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
  ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
  ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plainValue) override;
  // 0 for an unknown id.
  ParamValue PLUGIN_API getParamNormalized(ParamID id) override;
  // Clamps through the parameter; kResultFalse for an unknown id. Never
  // tells the host.
  tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override;
  tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) override;
  IPlugView* PLUGIN_API createView(FIDString name) override;

  tresult PLUGIN_API setKnobMode(KnobMode mode) override;
  tresult PLUGIN_API openHelp(TBool onlyCheck) override;
  tresult PLUGIN_API openAboutBox(TBool onlyCheck) override;

  // Forwarded to the host's handler; kResultFalse without one. The
  // parameter's own value is not touched.
  tresult beginEdit(ParamID id);
  tresult performEdit(ParamID id, ParamValue valueNormalized);
  tresult endEdit(ParamID id);
  // Forwarded to the host's IComponentHandler2; kNotImplemented without.
  tresult startGroupEdit();
  tresult finishGroupEdit();
  tresult setDirty(TBool state);
  tresult requestOpenEditor(FIDString name = ViewType::kEditor);

  // Borrowed; null until the host gives one. Restart requests go through it.
  IComponentHandler* getComponentHandler() const { return componentHandler.get(); }
  static KnobMode getHostKnobMode() { return hostKnobMode; }

  // Lookup by id used by every conversion; a subclass may redirect it.
  virtual Parameter* getParameterObject(ParamID id) { return parameters.getParameter(id); }

protected:
  IPtr<IComponentHandler> componentHandler;
  IPtr<IComponentHandler2> componentHandler2;
  ParameterContainer parameters;
  static KnobMode hostKnobMode;
};

}  // namespace Steinberg::Vst
