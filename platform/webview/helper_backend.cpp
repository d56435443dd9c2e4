/*
 * Runs the web view in a separate helper process and talks to it in frames over a socket pair.
 * create spawns the helper, sends init and waits for ready, then hands the socket, the process and
 * the partly read stream to a HelperWebView. From there the host's run loop calls the socket
 * handler, which reads frames and passes them to the client, while scripts and sizes go out
 * through send. Each way of ending, whether by close, a failed write, a malformed stream or the
 * helper's exit, goes through finish, which does its work once.
 */
#include "platform/webview/helper_backend.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/vst3/helpers/fobject.h"
#include "platform/webview/socket_io.h"

extern char** environ;

namespace velmoranth::webview {

using namespace Steinberg;
using namespace Steinberg::Linux;

namespace {

constexpr int kWriteTimeoutMs = 5000;
constexpr int kExitWaitMs = 2000;

class HelperWebView;

// The run loop holds a reference to its handlers; the view may end first,
// so the handler only points at it until the view lets go.
class SocketHandler : public FObject, public IEventHandler {
public:
  explicit SocketHandler(HelperWebView* v) : view(v) {}
  VST3_OBJECT_CLASS("VelmoranthWebViewSocket", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (obj && iid && queryAs<IEventHandler>(this, iid, obj)) return kResultOk;
    return FObject::queryInterface(iid, obj);
  }
  VST3_FORWARD_REFCOUNT(FObject)
  void PLUGIN_API onFDIsSet(FileDescriptor fd) override;

