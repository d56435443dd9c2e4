// The editor for real: the web-view helper with WebKitGTK, embedded into a
// plain X11 host window, driven through the plug-in view interface. Runs
// under Xvfb (CTest starts it with xvfb-run). Built twice: once plain and
// once in a process that initialised GTK 2 first, as Ardour does; there no
// GTK 3 library may appear in the process.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "editor_test_support.h"
#include "xtest_input.h"
#include "platform/vst3/host/poll_run_loop.h"
#include "platform/vst3/host/x11_host_window.h"
#include "platform/webview/helper_backend.h"
#include "shell/banks/hosted_banks.h"
#include "shell/banks/runtime_bank_loader.h"
#include "shell/codec/bridge_message.h"
#include "shell/controller/bank_control.h"
#include "shell/controller/bank_engine.h"
#include "shell/controller/cc_map_router.h"
#include "shell/editor/user_script.h"
#include "shell/editor/web_view_plug_view.h"
#include "tests/support/fixture_bank.h"

#ifdef VELMORANTH_GTK2_FIRST
#include <gtk/gtk.h>
#endif

namespace {

using namespace Steinberg;
using editor_test::FrameWithLoop;
using editor_test::RecordingBridgeHost;
using velmoranth::vst3host::PollRunLoop;
using velmoranth::vst3host::X11HostWindow;
namespace wv = velmoranth::webview;

// Drives the editor view inside a real X window and checks both directions of its bridge. Scripts
// and JSON go to the page through the sink that the view hands to the host on attach; what the
// page posts comes back as text in the host's message list. Nothing moves unless the test turns
// the run loop, so tests wait with runUntil or runFor. A test makes a view with its frame set,
// attaches it, waits for a first message from the page, acts, and compares the recorded messages.
// The bank tests swap in a host that also answers the page.
constexpr int kPageTimeoutMs = 30000;
// The default limit of runUntil in the fixture, and so the longest a probe waits. The page limit
// above is longer because it covers the helper's start as well as the page load.
constexpr int kStepTimeoutMs = 10000;

// Matches a substring of each mapping, so "libgtk" finds any version and "libgtk-3" only that one.
// Only this process is looked at: what the helper loads in its own process does not count.
bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

// Our live child processes (the helper while it runs).
size_t childProcesses() {
  size_t n = 0;
  // The kernel lists children under the thread that started them, so every thread of this process
  // is visited, not just the main one.
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* t = readdir(tasks)) {
    // Skips "." and ".."; the other names are thread ids.
    if (t->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + t->d_name + "/children");
    std::string pid;
    while (children >> pid) ++n;
  }
  closedir(tasks);
  return n;
}

std::string uiFolder() {
  // Without the variable the path is relative, so the test must then run from the source root.
  const char* source = std::getenv("VELMORANTH_SOURCE_DIR");
  return std::string(source ? source : ".") + "/resources/ui";
}

// Holds what a plug-in host would supply: a window, a run loop, a frame and a message receiver.
// Each test makes its own view, because some need another backend or host first.
class EditorUnderXvfb : public ::testing::Test {
protected:
  void SetUp() override {
#ifdef VELMORANTH_GTK2_FIRST
    // Comes before the window, the loop and the view, so GTK 2 is already initialised when the
    // editor code first runs. The library checks at the end of the first test depend on that.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK 2 needs the display";
#endif
    std::string error;
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(window.open(720, 560, "editor test", error)) << error;
    loop = IPtr<PollRunLoop>::adopt(new PollRunLoop);
    // The host window's X events are handled only when the loop calls pump. The eventHandlerCount
    // checks expect 0 while this watch is in place, so it is not part of that count.
    loop->watchHostDescriptor(window.connectionFd(), [this] { window.pump(); });
    // The view finds the loop by asking this frame for IRunLoop; the frame passes that query on to
    // the loop.
    frame = IPtr<FrameWithLoop<PollRunLoop>>::adopt(new FrameWithLoop<PollRunLoop>(loop.get()));
    // The backend is a global setting that points at a fixture member, so it has to be cleared
    // before the fixture goes away.
    wv::setWebViewBackend(&backend);
  }

  void TearDown() override {
    // The view goes first, while its backend, host and parent window all still exist.
    view = nullptr;
    wv::setWebViewBackend(nullptr);
    window.close();
  }

  void makeView() {
    // The callback is the view's cadence tick. It captures the fixture, so the view must not
    // outlive it.
    view = IPtr<IPlugView>::adopt(tarvo::createWebViewEditor(&host, [this] { ++ticks; }, uiFolder().c_str()));
    ASSERT_TRUE(view);
    // Must precede attached(): the frame is the view's way to the run loop.
    ASSERT_EQ(view->setFrame(frame.get()), kResultTrue);
  }

  bool runUntil(const std::function<bool()>& done, int ms = kStepTimeoutMs) { return loop->runUntil(done, ms); }

