/*
 * Creates the bundle's first audio module and, where possible, its edit controller, joins the two
 * and takes them through the VST3 life cycle. create() must succeed before activate(), and
 * deactivate() undoes the latter. A missing controller is no failure: its reason is kept in
 * `controllerError` and the processor remains usable alone. The destructor copes with an instance
 * at whatever stage create() or activate() stopped.
 */
#include "tools/vst3-host/plugin_instance.h"

#include "platform/vst3/helpers/fuid.h"
#include "platform/vst3/helpers/ustring.h"
#include "platform/vst3/host/memory_stream.h"

namespace vst3host_tool {

// One UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), so 10
// units get 30 bytes plus the terminator. The spare bytes are cut off afterwards.
std::string toUtf8(const char16* text) {
  std::string out(static_cast<size_t>(strlen16(text)) * 3 + 1, '\0');
  if (!utf16ToUtf8(text, strlen16(text), out.data(), static_cast<int32>(out.size()))) return "?";
  out.resize(std::strlen(out.c_str()));
  return out;
}

PluginInstance::PluginInstance()
    : host(IPtr<vst3host::HostApplication>::adopt(new vst3host::HostApplication(u"vst3-host"))),
      handlerPtr(IPtr<vst3host::RecordingComponentHandler>::adopt(new vst3host::RecordingComponentHandler)) {}

// Takes things down in reverse: processing stops, the two halves are disconnected, then each is
// terminated and finally released. terminate() is called only where initialize() had succeeded.
PluginInstance::~PluginInstance() {
  deactivate();
  connection.disconnect();
  if (controllerPtr) {
    controllerPtr->setComponentHandler(nullptr);
    if (controllerInitialized) controllerPtr->terminate();
  }
  if (componentPtr && componentInitialized) componentPtr->terminate();
  processorPtr.reset();
  controllerPtr.reset();
  componentPtr.reset();
}

bool PluginInstance::create(IPluginFactory* factory, int32& classIndex, std::string& error) {
  classIndex = -1;
  for (int32 i = 0; i < factory->countClasses(); ++i) {
    PClassInfo info;
    if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0) {
      // Set before the object is created, so the caller learns the class index even when creation
      // fails.
      classIndex = i;
      void* object = nullptr;
      if (factory->createInstance(info.cid, IComponent::iid, &object) != kResultOk || !object) {
        error = "the factory could not create the audio module \"" + std::string(info.name) + "\"";
        return false;
      }
      componentPtr = IPtr<IComponent>::adopt(static_cast<IComponent*>(object));
      break;
    }
  }
  if (!componentPtr) {
    error = "the bundle's factory has no audio module class";
    return false;
  }
  if (componentPtr->initialize(static_cast<IHostApplication*>(host.get())) != kResultOk) {
    error = "the audio module refused to initialize";
    return false;
  }
  componentInitialized = true;
  // Another interface of the same object, not a second one, so it needs no initialize() or
  // terminate() of its own.
  processorPtr = FUnknownPtr<IAudioProcessor>(componentPtr.get());
  if (!processorPtr) {
    error = "the audio module has no IAudioProcessor";
    return false;
  }

  TUID controllerId;
  // No separate controller class is named. `controllerError` stays empty, which lets callers tell
  // this from a controller that failed.
  if (componentPtr->getControllerClassId(controllerId) != kResultOk) return true;
  char idText[33];
  FUID(controllerId).toString(idText);
  void* object = nullptr;
  if (factory->createInstance(controllerId, IEditController::iid, &object) != kResultOk || !object) {
    controllerError = std::string("the processor names the controller class ") + idText +
                      ", but the factory cannot create it";
    return true;
  }
  // Held locally until it has initialized; if it refuses, it is released on return and
  // `controllerPtr` stays null.
  IPtr<IEditController> controller = IPtr<IEditController>::adopt(static_cast<IEditController*>(object));
  if (controller->initialize(static_cast<IHostApplication*>(host.get())) != kResultOk) {
    controllerError = std::string("the controller (class ") + idText + ") refused to initialize";
    return true;
  }
  controllerPtr = controller;
  controllerInitialized = true;
  controllerPtr->setComponentHandler(handlerPtr.get());
  connection.connect(componentPtr.get(), controllerPtr.get());
  mirrorStateToController();
  return true;
}

// Hands the component's state to the controller so that its parameter values match the
// processor's. Without a controller or a readable state nothing happens.
void PluginInstance::mirrorStateToController() {
  if (!controllerPtr) return;
  IPtr<vst3host::MemoryStream> state = IPtr<vst3host::MemoryStream>::adopt(new vst3host::MemoryStream);
  if (componentPtr->getState(state) != kResultOk) return;
  // Writing left the position at the end, where the controller would find nothing to read.
  state->rewind();
  controllerPtr->setComponentState(state);
}

// VST3 fixes this order: setupProcessing while inactive, then bus activation, setActive and last
// setProcessing.
bool PluginInstance::activate(double sampleRate, int32 maxBlock, std::string& error) {
  ProcessSetup setup{kRealtime, kSample32, maxBlock, sampleRate};
  if (processorPtr->setupProcessing(setup) != kResultOk) {
    char text[160];
    std::snprintf(text, sizeof text, "the processor refuses to process 32-bit samples at %g Hz in blocks of %d frames",
                  sampleRate, static_cast<int>(maxBlock));
    error = text;
    return false;
  }
  // Only the first audio bus in each direction is switched on; the count check covers modules
  // without an input, such as instruments.
  if (componentPtr->getBusCount(kAudio, kInput) > 0) componentPtr->activateBus(kAudio, kInput, 0, kTBoolTrue);
  if (componentPtr->getBusCount(kAudio, kOutput) > 0) componentPtr->activateBus(kAudio, kOutput, 0, kTBoolTrue);
  if (componentPtr->setActive(kTBoolTrue) != kResultOk) {
    error = "the processor refused to activate";
    return false;
  }
  // Set only after setActive has succeeded, so that deactivate() never undoes an activation that
  // was refused.
  active = true;
  processorPtr->setProcessing(kTBoolTrue);
  return true;
}

// The early return allows repeated calls, and calls from the destructor when the component or
// processor was never obtained.
void PluginInstance::deactivate() {
  if (!active) return;
  processorPtr->setProcessing(kTBoolFalse);
  componentPtr->setActive(kTBoolFalse);
  active = false;
}

}  // namespace vst3host_tool