  // Not owned; null once the view has finished or failed to register, which turns a late callback
  // into a no-op.
  HelperWebView* view;
};

// Gives the child 2 seconds to exit by itself, polling every 5 ms, then kills it. It blocks the
// calling thread, and it reaps the child so that no zombie stays behind.
void endProcess(pid_t pid) {
  if (pid <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitWaitMs);
  for (;;) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;  // reaped, or not ours to reap
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be ignored, so this blocking wait ends; it is repeated only when a signal
  // interrupts it.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

class HelperWebView : public WebView {
public:
  // Takes over the socket and the child process; finish closes the one and reaps the other.
  HelperWebView(int socketFd, pid_t childPid, IRunLoop* loop, WebViewClient& viewClient)
      : fd(socketFd), pid(childPid), runLoop(loop), client(viewClient) {}

  ~HelperWebView() override { close(); }

  // Registers the socket with the host's run loop and handles what the
  // helper already sent.
  bool start(FrameReader&& pending) {
    reader = std::move(pending);
    auto socketHandler = IPtr<SocketHandler>::adopt(new SocketHandler(this));
    if (runLoop->registerEventHandler(socketHandler.get(), fd) != kResultOk) {
      // The handler is dropped without being stored, so the later close skips the unregister and
      // release steps that belong to a successful start.
      socketHandler->view = nullptr;
      return false;
    }
    // Keeps the run loop alive until finish has unregistered the handler and released it.
    runLoop->addRef();
    handler = socketHandler;
    // Bytes already in the reader no longer make the socket readable, so the run loop would not
    // report them.
    dispatchPending();
    return true;
  }

  void evaluateScript(std::string_view script) override { send(FrameKind::evaluate, {script}); }

  void setSize(int32_t width, int32_t height) override {
    const std::string w = std::to_string(width), h = std::to_string(height);
    send(FrameKind::resize, {w, h});
  }

  void close() override {
    if (fd < 0) return;
    // If this write fails, send has already called finish, and the finish below returns at once
    // because fd is -1.
    send(FrameKind::quit, {});
    ::shutdown(fd, SHUT_WR);
    finish();
  }

  bool closed() const override { return fd < 0; }

  void onReadable() {
    if (fd < 0) return;
    const bool open = readAvailable(fd, reader);
    // Runs before the end of the stream is acted on, so frames the helper sent just before exiting
    // still arrive. A client callback may close the view meanwhile, hence the second test of fd.
    dispatchPending();
    if (!open && fd >= 0) {
      std::fputs("tarvo-plugin-shell: the web view helper ended\n", stderr);
      finish();
    }
  }

private:
  void send(FrameKind kind, const std::vector<std::string_view>& fields) {
    if (fd < 0) return;
    const std::string bytes = encodeFrame(kind, fields);
    // An empty encoding means the frame exceeds kMaxFrameBytes, and that ends the view just as a
    // failed write does.
    if (bytes.empty() || !writeAll(fd, bytes, reader, kWriteTimeoutMs)) {
      // A helper that stopped reading is of no further use.
      std::fputs("tarvo-plugin-shell: the web view helper stopped answering\n", stderr);
      finish();
    }
  }

  void dispatchPending() {
    Frame frame;
    int got;
    while (fd >= 0 && (got = reader.next(frame)) == 1) dispatch(frame);
    // The loop stopped on 0 or -1, and next gives the same answer again without taking a frame;
    // only a malformed stream finishes the view.
    if (fd >= 0 && reader.next(frame) < 0) finish();
  }

  void dispatch(const Frame& frame) {
    switch (frame.kind) {
      case FrameKind::scriptMessage:
        if (frame.fields.size() == 1) client.onScriptMessage(frame.fields[0]);
        break;
      case FrameKind::schemeRequest: {
        if (frame.fields.size() != 2) break;
        // The request id goes back as the same text, since the helper looks up the waiting request
        // by it. If the client closes the view during this call, send drops the reply.
        const SchemeReply reply = client.onSchemeRequest(frame.fields[1]);
        const std::string status = std::to_string(reply.error);
        send(FrameKind::schemeReply, {frame.fields[0], status, reply.mimeType, reply.body});
        break;
      }
      default: break;  // ready, loaded and failed carry nothing the module needs once running
    }
  }

  void finish() {
    if (fd < 0) return;
    if (handler) {
      // Detached first, then unregistered while the descriptor is still open, so the run loop
      // never watches a closed or reused number.
      handler->view = nullptr;
      runLoop->unregisterEventHandler(handler.get());
      handler = nullptr;
      runLoop->release();
    }
    ::close(fd);
    fd = -1;
    // Comes after the socket is closed: the helper sees the end of the stream and can exit by
    // itself before the time limit.
    endProcess(pid);
    pid = -1;
  }

  int fd;
  pid_t pid;
  IRunLoop* runLoop;
  WebViewClient& client;
  FrameReader reader;
  IPtr<SocketHandler> handler;
};

void PLUGIN_API SocketHandler::onFDIsSet(FileDescriptor) {
  IPtr<SocketHandler> keep(this);  // the view may unregister this handler while it runs
  if (view) view->onReadable();
}

// The helper's environment: the host's, with GTK told to use X11 and to
// load no modules meant for the host's own toolkit.
std::vector<std::string> helperEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    // The host's own GDK_BACKEND is left out because a lookup finds the first match, which would
    // hide the entry added below.
    const std::string_view entry(*e);
    if (entry.starts_with("GDK_BACKEND=") || entry.starts_with("GTK_MODULES=") || entry.starts_with("GTK2_RC_FILES=") ||
        entry.starts_with("GTK_IM_MODULE_FILE="))
      continue;
    env.emplace_back(entry);
  }
  env.emplace_back("GDK_BACKEND=x11");
  return env;
}

}  // namespace

