// ProgramList: a list of named programs with per-program attribute texts,
// and the program-change parameter that selects among them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/vst3/abi/units.h"
#include "platform/vst3/helpers/fobject.h"
#include "platform/vst3/helpers/parameter.h"

namespace Steinberg::Vst {

class ProgramList : public FObject {
public:
  ProgramList(const TChar* name, ProgramListID listId, UnitID unitId);
  ~ProgramList() override;

  VST3_OBJECT_CLASS("ProgramList", FObject)

  const ProgramListInfo& getInfo() const { return info; }
  ProgramListID getID() const { return info.id; }
  UnitID getUnitID() const { return unitId; }
  int32 getCount() const { return info.programCount; }

  // Returns the new program's index; the parameter, once built, grows too.
  virtual int32 addProgram(const TChar* name);
  virtual tresult getProgramName(int32 programIndex, String128 name);
  virtual tresult setProgramName(int32 programIndex, const TChar* name);
  // Never overwrites an attribute already set (still answers true).
  virtual bool setProgramInfo(int32 programIndex, CString attributeId, const TChar* value);
  // kResultFalse for a missing or empty attribute.
  virtual tresult getProgramInfo(int32 programIndex, CString attributeId, String128 value);
  virtual tresult hasPitchNames(int32 programIndex);
  virtual tresult getPitchName(int32 programIndex, int16 midiPitch, String128 name);
  void clearPrograms();

  // The program-change parameter, built on the first call (title = the
  // list's name, id = the list id, flags automatable, list and program
  // change) and the same object afterwards. The caller gets the creation
  // reference (a container's addParameter takes it over); the list keeps a
  // reference of its own, so a later addProgram never reaches a freed one.
  virtual Parameter* getParameter();

protected:
  ProgramListInfo info;
  UnitID unitId;
  std::vector<std::u16string> programNames;
  std::vector<std::map<std::string, std::u16string>> programInfos;
  StringListParameter* parameter = nullptr;
};

}  // namespace Steinberg::Vst
