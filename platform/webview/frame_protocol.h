// The frames that the module and its web-view helper process exchange over
// their socket pair.
//
// One frame on the wire: a 32-bit little-endian length of the rest, one
// kind byte, then zero or more fields, each a 32-bit little-endian length
// and that many bytes. A frame's length covers the kind byte and every
// field exactly; nothing may be left over. Both sides treat what they read
// as outside bytes: a frame that breaks these rules, or that is longer than
// kMaxFrameBytes, ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmoranth::webview {

// Large enough for the biggest page file the scheme serves in one piece.
inline constexpr uint32_t kMaxFrameBytes = 64u << 20;

enum class FrameKind : uint8_t {
  // module -> helper
  init = 'I',      // parent window, width, height, page URL, allowed origin, user script
  evaluate = 'E',  // script text
  resize = 'S',    // width, height
  schemeReply = 'A',  // request id, status ("0" or an error code), MIME type, body
  snapshot = 'P',  // PNG file path
  quit = 'Q',
  // helper -> module
  ready = 'R',          // helper's own window id
  failed = 'F',         // reason
  scriptMessage = 'M',  // message text
  schemeRequest = 'G',  // request id, path as WebKit gives it
  loaded = 'L',         // the page URL that finished loading
  snapshotDone = 'p',   // "0" on success, else a reason
};

struct Frame {
  FrameKind kind{};
  std::vector<std::string> fields;
};

// The wire form of one frame; empty when it would exceed kMaxFrameBytes.
std::string encodeFrame(FrameKind kind, const std::vector<std::string_view>& fields);

// Collects the bytes of a stream and hands out whole frames.
class FrameReader {
public:
  // Appends bytes read from the socket.
  void append(const uint8_t* data, size_t size);
  // Takes the next whole frame into `out`. Returns 1 for a frame, 0 when more
  // bytes are needed, -1 when the stream is malformed (it stays malformed).
  int next(Frame& out);
  size_t buffered() const { return buffer.size() - start; }

private:
  std::string buffer;
  size_t start = 0;
  bool broken = false;
};

// Reads a decimal field as a signed 64-bit integer; false for anything but
// an optional '-' followed by 1 to 18 digits.
bool parseFrameInteger(std::string_view text, int64_t& out);

}  // namespace velmoranth::webview
