/*
 * Describes buses to the host: the audio and event overrides of getInfo add a channel count, then
 * let Bus fill the common fields.
 */
#include "platform/vst3/helpers/bus.h"

#include "platform/vst3/helpers/ustring.h"

namespace Steinberg::Vst {

Bus::Bus(const TChar* busName, BusType type, int32 busFlags)
    : name(busName ? busName : u""), busType(type), flags(static_cast<uint32>(busFlags)) {}

bool Bus::getInfo(BusInfo& info) const {
  UString(info.name, 128).assign(name.c_str());
  info.busType = busType;
  info.flags = flags;
  return true;
}

AudioBus::AudioBus(const TChar* busName, BusType type, int32 busFlags, SpeakerArrangement speakers)
    : Bus(busName, type, busFlags), arrangement(speakers) {}

bool AudioBus::getInfo(BusInfo& info) const {
  // Derived from the arrangement at each call, so a change from mono to stereo is reported as 2 at
  // once.
  info.channelCount = SpeakerArr::getChannelCount(arrangement);
  return Bus::getInfo(info);
}

EventBus::EventBus(const TChar* busName, BusType type, int32 busFlags, int32 channels)
    : Bus(busName, type, busFlags), channelCount(channels) {}

bool EventBus::getInfo(BusInfo& info) const {
  info.channelCount = channelCount;
  return Bus::getInfo(info);
}

Bus* BusList::at(int32 index) const {
  // Negative indexes must be refused before the cast, which would turn -1 into a huge number.
  if (index < 0 || index >= size()) return nullptr;
  return buses[static_cast<size_t>(index)].get();
}

}  // namespace Steinberg::Vst
