// What the processor harnesses share: a processor as a host creates it, and
// a stream that hands out its bytes in pieces of sizes drawn from the input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/vst3/host/host_application.h"
#include "platform/vst3/host/memory_stream.h"
#include "shell/codec/state_chunk.h"
#include "shell/processor/processor.h"
#include "tests/fuzz/codec_checks.h"

namespace fuzz {

using namespace Steinberg;
using velmoranth::vst3host::HostApplication;
using velmoranth::vst3host::MemoryStream;

// Reads give at most the next piece size (1 to 4096 bytes, cycling through
// `pieces`); only the end of the data gives nothing.
class PiecewiseStream : public MemoryStream {
public:
  PiecewiseStream(const void* data, size_t size, std::string pieces)
      : MemoryStream(data, size), pieces_(std::move(pieces)) {}

  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
    int32 limit = numBytes;
    if (!pieces_.empty()) {
      const uint8_t p = static_cast<uint8_t>(pieces_[next_++ % pieces_.size()]);
      limit = std::min(numBytes, 1 + static_cast<int32>(p) * 16);
    }
    return MemoryStream::read(buffer, limit, numBytesRead);
  }

private:
  std::string pieces_;
  size_t next_ = 0;
};

class HostedProcessor {
public:
  HostedProcessor() {
    processor = IPtr<tarvo::TarvoProcessor>::adopt(new tarvo::TarvoProcessor);
    FUZZ_CHECK(processor->initialize(static_cast<Vst::IHostApplication*>(host.get())) == kResultOk);
  }
  ~HostedProcessor() { processor->terminate(); }

  std::string saved() {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
    FUZZ_CHECK(processor->getState(stream) == kResultOk);
    return stream->text();
  }

  tresult restore(const std::string& text) {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(text.data(), text.size()));
    return processor->setState(stream);
  }

  // What every saved state must be: a document that decodes, with nothing
  // out of range, parameters inside their rows.
  void checkSavedState() {
    const std::string text = saved();
    tarvo::StateChunk chunk;
    FUZZ_CHECK(tarvo::parseStateJson(text.data(), text.size(), chunk));
    checkStateInRange(chunk);
    for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
      FUZZ_CHECK(chunk.present[i]);
      FUZZ_CHECK(chunk.values[i] >= TARVO_PARAMS[i].min && chunk.values[i] <= TARVO_PARAMS[i].max);
    }
    FUZZ_CHECK(chunk.variation >= 0 && chunk.variation <= 19);
  }

  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication);
  IPtr<tarvo::TarvoProcessor> processor;
};

}  // namespace fuzz