  // Runs an expression in the page through the host's sink; the page's
  // answer comes back as a posted message of type "test.probe".
  std::string probe(const std::string& body) {
    // Only messages after this point are looked at, so the answer of an earlier probe is never
    // taken for this one.
    const size_t before = host.messages.size();
    // The body runs inside a function, so its variables vanish afterwards while anything put on
    // window stays for later probes. With the body "r.a=1" the answer holds "a":1. The answer is
    // posted after the body has run, so messages the body causes directly are recorded before it,
    // and callers can read them without another wait.
    host.sink("(function(){var r={};" + body + ";window.tarvoHost.postMessage({type:'test.probe',r:r});return 0;})()");
    std::string answer;
    // Other messages may arrive first, hence the search. On a timeout the answer stays empty and
    // the caller's find checks fail.
    runUntil([&] {
      for (size_t i = before; i < host.messages.size(); ++i)
        if (host.messages[i].find("\"test.probe\"") != std::string::npos) answer = host.messages[i];
      return !answer.empty();
    });
    return answer;
  }

  bool attachAndWaitReady() {
    // Counted rather than just looked for, because the host keeps its messages across attaches: on
    // a second attach one "tarvo.ready" is already there and the wait is for the next.
    const size_t readyBefore = host.count("\"tarvo.ready\"");
    // For this platform type the pointer's value is the X window id itself, not an address.
    if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.id())), kPlatformTypeX11EmbedWindowID) !=
        kResultOk)
      return false;
    // A successful attach does not mean the page has loaded; its first message does.
    return runUntil([&] { return host.count("\"tarvo.ready\"") > readyBefore; }, kPageTimeoutMs);
  }

  X11HostWindow window;
  IPtr<PollRunLoop> loop;
  IPtr<FrameWithLoop<PollRunLoop>> frame;
  // Declared before the view, as is the host below: members are destroyed in reverse order, so
  // both outlast it.
  wv::HelperProcessBackend backend{VELMORANTH_WEBVIEW_HELPER};
  RecordingBridgeHost host;
  IPtr<IPlugView> view;
  int ticks = 0;
};

