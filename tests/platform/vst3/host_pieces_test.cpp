// The host-side pieces tests and tools build on: messages and attribute
// lists, memory streams, parameter changes and event lists.
#include <gtest/gtest.h>

#include "platform/vst3/host/event_list.h"
#include "platform/vst3/host/host_application.h"
#include "platform/vst3/host/host_message.h"
#include "platform/vst3/host/memory_stream.h"
#include "platform/vst3/host/parameter_changes.h"

using namespace velmoranth::vst3host;

namespace {

TEST(HostApplication, CreatesMessagesAndListsForTheirOwnIdsOnly) {
  // adopt takes over the reference from construction without adding another, so the object dies
  // with the IPtr.
  IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication(u"Tester"));
  String128 name;
  ASSERT_EQ(host->getName(name), kResultOk);
  EXPECT_EQ(std::u16string(name), u"Tester");
  // createInstance takes its ids as non-const arrays, so the constant ones are copied into local
  // buffers of 16 bytes.
  TUID messageId, listId;
  std::memcpy(messageId, IMessage::iid, 16);
  std::memcpy(listId, IAttributeList::iid, 16);
  void* object = nullptr;
  ASSERT_EQ(host->createInstance(messageId, messageId, &object), kResultOk);
  static_cast<IMessage*>(object)->release();
  ASSERT_EQ(host->createInstance(listId, listId, &object), kResultOk);
  static_cast<IAttributeList*>(object)->release();
  // Class id and interface id name different types here, so nothing is created; the stale pointer
  // from the previous call must be reset to null.
  EXPECT_EQ(host->createInstance(messageId, listId, &object), kResultFalse);
  EXPECT_EQ(object, nullptr);
}

TEST(HostMessage, CopiesItsIdAndMakesItsListOnDemand) {
  IPtr<HostMessage> message = IPtr<HostMessage>::adopt(new HostMessage);
  EXPECT_EQ(message->getMessageID(), nullptr);
  std::string id = "tarvo.test";
  message->setMessageID(id.c_str());
  // Changes the caller's string after the call: a message that had kept the pointer would now
  // report the altered text.
  id[0] = 'X';
  EXPECT_STREQ(message->getMessageID(), "tarvo.test");
  IAttributeList* list = message->getAttributes();
  ASSERT_NE(list, nullptr);
  // Asking again must give the same list, or attributes set through the first pointer would be
  // lost. The list belongs to the message and is not released here.
  EXPECT_EQ(message->getAttributes(), list);
}

TEST(HostAttributeList, TypedValuesReplaceEachOther) {
  IPtr<HostAttributeList> list = IPtr<HostAttributeList>::adopt(new HostAttributeList);
  int64 i = 0;
  double d = 0;
  EXPECT_EQ(list->setInt("k", 5), kResultOk);
  EXPECT_EQ(list->getInt("k", i), kResultOk);
  EXPECT_EQ(i, 5);
  // An integer is not converted on reading: a stored 5 is not available as a float.
  EXPECT_EQ(list->getFloat("k", d), kResultFalse);
  // A key holds one value, so storing a float removes the integer of the same name.
  EXPECT_EQ(list->setFloat("k", 2.5), kResultOk);
  EXPECT_EQ(list->getInt("k", i), kResultFalse);
  EXPECT_EQ(list->getFloat("k", d), kResultOk);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(list->setInt(nullptr, 1), kInvalidArgument);
  EXPECT_EQ(list->getInt("missing", i), kResultFalse);

  ASSERT_EQ(list->setString("s", u"hello"), kResultOk);
  TChar text[16];
  ASSERT_EQ(list->getString("s", text, sizeof text), kResultOk);
  EXPECT_EQ(std::u16string(text), u"hello");
  // The size of 4 bytes covers two 16-bit units. The third keeps its x, which shows that the copy
  // stops there and that a cut text gets no terminator.
  TChar small[3] = {u'x', u'x', u'x'};
  ASSERT_EQ(list->getString("s", small, 4), kResultOk);  // bytes, not units
  EXPECT_EQ(small[0], u'h');
  EXPECT_EQ(small[1], u'e');
  EXPECT_EQ(small[2], u'x');

  // The zero in the middle shows that binary data is measured by its size and not as a string.
  const char payload[] = {'a', 0, 'b'};
  ASSERT_EQ(list->setBinary("json", payload, 3), kResultOk);
  const void* data = nullptr;
  uint32 size = 0;
  ASSERT_EQ(list->getBinary("json", data, size), kResultOk);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(data, payload, 3), 0);
  ASSERT_EQ(list->setBinary("empty", payload, 0), kResultOk);
  ASSERT_EQ(list->getBinary("empty", data, size), kResultOk);
  // An empty value still gives a non-null pointer, so size is what tells the caller there is
  // nothing to read.
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(size, 0u);
  // Preset to 9 so that the zero below must come from the call, which fails because "s" holds a
  // string.
  size = 9;
  EXPECT_EQ(list->getBinary("s", data, size), kResultFalse);
  EXPECT_EQ(size, 0u);
}

