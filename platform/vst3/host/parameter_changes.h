// Parameter changes for one process() call: one queue per parameter, its
// points ordered by sample offset as a host delivers them.
#pragma once

#include <utility>
#include <vector>

#include "platform/vst3/abi/parameter_changes.h"
#include "platform/vst3/helpers/fobject.h"

namespace velmoranth::vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

class ParameterValueQueue : public FObject, public IParamValueQueue {
public:
  explicit ParameterValueQueue(ParamID id) : id(id) {}

  VST3_OBJECT_CLASS("ParameterValueQueue", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  ParamID PLUGIN_API getParameterId() override { return id; }
  int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
  tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
  // Keeps the points sorted by offset; a point at an offset already present
  // replaces it.
  tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

private:
  ParamID id;
  std::vector<std::pair<int32, ParamValue>> points;
};

class ParameterChanges : public FObject, public IParameterChanges {
public:
  VST3_OBJECT_CLASS("ParameterChanges", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  VST3_FORWARD_REFCOUNT(FObject)

  int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
  // The queue of the id, made when missing.
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override;

  // Adds one point to the id's queue.
  void add(ParamID id, int32 sampleOffset, ParamValue value);
  void clear() { queues.clear(); }

private:
  std::vector<IPtr<ParameterValueQueue>> queues;
};

}  // namespace velmoranth::vst3host
