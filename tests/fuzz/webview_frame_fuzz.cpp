// The frames of the module-helper socket: the reader gives the same frames
// however the stream is split, every frame it hands out writes back to
// exactly the bytes it took, and what it keeps is the rest of the input.
#include <string>
#include <vector>

#include "platform/webview/frame_protocol.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using velmoranth::webview::encodeFrame;
using velmoranth::webview::Frame;
using velmoranth::webview::FrameReader;

struct Outcome {
  std::vector<Frame> frames;
  bool broken = false;
  size_t buffered = 0;
};

Outcome read(const fuzz::Input& input, size_t step) {
  Outcome out;
  FrameReader reader;
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  for (size_t at = 0; at < input.size() && !out.broken; at += step) {
    reader.append(bytes + at, std::min(step, input.size() - at));
    Frame f;
    int got;
    while ((got = reader.next(f)) == 1) out.frames.push_back(f);
    out.broken = got < 0;
  }
  out.buffered = reader.buffered();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  const Outcome whole = read(input, size == 0 ? 1 : size);
  const Outcome bytewise = read(input, 1);
  FUZZ_CHECK(whole.frames.size() == bytewise.frames.size());
  FUZZ_CHECK(whole.broken == bytewise.broken);
  std::string rewritten;
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    const Frame& f = whole.frames[i];
    FUZZ_CHECK(f.kind == bytewise.frames[i].kind && f.fields == bytewise.frames[i].fields);
    std::vector<std::string_view> fields(f.fields.begin(), f.fields.end());
    rewritten += encodeFrame(f.kind, fields);
  }
  FUZZ_CHECK(rewritten.size() <= size && rewritten.compare(0, rewritten.size(), input.data(), rewritten.size()) == 0);
  if (!whole.broken) FUZZ_CHECK(rewritten.size() + whole.buffered == size);
  return 0;
}
