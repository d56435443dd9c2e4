/*
 * Serves reads and writes from a byte vector and one position that both share. Each transfer
 * starts at the position and moves it by the bytes really moved, which a chunk limit can make
 * fewer than asked. Seeking may put the position beyond the end; reads there give 0 bytes, and
 * writes fill the gap.
 */
#include "platform/vst3/host/memory_stream.h"

#include <algorithm>

namespace velmoranth::vst3host {

MemoryStream::MemoryStream(const void* bytes, size_t size)
    : data(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size) {}

tresult PLUGIN_API MemoryStream::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && (queryAs<IBStream>(this, iid, obj) || queryAs<ISizeableStream>(this, iid, obj)))
    return kResultOk;
  return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
  // Counted before the checks, so failed and refused calls count too.
  ++readCallCount;
  if (numBytesRead) *numBytesRead = 0;
  if (failReads) return kResultFalse;
  if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
  // With 10 bytes and position 8, a request for 5 yields 2; at position 12 the remainder is -2,
  // which is raised to 0 below.
  int64 count = std::min<int64>(numBytes, static_cast<int64>(data.size()) - position);
  if (maxReadChunk > 0) count = std::min<int64>(count, maxReadChunk);
  if (count < 0) count = 0;
  if (count) std::memcpy(buffer, data.data() + position, static_cast<size_t>(count));
  position += count;
  if (numBytesRead) *numBytesRead = static_cast<int32>(count);
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
  ++writeCallCount;
  if (numBytesWritten) *numBytesWritten = 0;
  if (failWrites) return kResultFalse;
  if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
  int32 count = numBytes;
  if (maxWriteChunk > 0) count = std::min(count, maxWriteChunk);
  const size_t end = static_cast<size_t>(position) + static_cast<size_t>(count);
  // resize fills with zeros: with 4 bytes and position 6, writing 2 gives size 8, and bytes 4 and
  // 5 are zero.
  if (end > data.size()) data.resize(end);
  if (count) std::memcpy(data.data() + position, buffer, static_cast<size_t>(count));
  position += count;
  if (numBytesWritten) *numBytesWritten = count;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
  int64 target = 0;
  switch (mode) {
    case kIBSeekSet: target = pos; break;
    case kIBSeekCur: target = position + pos; break;
    case kIBSeekEnd: target = static_cast<int64>(data.size()) + pos; break;
    default: return kInvalidArgument;
  }
  // Only a negative target is refused, and the position then stays where it was.
  if (target < 0) return kInvalidArgument;
  position = target;
  if (result) *result = position;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
  if (!pos) return kInvalidArgument;
  *pos = position;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::getStreamSize(int64& size) {
  size = static_cast<int64>(data.size());
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::setStreamSize(int64 size) {
  if (size < 0) return kInvalidArgument;
  // The position is not moved, so after shrinking it may lie beyond the end.
  data.resize(static_cast<size_t>(size));
  return kResultOk;
}

}  // namespace velmoranth::vst3host
