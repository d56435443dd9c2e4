/*
 * Keeps events in the order they were added and hands out copies by index.
 */
#include "platform/vst3/host/event_list.h"

namespace velmoranth::vst3host {

tresult PLUGIN_API EventList::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IEventList>(this, iid, obj)) return kResultOk;
  return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
  if (index < 0 || index >= getEventCount()) return kInvalidArgument;
  e = events[static_cast<size_t>(index)];
  return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Event& e) {
  // With a capacity of 2, the third event gets kResultFalse and the list stays unchanged.
  if (capacity && events.size() >= capacity) return kResultFalse;
  events.push_back(e);
  return kResultOk;
}

}  // namespace velmoranth::vst3host
