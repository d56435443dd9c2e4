// The host application a test or the command-line host passes to
// initialize: it has a name and creates messages and attribute lists.
#pragma once

#include <string>

#include "platform/vst3/abi/messages.h"
#include "platform/vst3/helpers/fobject.h"

namespace velmoranth::vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

class HostApplication : public FObject, public IHostApplication {
public:
  explicit HostApplication(std::u16string name = u"velmoranth-vst3-host") : name(std::move(name)) {}

  VST3_OBJECT_CLASS("HostApplication", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  tresult PLUGIN_API getName(String128 name) override;
  // (IMessage, IMessage) gives a message, (IAttributeList, IAttributeList)
  // an attribute list, anything else kResultFalse and null.
  tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override;

  // A host that creates no messages (as some real hosts do).
  void setCreatesMessages(bool enabled) { createsMessages = enabled; }

private:
  std::u16string name;
  bool createsMessages = true;
};

}  // namespace velmoranth::vst3host
