// Unit: one entry of the controller's unit tree.
#pragma once

#include "platform/vst3/abi/units.h"
#include "platform/vst3/helpers/fobject.h"

namespace Steinberg::Vst {

class Unit : public FObject {
public:
  // The name is cut to 127 characters. The default parent is the root unit.
  Unit(const TChar* name, UnitID unitId, UnitID parentUnitId = kRootUnitId,
       ProgramListID programListId = kNoProgramListId);
  explicit Unit(const UnitInfo& info) : info(info) {}

  VST3_OBJECT_CLASS("Unit", FObject)

  const UnitInfo& getInfo() const { return info; }
  UnitID getID() const { return info.id; }
  void setID(UnitID id) { info.id = id; }
  void setName(const TChar* name);
  ProgramListID getProgramListID() const { return info.programListId; }
  void setProgramListID(ProgramListID id) { info.programListId = id; }

private:
  UnitInfo info;
};

}  // namespace Steinberg::Vst
