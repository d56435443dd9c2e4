// Buses of a component: audio buses with a speaker arrangement, event buses
// with a channel count, and the four lists a component keeps.
//
// A bus starts inactive whatever its flags say: kDefaultActive is only
// reported to the host, which then calls activateBus.
#pragma once

#include <string>
#include <vector>

#include "platform/vst3/abi/component.h"
#include "platform/vst3/helpers/fobject.h"

namespace Steinberg::Vst {

class Bus : public FObject {
public:
  Bus(const TChar* name, BusType busType, int32 flags);
  VST3_OBJECT_CLASS("Vst::Bus", FObject)

  bool isActive() const { return active; }
  void setActive(TBool state) { active = state != 0; }
  void setName(const TChar* newName) { name = newName ? newName : u""; }
  const std::u16string& getName() const { return name; }
  void setBusType(BusType type) { busType = type; }
  BusType getBusType() const { return busType; }
  void setFlags(uint32 newFlags) { flags = newFlags; }
  uint32 getFlags() const { return flags; }

  // Fills name, bus type and flags; the caller's list sets media type and
  // direction. Subclasses add the channel count.
  virtual bool getInfo(BusInfo& info) const;

protected:
  std::u16string name;
  BusType busType;
  uint32 flags;
  bool active = false;
};

class AudioBus : public Bus {
public:
  AudioBus(const TChar* name, BusType busType, int32 flags, SpeakerArrangement arrangement);
  VST3_OBJECT_CLASS("Vst::AudioBus", Bus)

  SpeakerArrangement getArrangement() const { return arrangement; }
  void setArrangement(SpeakerArrangement newArrangement) { arrangement = newArrangement; }
  bool getInfo(BusInfo& info) const override;

private:
  SpeakerArrangement arrangement;
};

class EventBus : public Bus {
public:
  EventBus(const TChar* name, BusType busType, int32 flags, int32 channelCount);
  VST3_OBJECT_CLASS("Vst::EventBus", Bus)

  bool getInfo(BusInfo& info) const override;

private:
  int32 channelCount;
};

// The buses of one media type and direction, in the host's index order.
// The list owns them.
class BusList {
public:
  BusList(MediaType type, BusDirection direction) : type(type), direction(direction) {}

  MediaType getType() const { return type; }
  BusDirection getDirection() const { return direction; }
  int32 size() const { return static_cast<int32>(buses.size()); }
  bool empty() const { return buses.empty(); }
  // Null for an index out of range.
  Bus* at(int32 index) const;
  // Takes over the bus's creation reference.
  void append(Bus* bus) { buses.push_back(IPtr<Bus>::adopt(bus)); }
  void clear() { buses.clear(); }

private:
  MediaType type;
  BusDirection direction;
  std::vector<IPtr<Bus>> buses;
};

}  // namespace Steinberg::Vst
