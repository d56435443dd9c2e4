// FObject: the reference-counted base of every helper class.
//
// The count starts at 1 (the creator's reference) and the object deletes
// itself when release() brings it to 0. queryInterface walks the class
// chain: each class answers its own interfaces, then asks its base; FObject
// ends the chain with FUnknown. Class names (isA, isTypeOf) let code inside
// the module ask what an object is without a host round trip.
#pragma once

#include <atomic>
#include <cstring>

#include "platform/vst3/abi/funknown.h"

namespace Steinberg {

using FClassID = const char*;

class FObject : public FUnknown {
public:
  FObject() = default;
  FObject(const FObject&) = delete;
  FObject& operator=(const FObject&) = delete;
  virtual ~FObject() = default;

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override;
  uint32 PLUGIN_API release() override;

  static FClassID getFClassID() { return "FObject"; }
  virtual FClassID isA() const { return "FObject"; }
  virtual bool isA(FClassID name) const { return isTypeOf(name, false); }
  virtual bool isTypeOf(FClassID name, bool askBaseClass = true) const;

  uint32 getRefCount() const { return refCount.load(std::memory_order_relaxed); }

  static bool classIDsEqual(FClassID a, FClassID b) { return a && b && std::strcmp(a, b) == 0; }

private:
  std::atomic<uint32> refCount{1};
};

// Answers `iid` with the object seen as interface I (through Via when I is
// reachable along more than one path), adding a reference.
template <class I, class Via = I, class Self>
inline bool queryAs(Self* self, const TUID iid, void** obj) {
  if (!iidEqual(iid, I::iid)) return false;
  I* answer = static_cast<I*>(static_cast<Via*>(self));
  answer->addRef();
  *obj = answer;
  return true;
}

}  // namespace Steinberg

// Class name and ancestry of a helper class derived from FObject.
#define VST3_OBJECT_CLASS(Name, BaseClass)                                                          \
  static ::Steinberg::FClassID getFClassID() { return Name; }                                       \
  ::Steinberg::FClassID isA() const override { return Name; }                                       \
  bool isA(::Steinberg::FClassID name) const override { return isTypeOf(name, false); }             \
  bool isTypeOf(::Steinberg::FClassID name, bool askBaseClass = true) const override {              \
    return ::Steinberg::FObject::classIDsEqual(name, Name) || (askBaseClass && BaseClass::isTypeOf(name, true)); \
  }

// A class that adds interfaces to an FObject-derived base must route the
// reference counting of every interface it adds to the one count.
#define VST3_FORWARD_REFCOUNT(BaseClass)                                                \
  ::Steinberg::uint32 PLUGIN_API addRef() override { return BaseClass::addRef(); }      \
  ::Steinberg::uint32 PLUGIN_API release() override { return BaseClass::release(); }
