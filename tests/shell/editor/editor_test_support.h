// Pieces the editor tests share: a bridge host that records what the editor
// tells it, and a host frame whose run loop the test drives.
#pragma once

#include <string>
#include <vector>

#include "platform/vst3/abi/plug_view.h"
#include "platform/vst3/helpers/fobject.h"
#include "shell/controller/bridge_host.h"

namespace editor_test {

using namespace Steinberg;

class RecordingBridgeHost : public tarvo::BridgeHost {
public:
  void handleBridgeMessage(const char* data, size_t size) override { messages.emplace_back(data, size); }
  void setBridgeSink(tarvo::BridgeSink s) override {
    sink = std::move(s);
    ++sinkChanges;
  }
  void onEditorOpened() override { events.push_back("opened"); }
  void onEditorClosed() override { events.push_back("closed"); }
  void onEditorError(const char* reason) override { events.push_back(std::string("error:") + (reason ? reason : "unknown")); }

  // Messages whose text contains `needle`.
  size_t count(const std::string& needle) const {
    size_t n = 0;
    for (const auto& m : messages) n += m.find(needle) != std::string::npos;
    return n;
  }

  std::vector<std::string> messages;
  std::vector<std::string> events;
  tarvo::BridgeSink sink;
  int sinkChanges = 0;
};

// A host frame that answers IRunLoop with the loop it is given.
template <class Loop>
class FrameWithLoop : public FObject, public IPlugFrame {
public:
  explicit FrameWithLoop(Loop* l) : loop(l) {}
  VST3_OBJECT_CLASS("FrameWithLoop", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (obj && iid && queryAs<IPlugFrame>(this, iid, obj)) return kResultOk;
    if (obj && iid && iidEqual(iid, Linux::IRunLoop::iid)) return loop->queryInterface(iid, obj);
    return FObject::queryInterface(iid, obj);
  }
  VST3_FORWARD_REFCOUNT(FObject)
  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* r) override { return view->onSize(r); }

  IPtr<Loop> loop;
};

}  // namespace editor_test
