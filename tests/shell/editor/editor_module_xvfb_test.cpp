// The bundle's editor through the binary interface only, as a host opens
// it: the controller's createView("editor"), attached to a plain X11
// window under Xvfb, with a run loop behind the host frame. Input reaches
// the page through the X server (XTest), as a user's would.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "editor_test_support.h"
#include "xtest_input.h"
#include "platform/vst3/host/poll_run_loop.h"
#include "platform/vst3/host/x11_host_window.h"
#include "tools/vst3-host/module_loader.h"
#include "tools/vst3-host/plugin_instance.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using editor_test::FrameWithLoop;
using velmoranth::vst3host::PollRunLoop;
using velmoranth::vst3host::RecordingComponentHandler;
using velmoranth::vst3host::X11HostWindow;

constexpr uint32_t kPageBackground = 0x16181d;

class BundleEditor : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(module.open(VELMORANTH_BUNDLE, error)) << error;
    int32 index = -1;
    ASSERT_TRUE(instance.create(module.factory(), index, error)) << error;
    ASSERT_NE(instance.controller(), nullptr);
    ASSERT_TRUE(window.open(720, 560, "bundle editor test", error)) << error;
    loop = IPtr<PollRunLoop>::adopt(new PollRunLoop);
    loop->watchHostDescriptor(window.connectionFd(), [this] { window.pump(); });
    frame = IPtr<FrameWithLoop<PollRunLoop>>::adopt(new FrameWithLoop<PollRunLoop>(loop.get()));
  }

  void* parent() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(window.id())); }

  // The page has drawn once its background shows at the window's bottom.
  bool pageDrawn() {
    return loop->runUntil(
        [&] {
          int w = 0, h = 0;
          const auto pixels = window.capture(w, h);
          return !pixels.empty() && pixels[static_cast<size_t>(h - 4) * static_cast<size_t>(w) + 4] == kPageBackground;
        },
        30000);
  }

  vst3host_tool::Vst3Module module;
  vst3host_tool::PluginInstance instance;
  X11HostWindow window;
  IPtr<PollRunLoop> loop;
  IPtr<FrameWithLoop<PollRunLoop>> frame;
};

TEST_F(BundleEditor, OpensOnlyForTheNameEditor) {
  IEditController* controller = instance.controller();
  EXPECT_EQ(controller->createView("Editor"), nullptr);
  EXPECT_EQ(controller->createView(nullptr), nullptr);
  IPtr<IPlugView> view = IPtr<IPlugView>::adopt(controller->createView("editor"));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeNSView), kResultFalse);
}

TEST_F(BundleEditor, ShowsThePageAndComesBackAfterRemoved) {
  IPtr<IPlugView> view = IPtr<IPlugView>::adopt(instance.controller()->createView("editor"));
  ASSERT_TRUE(view);
  ASSERT_EQ(view->setFrame(frame.get()), kResultTrue);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(pageDrawn()) << "the page served from tarvo-ui never drew";
    EXPECT_EQ(loop->eventHandlerCount(), 1u);  // the helper's socket
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(loop->eventHandlerCount(), 0u);
    EXPECT_TRUE(loop->runUntil([&] { return window.children().empty(); }, 5000));
  }
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("libgtk"), std::string::npos) << "the module loaded GTK into the host";
}

// The page learns the controller's values from its hello and from host
// changes, and its gestures reach the component handler: a drag starts from
// the value the page was told.
TEST_F(BundleEditor, DragStartsFromTheHelloAndHostValuesAndReachesTheHandlerAsOneGesture) {
  IEditController* controller = instance.controller();
  RecordingComponentHandler& handler = instance.handler();
  controller->setParamNormalized(0, 0.3);  // before the page opens: its hello carries it

  IPtr<IPlugView> view = IPtr<IPlugView>::adopt(controller->createView("editor"));
  ASSERT_TRUE(view);
  view->setFrame(frame.get());
  ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_TRUE(pageDrawn());
  loop->runFor(300);

  // The "Drive" control at the editor's starting size: press, move up 20
  // pixels in steps (1/200 each), release.
  const auto dragDrive = [&] {
    handler.records.clear();
    editor_test::dragUp(window.xDisplay(), window.id(), 98, 110, 20, 4, [&](int ms) { loop->runFor(ms); });
    EXPECT_TRUE(loop->runUntil(
        [&] {
          return std::any_of(handler.records.begin(), handler.records.end(),
                             [](const auto& r) { return r.call == RecordingComponentHandler::Call::endEdit; });
        },
        5000));
    std::vector<RecordingComponentHandler::Record> drive;
    for (const auto& r : handler.records)
      if (r.id == 0) drive.push_back(r);
    return drive;
  };

  std::vector<RecordingComponentHandler::Record> drive = dragDrive();
  ASSERT_GE(drive.size(), 3u);
  EXPECT_EQ(drive.front().call, RecordingComponentHandler::Call::beginEdit);
  EXPECT_EQ(drive.back().call, RecordingComponentHandler::Call::endEdit);
  for (size_t i = 1; i + 1 < drive.size(); ++i) {
    EXPECT_EQ(drive[i].call, RecordingComponentHandler::Call::performEdit);
    EXPECT_GT(drive[i].value, 0.3);  // from the hello's 0.3, not the page's own default
    EXPECT_LE(drive[i].value, 0.41);
  }
  EXPECT_GT(drive[drive.size() - 2].value, 0.35);
  EXPECT_EQ(controller->getParamNormalized(0), drive[drive.size() - 2].value);

  // A host change while the page is open: the next drag starts from it.
  controller->setParamNormalized(0, 0.7);
  loop->runFor(300);
  drive = dragDrive();
  ASSERT_GE(drive.size(), 3u);
  for (size_t i = 1; i + 1 < drive.size(); ++i) {
    EXPECT_GT(drive[i].value, 0.7);
    EXPECT_LE(drive[i].value, 0.81);
  }
  view->removed();
}

}  // namespace
