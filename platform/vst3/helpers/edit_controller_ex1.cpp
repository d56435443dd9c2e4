/*
 * Answers unit and program list queries from two vectors that hold a reference to each object. The
 * host enumerates both by position, but calls about a program name their list by id, which
 * programIndexMap turns into a position in programLists. These calls only find the list and leave
 * the program index for the list to judge. After terminate, units and lists have to be added
 * again.
 */
#include "platform/vst3/helpers/edit_controller_ex1.h"

namespace Steinberg::Vst {

EditControllerEx1::EditControllerEx1() = default;
EditControllerEx1::~EditControllerEx1() = default;

tresult PLUGIN_API EditControllerEx1::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IUnitInfo>(this, iid, obj)) return kResultOk;
  return EditController::queryInterface(iid, obj);
}

bool EditControllerEx1::addUnit(Unit* unit) {
  if (!unit) return false;
  // adopt takes the reference without adding one: a new unit with count 1 stays at 1 and is
  // deleted when the vector drops it, unless someone else holds it.
  units.push_back(IPtr<Unit>::adopt(unit));
  return true;
}

bool EditControllerEx1::addProgramList(ProgramList* list) {
  if (!list) return false;
  // The size before push_back is the position the list is about to get: 0 for the first, 1 for the
  // second. If an id is added twice, lookup by id finds the later list, while both remain
  // reachable by position.
  programIndexMap[list->getID()] = programLists.size();
  programLists.push_back(IPtr<ProgramList>::adopt(list));
  return true;
}

ProgramList* EditControllerEx1::getProgramList(ProgramListID listId) const {
  auto found = programIndexMap.find(listId);
  return found == programIndexMap.end() ? nullptr : programLists[found->second].get();
}

tresult EditControllerEx1::notifyProgramListChange(ProgramListID listId, int32 programIndex) {
  // The interface is queried on each call, so a handler replaced through setComponentHandler takes
  // effect at once.
  FUnknownPtr<IUnitHandler> unitHandler(componentHandler.get());
  return unitHandler ? unitHandler->notifyProgramListChange(listId, programIndex) : kResultFalse;
}

tresult EditControllerEx1::notifyUnitSelection() {
  FUnknownPtr<IUnitHandler> unitHandler(componentHandler.get());
  return unitHandler ? unitHandler->notifyUnitSelection(selectedUnit) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::terminate() {
  units.clear();
  // The map holds positions in programLists, so the two are emptied together.
  programIndexMap.clear();
  programLists.clear();
  return EditController::terminate();
}

int32 PLUGIN_API EditControllerEx1::getUnitCount() { return static_cast<int32>(units.size()); }

tresult PLUGIN_API EditControllerEx1::getUnitInfo(int32 unitIndex, UnitInfo& info) {
  // The check comes before the cast, since a negative index would turn into a huge size_t.
  if (unitIndex < 0 || unitIndex >= getUnitCount()) return kResultFalse;
  info = units[static_cast<size_t>(unitIndex)]->getInfo();
  return kResultTrue;
}

int32 PLUGIN_API EditControllerEx1::getProgramListCount() { return static_cast<int32>(programLists.size()); }

tresult PLUGIN_API EditControllerEx1::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
  if (listIndex < 0 || listIndex >= getProgramListCount()) return kResultFalse;
  info = programLists[static_cast<size_t>(listIndex)]->getInfo();
  return kResultTrue;
}

tresult PLUGIN_API EditControllerEx1::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
  ProgramList* list = getProgramList(listId);
  return list ? list->getProgramName(programIndex, name) : kResultFalse;
}

// This call is the plug-in's own and sends no notice itself; notifyProgramListChange is the
// separate step that tells the host.
tresult EditControllerEx1::setProgramName(ProgramListID listId, int32 programIndex, const TChar* name) {
  ProgramList* list = getProgramList(listId);
  return list ? list->setProgramName(programIndex, name) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                                     String128 attributeValue) {
  ProgramList* list = getProgramList(listId);
  return list ? list->getProgramInfo(programIndex, attributeId, attributeValue) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::hasProgramPitchNames(ProgramListID listId, int32 programIndex) {
  ProgramList* list = getProgramList(listId);
  return list ? list->hasPitchNames(programIndex) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                          String128 name) {
  ProgramList* list = getProgramList(listId);
  return list ? list->getPitchName(programIndex, midiPitch, name) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::selectUnit(UnitID unitId) {
  // Only the stored id changes here; notifyUnitSelection is what reports it to the host.
  selectedUnit = unitId;
  return kResultTrue;
}

// No bus is tied to a unit at this level, so unitId is left untouched; a subclass with such a
// mapping overrides this.
tresult PLUGIN_API EditControllerEx1::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) {
  return kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::setUnitProgramData(int32, int32, IBStream*) { return kResultFalse; }

}  // namespace Steinberg::Vst
