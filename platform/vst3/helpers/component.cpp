/*
 * Answers the host's questions about a component from the four bus lists and the stored controller
 * class id. Bus calls go through getBusList to pick a list and then through its bounds-checked at,
 * so a wrong type and a wrong index end the same way. Buses added by a subclass live until
 * terminate, which empties the lists before the base lets go of host and peer.
 */
#include "platform/vst3/helpers/component.h"

namespace Steinberg::Vst {

Component::Component() = default;

tresult PLUGIN_API Component::queryInterface(const TUID iid, void** obj) {
  // IPluginBase is asked for by way of IComponent, which names the base path the pointer is taken
  // from.
  if (obj && iid && (queryAs<IComponent>(this, iid, obj) || queryAs<IPluginBase, IComponent>(this, iid, obj)))
    return kResultOk;
  return ComponentBase::queryInterface(iid, obj);
}

tresult PLUGIN_API Component::initialize(FUnknown* context) { return ComponentBase::initialize(context); }

tresult PLUGIN_API Component::terminate() {
  removeAllBusses();
  return ComponentBase::terminate();
}

tresult PLUGIN_API Component::getControllerClassId(TUID classId) {
  // Without a controller class the answer is kResultFalse and classId is not written.
  if (!controllerClass.isValid() || !classId) return kResultFalse;
  controllerClass.toTUID(classId);
  return kResultTrue;
}

tresult PLUGIN_API Component::setIoMode(IoMode) { return kNotImplemented; }

BusList* Component::getBusList(MediaType type, BusDirection dir) {
  if (type == kAudio) return dir == kInput ? &audioInputs : &audioOutputs;
  if (type == kEvent) return dir == kInput ? &eventInputs : &eventOutputs;
  return nullptr;
}

int32 PLUGIN_API Component::getBusCount(MediaType type, BusDirection dir) {
  BusList* list = getBusList(type, dir);
  return list ? list->size() : 0;
}

tresult PLUGIN_API Component::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) {
  BusList* list = getBusList(type, dir);
  Bus* bus = list ? list->at(index) : nullptr;
  if (!bus) return kInvalidArgument;
  // The bus does not know which list it is in, so these two fields are set here and getInfo fills
  // the rest.
  info.mediaType = type;
  info.direction = dir;
  bus->getInfo(info);
  return kResultTrue;
}

tresult PLUGIN_API Component::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API Component::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  BusList* list = getBusList(type, dir);
  Bus* bus = list ? list->at(index) : nullptr;
  if (!bus) return kInvalidArgument;
  // Only records the state in the bus; a processor that cares reads it with isActive.
  bus->setActive(state);
  return kResultTrue;
}

// Accepts the call without doing anything, so a subclass overrides it only when it has work to do
// on a switch.
tresult PLUGIN_API Component::setActive(TBool) { return kResultOk; }
tresult PLUGIN_API Component::setState(IBStream*) { return kNotImplemented; }
tresult PLUGIN_API Component::getState(IBStream*) { return kNotImplemented; }

void Component::removeAudioBusses() {
  audioInputs.clear();
  audioOutputs.clear();
}

void Component::removeEventBusses() {
  eventInputs.clear();
  eventOutputs.clear();
}

void Component::removeAllBusses() {
  removeAudioBusses();
  removeEventBusses();
}

}  // namespace Steinberg::Vst
