/*
 * Finds the shared object inside a bundle folder, loads it and runs the module's entry sequence.
 * open() starts by calling close(), so one object can be used again, and each failure after dlopen
 * passes through close() as well. close() reads `pluginFactory`, `handle` and `entered` to undo
 * just the steps that were taken. Anything obtained from the factory has to be released before
 * close(), since its code is unloaded there.
 */
#include "tools/vst3-host/module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace vst3host_tool {
namespace {

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool Vst3Module::open(const std::string& bundlePath, std::string& error) {
  close();
  std::string bundle = bundlePath;
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  if (!isDirectory(bundle)) {
    error = "no bundle folder at " + bundlePath;
    return false;
  }
  const size_t slash = bundle.find_last_of('/');
  const std::string folder = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
  const std::string suffix = ".vst3";
  // The "<=" also refuses a folder called just ".vst3", which would leave an empty module name.
  if (folder.size() <= suffix.size() || folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) != 0) {
    error = "not a VST3 bundle (the folder's name must end in .vst3): " + bundlePath;
    return false;
  }
  const std::string name = folder.substr(0, folder.size() - suffix.size());
  struct utsname machine {};
  ::uname(&machine);
  // On an x86_64 machine "/a/Gain.vst3" gives "/a/Gain.vst3/Contents/x86_64-linux/Gain.so".
  path = bundle + "/Contents/" + machine.machine + "-linux/" + name + ".so";
  if (!isFile(path)) {
    error = "the bundle has no module at " + path;
    return false;
  }

  // RTLD_LOCAL keeps the module's symbols from being used to resolve those of libraries loaded
  // later.
  handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    error = "cannot load the module " + path + ": " + (reason ? reason : "unknown error");
    return false;
  }
  using EntryFunction = bool (*)(void*);
  using FactoryFunction = Steinberg::IPluginFactory* (*)();
  auto entry = reinterpret_cast<EntryFunction>(::dlsym(handle, "ModuleEntry"));
  auto getFactory = reinterpret_cast<FactoryFunction>(::dlsym(handle, "GetPluginFactory"));
  if (!entry || !getFactory) {
    error = std::string("the module does not export ") + (entry ? "GetPluginFactory" : "ModuleEntry");
    // `entered` is still false, so this unloads the module without calling ModuleExit.
    close();
    return false;
  }
  if (!entry(handle)) {
    error = "the module's ModuleEntry refused to start";
    close();
    return false;
  }
  entered = true;
  pluginFactory = getFactory();
  if (!pluginFactory) {
    error = "GetPluginFactory returned no factory";
    close();
    return false;
  }
  return true;
}

void Vst3Module::close() {
  if (pluginFactory) {
    // Comes first because release() runs code inside the module, which must not have been shut
    // down or unloaded yet.
    pluginFactory->release();
    pluginFactory = nullptr;
  }
  if (handle) {
    if (entered) {
      using ExitFunction = bool (*)();
      if (auto exitModule = reinterpret_cast<ExitFunction>(::dlsym(handle, "ModuleExit"))) exitModule();
    }
    ::dlclose(handle);
    handle = nullptr;
  }
  entered = false;
}

}  // namespace vst3host_tool
