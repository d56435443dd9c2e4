/*
 * Turns frames into bytes and a byte stream back into frames, with every length checked before it
 * is used. encodeFrame builds one frame; on the other side, append gathers bytes in whatever
 * pieces they arrive and next is called until it returns something other than 1. Once next finds a
 * malformed frame, the reader stays broken and ignores further input.
 */
#include "platform/webview/frame_protocol.h"

#include <cstring>

namespace velmoranth::webview {

namespace {

void appendU32(std::string& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.append(bytes, 4);
}

uint32_t readU32(const char* p) {
  // Read as unsigned, since a signed char of 0x80 or more would spread its sign over the higher
  // bytes.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

std::string encodeFrame(FrameKind kind, const std::vector<std::string_view>& fields) {
  // Counts the kind byte first. Fields "ab" and "" give 1 + 6 + 4 = 11, so 15 bytes go out with
  // the prefix. The 64-bit sum cannot wrap before the limit check.
  uint64_t length = 1;
  for (std::string_view f : fields) length += 4 + static_cast<uint64_t>(f.size());
  if (length > kMaxFrameBytes) return {};
  std::string out;
  out.reserve(4 + length);
  appendU32(out, static_cast<uint32_t>(length));
  out.push_back(static_cast<char>(kind));
  for (std::string_view f : fields) {
    appendU32(out, static_cast<uint32_t>(f.size()));
    out.append(f.data(), f.size());
  }
  return out;
}

void FrameReader::append(const uint8_t* data, size_t size) {
  if (broken || size == 0) return;
  // Drop what was consumed before growing, so the buffer holds at most one
  // partial frame plus the new bytes.
  if (start > 0 && start == buffer.size()) {
    buffer.clear();
    start = 0;
  } else if (start > (1u << 16)) {
    // Erasing moves the unread tail, so it waits until more than 65536 bytes are consumed.
    buffer.erase(0, start);
    start = 0;
  }
  buffer.append(reinterpret_cast<const char*>(data), size);
}

int FrameReader::next(Frame& out) {
  if (broken) return -1;
  const size_t available = buffer.size() - start;
  if (available < 4) return 0;
  const char* head = buffer.data() + start;
  const uint32_t length = readU32(head);
  if (length == 0 || length > kMaxFrameBytes) {
    broken = true;
    return -1;
  }
  if (available - 4 < length) return 0;
  const char* p = head + 4;
  const char* end = p + length;
  // Filled locally, so a malformed frame leaves out untouched.
  Frame frame;
  frame.kind = static_cast<FrameKind>(static_cast<unsigned char>(*p++));
  while (p < end) {
    if (end - p < 4) {
      broken = true;
      return -1;
    }
    const uint32_t size = readU32(p);
    p += 4;
    if (static_cast<size_t>(end - p) < size) {
      broken = true;
      return -1;
    }
    frame.fields.emplace_back(p, size);
    p += size;
  }
  start += 4 + static_cast<size_t>(length);
  out = std::move(frame);
  return 1;
}

bool parseFrameInteger(std::string_view text, int64_t& out) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  // A lone "-" has no digits and fails; 18 digits stay below the 64-bit limit, so the loop cannot
  // overflow.
  if (text.size() == i || text.size() - i > 18) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = negative ? -value : value;
  return true;
}

}  // namespace velmoranth::webview
