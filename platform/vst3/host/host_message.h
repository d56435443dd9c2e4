// A host's messages and attribute lists, as a test host or the command-line
// host gives them to components.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/vst3/abi/messages.h"
#include "platform/vst3/helpers/fobject.h"

namespace velmoranth::vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Keys compare as texts; a set replaces any earlier value of any type; a get
// of a missing key or of another type gives kResultFalse; a null key gives
// kInvalidArgument.
class HostAttributeList : public FObject, public IAttributeList {
public:
  VST3_OBJECT_CLASS("HostAttributeList", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  tresult PLUGIN_API setInt(AttrID id, int64 value) override;
  tresult PLUGIN_API getInt(AttrID id, int64& value) override;
  tresult PLUGIN_API setFloat(AttrID id, double value) override;
  tresult PLUGIN_API getFloat(AttrID id, double& value) override;
  tresult PLUGIN_API setString(AttrID id, const TChar* string) override;
  // Copies at most sizeInBytes; a buffer too small gets no terminator.
  tresult PLUGIN_API getString(AttrID id, TChar* string, uint32 sizeInBytes) override;
  tresult PLUGIN_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) override;
  // The pointer lives as long as the list and is non-null even for 0 bytes.
  tresult PLUGIN_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override;

private:
  using Binary = std::vector<char>;
  using Value = std::variant<int64, double, std::u16string, Binary>;
  std::map<std::string, Value> values;
};

// The id is copied on setMessageID; the attribute list is made on the first
// getAttributes, so that call never gives null.
class HostMessage : public FObject, public IMessage {
public:
  VST3_OBJECT_CLASS("HostMessage", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  FIDString PLUGIN_API getMessageID() override;
  void PLUGIN_API setMessageID(FIDString id) override;
  IAttributeList* PLUGIN_API getAttributes() override;

private:
  std::string messageId;
  bool hasId = false;
  IPtr<HostAttributeList> attributes;
};

}  // namespace velmoranth::vst3host
