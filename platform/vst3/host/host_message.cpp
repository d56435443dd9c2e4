/*
 * Stores typed attributes under text keys and wraps such a list, with an optional id, as a
 * message. Each setter writes one alternative of a variant, and the getter of the same type reads
 * it back. A message makes its list only when it is first asked for, and then keeps handing out
 * that one.
 */
#include "platform/vst3/host/host_message.h"

#include <algorithm>

#include "platform/vst3/helpers/ustring.h"

namespace velmoranth::vst3host {

tresult PLUGIN_API HostAttributeList::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IAttributeList>(this, iid, obj)) return kResultOk;
  return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API HostAttributeList::setInt(AttrID id, int64 value) {
  if (!id) return kInvalidArgument;
  values[id] = value;
  return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getInt(AttrID id, int64& value) {
  if (!id) return kInvalidArgument;
  auto found = values.find(id);
  // The type is tested first because std::get throws on another alternative; on kResultFalse the
  // caller's value is untouched.
  if (found == values.end() || !std::holds_alternative<int64>(found->second)) return kResultFalse;
  value = std::get<int64>(found->second);
  return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setFloat(AttrID id, double value) {
  if (!id) return kInvalidArgument;
  values[id] = value;
  return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getFloat(AttrID id, double& value) {
  if (!id) return kInvalidArgument;
  auto found = values.find(id);
  if (found == values.end() || !std::holds_alternative<double>(found->second)) return kResultFalse;
  value = std::get<double>(found->second);
  return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setString(AttrID id, const TChar* string) {
  if (!id) return kInvalidArgument;
  // A null string is stored as an empty one, so a later getString finds the key and succeeds.
  values[id] = std::u16string(string ? string : u"");
  return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) {
  if (!id) return kInvalidArgument;
  auto found = values.find(id);
  if (found == values.end() || !std::holds_alternative<std::u16string>(found->second)) return kResultFalse;
  const std::u16string& text = std::get<std::u16string>(found->second);
  // The size counts bytes and includes the terminator: "abc" needs 8, and a buffer of 4 receives
  // just "ab", still with kResultOk.
  const size_t bytes = std::min<size_t>(sizeInBytes, (text.size() + 1) * sizeof(TChar));
  if (string && bytes) std::memcpy(string, text.c_str(), bytes);
  return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
  if (!id) return kInvalidArgument;
  // Null data is accepted with size 0 and stores an empty block.
  if (!data && sizeInBytes) return kInvalidArgument;
  const char* bytes = static_cast<const char*>(data);
  values[id] = Binary(bytes, bytes + sizeInBytes);
  return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
  if (!id) return kInvalidArgument;
  auto found = values.find(id);
  if (found == values.end() || !std::holds_alternative<Binary>(found->second)) {
    sizeInBytes = 0;
    return kResultFalse;
  }
  // The caller gets a pointer into the stored block, not a copy, so setting the same key again
  // ends its validity.
  Binary& bytes = std::get<Binary>(found->second);
  // An empty payload still reads as a valid, zero-length block.
  static const char empty = 0;
  // data() of an empty vector may be null, hence the static byte.
  data = bytes.empty() ? &empty : bytes.data();
  sizeInBytes = static_cast<uint32>(bytes.size());
  return kResultOk;
}

tresult PLUGIN_API HostMessage::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IMessage>(this, iid, obj)) return kResultOk;
  return FObject::queryInterface(iid, obj);
}

// The flag tells an id set to empty text from one that is unset or null.
FIDString PLUGIN_API HostMessage::getMessageID() { return hasId ? messageId.c_str() : nullptr; }

void PLUGIN_API HostMessage::setMessageID(FIDString id) {
  hasId = id != nullptr;
  messageId = id ? id : "";
}

IAttributeList* PLUGIN_API HostMessage::getAttributes() {
  if (!attributes) attributes = IPtr<HostAttributeList>::adopt(new HostAttributeList);
  // The message keeps its reference; the caller gets a borrowed pointer.
  return attributes.get();
}

}  // namespace velmoranth::vst3host
