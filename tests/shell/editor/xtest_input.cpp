/*
 * Plays a mouse drag through the XTest extension, flushing each step to the server and then
 * letting the caller's loop run.
 */
#include "xtest_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace editor_test {

void dragUp(void* d, uint64_t window, int x, int y, int up, int steps, const std::function<void(int)>& run) {
  auto* display = static_cast<Display*>(d);
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, -1, rootX, rootY, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XFlush(display);
  run(100);
  for (int step = 1; step <= steps; ++step) {
    // Multiplying before dividing makes the last step land exactly: 100 pixels in 3 steps gives
    // 33, 66, 100.
    XTestFakeMotionEvent(display, -1, rootX, rootY - up * step / steps, 0);
    XFlush(display);
    run(50);
  }
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
}

}  // namespace editor_test