TEST_F(EditorUnderXvfb, PageLoadsTalksBothWaysResizesAndReattaches) {
  makeView();
  ASSERT_TRUE(attachAndWaitReady()) << "the page never sent tarvo.ready";
  EXPECT_EQ(host.events.front(), "opened");
  ASSERT_TRUE(host.sink);
  // Waited for separately, since the subscription may arrive after "tarvo.ready".
  EXPECT_TRUE(runUntil([&] { return host.count("\"tarvo.diag.subscribe\"") > 0; }));

  // The hello is rendered.
  host.sink(R"({"type":"tarvo.hello","plugin":{"id":"tarvo.velmoranth","name":"Velmoranth","vendor":"Tarvo Music","version":"0.0.0"},"params":[{"path":"drive.amount","value":0.5,"normalized":0.5}]})");
  // The hello and this script go through the same sink in that order. Attribute values are
  // strings, which is why 0.5 is expected in quotes.
  std::string answer = probe("r.hello=document.body.dataset.hello;r.drive=document.querySelector('[data-path=\"drive.amount\"]').getAttribute('aria-valuenow');r.identity=document.getElementById('identity').textContent");
  EXPECT_NE(answer.find("\"hello\":\"received\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"drive\":\"0.5\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("0.0.0"), std::string::npos) << answer;

  // The user script a second time keeps the first tarvoHost and its
  // handlers; a handler that throws does not stop the next; a number
  // posted by the page still arrives as text.
  // (The page's policy allows no eval: the script goes in as the sink's
  // expression, which it is.)
  probe("window.firstHost=window.tarvoHost;window.hits=[];window.tarvoHost.onMessage(function(){throw new Error('boom')});"
        "window.tarvoHost.onMessage(function(m){if(m&&m.k)window.hits.push(m.k)})");
  // Runs the script on a page that already has it, after two handlers were added.
  std::string again = tarvo::kTarvoHostUserScript;
  // Cuts trailing semicolons and newlines, because a statement end would not fit where an
  // expression is expected: "f();\n" becomes "f()".
  again.erase(again.find_last_not_of(";\n") + 1);
  host.sink(again);
  // The first handler throws and the second collects k, so one delivery must give exactly "7". An
  // empty list would mean the handlers were lost or the throw stopped the loop; "7,7" would mean
  // they were doubled.
  answer = probe("r.same=window.tarvoHost===window.firstHost;window.tarvoHost._deliver({k:7});r.hits=window.hits.join(',');"
                 "window.tarvoHost.postMessage(42)");
  EXPECT_NE(answer.find("\"same\":true"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"hits\":\"7\""), std::string::npos) << answer;
  // Compares whole messages, so a 42 inside some other text does not count.
  EXPECT_TRUE(runUntil([&] { return std::find(host.messages.begin(), host.messages.end(), "42") != host.messages.end(); }));

  // The main frame stays on the page's own origin, and the page holds no
  // frames of anything else.
  probe("location.assign('about:blank')");
  // A refused navigation sends nothing to wait for, so this is a fixed pause in which a navigation
  // that was let through would take effect.
  loop->runFor(300);
  // Reads the page after adding the frame. The "hello" mark was set by the message sent earlier,
  // so finding it shows the document is still the same one and not a fresh load of the same
  // address.
  answer = probe("var f=document.createElement('iframe');f.src='about:blank';document.body.appendChild(f);"
                 "r.href=location.href;r.hello=document.body.dataset.hello");
  EXPECT_NE(answer.find("\"href\":\"tarvo-ui://bundle-"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"hello\":\"received\""), std::string::npos) << answer;

  // A change from the host's side shows on the page.
  host.sink(R"({"type":"tarvo.paramChanged","path":"echo.feedback","value":0.25,"normalized":0.25})");
  answer = probe("r.v=document.querySelector('[data-path=\"echo.feedback\"]').getAttribute('aria-valuenow')");
  EXPECT_NE(answer.find("\"v\":\"0.25\""), std::string::npos) << answer;

  // A drag of 20 pixels upwards on "drive.amount": begin, values, end.
  const size_t before = host.messages.size();
  // Moving from y 100 to 90 and then 80 gives 0.55 and 0.6 from a start of 0.5, so ten pixels are
  // worth 0.05. The release at 80 repeats the last position and must not send another value.
  probe("var k=document.querySelector('[data-path=\"drive.amount\"]');"
        "function ev(t,y){k.dispatchEvent(new PointerEvent(t,{bubbles:true,button:0,clientY:y,pointerId:1}));}"
        "ev('pointerdown',100);ev('pointermove',90);ev('pointermove',80);ev('pointerup',80)");
  std::vector<std::string> gesture;
  // The probe has returned, so the gesture's messages are already recorded. Its own answer does
  // not name the path and drops out.
  for (size_t i = before; i < host.messages.size(); ++i)
    if (host.messages[i].find("drive.amount") != std::string::npos) gesture.push_back(host.messages[i]);
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(gesture.size(), 4u);
  EXPECT_NE(gesture[0].find("tarvo.beginEdit"), std::string::npos);
  EXPECT_NE(gesture[1].find("\"type\":\"tarvo.setParam\",\"path\":\"drive.amount\",\"value\":0.55"), std::string::npos)
      << gesture[1];
  EXPECT_NE(gesture[2].find("\"value\":0.6"), std::string::npos) << gesture[2];
  EXPECT_NE(gesture[3].find("tarvo.endEdit"), std::string::npos);

  // The same through the X server, with a real pointer.
  const size_t beforeReal = host.messages.size();
  // The point must lie on the "drive.amount" control as the page lays it out, since the next line
  // waits for that path; a change of layout needs new coordinates. The callback turns the loop
  // during the drag so that the events can be handled.
  editor_test::dragUp(window.xDisplay(), window.id(), 98, 110, 20, 4, [&](int ms) { loop->runFor(ms); });
  // Two, because the scripted drag has already left one endEdit for this path.
  EXPECT_TRUE(runUntil([&] { return host.count("\"tarvo.endEdit\",\"path\":\"drive.amount\"") >= 2; }));
  // Takes everything since the drag began. No probe may run in between, or its answer would become
  // the last message and break the check on back().
  std::vector<std::string> real(host.messages.begin() + static_cast<std::ptrdiff_t>(beforeReal), host.messages.end());
  // How many moves arrive is not fixed, so only a begin, at least one value and an end are
  // required.
  ASSERT_GE(real.size(), 3u);
  EXPECT_NE(real.front().find("tarvo.beginEdit"), std::string::npos) << real.front();
  EXPECT_NE(real[1].find("tarvo.setParam"), std::string::npos) << real[1];
  EXPECT_NE(real.back().find("tarvo.endEdit"), std::string::npos) << real.back();

  // Resizing follows the limits, and the embedded window follows the view.
  ViewRect big(0, 0, 2000, 2000);
  // onSize writes the limited size back into the rectangle it is given: 2000 by 2000 becomes 1400
  // by 1000.
  EXPECT_EQ(view->onSize(&big), kResultTrue);
  EXPECT_EQ(big.getWidth(), 1400);
  EXPECT_EQ(big.getHeight(), 1000);
  window.resize(1400, 1000);
  // The new size reaches the embedded window through another process and the X server, so it is
  // polled for. Exactly one child is expected, the editor's own.
  EXPECT_TRUE(runUntil([&] {
    auto c = window.children();
    return c.size() == 1 && c[0].width == 1400 && c[0].height == 1000;
  })) << [&] {
    // Evaluated only when the wait fails; lists the sizes of the children at that moment.
    std::string s;
    for (auto& c : window.children()) s += std::to_string(c.width) + "x" + std::to_string(c.height) + " ";
    return s;
  }();
  // Below the lower limit, 100 by 100 is raised to 480 by 360. The host window stays at 1400 by
  // 1000 this time, so the child is shown to follow the view's size and not its parent's.
  ViewRect small(0, 0, 100, 100);
  view->onSize(&small);
  EXPECT_EQ(small.getWidth(), 480);
  EXPECT_EQ(small.getHeight(), 360);
  EXPECT_TRUE(runUntil([&] {
    auto c = window.children();
    return c.size() == 1 && c[0].width == 480 && c[0].height == 360;
  }));

  // The view's cadence timer ticks while attached.
  EXPECT_TRUE(runUntil([&] { return ticks >= 3; }));

  // removed ends the helper, clears the sink and leaves the window empty.
  EXPECT_EQ(view->removed(), kResultOk);
  // The sink, the closing event and the child count are checked without turning the loop, so
  // removed() must have finished all three before it returns.
  EXPECT_FALSE(host.sink);
  EXPECT_EQ(host.events.back(), "closed");
  EXPECT_EQ(childProcesses(), 0u);
  // Unlike the checks above this needs a wait, as the host learns of the window's end through the
  // X server.
  EXPECT_TRUE(runUntil([&] { return window.children().empty(); }));
  const int ticksAfterRemove = ticks;
  // Long enough for a timer left behind to tick again and change the count.
  loop->runFor(150);
  EXPECT_EQ(ticks, ticksAfterRemove);
  EXPECT_EQ(loop->eventHandlerCount(), 0u);

  // Attaching again works.
  ASSERT_TRUE(attachAndWaitReady()) << "the page did not come back";
  // The same view and host are used again, so the sink that removed() cleared has to be set anew.
  EXPECT_TRUE(host.sink);
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(childProcesses(), 0u);

#ifdef VELMORANTH_GTK2_FIRST
  // Shows that GTK 2 really is loaded here, without which the two checks below would prove little.
  EXPECT_TRUE(mapped("libgtk-x11-2.0"));
  EXPECT_FALSE(mapped("libgtk-3")) << "GTK 3 was loaded into a GTK 2 process";
  EXPECT_FALSE(mapped("libwebkit2gtk"));
#else
  EXPECT_FALSE(mapped("libgtk"));
#endif
}

// What the page itself does with the messages it gets and the user's input:
// presets with the modified mark, the CC map table, reset, keys, the
// diagnostics panel.
TEST_F(EditorUnderXvfb, PageShowsPresetsCcMapAndDiagnosticsAndTurnsInputIntoMessages) {
  // Starts with a hello that fills every panel, reads the panels back, then checks the exact
  // messages that user input produces.
  makeView();
  ASSERT_TRUE(attachAndWaitReady());
  // The value 0.24 equals that of the preset "dry-river", which presetState names as current, so
  // the modified mark must start hidden. The preset list has two entries although factoryCount
  // says 6; the select is expected to follow the list.
  host.sink(R"({"type":"tarvo.hello","plugin":{"id":"tarvo.velmoranth","name":"Velmoranth","vendor":"Tarvo Music","version":"0.0.0"},)"
            R"("params":[{"path":"drive.amount","value":0.24,"normalized":0.24}],)"
            R"("factoryPresets":[{"id":"golden-hour","name":"Golden Hour","values":{"drive.amount":0.15}},)"
            R"({"id":"dry-river","name":"Dry River","values":{"drive.amount":0.24}}],)"
            R"("ccMap":{"version":1,"bindings":[{"cc":74,"path":"echo.amount","channel":3,"curve":"exp"}]},)"
            R"("runtimeHealth":{"format":"tarvo-runtime-health/v1","status":"degraded","lifecycle":"configured","counters":{"diagnostics":2,"diagnostics.dropped":1},"diagnostics":[]},)"
            R"("host":{"hostName":"Test Host","sampleRate":44100,"maxBlockFrames":512,"processMode":"realtime","buses":[]},)"
            R"("presetState":{"factoryCount":6,"currentId":"dry-river","currentName":"Dry River","dirty":false,"userPresetsSupported":false}})");
  host.sink(R"({"type":"tarvo.lifecycle","events":[{"seq":1,"timeMs":5,"kind":"created"},{"seq":2,"timeMs":9,"kind":"editorOpened"}]})");
  // Kept in one string because it is read both before and after the change. The "||{}" lets a
  // table without rows leave cc out of the answer instead of throwing, which would lose the whole
  // answer.
  const char* read =
      "var $=function(q){return document.querySelector(q)};"
      "r.preset=$('#preset-select').value;r.options=$('#preset-select').options.length;"
      "r.modified=$('#preset-modified').hidden?'no':'yes';"
      "r.rows=document.querySelectorAll('#ccmap-rows tr').length;"
      "r.cc=(document.querySelector('#ccmap-rows input')||{}).value;"
      "r.health=$('#diag-health').textContent;r.host=$('#diag-host').textContent;"
      "r.life=$('#diag-lifecycle').textContent";
  std::string answer = probe(read);
  EXPECT_NE(answer.find("\"preset\":\"dry-river\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"options\":3"), std::string::npos) << answer;  // "(none)" and the two presets
  EXPECT_NE(answer.find("\"modified\":\"no\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"rows\":1"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"cc\":\"74\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("degraded"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Test Host"), std::string::npos) << answer;
  EXPECT_NE(answer.find("editorOpened"), std::string::npos) << answer;

  // A change away from the preset's values shows the mark.
  host.sink(R"({"type":"tarvo.paramChanged","path":"drive.amount","value":0.3,"normalized":0.3})");
  // Also prepares the first step below: echo.feedback must be away from its default for a
  // double-click to have something to reset.
  host.sink(R"({"type":"tarvo.paramChanged","path":"echo.feedback","value":0.25,"normalized":0.25})");
  answer = probe(read);
  EXPECT_NE(answer.find("\"modified\":\"yes\""), std::string::npos) << answer;

  // The steps run in order on one page and depend on each other. The first brings echo.feedback
  // from 0.25 to its default 0.55, which is why the same double-click sends nothing two steps
  // later. The fine step adds 0.001 to the 0.3 set above. The CC number 300 is held to 127, and
  // the last step removes that same binding.
  struct Step {
    const char* name;
    const char* script;
    std::vector<std::string> expected;  // message texts, in order
  } steps[] = {
      {"double-click resets to the default",
       "$('[data-path=\"echo.feedback\"]').dispatchEvent(new MouseEvent('dblclick',{bubbles:true}))",
       {R"({"type":"tarvo.beginEdit","path":"echo.feedback"})",
        R"({"type":"tarvo.setParam","path":"echo.feedback","value":0.55})",
        R"({"type":"tarvo.endEdit","path":"echo.feedback"})"}},
      {"Shift+Arrow Up is a fine step",
       "$('[data-path=\"drive.amount\"]').dispatchEvent(new KeyboardEvent('keydown',{key:'ArrowUp',shiftKey:true,bubbles:true}))",
       {R"({"type":"tarvo.beginEdit","path":"drive.amount"})",
        R"({"type":"tarvo.setParam","path":"drive.amount","value":0.301})",
        R"({"type":"tarvo.endEdit","path":"drive.amount"})"}},
      {"a reset of a control at its default sends nothing",
       "$('[data-path=\"echo.feedback\"]').dispatchEvent(new MouseEvent('dblclick',{bubbles:true}))", {}},
      {"End goes to the top",
       "$('[data-path=\"air.width\"]').dispatchEvent(new KeyboardEvent('keydown',{key:'End',bubbles:true}))",
       {R"({"type":"tarvo.beginEdit","path":"air.width"})", R"({"type":"tarvo.setParam","path":"air.width","value":1})",
        R"({"type":"tarvo.endEdit","path":"air.width"})"}},
      {"choosing a preset loads it",
       "var s=$('#preset-select');s.value='golden-hour';s.dispatchEvent(new Event('change'))",
       {R"({"type":"tarvo.loadFactoryPreset","id":"golden-hour"})"}},
      {"editing the CC number sends the whole map",
       "var i=document.querySelector('#ccmap-rows input');i.value='300';i.dispatchEvent(new Event('change'))",
       {R"({"type":"tarvo.setCcMap","map":{"bindings":[{"cc":127,"path":"echo.amount","channel":3,"curve":"exp"}]}})"}},
      {"removing the binding sends an empty map",
       "document.querySelector('#ccmap-rows button').click()", {R"({"type":"tarvo.setCcMap","map":{"bindings":[]}})"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t before = host.messages.size();
    // The helper function is defined anew each time, since it lives only inside the probe that
    // declares it.
    probe(std::string("var $=function(q){return document.querySelector(q)};") + step.script);
    std::vector<std::string> got;
    for (size_t i = before; i < host.messages.size(); ++i)
      if (host.messages[i].find("test.probe") == std::string::npos) got.push_back(host.messages[i]);
    // Compares complete texts in order, so an extra, missing or reordered message fails the step.
    EXPECT_EQ(got, step.expected);
  }
  EXPECT_EQ(view->removed(), kResultOk);
}

// The page's bank messages answered by a real bank control, whose runtime
// bank requests are loaded from disk and offered to a real engine, as the
// processor does (this build's engine refuses every bank).
class BankAnsweringHost : public RecordingBridgeHost, public tarvo::BankControlHost {
public:
  // Records first, so the raw text is kept even when it does not parse; only a parsed message
  // reaches the bank.
  void handleBridgeMessage(const char* data, size_t size) override {
    RecordingBridgeHost::handleBridgeMessage(data, size);
    tarvo::BridgeMessage message;
    if (tarvo::parseBridgeMessage(data, size, message)) bank.handleMessage(message);
  }
  void sendBankJson(const std::string& text) override {
    // The sink is empty when no page is attached. A reply at such a time is dropped, as calling an
    // empty std::function would throw.
    if (sink) sink(text);
  }
  void editParam(uint32_t id, double value) override { edits.emplace_back(id, value); }
  double readParam(uint32_t) override { return 0; }
  void requestRuntimeBank(const std::string& source, const std::string& path, const std::string&,
                          const std::string& instrument) override {
    // Loads and replies within the call. The path comes before the source here, the reverse of
    // this method's own parameters; both are strings, so the compiler would not notice a swap.
    bank.adoptRuntimeBankReply(tarvo::loadAndPublishRuntimeBank(engine, path, source, instrument));
  }
  bool applyPadOverrides(const tarvo::SamplerPadOverrides&) override { return true; }
  bool pickFolder(std::string& path, std::string& error) override { return tarvo::pickBankFolder(path, error); }
  void notePresetSelected(const std::string& id, const std::string&) override { selected.push_back(id); }

  tarvo::KernelEngine engine;
  // Built with a reference to its own host before edits and selected exist, so its constructor
  // must not call back into the host.
  tarvo::BankControl bank{*this};
  std::vector<std::pair<uint32_t, double>> edits;
  std::vector<std::string> selected;
};

// Runs the view on bankHost in place of the inherited host. The inherited makeView, probe and
// attachAndWaitReady work on the other host, so this class has its own makeBankView and probe, and
// its tests attach and wait by themselves.
class BankPanelUnderXvfb : public EditorUnderXvfb {
protected:
  // Waits until the page's probe answer holds `needle`; the last answer.
  std::string probeUntil(const std::string& body, const std::string& needle) {
    std::string answer;
    // Probes afresh on each check. The probe turns the same loop from inside this wait, which lets
    // the bank's replies reach the page between tries. On a timeout the caller still gets the last
    // answer to print.
    runUntil([&] {
      answer = probe(body);
      return answer.find(needle) != std::string::npos;
    });
    return answer;
  }
  // The page's messages since `before`, without the probes' answers.
  std::vector<std::string> sentSince(size_t before) const {
    std::vector<std::string> got;
    for (size_t i = before; i < bankHost.messages.size(); ++i)
      if (bankHost.messages[i].find("test.probe") == std::string::npos) got.push_back(bankHost.messages[i]);
    return got;
  }
  // Runs a script in the page and returns what it made the page send.
  std::vector<std::string> act(const std::string& script) {
    const size_t before = bankHost.messages.size();
    // When the probe returns, whatever the script made the page send directly is already recorded.
    probe(kDollar + script);
    return sentSince(before);
  }
  void makeBankView() {
    view = IPtr<IPlugView>::adopt(tarvo::createWebViewEditor(&bankHost, [] {}, uiFolder().c_str()));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->setFrame(frame.get()), kResultTrue);
  }
  std::string probe(const std::string& body) {
    const size_t before = bankHost.messages.size();
    bankHost.sink("(function(){var r={};" + body +
                  ";window.tarvoHost.postMessage({type:'test.probe',r:r});return 0;})()");
    std::string answer;
    runUntil([&] {
      for (size_t i = before; i < bankHost.messages.size(); ++i)
        if (bankHost.messages[i].find("\"test.probe\"") != std::string::npos) answer = bankHost.messages[i];
      return !answer.empty();
    });
    return answer;
  }

  // Goes in front of each script that uses $. The read strings of the tests start with it, so
  // where one is joined to a longer script its copy is cut off with substr.
  static inline const std::string kDollar = "var $=function(q){return document.querySelector(q)};";
  // A member of the derived class is destroyed before the inherited view that points to it, so the
  // view must already be released; TearDown does that.
  BankAnsweringHost bankHost;
};

TEST_F(BankPanelUnderXvfb, BankPanelLoadsTheFixtureBankShowsItsStateAndPresetsAndSetsPads) {
  bankfix::TempDir folder;
  fixturebank::writeValidBank(folder.path());
  makeBankView();
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.id())), kPlatformTypeX11EmbedWindowID),
            kResultOk);
  // Waits for the page's bank query and not just for "tarvo.ready", because the first checks are
  // about the answer to that query.
  ASSERT_TRUE(runUntil([&] { return bankHost.count("\"tarvo.getBankState\"") > 0; }, kPageTimeoutMs));
  // One script reads the whole panel. White space is taken out of the pads text so that the page's
  // formatting does not matter, and the path counts as hidden when its parent element is.
  const std::string read =
      kDollar + "r.status=$('#bank-status').textContent;r.title=$('#bank-presets-title').textContent;"
      "r.presets=[].map.call(document.querySelectorAll('#bank-presets button'),function(b){return b.dataset.preset});"
      "r.instruments=[].map.call(document.querySelectorAll('#bank-instruments option'),function(o){return o.value});"
      "r.pads=$('#bank-pads').value.replace(/\\s/g,'');r.padsError=$('#bank-pads-error').textContent;"
      "r.url=$('#bank-url').hidden?'hidden':'shown';r.path=$('#bank-path').parentNode.hidden?'hidden':'shown'";
  std::string answer = probeUntil(read, "Factory presets");  // the answer to the page's first query
  EXPECT_NE(answer.find(R"("presets":["golden-hour","dry-river","palm-shadow","last-light","dub-mirage","hotel-radio"])"),
            std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("url":"hidden","path":"shown")"), std::string::npos) << answer;

  // The fixture bank through the form: loaded, then refused by the engine.
  std::string pathJson;
  // Puts a backslash before quotes and backslashes, as the JSON in the expected texts does.
  for (char c : folder.path()) pathJson += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  EXPECT_EQ(act("$('#bank-path').value='" + folder.path() + "';$('#bank-instrument').value='drums';"
                "$('#bank-load').click()"),
            std::vector<std::string>{R"({"type":"tarvo.loadBank","source":"user-folder","bankPath":")" + pathJson +
                                     R"(","instrument":"drums"})"});
  // The engine's refusal reaches the status line with this wording, followed by the instrument in
  // brackets.
  answer = probeUntil(read, "too large");
  EXPECT_NE(answer.find(R"x("status":"The bank is too large to load. (drums)")x"), std::string::npos) << answer;

  // Had the engine taken it, the processor's reply for the same bank: its
  // instrument, positionings and preset reach the page.
  tarvo::RuntimeBankLoad load = tarvo::loadRuntimeBank(folder.path(), 0, "");
  ASSERT_EQ(load.outcome, tarvo::RuntimeBankOk) << load.error;
  // Set by hand, since the reply below answers no request; the status line is expected to name
  // this folder. The reply then takes the same way in as a real one, through
  // adoptRuntimeBankReply.
  bankHost.bank.source = "user-folder";
  bankHost.bank.locator = folder.path();
  bankHost.bank.adoptRuntimeBankReply(tarvo::BankControl::encodeRuntimeBankReply("ok", "", &load.bank));
  answer = probeUntil(read, "Bank presets");
  EXPECT_NE(answer.find("\"status\":\"Loaded Keys from " + pathJson + ".\""), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("presets":["p1"])"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("instruments":["keys","drums"])"), std::string::npos) << answer;
  EXPECT_EQ(act("$('[data-preset=\"p1\"]').click()"),
            std::vector<std::string>{R"({"type":"tarvo.loadBankPreset","id":"p1"})"});
  // Both lists cover the whole test so far, so this also shows that the refused load changed no
  // parameter.
  EXPECT_EQ(bankHost.edits, (std::vector<std::pair<uint32_t, double>>{{0, 0.25}, {2, 0.5}}));
  EXPECT_EQ(bankHost.selected, std::vector<std::string>{"p1"});

  // Pads: a bad text stays on the page; a good one goes and comes back.
  EXPECT_TRUE(act("$('#bank-pads').value='[1]';$('#bank-pads-apply').click()").empty());
  // "[1]" is valid JSON but not an object, so the page refuses it by itself and sends nothing.
  answer = probe(read);
  EXPECT_NE(answer.find("\"padsError\":\"Pad overrides must be one JSON object of pads.\""), std::string::npos)
      << answer;
  EXPECT_EQ(act("$('#bank-pads').value='{\"kick\":{\"gain\":0.5}}';$('#bank-pads-apply').click()"),
            std::vector<std::string>{R"({"type":"tarvo.setPadOverrides","pads":{"kick":{"gain":0.5}}})"});
  EXPECT_EQ(bankHost.bank.padOverrides.pads.size(), 1u);
  // The field already holds the text typed above, so its content alone would prove nothing.
  // Waiting for the reason "setPadOverrides" makes sure that the bank's answer has arrived.
  answer = probeUntil(kDollar + "r.reason=document.body.dataset.bankState;" + read.substr(kDollar.size()),
                      "\"reason\":\"setPadOverrides\"");
  EXPECT_NE(answer.find(R"("pads":"{\"kick\":{\"gain\":0.5}}")"), std::string::npos) << answer;

  // A hosted source shows the address and pin; the picker's refusal is shown.
  answer = probe(kDollar + "var s=$('#bank-source');s.value='hosted';s.dispatchEvent(new Event('change'));" +
                 read.substr(kDollar.size()));
  EXPECT_NE(answer.find(R"("url":"shown","path":"hidden")"), std::string::npos) << answer;
  // The pin typed as "ABC" goes out in lower case, and the empty instrument is left out of the
  // message.
  EXPECT_EQ(act("$('#bank-url').value='https://127.0.0.1:9/b.zip';$('#bank-pin').value='ABC';$('#bank-instrument').value='';$('#bank-load').click()"),
            std::vector<std::string>{
                R"({"type":"tarvo.loadBank","source":"hosted","url":"https://127.0.0.1:9/b.zip","sha256":"abc"})"});
  answer = probeUntil(read, "downloaded");
  EXPECT_NE(answer.find("(https://127.0.0.1:9/b.zip)"), std::string::npos) << answer;
  // The source goes back to a folder before the folder picker is tried.
  probe(kDollar + "var s=$('#bank-source');s.value='user-folder';s.dispatchEvent(new Event('change'))");
  EXPECT_EQ(act("$('#bank-pick').click()"), std::vector<std::string>{R"({"type":"tarvo.pickFolder"})"});
  answer = probeUntil(read, "No folder chosen");
  EXPECT_NE(answer.find("No folder chosen: this build has no folder picker."), std::string::npos) << answer;
  EXPECT_EQ(view->removed(), kResultOk);
}

TEST_F(BankPanelUnderXvfb, MidiCcActivityShowsBesideTheCcMap) {
  makeBankView();
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.id())), kPlatformTypeX11EmbedWindowID),
            kResultOk);
  ASSERT_TRUE(runUntil([&] { return bankHost.count("\"tarvo.ready\"") > 0; }, kPageTimeoutMs));
  // Three bindings: CC 74 on any channel, CC 74 on channel 5 only, and CC 21. The rows read below
  // keep this order.
  bankHost.sink(R"({"type":"tarvo.ccMapChanged","map":{"version":1,"bindings":[{"cc":74,"path":"echo.amount"},)"
                R"({"cc":74,"path":"drive.tone","channel":5},{"cc":21,"path":"air.width"}]}})");
  const std::string read =
      kDollar + "r.last=$('#ccmap-activity').textContent;"
      "r.rows=[].map.call(document.querySelectorAll('#ccmap-rows .ccmap-seen'),function(o){return o.textContent})";
  std::string answer = probe(read);
  EXPECT_NE(answer.find(R"("last":"none received","rows":["","",""])"), std::string::npos) << answer;

  // As the controller writes it from the router's activity latch.
  std::string text;
  // The record holds CC, channel and value. Channel 3 fits the first binding but not the second,
  // so only the first row shows 100.
  tarvo::writeMidiCcJson(text, tarvo::CcActivityRecord{74, 3, 100});
  bankHost.sink(text);
  answer = probeUntil(read, "CC 74");
  EXPECT_NE(answer.find(R"("last":"CC 74 on channel 3: 100","rows":["100","",""])"), std::string::npos) << answer;
  text.clear();
  tarvo::writeMidiCcJson(text, tarvo::CcActivityRecord{74, 5, 7});
  bankHost.sink(text);
  // Waits for the channel, because "CC 74" is already on the page. On channel 5 both CC 74
  // bindings match, so the first row changes from 100 to 7 and the second shows its first value.
  answer = probeUntil(read, "channel 5");
  EXPECT_NE(answer.find(R"("rows":["7","7",""])"), std::string::npos) << answer;
  EXPECT_EQ(view->removed(), kResultOk);
}

