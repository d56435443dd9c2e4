// EditControllerEx1: an edit controller with units and program lists
// (IUnitInfo).
#pragma once

#include <unordered_map>
#include <vector>

#include "platform/vst3/abi/units.h"
#include "platform/vst3/helpers/edit_controller.h"
#include "platform/vst3/helpers/program_list.h"
#include "platform/vst3/helpers/unit.h"

namespace Steinberg::Vst {

// Keeps the units and program lists a plug-in adds and lets the host read them through IUnitInfo.
// Units are reached by position, lists by position or by id. The selected unit is plain stored
// state that the host sets with selectUnit and the plug-in reports with notifyUnitSelection.
class EditControllerEx1 : public EditController, public IUnitInfo {
public:
  EditControllerEx1();
  ~EditControllerEx1() override;

  VST3_OBJECT_CLASS("EditControllerEx1", EditController)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(EditController)

  // Both take over the caller's creation reference.
  bool addUnit(Unit* unit);
  // The id is read once, at this call, so a list needs its final id before it is added.
  bool addProgramList(ProgramList* list);
  // Null for an unknown id.
  ProgramList* getProgramList(ProgramListID listId) const;
  // Forwarded to the host's IUnitHandler when the component handler has one.
  tresult notifyProgramListChange(ProgramListID listId, int32 programIndex = kAllProgramInvalid);
  // Sends the stored selection, so selectUnit has to come first.
  tresult notifyUnitSelection();

  // Drops the units and program lists, then the EditController terminate.
  tresult PLUGIN_API terminate() override;

  int32 PLUGIN_API getUnitCount() override;
  tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) override;
  int32 PLUGIN_API getProgramListCount() override;
  // Takes a position, unlike the program calls below, which take an id: a list with id 5 that was
  // added first has index 0.
  tresult PLUGIN_API getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
  tresult PLUGIN_API getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
  tresult PLUGIN_API getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                    String128 attributeValue) override;
  tresult PLUGIN_API hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
  tresult PLUGIN_API getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                         String128 name) override;
  UnitID PLUGIN_API getSelectedUnit() override { return selectedUnit; }
  tresult PLUGIN_API selectUnit(UnitID unitId) override;
  tresult PLUGIN_API getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                  UnitID& unitId) override;
  tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override;

  // Virtual, so a subclass can react to a rename or refuse it.
  virtual tresult setProgramName(ProgramListID listId, int32 programIndex, const TChar* name);

protected:
  // The order of adding is the index order the host sees.
  std::vector<IPtr<Unit>> units;
  std::vector<IPtr<ProgramList>> programLists;
  // List id to position in programLists; both must change together.
  std::unordered_map<ProgramListID, size_t> programIndexMap;
  UnitID selectedUnit = kRootUnitId;
};

}  // namespace Steinberg::Vst
