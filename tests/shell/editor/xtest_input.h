// Input through the X server, as a user's: kept apart because Xlib's
// macros clash with the test framework's names.
#pragma once

#include <cstdint>
#include <functional>

namespace editor_test {

// Presses the first button at (x, y) of window, moves up by `up` pixels in
// `steps` steps and releases; `run(ms)` lets the host's loop turn between.
void dragUp(void* display, uint64_t window, int x, int y, int up, int steps, const std::function<void(int)>& run);

}  // namespace editor_test
