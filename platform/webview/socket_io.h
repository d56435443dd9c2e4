// Blocking-with-deadline socket writes and reads shared by the module's
// side and the helper's side of the web-view connection. While a write
// waits for room, incoming bytes are taken into the reader, so two peers
// writing to each other at once never block each other.
#pragma once

#include <string_view>

#include "platform/webview/frame_protocol.h"

namespace velmoranth::webview {

// Reads whatever is available without blocking into reader. Returns false
// when the peer closed the connection or a read failed.
bool readAvailable(int fd, FrameReader& reader);

// Writes all of bytes within timeoutMs, reading into reader meanwhile.
// False when the peer is gone, the write fails or the time runs out.
bool writeAll(int fd, std::string_view bytes, FrameReader& reader, int timeoutMs);

// Waits up to timeoutMs for the next whole frame. Returns 1, 0 on time-out,
// -1 when the connection ended or the stream is malformed.
int waitFrame(int fd, FrameReader& reader, Frame& out, int timeoutMs);

}  // namespace velmoranth::webview
