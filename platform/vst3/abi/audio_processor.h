// IAudioProcessor and the records of one processing call.
#pragma once

#include <cstddef>

#include "platform/vst3/abi/events.h"
#include "platform/vst3/abi/parameter_changes.h"
#include "platform/vst3/abi/vst_types.h"

namespace Steinberg::Vst {

// Fixes the memory layout of the records that host and plug-in share during audio processing, and
// the interface that carries them. A ProcessSetup reaches the plug-in through setupProcessing
// before audio runs; a process call then hands over one ProcessData, which points to bus buffers,
// parameter changes, event lists and a ProcessContext. Both sides are built separately, so field
// order, padding and virtual method order form the contract, and the static_asserts stop the build
// when a record's layout moves.
struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  SampleRate sampleRate;
};

struct AudioBusBuffers {
  int32 numChannels = 0;
  // With two channels, the value 3 marks both as silent. The 64 bits reach channels 0 to 63.
  uint64 silenceFlags = 0;  // bit n set: channel n is silent
  // Both members occupy the same eight bytes. ProcessData::symbolicSampleSize tells which one to
  // read; the wrong one would treat float samples as doubles or the reverse.
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
  // The union has no default initialiser of its own, so the constructor nulls one member, which
  // clears the shared storage.
  AudioBusBuffers() : channelBuffers64(nullptr) {}
};

// Meaningful only while kChordValid is set in ProcessContext::state.
struct Chord {
  uint8 keyNote;
  uint8 rootNote;
  int16 chordMask;
};

// The nominal whole rate plus its corrections: 30 with kPullDownRate means 30 * 1000 / 1001, about
// 29.97 frames per second. kDropRate changes how frames are numbered, not how fast they pass.
struct FrameRate {
  enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
  uint32 framesPerSecond;
  uint32 flags;
};

// A snapshot of the transport for one block. The "Valid" bits in state say which fields were
// filled in; a field whose bit is clear must not be used. The bit numbers have gaps, so they can't
// be renumbered in sequence.
struct ProcessContext {
  enum StatesAndFlags : uint32 {
    kPlaying = 1 << 1,
    kCycleActive = 1 << 2,
    kRecording = 1 << 3,
    kSystemTimeValid = 1 << 8,
    kProjectTimeMusicValid = 1 << 9,
    kTempoValid = 1 << 10,
    kBarPositionValid = 1 << 11,
    kCycleValid = 1 << 12,
    kTimeSigValid = 1 << 13,
    kSmpteValid = 1 << 14,
    kClockValid = 1 << 15,
    kContTimeValid = 1 << 17,
    kChordValid = 1 << 18,
  };

  // For example 0x402 is kPlaying (2) plus kTempoValid (0x400): the transport runs and tempo may
  // be read, but the time signature may not.
  uint32 state;
  double sampleRate;
  TSamples projectTimeSamples;
  int64 systemTime;  // nanoseconds
  TSamples continousTimeSamples;
  TQuarterNotes projectTimeMusic;
  TQuarterNotes barPositionMusic;
  // Both cycle ends depend on kCycleValid. kCycleActive is a separate bit that tells whether
  // looping is on.
  TQuarterNotes cycleStartMusic;
  TQuarterNotes cycleEndMusic;
  double tempo;  // beats per minute
  int32 timeSigNumerator;
  int32 timeSigDenominator;
  Chord chord;
  int32 smpteOffsetSubframes;
  FrameRate frameRate;
  int32 samplesToNextClock;
};

// The defaults describe an empty realtime call with 32-bit samples. The record holds plain
// pointers and releases nothing, so test the optional ones for null before use.
struct ProcessData {
  int32 processMode = kRealtime;
  int32 symbolicSampleSize = kSample32;
  int32 numSamples = 0;  // 0: a parameter flush without audio
  int32 numInputs = 0;
  int32 numOutputs = 0;
  AudioBusBuffers* inputs = nullptr;
  AudioBusBuffers* outputs = nullptr;
  IParameterChanges* inputParameterChanges = nullptr;
  IParameterChanges* outputParameterChanges = nullptr;
  IEventList* inputEvents = nullptr;
  IEventList* outputEvents = nullptr;
  ProcessContext* processContext = nullptr;
};