std::string thisImageFolder() {
  Dl_info info{};
  // The address of this function leads to the binary that contains it, which for a plug-in is the
  // module and not the host's program. realpath then follows links, so "/a/link.so" to "/b/m.so"
  // gives "/b".
  if (!::dladdr(reinterpret_cast<void*>(&thisImageFolder), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!::realpath(info.dli_fname, resolved)) return {};
  std::string path(resolved);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

HelperProcessBackend::HelperProcessBackend(std::string path) : helperPath(std::move(path)) {
  // Without a given path the helper is expected beside this binary; if that folder is unknown the
  // path stays empty and create reports the helper missing.
  if (helperPath.empty()) {
    const std::string folder = thisImageFolder();
    if (!folder.empty()) helperPath = folder + "/" + kHelperProgramName;
  }
}

std::unique_ptr<WebView> HelperProcessBackend::create(const WebViewSpec& spec, WebViewClient& client,
                                                      std::string& error) {
  if (!spec.runLoop) {
    error = "the host offers no run loop";
    return nullptr;
  }
  if (spec.parentWindow == 0) {
    error = "no parent window";
    return nullptr;
  }
  if (helperPath.empty() || ::access(helperPath.c_str(), X_OK) != 0) {
    error = "the web view helper is missing: " + helperPath;
    return nullptr;
  }
  int pair[2];
  // Close-on-exec keeps the module's end out of the helper. If the helper held a copy, it would
  // not see the stream end when the module closes its own.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = "no socket pair";
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);  // dup2 clears close-on-exec on fd 3
  const std::vector<std::string> env = helperEnvironment();
  std::vector<char*> envp;
  // These pointers refer into env, which must stay alive and unchanged until posix_spawn returns.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char fdArg[] = "3";
  char option[] = "--socket-fd";
  char* argv[] = {const_cast<char*>(helperPath.c_str()), option, fdArg, nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, helperPath.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    error = "the web view helper did not start";
    return nullptr;
  }
  const int fd = pair[0];
  // For failures between the spawn and the handover to the view: closing the socket tells the
  // helper to end, and endProcess reaps it.
  auto fail = [&](const std::string& reason) -> std::unique_ptr<WebView> {
    ::close(fd);
    endProcess(pid);
    error = reason;
    return nullptr;
  };

  // One reader serves the whole start and then moves into the view, so bytes that arrive behind
  // the ready frame are kept.
  FrameReader reader;
  const std::string parent = std::to_string(spec.parentWindow);
  const std::string width = std::to_string(spec.width), height = std::to_string(spec.height);
  const std::string init = encodeFrame(FrameKind::init, {parent, width, height, spec.url, spec.origin, spec.scheme,
                                                         spec.messageHandlerName, spec.userScript});
  if (init.empty() || !writeAll(fd, init, reader, kWriteTimeoutMs)) return fail("the web view helper did not start");
  Frame first;
  const int got = waitFrame(fd, reader, first, startTimeoutMs);
  // Killed first, so that endProcess does not spend its 2 seconds on a helper that is not
  // answering.
  if (got == 0) {
    ::kill(pid, SIGKILL);
    return fail("the web view helper did not answer in time");
  }
  if (got < 0) return fail("the web view helper ended while starting");
  if (first.kind == FrameKind::failed) return fail(first.fields.empty() ? "the web view failed" : first.fields[0]);
  if (first.kind != FrameKind::ready) return fail("the web view helper answered out of turn");

  // The view owns the socket and the process from here on, so a refused start destroys the view
  // instead of calling fail, which would close both twice.
  auto view = std::make_unique<HelperWebView>(fd, pid, spec.runLoop, client);
  if (!view->start(std::move(reader))) {
    view.reset();
    error = "the host's run loop refused the web view's socket";
    return nullptr;
  }
  return view;
}

namespace {
// Not owned: whoever installs a backend keeps it alive while it is installed.
WebViewBackend* installedBackend = nullptr;
}  // namespace

WebViewBackend& currentWebViewBackend() {
  if (installedBackend) return *installedBackend;
  // Built on the first call that finds nothing installed, then shared by later calls.
  static HelperProcessBackend helperBackend;
  return helperBackend;
}

// Null brings back the helper process backend.
void setWebViewBackend(WebViewBackend* backend) { installedBackend = backend; }

}  // namespace velmoranth::webview
