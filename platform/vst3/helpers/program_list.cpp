#include "platform/vst3/helpers/program_list.h"

#include "platform/vst3/helpers/ustring.h"

namespace Steinberg::Vst {

ProgramList::ProgramList(const TChar* name, ProgramListID listId, UnitID unit) : unitId(unit) {
  std::memset(&info, 0, sizeof info);
  info.id = listId;
  UString(info.name, 128).assign(name ? name : u"");
}

ProgramList::~ProgramList() {
  if (parameter) parameter->release();
}

int32 ProgramList::addProgram(const TChar* name) {
  programNames.emplace_back(name ? name : u"");
  programInfos.emplace_back();
  ++info.programCount;
  if (parameter) parameter->appendString(programNames.back().c_str());
  return info.programCount - 1;
}

tresult ProgramList::getProgramName(int32 programIndex, String128 name) {
  if (programIndex < 0 || programIndex >= getCount() || !name) return kResultFalse;
  std::memset(name, 0, sizeof(String128));
  UString(name, 128).assign(programNames[static_cast<size_t>(programIndex)].c_str());
  return kResultTrue;
}

tresult ProgramList::setProgramName(int32 programIndex, const TChar* name) {
  if (programIndex < 0 || programIndex >= getCount()) return kResultFalse;
  programNames[static_cast<size_t>(programIndex)] = name ? name : u"";
  if (parameter) parameter->replaceString(programIndex, programNames[static_cast<size_t>(programIndex)].c_str());
  return kResultTrue;
}

bool ProgramList::setProgramInfo(int32 programIndex, CString attributeId, const TChar* value) {
  if (programIndex < 0 || programIndex >= getCount() || !attributeId) return false;
  programInfos[static_cast<size_t>(programIndex)].emplace(attributeId, value ? value : u"");
  return true;
}

tresult ProgramList::getProgramInfo(int32 programIndex, CString attributeId, String128 value) {
  if (programIndex < 0 || programIndex >= getCount() || !attributeId || !value) return kResultFalse;
  const auto& attributes = programInfos[static_cast<size_t>(programIndex)];
  auto found = attributes.find(attributeId);
  if (found == attributes.end() || found->second.empty()) return kResultFalse;
  UString(value, 128).assign(found->second.c_str());
  return kResultTrue;
}

tresult ProgramList::hasPitchNames(int32) { return kResultFalse; }
tresult ProgramList::getPitchName(int32, int16, String128) { return kResultFalse; }

void ProgramList::clearPrograms() {
  info.programCount = 0;
  programNames.clear();
  programInfos.clear();
  if (parameter) parameter->clear();
}

Parameter* ProgramList::getParameter() {
  if (!parameter) {
    parameter = new StringListParameter(
        info.name, info.id, nullptr,
        ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsProgramChange, unitId);
    for (const std::u16string& name : programNames) parameter->appendString(name.c_str());
    parameter->addRef();
  }
  return parameter;
}

}  // namespace Steinberg::Vst
