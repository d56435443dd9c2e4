#include "platform/vst3/helpers/unit.h"

#include "platform/vst3/helpers/ustring.h"

namespace Steinberg::Vst {

Unit::Unit(const TChar* name, UnitID unitId, UnitID parentUnitId, ProgramListID programListId) {
  std::memset(&info, 0, sizeof info);
  info.id = unitId;
  info.parentUnitId = parentUnitId;
  info.programListId = programListId;
  setName(name);
}

void Unit::setName(const TChar* name) { UString(info.name, 128).assign(name ? name : u""); }

}  // namespace Steinberg::Vst
