/*
 * Opens one top-level window over its own X connection, follows its size and close requests, and
 * reads its pixels back. open makes the connection that the other methods depend on; without one
 * they report failure or do nothing. The owner waits on connectionFd and calls pump, which drains
 * the event queue, updates the stored size and reports a close request, but leaves the window in
 * place until close. capture turns the server's image into packed pixels, and savePng encodes what
 * capture returns.
 */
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
  // Opening again first gives up the old window and connection, so neither leaks.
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
  // With this protocol set, the window manager asks for a close with a ClientMessage, which pump
  // reads, instead of cutting the X connection.
  XSetWMProtocols(d, window, &del, 1);
  // Selected before mapping: this mask brings the MapNotify that ends the loop below and the
  // ConfigureNotify events that pump reads.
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
  // XPending counts events that can be read without blocking, so XNextEvent does not wait here.
  while (XPending(dpy(display))) {
    XEvent e;
    XNextEvent(dpy(display), &e);
    if (e.type == ClientMessage && static_cast<uint64_t>(e.xclient.data.l[0]) == deleteAtom) closeRequested = true;
    // A move sends ConfigureNotify too, hence the size comparison. The new size is stored before
    // onResize runs, so a resize made from the callback is not overwritten afterwards.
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
  // Stored before the request so that the matching ConfigureNotify stays quiet in pump: after
  // resize(1024, 768), an event of 1024 by 768 calls nothing, while one of 1000 by 768 calls
  // onResize.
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
  // Xlib allocates this list and leaves it to the caller to free; it is null when there are no
  // children.
  if (list) XFree(list);
  return out;
}

std::vector<uint32_t> X11HostWindow::capture(int& w, int& h) const {
  std::vector<uint32_t> pixels;
  w = h = 0;
  if (!display) return pixels;
  // The size is asked of the server because the stored one lags until pump runs, and XGetImage
  // fails for an area larger than the window.
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy(display), window, &a)) return pixels;
  XImage* image = XGetImage(dpy(display), window, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  w = a.width;
  h = a.height;
  pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // With masks 0xFF0000, 0xFF00 and 0xFF, a pixel 0xFF336699 becomes 0x336699: the masks drop
      // the top byte.
      const unsigned long p = XGetPixel(image, x, y);
      pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          static_cast<uint32_t>(((p & image->red_mask) >> 16) << 16 | ((p & image->green_mask) >> 8) << 8 |
                                (p & image->blue_mask));
    }
  XDestroyImage(image);
  return pixels;
}

bool X11HostWindow::savePng(const std::string& path, std::string& error) const {
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = capture(width, height);
  if (pixels.empty()) {
    error = "cannot read the window's contents";
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = png && info;  // read again after a longjmp from libpng
  // Built before setjmp, so a longjmp from libpng does not skip its destructor.
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
        // Each cast keeps the low 8 bits: 0x336699 gives 0x33, then 0x66 from 0x3366, then 0x99.
        row[static_cast<size_t>(x) * 3 + 0] = static_cast<png_byte>(p >> 16);
        row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(p >> 8);
        row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(p);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  if (!ok) error = "cannot encode " + path;
  return ok;
}

}  // namespace velmoranth::vst3host
