#include "platform/vst3/host/component_handler.h"

namespace velmoranth::vst3host {

tresult PLUGIN_API RecordingComponentHandler::queryInterface(const TUID iid, void** obj) {
  if (obj && iid &&
      (queryAs<IComponentHandler>(this, iid, obj) || queryAs<IComponentHandler2>(this, iid, obj) ||
       queryAs<IUnitHandler>(this, iid, obj)))
    return kResultOk;
  return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API RecordingComponentHandler::beginEdit(ParamID id) {
  records.push_back({Call::beginEdit, id, 0, 0});
  return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
  records.push_back({Call::performEdit, id, valueNormalized, 0});
  return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::endEdit(ParamID id) {
  records.push_back({Call::endEdit, id, 0, 0});
  return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::restartComponent(int32 flags) {
  records.push_back({Call::restartComponent, kNoParamId, 0, flags});
  return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::setDirty(TBool state) {
  dirty = state != 0;
  return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::requestOpenEditor(FIDString) { return kResultFalse; }

tresult PLUGIN_API RecordingComponentHandler::startGroupEdit() {
  ++groupEdits;
  return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::finishGroupEdit() { return kResultOk; }

tresult PLUGIN_API RecordingComponentHandler::notifyUnitSelection(UnitID) { return kResultOk; }

tresult PLUGIN_API RecordingComponentHandler::notifyProgramListChange(ProgramListID listId, int32 programIndex) {
  programListChanges.emplace_back(listId, programIndex);
  return kResultOk;
}

}  // namespace velmoranth::vst3host
