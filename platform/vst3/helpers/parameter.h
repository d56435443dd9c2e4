// Parameter: one host-visible parameter, its ParameterInfo record and its
// current normalised value. StringListParameter: a parameter whose values
// are a list of texts. ParameterContainer: the controller's parameters in
// the host's index order, found by id.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/vst3/abi/edit_controller.h"
#include "platform/vst3/helpers/fobject.h"

namespace Steinberg::Vst {

class Parameter : public FObject {
public:
  Parameter();
  // Copies the record; the current value becomes its default.
  explicit Parameter(const ParameterInfo& info);
  // Texts are cut to 127 characters; a null units or short title stays
  // empty. The default becomes the current value unclamped.
  Parameter(const TChar* title, ParamID id, const TChar* units = nullptr, ParamValue defaultValueNormalized = 0.,
            int32 stepCount = 0, int32 flags = ParameterInfo::kCanAutomate, UnitID unitID = kRootUnitId,
            const TChar* shortTitle = nullptr);

  VST3_OBJECT_CLASS("Parameter", FObject)

  const ParameterInfo& getInfo() const { return info; }
  ParameterInfo& getInfo() { return info; }

  void setUnitID(UnitID id) { info.unitId = id; }
  UnitID getUnitID() const { return info.unitId; }
  int32 getPrecision() const { return precision; }
  void setPrecision(int32 decimals) { precision = decimals; }

  virtual ParamValue getNormalized() const { return valueNormalized; }
  // Clamps to 0 ... 1 (NaN passes); true when the stored value changed.
  virtual bool setNormalized(ParamValue value);

  // Toggle: "On" above 0.5, else "Off". Otherwise the normalised value with
  // `precision` decimals.
  virtual void toString(ParamValue valueNormalized, String128 string) const;
  // A number read from the text, stored as read; false leaves `value` alone.
  virtual bool fromString(const TChar* string, ParamValue& valueNormalized) const;
  virtual ParamValue toPlain(ParamValue valueNormalized) const { return valueNormalized; }
  virtual ParamValue toNormalized(ParamValue plainValue) const { return plainValue; }

protected:
  ParameterInfo info;
  ParamValue valueNormalized = 0.;
  int32 precision = 4;
};

class StringListParameter : public Parameter {
public:
  explicit StringListParameter(const ParameterInfo& info);
  StringListParameter(const TChar* title, ParamID id, const TChar* units = nullptr,
                      int32 flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsList, UnitID unitID = kRootUnitId,
                      const TChar* shortTitle = nullptr);

  VST3_OBJECT_CLASS("StringListParameter", Parameter)

  // Each string raises the step count by one: k strings give k - 1.
  virtual void appendString(const TChar* string);
  virtual bool replaceString(int32 index, const TChar* string);
  // Removes every string; the step count goes back to -1.
  void clear();
  int32 getStringCount() const { return static_cast<int32>(strings.size()); }

  // Empty text for an index outside the list.
  void toString(ParamValue valueNormalized, String128 string) const override;
  // The first string equal to the text gives its normalised index.
  bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
  // The index: trunc(n * (stepCount + 1)), at most stepCount; 0 without steps.
  ParamValue toPlain(ParamValue valueNormalized) const override;
  ParamValue toNormalized(ParamValue plainValue) const override;

private:
  std::vector<std::u16string> strings;
};

class ParameterContainer {
public:
  ParameterContainer() = default;
  ~ParameterContainer() { removeAll(); }
  ParameterContainer(const ParameterContainer&) = delete;
  ParameterContainer& operator=(const ParameterContainer&) = delete;

  // Takes over the caller's creation reference and returns `p`. A second
  // parameter with an id already present is kept, but lookups by id find
  // the newer one. Null gives null.
  Parameter* addParameter(Parameter* p);
  Parameter* addParameter(const ParameterInfo& info);
  // Null title gives null; tag -1 means id = the current count.
  Parameter* addParameter(const TChar* title, const TChar* units = nullptr, int32 stepCount = 0,
                          ParamValue defaultValueNormalized = 0., int32 flags = ParameterInfo::kCanAutomate,
                          int32 tag = -1, UnitID unitID = kRootUnitId, const TChar* shortTitle = nullptr);

  int32 getParameterCount() const { return static_cast<int32>(params.size()); }
  // Null out of range.
  Parameter* getParameterByIndex(int32 index) const;
  // Null when no parameter has the id.
  Parameter* getParameter(ParamID id) const;
  void removeAll();

private:
  std::vector<IPtr<Parameter>> params;
  std::unordered_map<ParamID, size_t> indexById;
};

}  // namespace Steinberg::Vst
