// One instance of a bundle's first audio module with its controller, set up
// as a host does: create, initialize, connect, mirror the state; torn down
// in the reverse order.
#pragma once

#include <string>
#include <vector>

#include "platform/vst3/abi/all.h"
#include "platform/vst3/host/component_handler.h"
#include "platform/vst3/host/connection.h"
#include "platform/vst3/host/host_application.h"

namespace vst3host_tool {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace vst3host = velmoranth::vst3host;

std::string toUtf8(const char16* text);

class PluginInstance {
public:
  PluginInstance();
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // Creates the factory's first "Audio Module Class" (classIndex receives
  // its index) and, when it names one, its controller. A controller that
  // cannot be created or initialised does not fail this: controllerProblem()
  // then says why there is none.
  bool create(IPluginFactory* factory, int32& classIndex, std::string& error);
  // setupProcessing, main buses on, setActive(true), setProcessing(true).
  bool activate(double sampleRate, int32 maxBlock, std::string& error);
  void deactivate();

  // The component's state into the controller, as hosts do after a load.
  void mirrorStateToController();

  IComponent* component() const { return componentPtr.get(); }
  IAudioProcessor* processor() const { return processorPtr.get(); }
  IEditController* controller() const { return controllerPtr.get(); }
  vst3host::RecordingComponentHandler& handler() { return *handlerPtr; }
  // Empty when there is a controller or the processor names none.
  const std::string& controllerProblem() const { return controllerError; }

private:
  IPtr<vst3host::HostApplication> host;
  IPtr<vst3host::RecordingComponentHandler> handlerPtr;
  IPtr<IComponent> componentPtr;
  IPtr<IAudioProcessor> processorPtr;
  IPtr<IEditController> controllerPtr;
  vst3host::HostConnection connection;
  bool componentInitialized = false;
  bool controllerInitialized = false;
  bool active = false;
  std::string controllerError;
};

}  // namespace vst3host_tool
