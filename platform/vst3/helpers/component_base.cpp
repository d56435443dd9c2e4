/*
 * Keeps a component's link to the host and to its peer, and carries messages between the two
 * sides. Outgoing messages are created by the host application found through the context, filled
 * in, and handed to the peer's notify. Incoming ones arrive in notify, which unpacks text messages
 * for receiveText. Sending therefore needs initialize with a suitable context and connect to have
 * come first.
 */
#include "platform/vst3/helpers/component_base.h"

#include "platform/vst3/helpers/ustring.h"

namespace Steinberg::Vst {

ComponentBase::~ComponentBase() = default;

tresult PLUGIN_API ComponentBase::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IConnectionPoint>(this, iid, obj)) return kResultOk;
  return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API ComponentBase::initialize(FUnknown* context) {
  // A held context marks the object as initialized, so a second call is refused until terminate
  // has released it.
  if (hostContext) return kResultFalse;
  hostContext = context;
  return kResultOk;
}

tresult PLUGIN_API ComponentBase::terminate() {
  hostContext.reset();
  if (peerConnection) {
    // The member is cleared before the peer is told, so a peer that calls back into disconnect
    // finds no connection and the exchange ends. The local reference keeps the peer alive during
    // the call.
    IPtr<IConnectionPoint> peer = peerConnection;
    peerConnection.reset();
    peer->disconnect(this);
  }
  return kResultOk;
}

tresult PLUGIN_API ComponentBase::connect(IConnectionPoint* other) {
  if (!other) return kInvalidArgument;
  if (peerConnection) return kResultFalse;
  peerConnection = other;
  return kResultOk;
}

tresult PLUGIN_API ComponentBase::disconnect(IConnectionPoint* other) {
  if (peerConnection && other == peerConnection.get()) {
    peerConnection.reset();
    return kResultOk;
  }
  return kResultFalse;
}

tresult PLUGIN_API ComponentBase::notify(IMessage* message) {
  if (!message) return kInvalidArgument;
  const char* id = message->getMessageID();
  IAttributeList* attributes = message->getAttributes();
  if (id && std::strcmp(id, "TextMessage") == 0 && attributes) {
    char16 text[256] = {};
    if (attributes->getString("Text", text, sizeof text) == kResultOk) {
      // Ensures an end for strlen16 even if the list filled all 256 units.
      text[255] = 0;
      // A UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), so
      // 255 units and the terminator need at most 766 of these 769 bytes.
      char utf8[256 * 3 + 1];
      if (utf16ToUtf8(text, strlen16(text), utf8, sizeof utf8)) return receiveText(utf8);
    }
  }
  return kResultFalse;
}

IMessage* ComponentBase::allocateMessage() const {
  FUnknownPtr<IHostApplication> host(hostContext.get());
  if (!host) return nullptr;
  TUID iid;
  // createInstance takes its ids as non-const arrays, so the constant id is copied first. The copy
  // serves as both class and interface id.
  std::memcpy(iid, IMessage::iid, sizeof iid);
  void* message = nullptr;
  if (host->createInstance(iid, iid, &message) != kResultOk) return nullptr;
  // The caller owns the new reference; the send methods below adopt it so that it is released on
  // every return.
  return static_cast<IMessage*>(message);
}

tresult ComponentBase::sendMessage(IMessage* message) const {
  if (!message || !peerConnection) return kResultFalse;
  IPtr<IConnectionPoint> peer = peerConnection;
  return peer->notify(message);
}

tresult ComponentBase::sendTextMessage(const char8* text) const {
  IPtr<IMessage> message = IPtr<IMessage>::adopt(allocateMessage());
  if (!message) return kResultFalse;
  message->setMessageID("TextMessage");
  // If the message has no attribute list it is still sent, but without text, and notify above
  // would answer kResultFalse.
  if (IAttributeList* attributes = message->getAttributes()) {
    UString256 wide;
    wide.fromAscii(text);
    attributes->setString("Text", wide);
  }
  return sendMessage(message);
}

tresult ComponentBase::sendMessageID(const char8* messageID) const {
  IPtr<IMessage> message = IPtr<IMessage>::adopt(allocateMessage());
  if (!message) return kResultFalse;
  message->setMessageID(messageID);
  return sendMessage(message);
}

// Default for subclasses that expect no text: the message counts as handled and is dropped.
tresult ComponentBase::receiveText(const char8*) { return kResultOk; }

}  // namespace Steinberg::Vst
