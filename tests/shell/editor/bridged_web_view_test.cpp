// The bridged web view on the headless backend: page URL, sink, messages
// and detach.
#include "shell/editor/bridged_web_view.h"

#include <gtest/gtest.h>

#include "editor_test_support.h"
#include "platform/webview/headless_backend.h"
#include "shell/editor/user_script.h"

namespace {

using editor_test::RecordingBridgeHost;
namespace wv = velmoranth::webview;

class BridgedWebViewTest : public ::testing::Test {
protected:
  void SetUp() override { wv::setWebViewBackend(&backend); }
  // Runs before the fixture's members are destroyed, so the installed pointer does not outlive the
  // backend it points to.
  void TearDown() override { wv::setWebViewBackend(nullptr); }

  TarvoWebViewFrame frame() const {
    TarvoWebViewFrame f;
    f.parentWindow = 0x1234;
    f.width = 720;
    f.height = 560;
    return f;
  }

  wv::HeadlessBackend backend;
  RecordingBridgeHost host;
};

TEST(PageUrl, FolderHashNamesTheBundleHost) {
  EXPECT_EQ(tarvo::pageUrl("/tmp/ui"), "tarvo-ui://bundle-d7298097b0fe54b8/index.html");
  EXPECT_EQ(tarvo::pageOrigin(""), "tarvo-ui://bundle-14650fb0739d0383");
  // A folder name that is not UTF-8 hashes as the empty text.
  EXPECT_EQ(tarvo::pageFolderHash("/tmp/\xff"), 0x14650fb0739d0383ull);
  // The hash forms the host part of the page URL, so two folders with different hashes get
  // different origins.
  EXPECT_NE(tarvo::pageFolderHash("/tmp/ui2"), tarvo::pageFolderHash("/tmp/ui"));
}

TEST(SinkScript, InsertsTheJsonAsAnExpressionAndDropsInvalidUtf8) {
  // The JSON goes in unquoted, so the page receives an object and not a string. The leading
  // window.tarvoHost test turns the call into a no-op while that object does not exist.
  EXPECT_EQ(tarvo::sinkScript(R"({"type":"x"})"), R"(window.tarvoHost && window.tarvoHost._deliver({"type":"x"});)");
  EXPECT_EQ(tarvo::sinkScript("{\"t\":\"caf\xc3\xa9\"}").find("caf\xc3\xa9") != std::string::npos, true);
  // In order: a byte that never occurs in UTF-8, a lead byte without its continuation, an encoded
  // surrogate, an overlong slash, and a code point above U+10FFFF. Each must give an empty script.
  for (const char* bad : {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(tarvo::sinkScript(std::string("{\"t\":\"") + bad + "\"}"), "");
  }
}

TEST_F(BridgedWebViewTest, MissingHostOrFolderGivesNoView) {
  EXPECT_EQ(tarvoCreateBridgedWebView(nullptr, "/tmp/ui", frame()), nullptr);
  EXPECT_EQ(tarvoCreateBridgedWebView(&host, nullptr, frame()), nullptr);
  // Only the second call can leave an event, since the first has no host to record it on.
  EXPECT_EQ(host.events, std::vector<std::string>{"error:no ui root"});
  EXPECT_EQ(backend.created, 0);
  EXPECT_FALSE(host.sink);
}

TEST_F(BridgedWebViewTest, BackendFailureRecordsTheEditorErrorAndInstallsNoSink) {
  // The backend's own reason does not reach the host, which gets the fixed text "webview
  // allocation failed".
  backend.failNext = "no display";
  EXPECT_EQ(tarvoCreateBridgedWebView(&host, "/tmp/ui", frame()), nullptr);
  EXPECT_EQ(host.events, std::vector<std::string>{"error:webview allocation failed"});
  EXPECT_FALSE(host.sink);
}

TEST_F(BridgedWebViewTest, OpenViewCarriesMessagesBothWaysUntilDetached) {
  tarvo::BridgedWebView* view = tarvoCreateBridgedWebView(&host, "/tmp/ui", frame());
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(backend.views.size(), 1u);
  // Refers to a view owned through the backend's list, so it must not be used after the detach
  // below destroys that view.
  wv::HeadlessWebView& page = *backend.views[0];
  EXPECT_EQ(page.spec.url, "tarvo-ui://bundle-d7298097b0fe54b8/index.html");
  EXPECT_EQ(page.spec.origin, "tarvo-ui://bundle-d7298097b0fe54b8");
  EXPECT_EQ(page.spec.scheme, "tarvo-ui");
  EXPECT_EQ(page.spec.messageHandlerName, "tarvo");
  EXPECT_EQ(page.spec.userScript, tarvo::kTarvoHostUserScript);
  EXPECT_EQ(page.spec.parentWindow, 0x1234u);
  EXPECT_EQ(page.width, 720);
  EXPECT_EQ(host.events, std::vector<std::string>{"opened"});

  // Controller to page.
  ASSERT_TRUE(host.sink);
  host.sink(R"({"type":"tarvo.paramChanged"})");
  host.sink("{\"bad\":\"\xff\"}");
  // The second message held a byte that is not UTF-8, so its script was empty and nothing was
  // evaluated for it.
  EXPECT_EQ(page.evaluated,
            std::vector<std::string>{R"(window.tarvoHost && window.tarvoHost._deliver({"type":"tarvo.paramChanged"});)"});

  // Page to controller: only the main frame of the page's own origin.
  EXPECT_TRUE(page.post(R"({"type":"tarvo.ready"})"));
  // The four refusals are a subframe with the right URL, another bundle's host, another scheme,
  // and the bare origin with no path after it. None of them may show up in host.messages.
  EXPECT_FALSE(page.post(R"({"type":"a"})", "tarvo-ui://bundle-d7298097b0fe54b8/index.html", false));
  EXPECT_FALSE(page.post(R"({"type":"b"})", "tarvo-ui://bundle-0000000000000000/index.html"));
  EXPECT_FALSE(page.post(R"({"type":"c"})", "https://example.invalid/"));
  EXPECT_FALSE(page.post(R"({"type":"d"})", "tarvo-ui://bundle-d7298097b0fe54b8"));
  EXPECT_EQ(host.messages, std::vector<std::string>{R"({"type":"tarvo.ready"})"});

  // A sink copy kept past detach finds the view gone.
  tarvo::BridgeSink kept = host.sink;
  // With the host passed in, detach records "closed" and clears the host's sink as well as
  // destroying the view.
  tarvoDetachBridgedWebView(view, &host);
  EXPECT_EQ(host.events, (std::vector<std::string>{"opened", "closed"}));
  EXPECT_FALSE(host.sink);
  EXPECT_TRUE(backend.views.empty());  // the view was destroyed
  // There is no expectation here: the test passes if the call returns without touching the
  // destroyed page.
  kept(R"({"type":"late"})");
}

TEST_F(BridgedWebViewTest, DetachWithoutHostStillClosesAndDropsTheSinkReference) {
  tarvo::BridgedWebView* view = tarvoCreateBridgedWebView(&host, "/tmp/ui", frame());
  ASSERT_NE(view, nullptr);
  // The view goes away even without a host, but no "closed" event is recorded and nobody clears
  // the sink.
  tarvoDetachBridgedWebView(view, nullptr);
  EXPECT_TRUE(backend.views.empty());
  EXPECT_EQ(host.events, std::vector<std::string>{"opened"});
  ASSERT_TRUE(host.sink);       // the host was not told: its sink stays
  host.sink(R"({"type":"x"})");  // and does nothing
  // Clears by hand the sink that a detach with a host would have removed.
  host.setBridgeSink({});
  // Detaching a null view with a null host must be accepted and do nothing.
  tarvoDetachBridgedWebView(nullptr, nullptr);
}

TEST_F(BridgedWebViewTest, SchemeRequestsServeThePageFolder) {
  const char* source = std::getenv("VELMORANTH_SOURCE_DIR");
  // The test needs VELMORANTH_SOURCE_DIR to point at the source tree, because it serves the real
  // page folder from there.
  ASSERT_NE(source, nullptr);
  const std::string ui = std::string(source) + "/resources/ui";
  tarvo::BridgedWebView* view = tarvoCreateBridgedWebView(&host, ui.c_str(), frame());
  ASSERT_NE(view, nullptr);
  // The root path must answer with the folder's HTML page, the document that the view's URL names
  // as index.html.
  wv::SchemeReply index = backend.views[0]->request("/");
  EXPECT_EQ(index.error, 0);
  EXPECT_EQ(index.mimeType, "text/html");
  EXPECT_NE(index.body.find("<!doctype html>"), std::string::npos);
  // A path that climbs out of the page folder must be answered with an error instead of a file.
  EXPECT_EQ(backend.views[0]->request("/../CMakeLists.txt").error, -1100);
  tarvoDetachBridgedWebView(view, &host);
}

}  // namespace
