#include "platform/vst3/host/x11_host_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>

namespace velmoranth::vst3host {

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

X11HostWindow::~X11HostWindow() { close(); }

bool X11HostWindow::open(int width, int height, const std::string& title, std::string& error) {
  close();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    error = "cannot open the X display";
    return false;
  }
  display = d;
  this->width = width;
  this->height = height;
  const int screen = DefaultScreen(d);
  window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, BlackPixel(d, screen), WhitePixel(d, screen));
  XStoreName(d, window, title.c_str());
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  deleteAtom = del;
  XSetWMProtocols(d, window, &del, 1);
  XSelectInput(d, window, StructureNotifyMask | ExposureMask);
  XMapWindow(d, window);
  XSync(d, False);
  for (;;) {  // wait until it is on screen
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  return true;
}

void X11HostWindow::close() {
  if (!display) return;
  if (window) XDestroyWindow(dpy(display), window);
  XCloseDisplay(dpy(display));
  display = nullptr;
  window = 0;
}

int X11HostWindow::connectionFd() const { return display ? ConnectionNumber(dpy(display)) : -1; }

bool X11HostWindow::pump() {
  if (!display) return false;
  while (XPending(dpy(display))) {
    XEvent e;
    XNextEvent(dpy(display), &e);
    if (e.type == ClientMessage && static_cast<uint64_t>(e.xclient.data.l[0]) == deleteAtom) closeRequested = true;
    if (e.type == ConfigureNotify && e.xconfigure.window == window &&
        (e.xconfigure.width != width || e.xconfigure.height != height)) {
      width = e.xconfigure.width;
      height = e.xconfigure.height;
      if (onResize) onResize(width, height);
    }
  }
  return !closeRequested;
}

void X11HostWindow::resize(int width, int height) {
  if (!display) return;
  this->width = width;
  this->height = height;
  XResizeWindow(dpy(display), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(dpy(display), False);
}

std::vector<X11HostWindow::Child> X11HostWindow::children() const {
  std::vector<Child> out;
  if (!display) return out;
  XSync(dpy(display), False);
  Window root = 0, parent = 0;
  Window* list = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy(display), window, &root, &parent, &list, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy(display), list[i], &a))
      out.push_back(Child{list[i], a.width, a.height, a.map_state == IsViewable});
  }
  if (list) XFree(list);
  return out;
}

bool X11HostWindow::savePng(const std::string& path, std::string& error) const {
  if (!display) {
    error = "no window";
    return false;
  }
  XWindowAttributes a;
  XGetWindowAttributes(dpy(display), window, &a);
  XImage* image = XGetImage(dpy(display), window, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) {
    error = "cannot read the window's contents";
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    XDestroyImage(image);
    error = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  std::vector<png_byte> row(static_cast<size_t>(a.width) * 3);
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(a.width), static_cast<png_uint_32>(a.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        row[static_cast<size_t>(x) * 3 + 0] = static_cast<png_byte>((p & image->red_mask) >> 16);
        row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>((p & image->green_mask) >> 8);
        row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(p & image->blue_mask);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  XDestroyImage(image);
  if (!ok) error = "cannot encode " + path;
  return ok;
}

}  // namespace velmoranth::vst3host