static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
static_assert(offsetof(ProcessSetup, processMode) == 0 && offsetof(ProcessSetup, symbolicSampleSize) == 4 && offsetof(ProcessSetup, maxSamplesPerBlock) == 8 &&
              offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
static_assert(offsetof(AudioBusBuffers, numChannels) == 0 && offsetof(AudioBusBuffers, silenceFlags) == 8 &&
              offsetof(AudioBusBuffers, channelBuffers32) == 16 && offsetof(AudioBusBuffers, channelBuffers64) == 16);
static_assert(sizeof(Chord) == 4 && alignof(Chord) == 2 && offsetof(Chord, keyNote) == 0 &&
              offsetof(Chord, rootNote) == 1 && offsetof(Chord, chordMask) == 2);
static_assert(sizeof(FrameRate) == 8 && alignof(FrameRate) == 4 && offsetof(FrameRate, framesPerSecond) == 0 &&
              offsetof(FrameRate, flags) == 4);
// samplesToNextClock ends at byte 108; four bytes of tail padding round the size up to 112, a
// multiple of the 8-byte alignment.
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
static_assert(offsetof(ProcessContext, state) == 0 && offsetof(ProcessContext, sampleRate) == 8 && offsetof(ProcessContext, projectTimeSamples) == 16 &&
              offsetof(ProcessContext, systemTime) == 24 && offsetof(ProcessContext, continousTimeSamples) == 32 &&
              offsetof(ProcessContext, projectTimeMusic) == 40 && offsetof(ProcessContext, barPositionMusic) == 48 &&
              offsetof(ProcessContext, cycleStartMusic) == 56 && offsetof(ProcessContext, cycleEndMusic) == 64 &&
              offsetof(ProcessContext, tempo) == 72 && offsetof(ProcessContext, timeSigNumerator) == 80 &&
              offsetof(ProcessContext, timeSigDenominator) == 84 && offsetof(ProcessContext, chord) == 88 &&
              offsetof(ProcessContext, smpteOffsetSubframes) == 92 && offsetof(ProcessContext, frameRate) == 96 &&
              offsetof(ProcessContext, samplesToNextClock) == 104);
// Five int32 fields fill 20 bytes, four bytes of padding follow, and seven 8-byte pointers from 24
// end at 80. This holds only for 64-bit pointers.
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
static_assert(offsetof(ProcessData, processMode) == 0 && offsetof(ProcessData, symbolicSampleSize) == 4 && offsetof(ProcessData, numSamples) == 8 &&
              offsetof(ProcessData, numInputs) == 12 && offsetof(ProcessData, numOutputs) == 16 &&
              offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, outputs) == 32 &&
              offsetof(ProcessData, inputParameterChanges) == 40 && offsetof(ProcessData, outputParameterChanges) == 48 &&
              offsetof(ProcessData, inputEvents) == 56 && offsetof(ProcessData, outputEvents) == 64 &&
              offsetof(ProcessData, processContext) == 72);

// These methods follow the three FUnknown slots, so inserting or reordering one makes a host call
// the wrong function. The usual sequence is setupProcessing while inactive, activation through
// IComponent::setActive, setProcessing(true), then repeated process calls.
class IAudioProcessor : public FUnknown {
public:
  virtual tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                int32 numOuts) = 0;
  virtual tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
  virtual tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) = 0;
  virtual uint32 PLUGIN_API getLatencySamples() = 0;
  virtual tresult PLUGIN_API setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult PLUGIN_API setProcessing(TBool state) = 0;
  virtual tresult PLUGIN_API process(ProcessData& data) = 0;
  virtual uint32 PLUGIN_API getTailSamples() = 0;

  VST3_INTERFACE_IID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

// Lets a plug-in say which ProcessContext fields it wants. These bits aren't those of
// StatesAndFlags: tempo is bit 6 here but bit 10 there, so the masks can't be interchanged.
class IProcessContextRequirements : public FUnknown {
public:
  enum Flags : uint32 {
    kNeedSystemTime = 1 << 0,
    kNeedContinousTimeSamples = 1 << 1,
    kNeedProjectTimeMusic = 1 << 2,
    kNeedBarPositionMusic = 1 << 3,
    kNeedCycleMusic = 1 << 4,
    kNeedSamplesToNextClock = 1 << 5,
    kNeedTempo = 1 << 6,
    kNeedTimeSignature = 1 << 7,
    kNeedChord = 1 << 8,
    kNeedFrameRate = 1 << 9,
    kNeedTransportState = 1 << 10,
  };
  virtual uint32 PLUGIN_API getProcessContextRequirements() = 0;

  VST3_INTERFACE_IID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

class IAudioPresentationLatency : public FUnknown {
public:
  virtual tresult PLUGIN_API setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex,
                                                                uint32 latencyInSamples) = 0;

  VST3_INTERFACE_IID(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);
};

}  // namespace Steinberg::Vst
