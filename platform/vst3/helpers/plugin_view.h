// CPluginView: the base of an editor view. It keeps the view rectangle, the
// parent window while attached and the host's frame.
#pragma once

#include "platform/vst3/abi/plug_view.h"
#include "platform/vst3/helpers/fobject.h"

namespace Steinberg {

class CPluginView : public FObject, public IPlugView {
public:
  explicit CPluginView(const ViewRect* rect = nullptr);
  ~CPluginView() override;

  VST3_OBJECT_CLASS("CPluginView", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  const ViewRect& getRect() const { return rect; }
  void setRect(const ViewRect& r) { rect = r; }
  bool isAttached() const { return systemWindow != nullptr; }
  void* getSystemWindow() const { return systemWindow; }
  // Borrowed; null until the host sets a frame.
  IPlugFrame* getFrame() const { return plugFrame.get(); }

  // Hooks around attached() and removed(); empty here.
  virtual void attachedToParent() {}
  virtual void removedFromParent() {}

  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override;
  tresult PLUGIN_API attached(void* parent, FIDString type) override;
  tresult PLUGIN_API removed() override;
  tresult PLUGIN_API onWheel(float distance) override;
  tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
  tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
  tresult PLUGIN_API getSize(ViewRect* size) override;
  tresult PLUGIN_API onSize(ViewRect* newSize) override;
  tresult PLUGIN_API onFocus(TBool state) override;
  tresult PLUGIN_API setFrame(IPlugFrame* frame) override;
  tresult PLUGIN_API canResize() override;
  tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override;

protected:
  ViewRect rect;
  void* systemWindow = nullptr;
  IPtr<IPlugFrame> plugFrame;
};

}  // namespace Steinberg
