// CPluginFactory: the module's factory. It describes the module and its
// classes to the host and creates instances by class id.
#pragma once

#include <atomic>
#include <vector>

#include "platform/vst3/abi/plugin_base.h"

namespace Steinberg {

// Builds one new object and returns it with its creation reference.
using FUnknownCreateFunction = FUnknown* (*)(void* context);

class CPluginFactory : public IPluginFactory3 {
public:
  explicit CPluginFactory(const PFactoryInfo& info);
  virtual ~CPluginFactory();
  CPluginFactory(const CPluginFactory&) = delete;
  CPluginFactory& operator=(const CPluginFactory&) = delete;

  // Appends a class in registration order; false for a null record or
  // function. Duplicate ids are kept, but only the first is ever created.
  bool registerClass(const PClassInfo* info, FUnknownCreateFunction create, void* context = nullptr);
  bool registerClass(const PClassInfo2* info, FUnknownCreateFunction create, void* context = nullptr);
  bool registerClass(const PClassInfoW* info, FUnknownCreateFunction create, void* context = nullptr);
  bool isClassRegistered(const TUID cid) const;
  void removeAllClasses() { classes.clear(); }

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override;
  uint32 PLUGIN_API release() override;

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override;
  int32 PLUGIN_API countClasses() override;
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override;
  tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override;
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override;
  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override;
  tresult PLUGIN_API setHostContext(FUnknown* context) override;

  // The context's Linux run loop, when setHostContext offered one.
  FUnknown* getHostRunLoop() const { return hostRunLoop; }

private:
  struct ClassEntry {
    PClassInfo2 info8;
    PClassInfoW info16;
    bool unicodeOnly;
    FUnknownCreateFunction create;
    void* context;
  };

  PFactoryInfo factoryInfo;
  std::vector<ClassEntry> classes;
  FUnknown* hostRunLoop = nullptr;
  std::atomic<uint32> refCount{1};
};

// The process-wide factory that the module's GetPluginFactory hands out;
// cleared when that factory is destroyed.
extern IPluginFactory* gPluginFactory;

}  // namespace Steinberg
