/*
 * Collects parameter changes as one queue per parameter id, each a list of offset and value pairs
 * sorted by offset. A change first finds or creates the queue for its id, then is placed inside
 * it.
 */
#include "platform/vst3/host/parameter_changes.h"

namespace velmoranth::vst3host {

tresult PLUGIN_API ParameterValueQueue::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IParamValueQueue>(this, iid, obj)) return kResultOk;
  return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API ParameterValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
  if (index < 0 || index >= getPointCount()) return kInvalidArgument;
  sampleOffset = points[static_cast<size_t>(index)].first;
  value = points[static_cast<size_t>(index)].second;
  return kResultOk;
}

tresult PLUGIN_API ParameterValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
  // Finds the first point not before the new offset. With points at 0 and 64, adding 32 inserts at
  // index 1, while adding 64 overwrites the value at index 1.
  size_t at = 0;
  while (at < points.size() && points[at].first < sampleOffset) ++at;
  if (at < points.size() && points[at].first == sampleOffset)
    points[at].second = value;
  else
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), {sampleOffset, value});
  index = static_cast<int32>(at);
  return kResultOk;
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj) {
  if (obj && iid && queryAs<IParameterChanges>(this, iid, obj)) return kResultOk;
  return FObject::queryInterface(iid, obj);
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
  if (index < 0 || index >= getParameterCount()) return nullptr;
  return queues[static_cast<size_t>(index)].get();
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
  // Ids are searched in order of first use, so a queue keeps its index until clear().
  for (size_t i = 0; i < queues.size(); ++i)
    if (queues[i]->getParameterId() == id) {
      index = static_cast<int32>(i);
      return queues[i].get();
    }
  // The vector holds pointers, so its growth does not move the queues, and pointers returned
  // earlier remain usable while the list holds them.
  queues.push_back(IPtr<ParameterValueQueue>::adopt(new ParameterValueQueue(id)));
  index = static_cast<int32>(queues.size() - 1);
  return queues.back().get();
}

void ParameterChanges::add(ParamID id, int32 sampleOffset, ParamValue value) {
  int32 index = 0;
  IParamValueQueue* queue = addParameterData(id, index);
  // The index is reused here for the point's place; neither result is needed.
  queue->addPoint(sampleOffset, value, index);
}

}  // namespace velmoranth::vst3host
