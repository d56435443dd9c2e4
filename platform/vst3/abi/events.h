// Note and MIDI events and the host's event list.
#pragma once

#include <cstddef>

#include "platform/vst3/abi/funknown.h"
#include "platform/vst3/abi/vst_types.h"

namespace Steinberg::Vst {

// Defines the note, data and MIDI records that pass between host and plug-in, and the list that
// carries them. An Event combines a common header of bus, time and flags with a union, and its
// type field tells which payload is present. A reader takes the count from IEventList, fetches
// events by index and switches on type before touching the union. The static_asserts hold the
// layouts that both sides rely on.
struct NoteOnEvent {
  int16 channel;
  int16 pitch;
  float tuning;    // cents
  float velocity;  // 0 to 1
  int32 length;    // frames, 0 when unknown
  int32 noteId;    // -1 when none
};

// The field order differs from NoteOnEvent: velocity sits at byte 4 here, where a note-on has
// tuning. The two can't be read through each other beyond channel and pitch.
struct NoteOffEvent {
  int16 channel;
  int16 pitch;
  float velocity;
  int32 noteId;
  float tuning;
};

// The data stays outside the event. Copying an Event copies only the pointer, so a receiver that
// needs the bytes after the call must copy size bytes itself.
struct DataEvent {
  enum DataTypes : uint32 { kMidiSysEx = 0 };
  uint32 size;
  uint32 type;
  const uint8* bytes;
};

struct PolyPressureEvent {
  int16 channel;
  int16 pitch;
  float pressure;
  int32 noteId;
};

// Output only: a MIDI controller, aftertouch, pitch bend or program change
// the plug-in sends to the host.
struct LegacyMIDICCOutEvent {
  // Unsigned because values above 127 select messages that aren't controllers, such as 128 for
  // aftertouch and 129 for pitch bend.
  uint8 controlNumber;
  int8 channel;
  int8 value;
  int8 value2;
};

struct Event {
  enum EventFlags : uint16 {
    kIsLive = 1 << 0,
    kUserReserved1 = 1 << 14,
    kUserReserved2 = 1 << 15,
  };
  // Types 4 to 8 have no named union member and are reached through payload. kLegacyMIDICCOutEvent
  // is the largest uint16 value, far from the sequential kinds.
  enum EventTypes : uint16 {
    kNoteOnEvent = 0,
    kNoteOffEvent = 1,
    kDataEvent = 2,
    kPolyPressureEvent = 3,
    kNoteExpressionValueEvent = 4,
    kNoteExpressionTextEvent = 5,
    kChordEvent = 6,
    kScaleEvent = 7,
    kNoteExpressionIntValueEvent = 8,
    kLegacyMIDICCOutEvent = 65535,
  };

  int32 busIndex;
  int32 sampleOffset;  // frames from the start of the block
  TQuarterNotes ppqPosition;
  uint16 flags;
  uint16 type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    LegacyMIDICCOutEvent midiCCOut;
    // The largest payload (note-expression text) is 24 bytes; the kinds this
    // layer does not spell out travel as these bytes.
    alignas(8) uint8 payload[24];
  };
};

static_assert(sizeof(NoteOnEvent) == 20 && alignof(NoteOnEvent) == 4 && offsetof(NoteOnEvent, channel) == 0 &&
              offsetof(NoteOnEvent, pitch) == 2 && offsetof(NoteOnEvent, tuning) == 4 && offsetof(NoteOnEvent, velocity) == 8 &&
              offsetof(NoteOnEvent, length) == 12 && offsetof(NoteOnEvent, noteId) == 16);
static_assert(sizeof(NoteOffEvent) == 16 && alignof(NoteOffEvent) == 4 && offsetof(NoteOffEvent, channel) == 0 &&
              offsetof(NoteOffEvent, pitch) == 2 && offsetof(NoteOffEvent, velocity) == 4 &&
              offsetof(NoteOffEvent, noteId) == 8 && offsetof(NoteOffEvent, tuning) == 12);
static_assert(sizeof(DataEvent) == 16 && alignof(DataEvent) == 8 && offsetof(DataEvent, size) == 0 &&
              offsetof(DataEvent, type) == 4 && offsetof(DataEvent, bytes) == 8);
static_assert(sizeof(PolyPressureEvent) == 12 && alignof(PolyPressureEvent) == 4 &&
              offsetof(PolyPressureEvent, channel) == 0 && offsetof(PolyPressureEvent, pitch) == 2 &&
              offsetof(PolyPressureEvent, pressure) == 4 && offsetof(PolyPressureEvent, noteId) == 8);
static_assert(sizeof(LegacyMIDICCOutEvent) == 4 && alignof(LegacyMIDICCOutEvent) == 1 &&
              offsetof(LegacyMIDICCOutEvent, controlNumber) == 0 && offsetof(LegacyMIDICCOutEvent, channel) == 1 && offsetof(LegacyMIDICCOutEvent, value) == 2 &&
              offsetof(LegacyMIDICCOutEvent, value2) == 3);
// type ends at byte 20 and the 8-byte aligned union starts at 24; its 24 bytes bring the record to
// 48. A larger payload would change the size and fail here.
static_assert(sizeof(Event) == 48 && alignof(Event) == 8);
static_assert(offsetof(Event, busIndex) == 0 && offsetof(Event, sampleOffset) == 4 && offsetof(Event, ppqPosition) == 8 &&
              offsetof(Event, flags) == 16 && offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24 &&
              offsetof(Event, noteOff) == 24 && offsetof(Event, data) == 24 && offsetof(Event, polyPressure) == 24 &&
              offsetof(Event, midiCCOut) == 24 && offsetof(Event, payload) == 24);

// Valid indices run from 0 to getEventCount() - 1. getEvent fills an Event supplied by the caller,
// so check its result before reading the fields.
class IEventList : public FUnknown {
public:
  virtual int32 PLUGIN_API getEventCount() = 0;
  virtual tresult PLUGIN_API getEvent(int32 index, Event& e) = 0;
  virtual tresult PLUGIN_API addEvent(Event& e) = 0;

  VST3_INTERFACE_IID(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

}  // namespace Steinberg::Vst
