// Opens a VST3 bundle the way a host does: dlopen of the bundle's module,
// ModuleEntry, GetPluginFactory; and undoes it in reverse order.
#pragma once

#include <string>

#include "platform/vst3/abi/plugin_base.h"

namespace vst3host_tool {

class Vst3Module {
public:
  Vst3Module() = default;
  ~Vst3Module() { close(); }
  Vst3Module(const Vst3Module&) = delete;
  Vst3Module& operator=(const Vst3Module&) = delete;

  // False with a message when the bundle is missing, is not in the Linux
  // layout, does not load, or lacks the entry points or a factory.
  bool open(const std::string& bundlePath, std::string& error);
  // Releases the factory, calls ModuleExit and unloads the module.
  void close();

  Steinberg::IPluginFactory* factory() const { return pluginFactory; }
  const std::string& modulePath() const { return path; }

private:
  void* handle = nullptr;
  bool entered = false;
  Steinberg::IPluginFactory* pluginFactory = nullptr;
  std::string path;
};

}  // namespace vst3host_tool
