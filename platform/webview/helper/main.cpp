// velmoranth-webview: the helper program that shows the editor's page.
//
// The module starts it with one end of a socket pair as descriptor 3
// ("--socket-fd 3"). The first frame it reads is init (parent window,
// size, page URL, origin, scheme, message handler name, user script); it
// answers ready with its own window id once its window is embedded into
// the parent, or failed with a reason (no display, no parent window). It
// then shows the page: the page's scheme requests go to the module, which
// serves the files; texts the page posts to the message handler go to the
// module when they come from the main frame of the page's own origin;
// evaluate and resize frames come back. End of the socket or quit ends it.
//
// This program is the only part of the product that links GTK 3 and WebKit:
// hosts built on GTK 2 cannot take GTK 3 into their process.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "platform/webview/frame_protocol.h"
#include "platform/webview/socket_io.h"
#include "platform/webview/web_view.h"

using namespace velmoranth::webview;

namespace {

constexpr int kWriteTimeoutMs = 5000;

struct Helper {
  int fd = -1;
  FrameReader reader;
  std::string origin;
  std::string scheme;
  std::string handlerName;
  GtkWidget* plug = nullptr;
  WebKitWebView* view = nullptr;
  uint64_t nextRequest = 1;
  std::map<uint64_t, WebKitURISchemeRequest*> requests;
  bool quitting = false;
  gint width = 0;  // the size the module asked for
  gint height = 0;
};

Helper helper;

void quit() {
  if (helper.quitting) return;
  helper.quitting = true;
  gtk_main_quit();
}

void send(FrameKind kind, const std::vector<std::string_view>& fields) {
  if (helper.fd < 0) return;
  const std::string bytes = encodeFrame(kind, fields);
  if (bytes.empty() || !writeAll(helper.fd, bytes, helper.reader, kWriteTimeoutMs)) quit();
}

GQuark errorDomain() { return g_quark_from_static_string("velmoranth-webview-scheme"); }

void answerRequest(const Frame& frame) {
  int64_t id = 0, status = 0;
  if (frame.fields.size() != 4 || !parseFrameInteger(frame.fields[0], id) || !parseFrameInteger(frame.fields[1], status))
    return;
  auto it = helper.requests.find(static_cast<uint64_t>(id));
  if (it == helper.requests.end()) return;
  WebKitURISchemeRequest* request = it->second;
  helper.requests.erase(it);
  if (status != 0) {
    GError* error = g_error_new(errorDomain(), static_cast<gint>(status), "the page's file cannot be served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
    return;
  }
  const std::string& mime = frame.fields[2];
  const std::string& body = frame.fields[3];
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, (mime + "; charset=utf-8").c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", (mime + "; charset=utf-8").c_str());
  // The page is ours alone: no frames inside it and nothing from elsewhere.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              (std::string("default-src ") + helper.scheme +
                               ": 'unsafe-inline'; frame-src 'none'; child-src 'none'; object-src 'none'")
                                  .c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

// Brings the embedded window to the size the module asked for. GTK may
// lay a toplevel out again from an older request, so a watch keeps
// checking the window's real size on the server and applies it again.
void applySize() {
  if (!helper.plug || helper.width <= 0) return;
  gtk_widget_set_size_request(GTK_WIDGET(helper.view), helper.width, helper.height);
  gtk_window_resize(GTK_WINDOW(helper.plug), helper.width, helper.height);
  GdkWindow* window = gtk_widget_get_window(helper.plug);
  if (window) gdk_window_resize(window, helper.width, helper.height);
}

gboolean checkSize(gpointer) {
  if (helper.quitting) return G_SOURCE_REMOVE;
  GdkWindow* window = helper.plug ? gtk_widget_get_window(helper.plug) : nullptr;
  if (!window) return G_SOURCE_CONTINUE;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (XGetGeometry(display, gdk_x11_window_get_xid(window), &root, &x, &y, &w, &h, &border, &depth) &&
      (static_cast<gint>(w) != helper.width || static_cast<gint>(h) != helper.height))
    applySize();
  return G_SOURCE_CONTINUE;
}

void dispatch(const Frame& frame) {
  switch (frame.kind) {
    case FrameKind::evaluate:
      if (frame.fields.size() == 1 && helper.view)
        webkit_web_view_evaluate_javascript(helper.view, frame.fields[0].data(),
                                            static_cast<gssize>(frame.fields[0].size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      break;
    case FrameKind::resize: {
      int64_t w = 0, h = 0;
      if (frame.fields.size() == 2 && parseFrameInteger(frame.fields[0], w) && parseFrameInteger(frame.fields[1], h) &&
          w > 0 && h > 0 && w <= 16384 && h <= 16384) {
        helper.width = static_cast<gint>(w);
        helper.height = static_cast<gint>(h);
        applySize();
      }
      break;
    }
    case FrameKind::schemeReply: answerRequest(frame); break;
    case FrameKind::quit: quit(); break;
    default: break;
  }
}

gboolean onSocket(gint, GIOCondition, gpointer) {
  const bool open = readAvailable(helper.fd, helper.reader);
  Frame frame;
  int got;
  while (!helper.quitting && (got = helper.reader.next(frame)) == 1) dispatch(frame);
  if (!open || helper.reader.next(frame) < 0) {
    quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  if (helper.quitting) {
    GError* error = g_error_new(errorDomain(), -1100, "closing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const uint64_t id = helper.nextRequest++;
  const char* path = webkit_uri_scheme_request_get_path(request);
  helper.requests[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  const std::string idText = std::to_string(id);
  send(FrameKind::schemeRequest, {idText, path ? path : ""});
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  const char* uri = helper.view ? webkit_web_view_get_uri(helper.view) : nullptr;
  if (!uri || !uriHasOrigin(uri, helper.origin)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  if (text) send(FrameKind::scriptMessage, {text});
  g_free(text);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && uriHasOrigin(uri, helper.origin))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  send(FrameKind::loaded, {uri ? uri : ""});
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no reload or inspector inside a plug-in window
}

bool parentExists(Display* display, Window parent) {
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdkDisplay);
  XWindowAttributes attributes;
  const Status ok = XGetWindowAttributes(display, parent, &attributes);
  const gint error = gdk_x11_display_error_trap_pop(gdkDisplay);
  return ok != 0 && error == 0;
}

// Tells the module why there is no window and ends at once: nothing of
// GTK's start is worth tearing down.
[[noreturn]] void fail(const char* reason) {
  send(FrameKind::failed, {reason});
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--socket-fd") != 0) {
    std::fputs("velmoranth-webview: started by the Velmoranth module only\n", stderr);
    return 2;
  }
  int64_t fd = -1;
  if (!parseFrameInteger(argv[2], fd) || fd < 0 || fd > 1024) return 2;
  helper.fd = static_cast<int>(fd);

  Frame init;
  if (waitFrame(helper.fd, helper.reader, init, 10000) != 1 || init.kind != FrameKind::init || init.fields.size() != 8)
    return 2;
  int64_t parent = 0, width = 0, height = 0;
  if (!parseFrameInteger(init.fields[0], parent) || !parseFrameInteger(init.fields[1], width) ||
      !parseFrameInteger(init.fields[2], height) || parent <= 0 || width <= 0 || height <= 0 || width > 16384 ||
      height > 16384)
    fail("bad start request");
  const std::string url = init.fields[3];
  helper.origin = init.fields[4];
  helper.scheme = init.fields[5];
  helper.handlerName = init.fields[6];
  const std::string userScript = init.fields[7];

  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) fail("no display");
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  if (!gdkDisplay || !GDK_IS_X11_DISPLAY(gdkDisplay)) fail("no X11 display");
  Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
  if (!parentExists(display, static_cast<Window>(parent))) fail("no parent window");

  // Nothing of the page is kept on disk: no cache, cookies or storage.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, helper.scheme.c_str(), onSchemeRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, helper.scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string signal = "script-message-received::" + helper.handlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(onScriptMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, helper.handlerName.c_str());
  WebKitUserScript* script =
      webkit_user_script_new(userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);

  helper.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-ephemeral", TRUE,
                                             "user-content-manager", content, "settings", settings, nullptr));
  g_signal_connect(helper.view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(helper.view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_signal_connect(helper.view, "context-menu", G_CALLBACK(onContextMenu), nullptr);

  helper.plug = gtk_plug_new(static_cast<Window>(parent));
  helper.width = static_cast<gint>(width);
  helper.height = static_cast<gint>(height);
  gtk_window_set_default_size(GTK_WINDOW(helper.plug), helper.width, helper.height);
  gtk_widget_set_size_request(GTK_WIDGET(helper.view), helper.width, helper.height);
  gtk_container_add(GTK_CONTAINER(helper.plug), GTK_WIDGET(helper.view));
  g_signal_connect(helper.plug, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     helper.plug = nullptr;
                     quit();
                   }),
                   nullptr);
  gtk_widget_show_all(helper.plug);
  // A parent that is no XEmbed socket never maps its client: map it here.
  GdkWindow* plugWindow = gtk_widget_get_window(helper.plug);
  if (plugWindow) {
    gdk_window_move_resize(plugWindow, 0, 0, static_cast<gint>(width), static_cast<gint>(height));
    XMapWindow(display, gdk_x11_window_get_xid(plugWindow));
    XFlush(display);
  }

  g_timeout_add(100, checkSize, nullptr);
  g_unix_fd_add(helper.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onSocket, nullptr);
  const std::string plugId = std::to_string(static_cast<unsigned long>(gtk_plug_get_id(GTK_PLUG(helper.plug))));
  send(FrameKind::ready, {plugId});
  if (!helper.quitting) webkit_web_view_load_uri(helper.view, url.c_str());
  if (!helper.quitting) gtk_main();

  for (auto& [id, request] : helper.requests) g_object_unref(request);
  helper.requests.clear();
  ::close(helper.fd);
  // The web content processes follow their parent out; a full teardown of
  // WebKit would only delay the host's close.
  std::fflush(nullptr);
  _exit(0);
}
