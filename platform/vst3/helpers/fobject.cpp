/*
 * Implements the single reference count and the end of the interface lookup, where an unknown iid
 * clears the output.
 */
#include "platform/vst3/helpers/fobject.h"

namespace Steinberg {

tresult PLUGIN_API FObject::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (iid && queryAs<FUnknown>(this, iid, obj)) return kResultOk;
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API FObject::addRef() { return refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 PLUGIN_API FObject::release() {
  // Acquire-release ordering makes other threads' earlier writes visible to the thread that
  // deletes the object.
  const uint32 left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

bool FObject::isTypeOf(FClassID name, bool) const { return classIDsEqual(name, "FObject"); }

}  // namespace Steinberg
