/*
 * Moves frame bytes over a socket under a deadline: recv and send run with MSG_DONTWAIT, and poll
 * does the waiting. Received bytes go into the caller's FrameReader, so a frame that arrives
 * during writeAll stays there for a later waitFrame with the same reader.
 */
#include "platform/webview/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace velmoranth::webview {

namespace {

// Rounds down to whole milliseconds, so less than one left counts as expired, and poll never gets
// a negative time-out, which would wait without end.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool readAvailable(int fd, FrameReader& reader) {
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      reader.append(chunk, static_cast<size_t>(n));
      continue;
    }
    // Bytes appended before the end of the stream stay in reader even though the result is false.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

bool writeAll(int fd, std::string_view bytes, FrameReader& reader, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could
    // end the process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLIN | POLLOUT, 0};
    const int wait = remainingMs(deadline);
    if (wait == 0) return false;
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return false;
    if (r > 0 && (p.revents & POLLIN) && !readAvailable(fd, reader)) return false;
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return false;
  }
  return true;
}

int waitFrame(int fd, FrameReader& reader, Frame& out, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Buffered frames come first, since poll would not report bytes already taken from the socket.
    const int got = reader.next(out);
    if (got != 0) return got;
    pollfd p{fd, POLLIN, 0};
    const int wait = remainingMs(deadline);
    if (wait == 0) return 0;
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return -1;
    if (r > 0 && !readAvailable(fd, reader)) {
      // The peer may have sent a last frame before it closed.
      return reader.next(out) == 1 ? 1 : -1;
    }
  }
}

}  // namespace velmoranth::webview
