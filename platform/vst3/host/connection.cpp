/*
 * Links two objects through their connection points so that each holds the other, and undoes it in
 * the same order.
 */
#include "platform/vst3/host/connection.h"

namespace velmoranth::vst3host {

bool HostConnection::connect(FUnknown* first, FUnknown* second) {
  disconnect();
  FUnknownPtr<IConnectionPoint> one(first);
  FUnknownPtr<IConnectionPoint> two(second);
  if (!one || !two) return false;
  if (one->connect(two) != kResultOk) return false;
  // The first side is already joined here, so a refusal must undo it.
  if (two->connect(one) != kResultOk) {
    one->disconnect(two);
    return false;
  }
  a = one.get();
  b = two.get();
  return true;
}

void HostConnection::disconnect() {
  if (a && b) {
    a->disconnect(b);
    b->disconnect(a);
  }
  a.reset();
  b.reset();
}

}  // namespace velmoranth::vst3host
