#include "platform/vst3/helpers/plugin_factory.h"

#include "platform/vst3/abi/plug_view.h"
#include "platform/vst3/helpers/fobject.h"

namespace Steinberg {

IPluginFactory* gPluginFactory = nullptr;

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo(info) {}

CPluginFactory::~CPluginFactory() {
  if (gPluginFactory == this) gPluginFactory = nullptr;
  if (hostRunLoop) hostRunLoop->release();
}

bool CPluginFactory::registerClass(const PClassInfo* info, FUnknownCreateFunction create, void* context) {
  if (!info || !create) return false;
  PClassInfo2 wide;
  std::memcpy(static_cast<void*>(&wide), info, sizeof *info);
  return registerClass(&wide, create, context);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, FUnknownCreateFunction create, void* context) {
  if (!info || !create) return false;
  classes.push_back(ClassEntry{*info, PClassInfoW(*info), false, create, context});
  return true;
}

bool CPluginFactory::registerClass(const PClassInfoW* info, FUnknownCreateFunction create, void* context) {
  if (!info || !create) return false;
  PClassInfo2 narrow;
  std::memcpy(narrow.cid, info->cid, sizeof(TUID));
  classes.push_back(ClassEntry{narrow, *info, true, create, context});
  return true;
}

bool CPluginFactory::isClassRegistered(const TUID cid) const {
  for (const ClassEntry& entry : classes)
    if (iidEqual(entry.info8.cid, cid)) return true;
  return false;
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (iid && (queryAs<IPluginFactory3>(this, iid, obj) || queryAs<IPluginFactory2>(this, iid, obj) ||
              queryAs<IPluginFactory>(this, iid, obj) || queryAs<FUnknown>(this, iid, obj)))
    return kResultOk;
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef() { return refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 PLUGIN_API CPluginFactory::release() {
  const uint32 left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
  if (info) *info = factoryInfo;
  return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses() { return static_cast<int32>(classes.size()); }

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
  if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
  const ClassEntry& entry = classes[static_cast<size_t>(index)];
  if (entry.unicodeOnly) {
    std::memset(static_cast<void*>(info), 0, sizeof *info);
    return kResultFalse;
  }
  std::memcpy(static_cast<void*>(info), &entry.info8, sizeof *info);
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
  if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
  const ClassEntry& entry = classes[static_cast<size_t>(index)];
  if (entry.unicodeOnly) {
    std::memset(static_cast<void*>(info), 0, sizeof *info);
    return kResultFalse;
  }
  *info = entry.info8;
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
  if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
  *info = classes[static_cast<size_t>(index)].info16;
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  if (!cid || !iid) return kInvalidArgument;
  for (const ClassEntry& entry : classes) {
    if (!iidEqual(entry.info8.cid, cid)) continue;
    FUnknown* object = entry.create(entry.context);
    if (!object) return kNoInterface;
    const tresult result = object->queryInterface(iid, obj);
    object->release();
    if (result != kResultOk || !*obj) {
      *obj = nullptr;
      return kNoInterface;
    }
    return kResultOk;
  }
  return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context) {
  FUnknown* runLoop = nullptr;
  void* answer = nullptr;
  if (context && context->queryInterface(Linux::IRunLoop::iid, &answer) == kResultOk && answer)
    runLoop = static_cast<Linux::IRunLoop*>(answer);
  if (hostRunLoop) hostRunLoop->release();
  hostRunLoop = runLoop;
  return kResultTrue;
}

}  // namespace Steinberg
