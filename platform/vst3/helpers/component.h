// Component: the component base plus IComponent: the controller class id
// and the four bus lists.
#pragma once

#include "platform/vst3/abi/component.h"
#include "platform/vst3/helpers/bus.h"
#include "platform/vst3/helpers/component_base.h"
#include "platform/vst3/helpers/fuid.h"

namespace Steinberg::Vst {

class Component : public ComponentBase, public IComponent {
public:
  Component();

  VST3_OBJECT_CLASS("Component", ComponentBase)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(ComponentBase)

  void setControllerClass(const FUID& cid) { controllerClass = cid; }
  void setControllerClass(const TUID cid) { controllerClass = FUID(cid); }

  tresult PLUGIN_API initialize(FUnknown* context) override;
  // Removes every bus, then the component base's terminate.
  tresult PLUGIN_API terminate() override;

  tresult PLUGIN_API getControllerClassId(TUID classId) override;
  tresult PLUGIN_API setIoMode(IoMode mode) override;
  int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override;
  tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
  tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
  tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
  tresult PLUGIN_API setActive(TBool state) override;
  tresult PLUGIN_API setState(IBStream* state) override;
  tresult PLUGIN_API getState(IBStream* state) override;

  void removeAudioBusses();
  void removeEventBusses();
  void removeAllBusses();

protected:
  // Null for an unknown media type; any direction but input is output.
  BusList* getBusList(MediaType type, BusDirection dir);

  FUID controllerClass;
  BusList audioInputs{kAudio, kInput};
  BusList audioOutputs{kAudio, kOutput};
  BusList eventInputs{kEvent, kInput};
  BusList eventOutputs{kEvent, kOutput};
};

}  // namespace Steinberg::Vst
