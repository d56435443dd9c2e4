// A host's event list for one process() call.
#pragma once

#include <vector>

#include "platform/vst3/abi/events.h"
#include "platform/vst3/helpers/fobject.h"

namespace velmoranth::vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

class EventList : public FObject, public IEventList {
public:
  // A list that refuses events beyond `capacity` (0: no limit).
  explicit EventList(size_t capacity = 0) : capacity(capacity) {}

  VST3_OBJECT_CLASS("EventList", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
  tresult PLUGIN_API getEvent(int32 index, Event& e) override;
  tresult PLUGIN_API addEvent(Event& e) override;

  void clear() { events.clear(); }
  const std::vector<Event>& all() const { return events; }

private:
  size_t capacity;
  std::vector<Event> events;
};

}  // namespace velmoranth::vst3host
