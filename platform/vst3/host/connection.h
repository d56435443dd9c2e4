// Connects a processor and a controller the way a host does: each learns
// the other as its peer, so messages travel by a direct, synchronous call.
// Disconnects both on destruction (when still connected).
#pragma once

#include "platform/vst3/abi/messages.h"

namespace velmoranth::vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

class HostConnection {
public:
  HostConnection() = default;
  ~HostConnection() { disconnect(); }
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  // Both must answer IConnectionPoint; false (and nothing connected) if not.
  bool connect(FUnknown* first, FUnknown* second);
  void disconnect();
  bool isConnected() const { return a && b; }

private:
  IPtr<IConnectionPoint> a;
  IPtr<IConnectionPoint> b;
};

}  // namespace velmoranth::vst3host