TEST_F(EditorUnderXvfb, AttachFailsCleanlyWithoutHelperOrParent) {
  struct Case {
    const char* name;
    std::string helper;
    bool realParent;
  } cases[] = {
      {"missing helper", "/nonexistent/velmoranth-webview", true},
      {"parent window that does not exist", VELMORANTH_WEBVIEW_HELPER, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the fixture backend's place for this case only.
    wv::HelperProcessBackend failing(c.helper);
    wv::setWebViewBackend(&failing);
    // The host is shared by the cases, and the check below expects exactly one event.
    host.events.clear();
    makeView();
    const uint64_t parent = c.realParent ? window.id() : 0x7ffffff0u;
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(parent)), kPlatformTypeX11EmbedWindowID),
              kResultFalse);
    // One error and no "opened": a failed attach must not look like an editor that opened and
    // closed.
    EXPECT_EQ(host.events, std::vector<std::string>{"error:webview allocation failed"});
    EXPECT_FALSE(host.sink);
    // From here on, nothing of the failed attempt may remain: no process, no handler and no timer.
    EXPECT_EQ(childProcesses(), 0u);
    EXPECT_EQ(loop->eventHandlerCount(), 0u);
    EXPECT_EQ(loop->timerCount(), 0u);
    // Released inside the loop, while the local backend it was attached with still exists.
    view = nullptr;
  }
}

TEST_F(EditorUnderXvfb, AttachFailsWhenTheDisplayCannotBeReached) {
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":1999", 1);  // the helper inherits it; no server there
  makeView();
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.id())), kPlatformTypeX11EmbedWindowID),
            kResultFalse);
  // Put back before the remaining checks. The attach check is an EXPECT, so this line is reached
  // even when it fails.
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(host.events, std::vector<std::string>{"error:webview allocation failed"});
  EXPECT_EQ(childProcesses(), 0u);
}

}  // namespace
