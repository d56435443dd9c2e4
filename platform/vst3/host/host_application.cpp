/*
 * Gives a component the host's name and makes empty messages and attribute lists for it, provided
 * that class id and interface id name the same type.
 */
#include "platform/vst3/host/host_application.h"

#include "platform/vst3/helpers/ustring.h"
#include "platform/vst3/host/host_message.h"

namespace velmoranth::vst3host {

tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IHostApplication>(this, iid, obj)) return kResultOk;
  return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API HostApplication::getName(String128 out) {
  if (!out) return kInvalidArgument;
  UString(out, 128).assign(name.c_str());
  return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  // The null written above stays in place on each refusal from here on.
  if (!cid || !iid || !createsMessages) return kResultFalse;
  // Nothing releases the new object here, so its first reference passes to the caller.
  if (iidEqual(cid, IMessage::iid) && iidEqual(iid, IMessage::iid)) {
    *obj = static_cast<IMessage*>(new HostMessage);
    return kResultOk;
  }
  if (iidEqual(cid, IAttributeList::iid) && iidEqual(iid, IAttributeList::iid)) {
    *obj = static_cast<IAttributeList*>(new HostAttributeList);
    return kResultOk;
  }
  return kResultFalse;
}

}  // namespace velmoranth::vst3host
