// The editor view on the headless backend: platform types, size limits,
// the cadence timer on the host's run loop, removal, and the page folder.
#include "shell/editor/web_view_plug_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "editor_test_support.h"
#include "platform/vst3/host/plug_frame.h"
#include "platform/webview/headless_backend.h"
#include "shell/codec/params.h"

namespace {

using namespace Steinberg;
using editor_test::RecordingBridgeHost;
using velmoranth::vst3host::PlugFrame;
namespace fs = std::filesystem;
namespace wv = velmoranth::webview;

// The headless backend needs only a recognisable non-null value here. The attach test reads the
// same number back as the page's parent window, so the view has to hand the window ID on
// unchanged.
void* const kParent = reinterpret_cast<void*>(uintptr_t{0x4400001});

class EditorViewTest : public ::testing::Test {
protected:
  // The backend goes in before the view is made, so that attaching reaches the headless one. The
  // assertion stops the test before a null view could be dereferenced by setFrame.
  void SetUp() override {
    wv::setWebViewBackend(&backend);
    frame = IPtr<PlugFrame>::adopt(new PlugFrame);
    view = IPtr<IPlugView>::adopt(tarvo::createWebViewEditor(&host, [this] { ++ticks; }, "/tmp/ui"));
    ASSERT_TRUE(view);
    view->setFrame(frame.get());
  }
  // The view goes first, because a test may end with it still attached: its teardown then still
  // finds the backend installed and the frame's run loop alive to take its timer back.
  void TearDown() override {
    view = nullptr;
    wv::setWebViewBackend(nullptr);
  }

  wv::HeadlessBackend backend;
  RecordingBridgeHost host;
  IPtr<PlugFrame> frame;
  IPtr<IPlugView> view;
  // Counts calls of the callback handed to createWebViewEditor, which is how a test sees the
  // cadence timer fire.
  int ticks = 0;
};

TEST_F(EditorViewTest, AcceptsOnlyTheX11EmbedWindowPlatformType) {
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  // The lower-case spelling is in the list because the type comparison has to be case-sensitive.
  // Each refused type is also tried with attached, which must check for itself and not rely on the
  // host having asked first.
  for (FIDString other : {kPlatformTypeNSView, kPlatformTypeHWND, kPlatformTypeWaylandSurfaceID, "x11embedwindowid"}) {
    EXPECT_EQ(view->isPlatformTypeSupported(other), kResultFalse) << other;
    EXPECT_EQ(view->attached(kParent, other), kResultFalse) << other;
  }
  EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
  EXPECT_EQ(view->attached(kParent, nullptr), kResultFalse);
  EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
  // Every refusal comes before any side effect: no web view was created and the bridge host was
  // told nothing.
  EXPECT_EQ(backend.created, 0);
  EXPECT_TRUE(host.events.empty());
}

TEST_F(EditorViewTest, SizesStayWithinTheLimitsWithLeftAndTopFixed) {
  ViewRect start;
  ASSERT_EQ(view->getSize(&start), kResultTrue);
  EXPECT_EQ(start.right, 720);
  EXPECT_EQ(start.bottom, 560);
  EXPECT_EQ(view->canResize(), kResultTrue);
  // Expected results keep left and top and clamp the extent: right is left plus a width held to
  // 480..1400, bottom is top plus a height held to 360..1000. For {50, 70, 150, 170} both extents
  // are 100, giving 50 + 480 = 530 and 70 + 360 = 430. The last two rows guard the arithmetic:
  // INT32_MIN to INT32_MAX is a width no int32 can hold, and near INT32_MAX the right edge stops
  // at the limit, although that leaves only 10 pixels.
  struct Case {
    ViewRect in;
    ViewRect out;
  } cases[] = {
      {{0, 0, 100, 100}, {0, 0, 480, 360}},
      {{0, 0, 2000, 2000}, {0, 0, 1400, 1000}},
      {{0, 0, 800, 600}, {0, 0, 800, 600}},
      {{50, 70, 150, 170}, {50, 70, 530, 430}},
      {{10, 10, 5, 5}, {10, 10, 490, 370}},  // negative sizes come up to the minimum
      {{0, 0, 480, 1000}, {0, 0, 480, 1000}},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MIN + 1400, INT32_MIN + 1000}},
      {{INT32_MAX - 10, 0, INT32_MAX, 10}, {INT32_MAX - 10, 0, INT32_MAX, 360}},
  };
  for (const Case& c : cases) {
    // checkSizeConstraint edits the rectangle in place, and it reports kResultOk whether or not it
    // had to change anything.
    ViewRect r = c.in;
    EXPECT_EQ(view->checkSizeConstraint(&r), kResultOk);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
  EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);
  EXPECT_EQ(view->onSize(nullptr), kResultFalse);
}

