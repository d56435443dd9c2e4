// What the processor tests share: a peer that records the messages the
// processor sends, and planar audio blocks.
#pragma once

#include <string>
#include <vector>

#include "platform/vst3/abi/messages.h"
#include "platform/vst3/helpers/fobject.h"

namespace tarvo_test {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The controller's side of the connection: keeps every message it is sent.
class RecordingPeer : public FObject, public IConnectionPoint {
public:
  struct Received {
    std::string id;
    std::vector<char> payload;
    bool hasPayload = false;
  };

  VST3_OBJECT_CLASS("RecordingPeer", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (obj && iid && queryAs<IConnectionPoint>(this, iid, obj)) return kResultOk;
    return FObject::queryInterface(iid, obj);
  }
  VST3_FORWARD_REFCOUNT(FObject)

  tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
  tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
  tresult PLUGIN_API notify(IMessage* message) override {
    Received received;
    received.id = message->getMessageID() ? message->getMessageID() : "";
    const void* data = nullptr;
    uint32 size = 0;
    if (IAttributeList* attributes = message->getAttributes();
        attributes && attributes->getBinary("json", data, size) == kResultOk) {
      received.hasPayload = true;
      received.payload.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    }
    messages.push_back(std::move(received));
    return kResultOk;
  }

  std::vector<const Received*> withId(const std::string& id) const {
    std::vector<const Received*> found;
    for (const auto& m : messages)
      if (m.id == id) found.push_back(&m);
    return found;
  }

  std::vector<Received> messages;
};

// One stereo (or wider) block of planar buffers.
struct Block {
  Block(int32 channels, int32 frames)
      : planes(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames))) {
    for (auto& plane : planes) pointers.push_back(plane.data());
  }
  std::vector<std::vector<float>> planes;
  std::vector<float*> pointers;
};

}  // namespace tarvo_test
