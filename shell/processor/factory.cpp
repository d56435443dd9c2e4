// The module's exported factory: the vendor, the processor class and the
// edit controller class that the processor names.
#include "platform/vst3/abi/plugin_base.h"
#include "platform/vst3/helpers/module_entry.h"
#include "platform/vst3/helpers/plugin_factory.h"
#include "shell/controller/controller.h"
#include "shell/processor/class_ids.h"
#include "shell/processor/processor.h"

using namespace Steinberg;

namespace {

// Built once per process, on first use (a static local's initialisation is
// thread-safe).
const PClassInfo2& processorClassInfo() {
  static const PClassInfo2 record(tarvo::kProcessorUid, PClassInfo::kManyInstances, kVstAudioEffectClass,
                                  "Velmoranth", Vst::kDistributable, Vst::PlugType::kFx, nullptr, "0.0.0",
                                  kVstVersionString);
  return record;
}

const PClassInfo2& controllerClassInfo() {
  static const PClassInfo2 record(tarvo::kControllerUid, PClassInfo::kManyInstances, kVstComponentControllerClass,
                                  "Velmoranth Controller", 0, "", nullptr, "0.0.0", kVstVersionString);
  return record;
}

}  // namespace

VST3_EXPORT IPluginFactory* GetPluginFactory() {
  if (gPluginFactory) {
    gPluginFactory->addRef();
    return gPluginFactory;
  }
  auto* factory = new CPluginFactory(PFactoryInfo("Tarvo Music", nullptr, nullptr, PFactoryInfo::kUnicode));
  gPluginFactory = factory;
  factory->registerClass(&processorClassInfo(), tarvo::TarvoProcessor::createInstance);
  factory->registerClass(&controllerClassInfo(), tarvo::TarvoController::createInstance);
  return factory;
}
