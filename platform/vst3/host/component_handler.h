// A host's component handler that records what the controller asked for:
// edits, restart flags, dirty state and program-list notices.
#pragma once

#include <vector>

#include "platform/vst3/abi/edit_controller.h"
#include "platform/vst3/abi/units.h"
#include "platform/vst3/helpers/fobject.h"

namespace velmoranth::vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

class RecordingComponentHandler : public FObject,
                                  public IComponentHandler,
                                  public IComponentHandler2,
                                  public IUnitHandler {
public:
  enum class Call { beginEdit, performEdit, endEdit, restartComponent };
  struct Record {
    Call call;
    ParamID id;
    ParamValue value;
    int32 flags;
  };

  VST3_OBJECT_CLASS("RecordingComponentHandler", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  tresult PLUGIN_API beginEdit(ParamID id) override;
  tresult PLUGIN_API performEdit(ParamID id, ParamValue valueNormalized) override;
  tresult PLUGIN_API endEdit(ParamID id) override;
  tresult PLUGIN_API restartComponent(int32 flags) override;

  tresult PLUGIN_API setDirty(TBool state) override;
  tresult PLUGIN_API requestOpenEditor(FIDString name) override;
  tresult PLUGIN_API startGroupEdit() override;
  tresult PLUGIN_API finishGroupEdit() override;

  tresult PLUGIN_API notifyUnitSelection(UnitID unitId) override;
  tresult PLUGIN_API notifyProgramListChange(ProgramListID listId, int32 programIndex) override;

  std::vector<Record> records;
  bool dirty = false;
  int32 groupEdits = 0;
  std::vector<std::pair<ProgramListID, int32>> programListChanges;
};

}  // namespace velmoranth::vst3host
