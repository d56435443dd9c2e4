/*
 * Connects the host's VST3 calls to the engine. Setup and activation prepare the engine, and each
 * process call queues parameter changes and then notes before one block is rendered into the first
 * output bus. Successful setup, activation and bus changes also gather a fresh set of host facts
 * and send it to the peer as a binary message; a failed engine setup sends a diagnostics report
 * instead. The process path sends no message itself.
 */
#include "shell/processor/processor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/vst3/abi/events.h"
#include "platform/vst3/abi/parameter_changes.h"
#include "shell/codec/shell_message.h"
#include "shell/diagnostics/runtime_health.h"
#include "shell/processor/class_ids.h"

namespace tarvo {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Accepted parameter ids run from 0 to 10.
constexpr uint32 kParameterCount = 11;
constexpr double kKernelRate = 48000.0;
// Silence bits exist only for channels 0 to 62.
constexpr int32 kSilenceFlagChannels = 63;

// Gives null for any layout other than these two, and the bus facts then carry no layout name.
const char* layoutName(SpeakerArrangement arrangement) {
  if (arrangement == SpeakerArr::kStereo) return "stereo";
  if (arrangement == kSpeakerC) return "mono";
  return nullptr;
}

// The test is exact: negative zero counts as silent, while a denormal or NaN sample counts as
// sound. A null channel is silent.
bool channelIsSilent(const float* samples, int32 frames) {
  if (!samples) return true;
  for (int32 i = 0; i < frames; ++i)
    if (samples[i] != 0.0f) return false;
  return true;
}

}  // namespace

TarvoProcessor::TarvoProcessor() { setControllerClass(kControllerUid); }

TarvoProcessor::~TarvoProcessor() = default;

FUnknown* TarvoProcessor::createInstance(void*) {
  // A failed construction releases its allocation; the host gets null and
  // no exception crosses the interface.
  try {
    // The cast picks one base interface, because a direct conversion to FUnknown would be
    // ambiguous with several interface bases.
    return static_cast<IAudioProcessor*>(new TarvoProcessor);
  } catch (...) {
    return nullptr;
  }
}