TEST_F(EditorViewTest, AttachedViewFollowsSizesAndTicksUntilRemoved) {
  ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_EQ(backend.views.size(), 1u);
  // This reference dies with the web view, so it is read only before removed() below.
  wv::HeadlessWebView& page = *backend.views[0];
  EXPECT_EQ(page.spec.parentWindow, 0x4400001u);
  EXPECT_EQ(page.width, 720);
  EXPECT_EQ(page.height, 560);
  EXPECT_TRUE(host.sink);
  EXPECT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultFalse);  // once only

  // onSize applies the same limits itself instead of trusting the host to have called
  // checkSizeConstraint: 3000 comes down to 1400 and 200 comes up to 360.
  ViewRect big(0, 0, 3000, 200);
  EXPECT_EQ(view->onSize(&big), kResultTrue);
  EXPECT_EQ(page.width, 1400);
  EXPECT_EQ(page.height, 360);
  ViewRect now;
  view->getSize(&now);
  EXPECT_EQ(now.getWidth(), 1400);

  // 1/30 s on the host's run loop.
  EXPECT_EQ(frame->runLoop().timerCount(), 1u);
  // 100 ms holds three periods of about 33 ms and no fourth.
  frame->runLoop().advance(100);
  EXPECT_EQ(ticks, 3);

  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(frame->runLoop().timerCount(), 0u);
  EXPECT_FALSE(host.sink);
  EXPECT_TRUE(backend.views.empty());
  // Time moves on once more to show that the timer is really gone and not merely uncounted.
  frame->runLoop().advance(100);
  EXPECT_EQ(ticks, 3);
  // One pair only: the refused second attach above reported nothing.
  EXPECT_EQ(host.events, (std::vector<std::string>{"opened", "closed"}));

  // A second removed does nothing more.
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(host.events.size(), 2u);

  // And it attaches again, at its last size.
  ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_EQ(backend.views[0]->width, 1400);
  EXPECT_EQ(frame->runLoop().timerCount(), 1u);
}

TEST_F(EditorViewTest, FailedWebViewLeavesTheViewDetachedAndAttachableAgain) {
  // The failure is spent on the next creation, so the second attach below succeeds without
  // resetting it.
  backend.failNext = "no display";
  EXPECT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultFalse);
  EXPECT_EQ(host.events, std::vector<std::string>{"error:webview allocation failed"});
  EXPECT_EQ(frame->runLoop().timerCount(), 0u);
  EXPECT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
}

TEST_F(EditorViewTest, DestroyingAnAttachedViewDetachesIt) {
  ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
  // Dropping the fixture's reference destroys the view without a call to removed(), so the
  // destructor has to close the page, clear the host's sink and unregister the timer.
  view = nullptr;
  EXPECT_TRUE(backend.views.empty());
  EXPECT_FALSE(host.sink);
  EXPECT_EQ(frame->runLoop().timerCount(), 0u);
}

TEST(EditorCreation, WithoutAFolderThereIsNoEditor) {
  RecordingBridgeHost host;
  testing::internal::CaptureStderr();
  // An empty folder and a null host are both refused with the same line on standard error, hence
  // the two lines below. Only the first call has a host to report to, hence the single event.
  EXPECT_EQ(tarvo::createWebViewEditor(&host, {}, ""), nullptr);
  EXPECT_EQ(tarvo::createWebViewEditor(nullptr, {}, "/tmp/ui"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tarvo-plugin-shell: no UI bundle found; editor disabled\n"
            "tarvo-plugin-shell: no UI bundle found; editor disabled\n");
  EXPECT_EQ(host.events, std::vector<std::string>{"error:no ui bundle in plugin"});
}

TEST(EditorCreation, PageFolderIsFoundFromTheModulesPlaceInItsBundle) {
  // mkdtemp replaces the X's in place, so this must be a writable array and not a string literal.
  char pattern[] = "/tmp/ui-root-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  const std::string contents = base + "/V.vst3/Contents";
  fs::create_directories(contents + "/x86_64-linux");
  const std::string module = contents + "/x86_64-linux/V.so";
  std::ofstream(module) << "";
  EXPECT_EQ(tarvo::uiRootForImagePath(module), "");  // no Resources/ui
  fs::create_directories(contents + "/Resources");
  std::ofstream(contents + "/Resources/ui") << "a file, not a folder";
  EXPECT_EQ(tarvo::uiRootForImagePath(module), "");
  fs::remove(contents + "/Resources/ui");
  fs::create_directories(contents + "/Resources/ui");
  EXPECT_EQ(tarvo::uiRootForImagePath(module), contents + "/Resources/ui");
  // The same module spelled with a "./" and a doubled slash must give the same normalised folder.
  EXPECT_EQ(tarvo::uiRootForImagePath(base + "/V.vst3/./Contents//x86_64-linux/V.so"), contents + "/Resources/ui");
  fs::remove_all(base);

  // A null address lies in no loaded module, so there is no path to search from.
  EXPECT_EQ(tarvoUiRootForImageAddress(nullptr), "");
  // This test program is no bundle.
  EXPECT_STREQ(tarvoPluginUiRootForDiagnostics(), "");
}

// The page keeps its own copy of the paths and defaults to label its
// controls and to reset them; it must match the plug-in's table.
TEST(EditorPage, ParameterTableMatchesThePluginsTable) {
  const char* source = std::getenv("VELMORANTH_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream file(std::string(source) + "/resources/ui/params.js");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Each row: path: "…" and, later on the same line, defaultValue: n.
  std::vector<std::pair<std::string, double>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t path = line.find("path: \"");
    const size_t value = line.find("defaultValue: ");
    // Rows are taken only when both keys stand on one line in this order; any other line of the
    // script is skipped.
    if (path == std::string::npos || value == std::string::npos || value < path) continue;
    // 7 is the length of the key with its opening quote, and 14 below is the length of
    // "defaultValue: ". stod stops at the first character that is not part of the number, so a
    // trailing comma or brace does no harm.
    const size_t from = path + 7, to = line.find('"', from);
    if (to == std::string::npos) continue;
    rows.emplace_back(line.substr(from, to - from), std::stod(line.substr(value + 14)));
  }
  // This also catches a file that did not open, which yields no rows, and it keeps rows[i] in
  // range below.
  ASSERT_EQ(rows.size(), TARVO_PARAM_COUNT);
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
    EXPECT_EQ(rows[i].first, TARVO_PARAMS[i].path);
    EXPECT_EQ(rows[i].second, TARVO_PARAMS[i].defaultNormalized) << rows[i].first;
  }
}

}  // namespace
