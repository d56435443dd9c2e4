// The frames between the module and the web-view helper: what the reader
// takes, what it refuses, and that it never reads past a frame.
#include "platform/webview/frame_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace velmoranth::webview;

// Taking ints lets callers write values above 0x7F without casts, and push_back keeps zero bytes
// that a C string would end at.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

void feed(FrameReader& reader, const std::string& data) {
  reader.append(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(FrameProtocol, FramesSurviveAnySplitOfTheStream) {
  const std::string stream = encodeFrame(FrameKind::evaluate, {"window.x = 1;"}) +
                             encodeFrame(FrameKind::quit, {}) +
                             encodeFrame(FrameKind::schemeReply, {"7", "0", "text/html", std::string("a\0b", 3)});
  // The first length, 18, counts the kind byte, the field's 4-byte length and its 13 characters.
  // Both lengths are little-endian.
  ASSERT_EQ(stream.substr(0, 9), bytes({18, 0, 0, 0, 'E', 13, 0, 0, 0}));
  // Step 1 cuts inside the length fields, while the full size delivers three frames in one append,
  // so next has to be called until it yields no more.
  for (size_t step : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(step);
    FrameReader reader;
    std::vector<Frame> frames;
    for (size_t at = 0; at < stream.size(); at += step) {
      feed(reader, stream.substr(at, step));
      Frame f;
      while (reader.next(f) == 1) frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, FrameKind::evaluate);
    EXPECT_EQ(frames[0].fields, std::vector<std::string>{"window.x = 1;"});
    EXPECT_EQ(frames[1].kind, FrameKind::quit);
    EXPECT_TRUE(frames[1].fields.empty());
    EXPECT_EQ(frames[2].fields[3], std::string("a\0b", 3));
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(FrameProtocol, MalformedFramesBreakTheStreamForGood) {
  // The oversized length is 0x04000001 and is refused although just one byte of the body has
  // arrived. In the third case the field claims 2 bytes where its frame has 1 left; the "yyyy"
  // behind it checks that the reader stops at the frame's end, not the buffer's.
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"zero length", bytes({0, 0, 0, 0})},
      {"longer than the limit", bytes({1, 0, 0, 0x04, 'E'})},
      {"field longer than its frame", bytes({6, 0, 0, 0, 'E', 2, 0, 0, 0, 'x'}) + "yyyy"},
      {"field length cut short", bytes({3, 0, 0, 0, 'E', 1, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader;
    feed(reader, c.data);
    Frame f;
    EXPECT_EQ(reader.next(f), -1);
    // A valid frame does not help after an error, since the reader no longer knows where a frame
    // begins.
    feed(reader, encodeFrame(FrameKind::quit, {}));
    EXPECT_EQ(reader.next(f), -1);
  }
  FrameReader partial;
  feed(partial, bytes({9, 0, 0}));
  Frame f;
  EXPECT_EQ(partial.next(f), 0);  // not malformed, only incomplete
  // The field alone uses up the limit, so the kind byte and the length push the frame over it and
  // encodeFrame returns an empty string.
  EXPECT_EQ(encodeFrame(FrameKind::evaluate, {std::string(kMaxFrameBytes, 'x')}), "");
}

TEST(FrameProtocol, IntegersAreDecimalAndBounded) {
  // The bound is on digits: 18 pass and 19 are refused, even though 1234567890123456789 would fit
  // an int64_t.
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"0", true, 0},      {"-1100", true, -1100}, {"123456789012345678", true, 123456789012345678},
               {"", false, 0},      {"-", false, 0},        {"1234567890123456789", false, 0},
               {"12a", false, 0},   {"+1", false, 0},       {" 1", false, 0}};
  for (const Case& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(parseFrameInteger(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
