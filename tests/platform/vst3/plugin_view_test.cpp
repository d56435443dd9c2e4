// CPluginView with a host frame, and the frame's run loop.
#include <gtest/gtest.h>

#include "platform/vst3/helpers/plugin_view.h"
#include "platform/vst3/host/plug_frame.h"

using namespace Steinberg;
using namespace Steinberg::Linux;
using velmoranth::vst3host::ManualRunLoop;
using velmoranth::vst3host::PlugFrame;

namespace {

// Counts the calls of the two hooks that CPluginView runs on attach and remove. The null rectangle
// given to the base leaves the view with an empty size.
class View : public CPluginView {
public:
  View() : CPluginView(nullptr) {}
  void attachedToParent() override { ++attachedCalls; }
  void removedFromParent() override { ++removedCalls; }
  int attachedCalls = 0;
  int removedCalls = 0;
};

TEST(CPluginView, AttachRemoveAndSizeFollowTheBaseRules) {
  IPtr<View> view = IPtr<View>::adopt(new View);
  // The width starts as 3 - 1 = 2, so reading 0 afterwards proves that getSize wrote to it.
  ViewRect rect(1, 2, 3, 4);
  EXPECT_EQ(view->getSize(&rect), kResultTrue);
  EXPECT_EQ(rect.getWidth(), 0);
  EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kNotImplemented);
  int window = 0;
  // The base attaches without asking isPlatformTypeSupported, which has just answered
  // kNotImplemented. The address of a local int can serve as the window because View's hooks do
  // not touch it.
  EXPECT_EQ(view->attached(&window, kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_TRUE(view->isAttached());
  EXPECT_EQ(view->removed(), kResultOk);
  // A second removed also succeeds and runs the hook again, so an override of removedFromParent
  // has to bear repeated calls.
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_FALSE(view->isAttached());
  EXPECT_EQ(view->attachedCalls, 1);
  EXPECT_EQ(view->removedCalls, 2);

  ViewRect wanted(0, 0, 800, 600);
  EXPECT_EQ(view->onSize(&wanted), kResultTrue);
  // A null size is accepted and changes nothing: the height is still 600 below.
  EXPECT_EQ(view->onSize(nullptr), kResultTrue);
  EXPECT_EQ(view->getRect().getHeight(), 600);
  EXPECT_EQ(view->canResize(), kResultFalse);
  EXPECT_EQ(view->checkSizeConstraint(&wanted), kResultFalse);
  EXPECT_EQ(view->onWheel(1), kResultFalse);
  EXPECT_EQ(view->onFocus(1), kResultFalse);
  void* answer = nullptr;
  ASSERT_EQ(view->queryInterface(IPlugView::iid, &answer), kResultOk);
  static_cast<IPlugView*>(answer)->release();
  EXPECT_TRUE(view->isTypeOf("CPluginView"));
}

TEST(CPluginView, HoldsTheFrameAndReachesItsRunLoop) {
  IPtr<View> view = IPtr<View>::adopt(new View);
  IPtr<PlugFrame> frame = IPtr<PlugFrame>::adopt(new PlugFrame);
  EXPECT_EQ(view->setFrame(frame), kResultTrue);
  // One reference is the test's, the other the view's; setFrame(nullptr) gives the second one
  // back.
  EXPECT_EQ(frame->getRefCount(), 2u);
  FUnknownPtr<IRunLoop> loop(view->getFrame());
  ASSERT_TRUE(loop);
  ViewRect size(0, 0, 640, 480);
  EXPECT_EQ(view->getFrame()->resizeView(view, &size), kResultTrue);
  EXPECT_EQ(view->getRect().getWidth(), 640);
  EXPECT_EQ(view->setFrame(nullptr), kResultTrue);
  EXPECT_EQ(frame->getRefCount(), 1u);
}

class CountingTimer : public FObject, public ITimerHandler {
public:
  VST3_OBJECT_CLASS("CountingTimer", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    // ITimerHandler is tried first because FObject does not know it; other ids, and null
    // arguments, go on to the base.
    if (obj && iid && queryAs<ITimerHandler>(this, iid, obj)) return kResultOk;
    return FObject::queryInterface(iid, obj);
  }
  VST3_FORWARD_REFCOUNT(FObject)
  void PLUGIN_API onTimer() override {
    ++ticks;
    // With stopAfter at -1 this is not reached, as ticks counts up from 0. The loop is a plain
    // pointer, so the test must keep it alive.
    if (loop && ticks == stopAfter) loop->unregisterTimer(this);
  }
  int ticks = 0;
  int stopAfter = -1;
  IRunLoop* loop = nullptr;
};

TEST(ManualRunLoop, FiresTimersAsOftenAsTheyCameDue) {
  IPtr<ManualRunLoop> loop = IPtr<ManualRunLoop>::adopt(new ManualRunLoop);
  IPtr<CountingTimer> fast = IPtr<CountingTimer>::adopt(new CountingTimer);
  IPtr<CountingTimer> slow = IPtr<CountingTimer>::adopt(new CountingTimer);
  EXPECT_EQ(loop->registerTimer(fast, 33), kResultTrue);
  EXPECT_EQ(loop->registerTimer(slow, 100), kResultTrue);
  EXPECT_EQ(loop->registerTimer(slow, 0), kInvalidArgument);
  loop->advance(32);
  EXPECT_EQ(fast->ticks, 0);
  // The clock now stands at 1000 ms: 1000 / 33 gives 30 ticks and 1000 / 100 gives 10, all fired
  // within one advance.
  loop->advance(968);
  EXPECT_EQ(fast->ticks, 30);
  EXPECT_EQ(slow->ticks, 10);
  fast->loop = loop.get();
  fast->stopAfter = 32;
  // Ticks 31 and 32 fall at 1023 and 1056 ms. Without the unregistering, the fast timer would
  // reach 60 by 2000 ms.
  loop->advance(1000);
  EXPECT_EQ(fast->ticks, 32);  // unregistered itself from inside onTimer
  EXPECT_EQ(loop->timerCount(), 1u);
  EXPECT_EQ(loop->unregisterTimer(fast), kResultFalse);
  EXPECT_EQ(loop->unregisterTimer(slow), kResultTrue);
  EXPECT_EQ(slow->getRefCount(), 1u);
}

}  // namespace
