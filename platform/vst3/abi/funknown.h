// FUnknown, the root of every interface, and two small reference holders.
//
// Interface classes declare only pure virtual methods, in the hosts' slot
// order, and no destructor: a virtual destructor would add two slots and
// shift every later one. Objects end through their own release().
#pragma once

#include "platform/vst3/abi/base_types.h"

namespace Steinberg {

class FUnknown {
public:
  virtual tresult PLUGIN_API queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32 PLUGIN_API addRef() = 0;
  virtual uint32 PLUGIN_API release() = 0;

  VST3_INTERFACE_IID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

// Holds one reference to an interface: adds one when it stores a pointer,
// releases it when replaced or destroyed. adopt() takes over a reference the
// caller already owns.
template <class I>
class IPtr {
public:
  IPtr() = default;
  IPtr(I* p) : ptr(p) { if (ptr) ptr->addRef(); }
  IPtr(const IPtr& other) : IPtr(other.ptr) {}
  IPtr(IPtr&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }
  ~IPtr() { reset(); }
  IPtr& operator=(const IPtr& other) { IPtr copy(other); swap(copy); return *this; }
  IPtr& operator=(IPtr&& other) noexcept { IPtr moved(static_cast<IPtr&&>(other)); swap(moved); return *this; }
  IPtr& operator=(I* p) { IPtr copy(p); swap(copy); return *this; }

  static IPtr adopt(I* p) { IPtr holder; holder.ptr = p; return holder; }

  void reset() { if (ptr) { I* old = ptr; ptr = nullptr; old->release(); } }
  // Gives up the held reference to the caller.
  I* take() { I* p = ptr; ptr = nullptr; return p; }
  I* get() const { return ptr; }
  I* operator->() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
  operator I*() const { return ptr; }

private:
  void swap(IPtr& other) noexcept { I* p = ptr; ptr = other.ptr; other.ptr = p; }
  I* ptr = nullptr;
};

// Asks an object for interface I and holds the answer (null when refused).
template <class I>
class FUnknownPtr : public IPtr<I> {
public:
  FUnknownPtr() = default;
  explicit FUnknownPtr(FUnknown* object) {
    void* answer = nullptr;
    if (object && object->queryInterface(I::iid, &answer) == kResultOk && answer)
      static_cast<IPtr<I>&>(*this) = IPtr<I>::adopt(static_cast<I*>(answer));
  }
};

}  // namespace Steinberg
