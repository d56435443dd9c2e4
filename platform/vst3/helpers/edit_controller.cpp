/*
 * Answers the host's parameter queries through the parameter objects and passes edits made in the
 * plug-in on to the host's handlers. Calls that carry an id go through the virtual
 * getParameterObject, while getParameterInfo and the count read the container directly. Values and
 * edits are separate paths: one changes the stored value, the other only informs the host. The
 * handlers stay from setComponentHandler until terminate.
 */
#include "platform/vst3/helpers/edit_controller.h"

namespace Steinberg::Vst {

// Static, so all controllers in the module share one mode, circular until a host sets another.
KnobMode EditController::hostKnobMode = kCircularMode;

EditController::EditController() = default;

tresult PLUGIN_API EditController::queryInterface(const TUID iid, void** obj) {
  // IPluginBase is handed out as the base of IEditController, so initialize and terminate called
  // through it land in this class's overrides.
  if (obj && iid &&
      (queryAs<IEditController>(this, iid, obj) || queryAs<IEditController2>(this, iid, obj) ||
       queryAs<IPluginBase, IEditController>(this, iid, obj)))
    return kResultOk;
  return ComponentBase::queryInterface(iid, obj);
}

tresult PLUGIN_API EditController::initialize(FUnknown* context) { return ComponentBase::initialize(context); }

tresult PLUGIN_API EditController::terminate() {
  // Parameters and handlers go before the base drops the host context. Borrowed pointers from
  // getParameterObject must not be used after this.
  parameters.removeAll();
  componentHandler.reset();
  componentHandler2.reset();
  return ComponentBase::terminate();
}

// The base stores no state of its own; a subclass with state overrides these three.
tresult PLUGIN_API EditController::setComponentState(IBStream*) { return kNotImplemented; }
tresult PLUGIN_API EditController::setState(IBStream*) { return kNotImplemented; }
tresult PLUGIN_API EditController::getState(IBStream*) { return kNotImplemented; }

int32 PLUGIN_API EditController::getParameterCount() { return parameters.getParameterCount(); }

tresult PLUGIN_API EditController::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
  Parameter* parameter = parameters.getParameterByIndex(paramIndex);
  if (!parameter) return kResultFalse;
  // The caller gets a copy, and on a bad index its record stays as it was.
  info = parameter->getInfo();
  return kResultTrue;
}

tresult PLUGIN_API EditController::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
  Parameter* parameter = getParameterObject(id);
  // Parameter::toString writes into the buffer without checking it, so null is stopped here.
  if (!parameter || !string) return kResultFalse;
  parameter->toString(valueNormalized, string);
  return kResultTrue;
}

tresult PLUGIN_API EditController::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
  Parameter* parameter = getParameterObject(id);
  // A null string is refused inside fromString.
  if (parameter && parameter->fromString(string, valueNormalized)) return kResultTrue;
  return kResultFalse;
}

ParamValue PLUGIN_API EditController::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
  Parameter* parameter = getParameterObject(id);
  // With an unknown id the value comes back unconverted.
  return parameter ? parameter->toPlain(valueNormalized) : valueNormalized;
}

ParamValue PLUGIN_API EditController::plainParamToNormalized(ParamID id, ParamValue plainValue) {
  Parameter* parameter = getParameterObject(id);
  return parameter ? parameter->toNormalized(plainValue) : plainValue;
}

ParamValue PLUGIN_API EditController::getParamNormalized(ParamID id) {
  Parameter* parameter = getParameterObject(id);
  return parameter ? parameter->getNormalized() : 0.0;
}

tresult PLUGIN_API EditController::setParamNormalized(ParamID id, ParamValue value) {
  Parameter* parameter = getParameterObject(id);
  if (!parameter) return kResultFalse;
  parameter->setNormalized(value);
  // The bool from setNormalized only says whether the value changed, so setting the same value
  // again still succeeds.
  return kResultTrue;
}

tresult PLUGIN_API EditController::setComponentHandler(IComponentHandler* handler) {
  if (handler == componentHandler.get()) return kResultTrue;
  componentHandler = handler;
  // The second interface is optional and is taken from the same handler, so both pointers change
  // together.
  componentHandler2 = FUnknownPtr<IComponentHandler2>(handler);
  return kResultTrue;
}

IPlugView* PLUGIN_API EditController::createView(FIDString) { return nullptr; }

tresult PLUGIN_API EditController::setKnobMode(KnobMode mode) {
  hostKnobMode = mode;
  return kResultTrue;
}

tresult PLUGIN_API EditController::openHelp(TBool) { return kResultFalse; }
tresult PLUGIN_API EditController::openAboutBox(TBool) { return kResultFalse; }

// An edit gesture is one beginEdit, then performEdit for each new value, then endEdit with the
// same id.
tresult EditController::beginEdit(ParamID id) {
  return componentHandler ? componentHandler->beginEdit(id) : kResultFalse;
}

tresult EditController::performEdit(ParamID id, ParamValue valueNormalized) {
  return componentHandler ? componentHandler->performEdit(id, valueNormalized) : kResultFalse;
}

tresult EditController::endEdit(ParamID id) { return componentHandler ? componentHandler->endEdit(id) : kResultFalse; }

tresult EditController::startGroupEdit() {
  return componentHandler2 ? componentHandler2->startGroupEdit() : kNotImplemented;
}

tresult EditController::finishGroupEdit() {
  return componentHandler2 ? componentHandler2->finishGroupEdit() : kNotImplemented;
}

tresult EditController::setDirty(TBool state) {
  return componentHandler2 ? componentHandler2->setDirty(state) : kNotImplemented;
}

tresult EditController::requestOpenEditor(FIDString name) {
  return componentHandler2 ? componentHandler2->requestOpenEditor(name) : kNotImplemented;
}

}  // namespace Steinberg::Vst