tresult PLUGIN_API TarvoProcessor::initialize(FUnknown* context) {
  const tresult result = AudioEffect::initialize(context);
  if (result != kResultOk) return result;
  addAudioInput(u"Stereo In", SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
  addAudioOutput(u"Stereo Out", SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
  for (int32 i = 0; i < engine_.eventOutputCount(); ++i) addEventOutput(u"Event Out", 1, kMain, BusInfo::kDefaultActive);
  return kResultOk;
}

tresult PLUGIN_API TarvoProcessor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                      SpeakerArrangement* outputs, int32 numOuts) {
  // Refusing before the base class is called leaves the current bus arrangement untouched.
  if (!inputs || !outputs || numIns != 1 || numOuts != 1 || inputs[0] != SpeakerArr::kStereo ||
      outputs[0] != SpeakerArr::kStereo)
    return kResultFalse;
  const tresult result = AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
  if (result != kResultOk) return result;
  refreshHostFacts();
  return kResultOk;
}

tresult PLUGIN_API TarvoProcessor::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

uint32 PLUGIN_API TarvoProcessor::getLatencySamples() {
  // The engine must be set up first, since its rate decides the result. For example, 44100 Hz
  // gives 18.375 + 16 + 0.999999, whose whole part is 35 frames; 96000 Hz gives 56.
  if (!engine_.needsRateConversion() || engine_.sampleRate() == kKernelRate) return 0;
  return static_cast<uint32>(RateAdapter::latencyFrames(engine_.sampleRate()));
}

tresult PLUGIN_API TarvoProcessor::setupProcessing(ProcessSetup& setup) {
  // The base class stores the setup in processSetup, which setActive and captureHostFacts read
  // later, so it has to run first.
  const tresult result = AudioEffect::setupProcessing(setup);
  if (result != kResultOk) return result;
  if (!engine_.setup(setup.sampleRate, setup.maxSamplesPerBlock)) {
    sendRuntimeDiagnostics(true);
    return kResultFalse;
  }
  refreshHostFacts();
  return kResultOk;
}

// The engine is set up before the base class is told, so a failure returns with the base class
// still in its earlier state. Deactivation skips the setup.
tresult PLUGIN_API TarvoProcessor::setActive(TBool state) {
  // Every activation starts from a fresh kernel instance.
  if (state && !engine_.setup(processSetup.sampleRate, processSetup.maxSamplesPerBlock)) {
    sendRuntimeDiagnostics(true);
    return kResultFalse;
  }
  const tresult result = AudioEffect::setActive(state);
  if (result != kResultOk) return result;
  refreshHostFacts();
  transportPending_ = false;
  return kResultOk;
}

// Pushes every readable point of a queue with its own sample offset, not just the last value, so a
// queue of three points makes three engine events.
void TarvoProcessor::queueParameterChanges(IParameterChanges* changes) {
  if (!changes) return;
  const int32 queueCount = changes->getParameterCount();
  for (int32 q = 0; q < queueCount; ++q) {
    IParamValueQueue* queue = changes->getParameterData(q);
    if (!queue) continue;
    const ParamID id = queue->getParameterId();
    const int32 points = queue->getPointCount();
    if (id >= kParameterCount) continue;
    for (int32 p = 0; p < points; ++p) {
      int32 offset = 0;
      ParamValue value = 0;
      // A point that cannot be read is skipped alone; the rest of its queue still goes through.
      if (queue->getPoint(p, offset, value) == kResultOk) engine_.pushParamNormalized(id, value, offset);
    }
  }
}

void TarvoProcessor::queueNoteEvents(IEventList* events) {
  if (!events) return;
  const int32 count = events->getEventCount();
  for (int32 i = 0; i < count; ++i) {
    Event event{};
    if (events->getEvent(i, event) != kResultOk) continue;
    // A negative bus index is taken as bus 0 before the engine maps it to a route.
    const uint32 route = engine_.eventRouteForInput(std::max<int32>(event.busIndex, 0));
    if (event.type == Event::kNoteOffEvent) {
      engine_.pushNoteOff(event.noteOff.pitch, event.sampleOffset, route, static_cast<uint32>(event.noteOff.channel));
    } else if (event.type == Event::kNoteOnEvent) {
      // A note-on with velocity 0 is a note-off by MIDI convention, so it is pushed as one with
      // the same pitch, offset, route and channel.
      if (event.noteOn.velocity > 0)
        engine_.pushNoteOn(event.noteOn.pitch, event.noteOn.velocity, event.sampleOffset, route,
                           static_cast<uint32>(event.noteOn.channel));
      else
        engine_.pushNoteOff(event.noteOn.pitch, event.sampleOffset, route, static_cast<uint32>(event.noteOn.channel));
    }
  }
}

tresult PLUGIN_API TarvoProcessor::process(ProcessData& data) {
  if (data.symbolicSampleSize != kSample32) return kResultFalse;

  queueParameterChanges(data.inputParameterChanges);
  queueNoteEvents(data.inputEvents);

  // This comes before the output check because a host may deliver parameter changes in a call that
  // has neither frames nor buffers.
  if (data.numSamples <= 0) {
    // The values take effect in the engine now; queued again, the same
    // changes also reach the kernel with the next rendered block.
    engine_.processBlock(nullptr, 0, nullptr, 0, 0);
    queueParameterChanges(data.inputParameterChanges);
    return kResultOk;
  }

  if (data.numOutputs < 1 || !data.outputs || !data.outputs[0].channelBuffers32 ||
      data.outputs[0].numChannels < 1) {
    // Nothing to render into: the changes take effect in the shadow (and
    // reach the kernel with the next rendered block), and the queue is
    // emptied, so that calls like this one cannot fill it.
    engine_.flushParameterEvents();
    return kResultFalse;
  }

  float** inputs = nullptr;
  int32 inputChannels = 0;
  // Without an input bus the engine receives a null pointer and zero channels, and the block is
  // still rendered.
  if (data.numInputs >= 1 && data.inputs) {
    inputs = data.inputs[0].channelBuffers32;
    inputChannels = data.inputs[0].numChannels;
  }
  AudioBusBuffers& out = data.outputs[0];
  engine_.processBlock(inputs, inputChannels, out.channelBuffers32, out.numChannels, data.numSamples);

  uint64 silence = 0;
  // The cap keeps the shift below within bits 0 to 62.
  const int32 flagged = std::min(out.numChannels, kSilenceFlagChannels);
  for (int32 c = 0; c < flagged; ++c)
    if (channelIsSilent(out.channelBuffers32[c], data.numSamples)) silence |= uint64{1} << c;
  // Replaces the host's flags as a whole, so no old bit survives. With a silent left and a
  // sounding right channel the value is 1; with both silent it is 3. The flags are written even
  // when the block failed.
  out.silenceFlags = silence;

  return engine_.blockFailed() ? kResultFalse : kResultOk;
}

// An infinite tail tells the host to keep calling process after its input has gone silent.
uint32 PLUGIN_API TarvoProcessor::getTailSamples() { return kInfiniteTail; }

// Fills in everything except the host name, host version and validator flag, which
// refreshHostFacts carries over from the previous facts.
void TarvoProcessor::captureHostFacts(HostFacts& facts) {
  facts.sampleRate = processSetup.sampleRate;
  facts.maxBlockFrames = processSetup.maxSamplesPerBlock;
  // Any mode other than offline or prefetch is reported as realtime.
  facts.processMode = processSetup.processMode == kOffline    ? ProcessModeOffline
                      : processSetup.processMode == kPrefetch ? ProcessModePrefetch
                                                              : ProcessModeRealtime;
  facts.sampleSize = processSetup.symbolicSampleSize == kSample64 ? 64 : 32;
  // Uses the same method the host calls, so the reported latency cannot differ from the one the
  // host is told. The engine's setup must therefore come before the facts are gathered.
  facts.latencySamples = static_cast<int32>(getLatencySamples());
  facts.tailKind = TailInfinite;
  facts.tailSamples = 0;
  facts.internalSampleRate = kKernelRate;
  // The bus list is emptied before the loop below fills it.
  facts.busCount = 0;
  for (HostBusFact& bus : facts.buses) bus = HostBusFact{};
  // The entries refer to the base class's own bus lists, so nothing is copied. Event buses are
  // left out, which is what makes the AudioBus cast below valid.
  const struct {
    const BusList& list;
    const char* prefix;
    bool input;
  } lists[] = {{audioInputs, "in", true}, {audioOutputs, "out", false}};
  for (const auto& list : lists) {
    for (int32 i = 0; i < list.list.size(); ++i) {
      const auto* bus = static_cast<const AudioBus*>(list.list.at(i));
      // Ids number each direction from zero, so the stereo pair becomes "in0" and "out0".
      const std::string id = list.prefix + std::to_string(i);
      const SpeakerArrangement arrangement = bus->getArrangement();
      facts.addBus(id.c_str(), list.input, SpeakerArr::getChannelCount(arrangement), bus->isActive(),
                   layoutName(arrangement));
    }
  }
}

void TarvoProcessor::refreshHostFacts() {
  // The new facts are built in a local and assigned in one step, because the old ones are still
  // needed as the source of the carried-over fields.
  HostFacts facts;
  // Copies all but the last byte, which keeps the value HostFacts gives it.
  std::memcpy(facts.hostName, hostFacts_.hostName, sizeof facts.hostName - 1);
  std::memcpy(facts.hostVersion, hostFacts_.hostVersion, sizeof facts.hostVersion - 1);
  facts.validatorHost = hostFacts_.validatorHost;
  captureHostFacts(facts);
  hostFacts_ = facts;
  // The payload is the struct's raw bytes, so the receiver must be built with the same HostFacts
  // layout.
  sendPayload(ShellMessage::HostFacts, &hostFacts_, sizeof hostFacts_);
}

void TarvoProcessor::sendRuntimeDiagnostics(bool failed) noexcept {
  // Drained before the ring is copied, so the report reflects the state after the drain.
  engine_.drainRuntimeDiagnostics();
  const tarvo_runtime_diagnostic_ring ring = engine_.runtimeDiagnostics();
  try {
    const std::string report = writeRuntimeHealthJson(ring, "tarvo.velmoranth", "0.0.0", engine_.sampleRate(),
                                                      engine_.maxBlockFrames(), failed);
    sendPayload(ShellMessage::RuntimeDiagnostics, report.data(), static_cast<uint32>(report.size()));
  } catch (...) {
    // No memory for the report: nothing is sent, as when the host gives no
    // message.
  }
}

void TarvoProcessor::sendPayload(ShellMessage kind, const void* payload, uint32 size) noexcept {
  try {
    // The allocated message already carries a reference; adopting it adds none, and the pointer
    // releases it on every way out, including an exception.
    IPtr<IMessage> message = IPtr<IMessage>::adopt(allocateMessage());
    if (!message) return;
    message->setMessageID(shellMessageId(kind));
    // The attribute list belongs to the message and is not released here.
    IAttributeList* attributes = message->getAttributes();
    if (!attributes) return;
    attributes->setBinary(kShellPayloadAttribute, payload, size);
    sendMessage(message);
  } catch (...) {
    // A peer's failure stays on its side of the interface.
  }
}

}  // namespace tarvo
