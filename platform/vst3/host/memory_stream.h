// A growable in-memory IBStream. Test modes imitate stricter hosts: reads
// and writes that move at most a given number of bytes per call, or that
// fail outright.
#pragma once

#include <string>
#include <vector>

#include "platform/vst3/abi/stream.h"
#include "platform/vst3/helpers/fobject.h"

namespace velmoranth::vst3host {

using namespace Steinberg;

class MemoryStream : public FObject, public IBStream, public ISizeableStream {
public:
  MemoryStream() = default;
  MemoryStream(const void* data, size_t size);

  VST3_OBJECT_CLASS("MemoryStream", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  // read: kResultOk with the bytes actually read, 0 at the end.
  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
  // write: writes at the position, growing the stream.
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
  tresult PLUGIN_API tell(int64* pos) override;
  tresult PLUGIN_API getStreamSize(int64& size) override;
  tresult PLUGIN_API setStreamSize(int64 size) override;

  // 0 means no limit.
  void setMaxReadChunk(int32 bytes) { maxReadChunk = bytes; }
  void setMaxWriteChunk(int32 bytes) { maxWriteChunk = bytes; }
  void setFailReads(bool fail) { failReads = fail; }
  void setFailWrites(bool fail) { failWrites = fail; }

  const std::vector<char>& bytes() const { return data; }
  std::string text() const { return std::string(data.begin(), data.end()); }
  int32 readCalls() const { return readCallCount; }
  int32 writeCalls() const { return writeCallCount; }
  void rewind() { position = 0; }

private:
  std::vector<char> data;
  int64 position = 0;
  int32 maxReadChunk = 0;
  int32 maxWriteChunk = 0;
  bool failReads = false;
  bool failWrites = false;
  int32 readCallCount = 0;
  int32 writeCallCount = 0;
};

}  // namespace velmoranth::vst3host