TEST(MemoryStream, ReadsWritesAndSeeks) {
  IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
  char hello[] = "hello";
  int32 count = 0;
  ASSERT_EQ(stream->write(hello, 5, &count), kResultOk);
  EXPECT_EQ(count, 5);
  int64 pos = 0;
  ASSERT_EQ(stream->seek(1, IBStream::kIBSeekSet, &pos), kResultOk);
  char buffer[8] = {};
  // Asking for more than is left is no error: from position 1 of five bytes, the call succeeds
  // with a count of 4.
  ASSERT_EQ(stream->read(buffer, 8, &count), kResultOk);
  EXPECT_EQ(count, 4);
  EXPECT_STREQ(buffer, "ello");
  // At the end a read still succeeds, with a count of 0. Loops such as the one in readGainState
  // stop on that count.
  ASSERT_EQ(stream->read(buffer, 8, &count), kResultOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(stream->seek(-2, IBStream::kIBSeekEnd, &pos), kResultOk);
  EXPECT_EQ(pos, 3);
  // Position 3 minus 9 would be negative, so the seek is refused and the position stays at 3.
  EXPECT_EQ(stream->seek(-9, IBStream::kIBSeekCur, &pos), kInvalidArgument);
  EXPECT_EQ(stream->tell(&pos), kResultOk);
  EXPECT_EQ(pos, 3);
  char x[] = "XYZ";
  // Writing at position 3 overwrites "lo" and extends the stream by one byte, from 5 to 6. The
  // count pointer may be null.
  stream->write(x, 3, nullptr);
  EXPECT_EQ(stream->text(), "helXYZ");
  int64 size = 0;
  EXPECT_EQ(stream->getStreamSize(size), kResultOk);
  EXPECT_EQ(size, 6);
}

TEST(MemoryStream, ShortAndFailingModesImitateStricterHosts) {
  const std::string data(10000, 'd');
  IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(data.data(), data.size()));
  // Caps a single read below the 5000 bytes the loop asks for, so the caller must keep reading
  // until it gets 0.
  stream->setMaxReadChunk(4096);
  std::string read;
  char buffer[5000];
  int32 got = 0;
  do {
    ASSERT_EQ(stream->read(buffer, sizeof buffer, &got), kResultOk);
    read.append(buffer, static_cast<size_t>(got));
  } while (got > 0);
  EXPECT_EQ(read, data);
  EXPECT_EQ(stream->readCalls(), 4);  // 4096, 4096, 1808, 0

  IPtr<MemoryStream> out = IPtr<MemoryStream>::adopt(new MemoryStream);
  out->setMaxWriteChunk(3);
  char text[] = "abcdef";
  // The short write reports success with a count of 3, the case that makes GainProcessor::getState
  // compare the count as well as the result.
  ASSERT_EQ(out->write(text, 6, &got), kResultOk);
  EXPECT_EQ(got, 3);
  out->setFailWrites(true);
  EXPECT_EQ(out->write(text, 6, &got), kResultFalse);
  // A failing write also resets the count, which still held 3 from the call before.
  EXPECT_EQ(got, 0);
  out->setFailReads(true);
  EXPECT_EQ(out->read(buffer, 1, nullptr), kResultFalse);
}

TEST(ParameterChanges, OneQueuePerIdWithPointsInFrameOrder) {
  // Queues are numbered in the order their ids first appear, so id 4 is at index 0 and id 2 at
  // index 1. For id 4 the point at 10 is sorted before the one at 100, and the second value at 100
  // replaces 0.5 with 0.75, leaving two points.
  IPtr<ParameterChanges> changes = IPtr<ParameterChanges>::adopt(new ParameterChanges);
  changes->add(4, 100, 0.5);
  changes->add(2, 0, 0.1);
  changes->add(4, 10, 0.25);
  changes->add(4, 100, 0.75);
  ASSERT_EQ(changes->getParameterCount(), 2);
  IParamValueQueue* queue = changes->getParameterData(0);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->getParameterId(), 4u);
  ASSERT_EQ(queue->getPointCount(), 2);
  int32 offset = 0;
  ParamValue value = 0;
  ASSERT_EQ(queue->getPoint(0, offset, value), kResultOk);
  EXPECT_EQ(offset, 10);
  ASSERT_EQ(queue->getPoint(1, offset, value), kResultOk);
  EXPECT_EQ(value, 0.75);
  EXPECT_EQ(queue->getPoint(2, offset, value), kInvalidArgument);
  EXPECT_EQ(changes->getParameterData(2), nullptr);
  int32 index = -1;
  // Adding an id that already has a queue returns that queue and its index instead of making a
  // second one.
  EXPECT_EQ(changes->addParameterData(2, index), changes->getParameterData(1));
  EXPECT_EQ(index, 1);
}

TEST(EventList, KeepsEventsAndRefusesBeyondItsCapacity) {
  IPtr<EventList> list = IPtr<EventList>::adopt(new EventList(2));
  Event e{};
  e.type = Event::kNoteOnEvent;
  e.noteOn.pitch = 60;
  e.noteOn.velocity = 0.5f;
  EXPECT_EQ(list->addEvent(e), kResultOk);
  // Reuses the same variable, whose note and controller data share storage. Reading pitch 60 back
  // below therefore shows that addEvent copied the first event.
  e.type = Event::kLegacyMIDICCOutEvent;
  e.midiCCOut.controlNumber = 74;
  EXPECT_EQ(list->addEvent(e), kResultOk);
  // The list was made for two events, so the third is refused and the stored ones stay as they
  // are.
  EXPECT_EQ(list->addEvent(e), kResultFalse);
  Event back{};
  ASSERT_EQ(list->getEvent(0, back), kResultOk);
  EXPECT_EQ(back.noteOn.pitch, 60);
  ASSERT_EQ(list->getEvent(1, back), kResultOk);
  EXPECT_EQ(back.midiCCOut.controlNumber, 74);
  EXPECT_EQ(list->getEvent(2, back), kInvalidArgument);
}

}  // namespace
