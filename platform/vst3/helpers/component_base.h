// ComponentBase: what the processor and the controller share. It keeps the
// host context from initialize to terminate and the peer connection point,
// and sends messages to that peer.
#pragma once

#include "platform/vst3/abi/messages.h"
#include "platform/vst3/helpers/fobject.h"

namespace Steinberg::Vst {

class ComponentBase : public FObject, public IConnectionPoint {
public:
  ComponentBase() = default;
  ~ComponentBase() override;

  VST3_OBJECT_CLASS("ComponentBase", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  // A second initialize without terminate gives kResultFalse and keeps the
  // first context.
  virtual tresult PLUGIN_API initialize(FUnknown* context);
  virtual tresult PLUGIN_API terminate();

  tresult PLUGIN_API connect(IConnectionPoint* other) override;
  tresult PLUGIN_API disconnect(IConnectionPoint* other) override;
  // "TextMessage" with a "Text" string goes to receiveText; no message gives
  // kInvalidArgument, any other message kResultFalse.
  tresult PLUGIN_API notify(IMessage* message) override;

  // Borrowed.
  FUnknown* getHostContext() const { return hostContext; }
  IConnectionPoint* getPeer() const { return peerConnection; }

  // A new message from the host (returns a new reference), or null without
  // a host context that creates messages.
  IMessage* allocateMessage() const;
  // Delivers to the peer on the calling thread; the peer's answer may
  // arrive before this returns. kResultFalse without a message or a peer.
  tresult sendMessage(IMessage* message) const;
  tresult sendTextMessage(const char8* text) const;
  tresult sendMessageID(const char8* messageID) const;

  // UTF-8 text of a "TextMessage".
  virtual tresult receiveText(const char8* text);

protected:
  IPtr<FUnknown> hostContext;
  IPtr<IConnectionPoint> peerConnection;
};

}  // namespace Steinberg::Vst
