// A plain X11 top-level window that a host gives an editor view as its
// parent ("X11EmbedWindowID"), with what tests and tools ask of it: the
// embedded child windows, their sizes, and a PNG of what the window shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmoranth::vst3host {

class X11HostWindow {
public:
  X11HostWindow() = default;
  ~X11HostWindow();
  X11HostWindow(const X11HostWindow&) = delete;
  X11HostWindow& operator=(const X11HostWindow&) = delete;

  // Connects to the display ($DISPLAY) and shows a window; false with a
  // message when there is no display.
  bool open(int width, int height, const std::string& title, std::string& error);
  void close();

  uint64_t id() const { return window; }
  // The X connection's descriptor, for the host's run loop.
  int connectionFd() const;
  // Handles pending X events; true while the user has not closed the window.
  bool pump();
  // Called from pump when the window's size changed (by the user or the
  // window manager), with the new width and height.
  std::function<void(int, int)> onResize;
  void resize(int width, int height);

  struct Child {
    uint64_t id;
    int width;
    int height;
    bool viewable;
  };
  std::vector<Child> children() const;

  // The window's contents (children included) as 0xRRGGBB pixels, row by
  // row; empty when they cannot be read.
  std::vector<uint32_t> capture(int& width, int& height) const;
  // The X connection (a Display*), for tests that drive input.
  void* xDisplay() const { return display; }

  // Writes the window's contents (children included) as an RGB PNG.
  bool savePng(const std::string& path, std::string& error) const;

private:
  void* display = nullptr;  // Display*
  uint64_t window = 0;
  uint64_t deleteAtom = 0;
  bool closeRequested = false;
  int width = 0;
  int height = 0;
};

}  // namespace velmoranth::vst3host
