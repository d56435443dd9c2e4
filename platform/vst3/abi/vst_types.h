// Types, enumerations and constants of the audio-plug-in interfaces.
#pragma once

#include "platform/vst3/abi/base_types.h"

namespace Steinberg::Vst {

using TChar = char16;
// 128 UTF-16 units including the terminator: at most 127 characters.
using String128 = TChar[128];
using CString = const char8*;
using ParamID = uint32;
using ParamValue = double;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using TSamples = int64;
using TQuarterNotes = double;
using Speaker = uint64;
using SpeakerArrangement = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using CtrlNumber = int16;
using KnobMode = int32;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;

// kNumMediaTypes is the count of the two before it, not a type: Component::getBusList answers null
// for it.
enum MediaTypes : int32 { kAudio = 0, kEvent = 1, kNumMediaTypes = 2 };
// Component::getBusList takes any value other than kInput as output, while
// AudioEffect::getBusArrangement refuses values outside these two.
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum KnobModes : int32 { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

// One bit for each kind of change, so a single value can report several: kIoChanged |
// kLatencyChanged is 2 + 8 = 10.
enum RestartFlags : int32 {
  kReloadComponent = 1 << 0,
  kIoChanged = 1 << 1,
  kParamValuesChanged = 1 << 2,
  kLatencyChanged = 1 << 3,
  kParamTitlesChanged = 1 << 4,
  kMidiCCAssignmentChanged = 1 << 5,
  kNoteExpressionChanged = 1 << 6,
  kIoTitlesChanged = 1 << 7,
  kPrefetchableSupportChanged = 1 << 8,
  kRoutingInfoChanged = 1 << 9,
  kKeyswitchChanged = 1 << 10,
  kParamIDMappingChanged = 1 << 11,
};

// MIDI controller numbers beyond the 128 CCs, as IMidiMapping sees them.
enum ControllerNumbers : int16 {
  kCtrlBankSelectMSB = 0,
  kCtrlModWheel = 1,
  kCtrlVolume = 7,
  kCtrlPan = 10,
  kCtrlExpression = 11,
  kCtrlSustainOnOff = 64,
  kAfterTouch = 128,
  kPitchBend = 129,
  // Counts the numbers 0 to 129, so a table of this size has no room for the three entries below.
  // It shares the value 130 with kCtrlProgramChange, and a switch cannot have a case for both.
  kCountCtrlNumber = 130,
  kCtrlProgramChange = 130,
  kCtrlPolyPressure = 131,
  kCtrlQuarterFrame = 132,
};

// Lies above kMaxParamId, so it can never collide with an id in the valid range.
inline constexpr ParamID kNoParamId = 0xFFFFFFFF;
inline constexpr ParamID kMinParamId = 0;
// Valid ids leave the top bit clear and therefore also fit a signed 32-bit integer.
inline constexpr ParamID kMaxParamId = 0x7FFFFFFF;
inline constexpr UnitID kRootUnitId = 0;
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;
inline constexpr int32 kAllProgramInvalid = -1;
inline constexpr uint32 kNoTail = 0;
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFF;

namespace ViewType {
inline constexpr CString kEditor = "editor";
}

// One bit for each speaker, so an arrangement is the OR of its speakers. The shifts are done in
// int; a speaker at bit 31 or above needs a 64-bit one on the left.
inline constexpr Speaker kSpeakerL = 1 << 0;
inline constexpr Speaker kSpeakerR = 1 << 1;
inline constexpr Speaker kSpeakerC = 1 << 2;
inline constexpr Speaker kSpeakerLfe = 1 << 3;
inline constexpr Speaker kSpeakerLs = 1 << 4;
inline constexpr Speaker kSpeakerRs = 1 << 5;
// Has its own bit apart from kSpeakerC, so mono and a lone centre speaker are different
// arrangements with one channel each.
inline constexpr Speaker kSpeakerM = 1 << 19;

namespace SpeakerArr {
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

// The number of speakers (set bits) of an arrangement.
inline constexpr int32 getChannelCount(SpeakerArrangement arrangement) {
  int32 count = 0;
  // Each pass clears the lowest set bit, so the loop runs once per speaker. Stereo is 3: 3 & 2 =
  // 2, then 2 & 1 = 0, giving 2. kEmpty skips the loop and gives 0.
  for (; arrangement; arrangement &= arrangement - 1) ++count;
  return count;
}
}  // namespace SpeakerArr

}  // namespace Steinberg::Vst
