// `vst3-host render`: one WAV file through the bundle's first audio module,
// in the steps a DAW takes: load, restore, fit the buses, activate, then
// block by block hand the processor its audio and the parameter changes
// (telling the controller of each, and passing on the edits it makes in
// turn), and finally save.
#include "tools/vst3-host/render.h"

#include <sndfile.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "platform/vst3/host/memory_stream.h"
#include "platform/vst3/host/parameter_changes.h"
#include "shell/codec/params.h"
#include "tools/vst3-host/module_loader.h"
#include "tools/vst3-host/output_file.h"
#include "tools/vst3-host/plugin_instance.h"

namespace vst3host_tool {
namespace {

// What a step reports when it cannot go on: the exit status and its line.
struct Failure {
  // Zero means the step went through, so a step returns {} on success and callers test only status
  // before they go on.
  int status = 0;
  std::string message;
};

// Status 1 is for a bundle, file or processor that fails while the command line itself is fine.
Failure problem(const std::string& message) { return {1, message}; }
// Status 2 is for arguments that don't fit; runRender appends the help hint to these messages
// only.
Failure usageProblem(const std::string& message) { return {2, message}; }

// Owns one libsndfile handle. Copying is deleted because two owners would close the same handle
// twice.
class SoundFile {
public:
  SoundFile() = default;
  ~SoundFile() { close(); }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  // Closes a file opened earlier first. For reading, the library fills info in; for writing, the
  // caller must have set rate, channels and format beforehand.
  bool open(const std::string& path, int mode, SF_INFO& info) {
    close();
    file = sf_open(path.c_str(), mode, &info);
    return file != nullptr;
  }
  // False when the library could not finish the file (its header included).
  bool close() {
    const bool ok = !file || sf_close(file) == 0;
    file = nullptr;
    return ok;
  }
  SNDFILE* get() const { return file; }

private:
  SNDFILE* file = nullptr;
};

// Reads the whole file into bytes, replacing what was there. An empty file succeeds with no bytes;
// false means that it could not be opened or that the stream broke while reading.
bool readFile(const std::string& path, std::vector<char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

Failure restoreState(PluginInstance& instance, const std::string& path) {
  std::vector<char> bytes;
  if (!readFile(path, bytes)) return problem("cannot read the state file " + path);
  IPtr<vst3host::MemoryStream> state =
      IPtr<vst3host::MemoryStream>::adopt(new vst3host::MemoryStream(bytes.data(), bytes.size()));
  if (instance.component()->setState(state) != kResultOk) return problem("the processor refused the state in " + path);
  // Only after the processor has accepted the state, so the controller is given what the processor
  // now holds, not the raw file.
  instance.mirrorStateToController();
  return {};
}

Failure saveState(PluginInstance& instance, const std::string& path) {
  IPtr<vst3host::MemoryStream> state = IPtr<vst3host::MemoryStream>::adopt(new vst3host::MemoryStream);
  if (instance.component()->getState(state) != kResultOk) return problem("the processor could not save its state");
  std::ofstream out(path, std::ios::binary);
  out.write(state->bytes().data(), static_cast<std::streamsize>(state->bytes().size()));
  if (!out) return problem("cannot write the state file " + path);
  return {};
}

// An arrangement is a bit mask with one bit per speaker, so the general case sets the lowest bits:
// 6 channels give (1 << 6) - 1 = 0x3F. Mono needs its own case because VST3 gives it a separate
// speaker bit, while the formula would yield the left speaker alone. From 64 channels on, the
// shift would be as wide as the type and undefined, hence the full mask.
SpeakerArrangement arrangementFor(int channels) {
  if (channels == 1) return SpeakerArr::kMono;
  if (channels == 2) return SpeakerArr::kStereo;
  return channels >= 64 ? ~SpeakerArrangement{0} : (SpeakerArrangement{1} << channels) - 1;
}

// Bus 0 is the main bus. The result is -1 when there is no such bus or its info cannot be had,
// which keeps that case apart from a bus with 0 channels.
int32 mainBusChannels(IComponent* component, BusDirection dir) {
  BusInfo info{};
  if (component->getBusCount(kAudio, dir) < 1 || component->getBusInfo(kAudio, dir, 0, info) != kResultOk) return -1;
  return info.channelCount;
}

// Asks the processor to take the file's channel count on its main buses
// when it does not already; outChannels receives the main output's count.
Failure fitBuses(PluginInstance& instance, int channels, int32& outChannels) {
  IComponent* component = instance.component();
  int32 inChannels = mainBusChannels(component, kInput);
  outChannels = mainBusChannels(component, kOutput);
  if (outChannels < 1) return problem("the processor has no audio output bus");
  // A processor that already matches keeps its own output layout, so a mono input with a stereo
  // output renders to a stereo file.
  if (inChannels == channels) return {};
  // Each bus in both directions is asked for the file's channel count, side buses included. With
  // no input bus inChannels is -1, and the test below fails before the processor is asked.
  std::vector<SpeakerArrangement> ins(static_cast<size_t>(std::max<int32>(1, component->getBusCount(kAudio, kInput))),
                                      arrangementFor(channels));
  std::vector<SpeakerArrangement> outs(static_cast<size_t>(component->getBusCount(kAudio, kOutput)),
                                       arrangementFor(channels));
  if (inChannels < 0 || instance.processor()->setBusArrangements(ins.data(), static_cast<int32>(ins.size()), outs.data(),
                                                                 static_cast<int32>(outs.size())) != kResultTrue)
    return problem("the processor refuses a " + std::to_string(channels) + "-channel input (its main input has " +
                   std::to_string(std::max<int32>(inChannels, 0)) + " channels)");
  // The counts are read again, because what counts is the layout the processor now reports, not
  // its answer to the request. The output may differ from the input, and outChannels later sizes
  // both the buffers and the output file.
  inChannels = mainBusChannels(component, kInput);
  outChannels = mainBusChannels(component, kOutput);
  if (inChannels != channels) return problem("the processor did not take a " + std::to_string(channels) + "-channel input");
  return {};
}

// The parameter ids the plug-in has: its controller's, or, without a
// controller, those of the plug-in shell's parameter table.
std::set<ParamID> knownParameterIds(IEditController* controller) {
  std::set<ParamID> ids;
  if (!controller) {
    for (const tarvo_param_desc& row : TARVO_PARAMS) ids.insert(row.id);
    return ids;
  }
  // An index whose info cannot be read is left out, so a change that names such a parameter is
  // refused as unknown.
  for (int32 i = 0; i < controller->getParameterCount(); ++i) {
    ParameterInfo info{};
    if (controller->getParameterInfo(i, info) == kResultOk) ids.insert(info.id);
  }
  return ids;
}

// The command line's changes in frame order, with --program as a change of
// the program-change parameter at frame 0 ahead of them. Every id must be
// one of the plug-in's parameters.
Failure planChanges(const Options& options, IEditController* controller, int64_t fileFrames,
                    std::vector<ParamChange>& changes) {
  changes = options.changes;
  const std::set<ParamID> ids = knownParameterIds(controller);
  for (const ParamChange& change : changes)
    if (!ids.count(change.id))
      return usageProblem("--param " + change.given + ": the plug-in has no parameter with id " +
                          std::to_string(change.id) + " (vst3-host info lists them)");
  // Only a controller can say which parameter is flagged as program change, so without one
  // --program is refused. The search stops at the first hit, before another getParameterInfo call
  // could overwrite programInfo.
  if (options.program) {
    ParameterInfo programInfo{};
    bool found = false;
    for (int32 i = 0; controller && i < controller->getParameterCount() && !found; ++i)
      found = controller->getParameterInfo(i, programInfo) == kResultOk &&
              (programInfo.flags & ParameterInfo::kIsProgramChange);
    if (!found) return usageProblem("--program: the plug-in has no program-change parameter");
    if (*options.program > std::max<int32>(programInfo.stepCount, 0))
      return usageProblem("--program: index " + std::to_string(*options.program) + " is out of range (the list has " +
                          std::to_string(programInfo.stepCount + 1) + " programs)");
    // stepCount is one less than the number of programs, and parameter values run from 0 to 1.
    // With 128 programs stepCount is 127, and program 64 becomes 64 / 127, about 0.504. A list
    // with a single program has stepCount 0, where the division must be avoided and the value is
    // 0.
    const double value = programInfo.stepCount > 0 ? static_cast<double>(*options.program) / programInfo.stepCount : 0;
    changes.insert(changes.begin(), ParamChange{programInfo.id, 0, value, "program"});
  }
  // The sort must be stable: the program change inserted at the front then stays ahead of other
  // changes at frame 0, so these are applied on top of the preset, and changes at one frame keep
  // their command line order. changesForBlock depends on the ascending frames.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ParamChange& a, const ParamChange& b) { return a.frame < b.frame; });
  // These changes stay in the list. They sort to the end, and changesForBlock doesn't reach them
  // because no block extends past the file's frames.
  for (const ParamChange& change : changes)
    if (change.frame >= fileFrames)
      std::fprintf(stderr, "vst3-host: the change of parameter %u at frame %" PRId64 " lies past the end; ignored\n",
                   change.id, change.frame);
  return {};
}

// The audio of one process() call: planar buffers for the main buses (the
// file's channels in, the main output's out), and silent inputs and scratch
// outputs for any further bus.
class BlockBuffers {
public:
  // The one interleaved buffer serves both reading and writing, so it is sized for the wider side:
  // 1 channel in, 2 out and a block of 512 need 1024 floats.
  BlockBuffers(IComponent* component, int inChannels, int outChannels, int32 block)
      : inPlanes(static_cast<size_t>(inChannels), std::vector<float>(static_cast<size_t>(block))),
        outPlanes(static_cast<size_t>(outChannels), std::vector<float>(static_cast<size_t>(block))),
        interleaved(static_cast<size_t>(block) * static_cast<size_t>(std::max(inChannels, outChannels))),
        inBuses(static_cast<size_t>(component->getBusCount(kAudio, kInput))),
        outBuses(static_cast<size_t>(component->getBusCount(kAudio, kOutput))) {
    for (auto& plane : inPlanes) inPointers.push_back(plane.data());
    for (auto& plane : outPlanes) outPointers.push_back(plane.data());
    extraPointers.reserve(inBuses.size() + outBuses.size());
    for (size_t i = 1; i < inBuses.size(); ++i) addExtraBus(component, kInput, i, block);
    for (size_t i = 1; i < outBuses.size(); ++i) addExtraBus(component, kOutput, i, block);
    // The pointer lists are complete by now; adding to one later could move its array and leave
    // the bus pointing at freed memory.
    if (!inBuses.empty()) inBuses[0] = mainBus(inPointers);
    // Needs at least one output bus, which fitBuses has made sure of.
    outBuses[0] = mainBus(outPointers);
  }

  // Reads up to the block's frames from the file into the input planes; the
  // frames read, 0 at the end.
  int32 read(SNDFILE* file, int32 block) {
    const auto frames = static_cast<int32>(std::max<sf_count_t>(0, sf_readf_float(file, interleaved.data(), block)));
    const size_t channels = inPlanes.size();
    for (size_t f = 0; f < static_cast<size_t>(frames); ++f)
      for (size_t c = 0; c < channels; ++c) inPlanes[c][f] = interleaved[f * channels + c];
    return frames;
  }

  // The reverse of read, using the output's channel count. It overwrites the interleaved buffer,
  // whose input has been copied to the planes by then. Fewer frames written than asked for counts
  // as failure.
  bool write(SNDFILE* file, int32 frames) {
    const size_t channels = outPlanes.size();
    for (size_t f = 0; f < static_cast<size_t>(frames); ++f)
      for (size_t c = 0; c < channels; ++c) interleaved[f * channels + c] = outPlanes[c][f];
    return sf_writef_float(file, interleaved.data(), frames) == frames;
  }

  // Hands out pointers into this object and the raw changes pointer, so both must outlive the
  // process() call. frames may be less than the block size but not more, as the planes hold one
  // block.
  void describe(ProcessData& data, int32 frames, IParameterChanges* changes) {
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = static_cast<int32>(inBuses.size());
    data.numOutputs = static_cast<int32>(outBuses.size());
    data.inputs = inBuses.empty() ? nullptr : inBuses.data();
    data.outputs = outBuses.data();
    data.inputParameterChanges = changes;
  }

private:
  static AudioBusBuffers mainBus(std::vector<float*>& pointers) {
    AudioBusBuffers bus;
    bus.numChannels = static_cast<int32>(pointers.size());
    bus.channelBuffers32 = pointers.data();
    return bus;
  }

  void addExtraBus(IComponent* component, BusDirection dir, size_t index, int32 block) {
    BusInfo info{};
    // info starts zeroed, so if the call leaves it untouched the bus gets no channels but still
    // keeps its place in the list, and the buses after it keep their index.
    component->getBusInfo(kAudio, dir, static_cast<int32>(index), info);
    extraPointers.emplace_back();
    for (int32 c = 0; c < info.channelCount; ++c) {
      scratch.emplace_back(static_cast<size_t>(block), 0.0f);
      extraPointers.back().push_back(scratch.back().data());
    }
    (dir == kInput ? inBuses : outBuses)[index] = mainBus(extraPointers.back());
  }

  // The bus structures hold pointers into these vectors. A copied object would still point at the
  // planes of the one it was copied from, so keep a single instance in place.
  std::vector<std::vector<float>> inPlanes, outPlanes;
  std::vector<float> interleaved;
  std::vector<float*> inPointers, outPointers;
  std::vector<AudioBusBuffers> inBuses, outBuses;
  std::vector<std::vector<float>> scratch;  // a vector of vectors: growing it keeps the planes in place
  std::vector<std::vector<float*>> extraPointers;
};

// The parameter changes of the block [start, start + frames), as a host
// delivers them: each change goes to the processor at its offset, and to the
// controller; the edits the controller performs in answer (a program change
// applies its preset) reach the processor at the same offset.
IPtr<vst3host::ParameterChanges> changesForBlock(PluginInstance& instance, const std::vector<ParamChange>& changes,
                                                 size_t& next, int64_t start, int32 frames) {
  IPtr<vst3host::ParameterChanges> block = IPtr<vst3host::ParameterChanges>::adopt(new vst3host::ParameterChanges);
  IEditController* controller = instance.controller();
  auto& records = instance.handler().records;
  // next carries over from block to block, so each change is delivered once, in the block that
  // contains its frame.
  for (; next < changes.size() && changes[next].frame < start + frames; ++next) {
    const ParamChange& change = changes[next];
    // Offsets count from the start of the block: a change at frame 700 in the block starting at
    // 512 lands at 188.
    const auto offset = static_cast<int32>(change.frame - start);
    block->add(change.id, offset, change.value);
    if (!controller) continue;
    // Everything recorded from this index on was added during the setParamNormalized call below,
    // which separates the controller's answer to this change from earlier edits.
    const size_t seen = records.size();
    controller->setParamNormalized(change.id, change.value);
    for (size_t r = seen; r < records.size(); ++r)
      if (records[r].call == vst3host::RecordingComponentHandler::Call::performEdit)
        block->add(records[r].id, offset, records[r].value);
  }
  return block;
}

Failure renderBlocks(PluginInstance& instance, SNDFILE* input, SNDFILE* output, const SF_INFO& inInfo,
                     int32 outChannels, int32 block, const std::vector<ParamChange>& changes,
                     const std::string& outputName) {
  BlockBuffers buffers(instance.component(), inInfo.channels, outChannels, block);
  size_t next = 0;
  // A file of 1000 frames with a block of 512 gives blocks of 512 and 488 frames, then a read of 0
  // that ends the loop. Output is as long as the input; nothing is rendered after its last frame.
  for (int64_t start = 0;; start += block) {
    const int32 frames = buffers.read(input, block);
    if (frames == 0) return {};
    // Held in a local until the block is done, because describe passes on only the raw pointer.
    IPtr<vst3host::ParameterChanges> blockChanges = changesForBlock(instance, changes, next, start, frames);
    ProcessData data;
    buffers.describe(data, frames, blockChanges.get());
    if (instance.processor()->process(data) != kResultOk)
      return problem("the processor failed the block at frame " + std::to_string(start));
    if (!buffers.write(output, frames)) return problem("cannot write " + outputName + ": " + sf_strerror(output));
  }
}

Failure render(const Options& options) {
  // Checked before anything is opened, since writing the output would otherwise replace the audio
  // being read.
  if (sameFile(options.input, options.output))
    return usageProblem("the output " + options.output + " is the input file " + options.input +
                        "; give another output path");
  SF_INFO inInfo{};
  SoundFile input;
  if (!input.open(options.input, SFM_READ, inInfo))
    return problem("cannot read " + options.input + ": " + sf_strerror(nullptr));

  std::string error;
  // Declared before instance so that it is destroyed after it: the plug-in's objects run code from
  // this module, which must still be loaded when they are released.
  Vst3Module module;
  if (!module.open(options.bundle, error)) return problem(error);
  int32 classIndex = -1;
  PluginInstance instance;
  if (!instance.create(module.factory(), classIndex, error)) return problem(error);
  if (!instance.controllerProblem().empty())
    std::fprintf(stderr, "vst3-host: %s; rendering without a controller\n", instance.controllerProblem().c_str());
  // The state goes in first, so the bus layout is settled on the restored processor and the
  // command line's changes apply on top of the restored values.
  if (!options.loadState.empty())
    if (Failure f = restoreState(instance, options.loadState); f.status) return f;
  int32 outChannels = 0;
  // Must come before activate, because VST3 allows bus arrangements to change only while the
  // component is inactive.
  if (Failure f = fitBuses(instance, inInfo.channels, outChannels); f.status) return f;
  std::vector<ParamChange> changes;
  if (Failure f = planChanges(options, instance.controller(), inInfo.frames, changes); f.status) return f;
  // The block size announced here is also the size of the buffers in renderBlocks, so process() is
  // not given more frames than the processor was told to expect.
  if (!instance.activate(inInfo.samplerate, options.blockSize, error)) return problem(error);
  // Drops what the handler recorded during loading and setup, leaving only the edits made while
  // rendering.
  instance.handler().records.clear();

  // Created only now, so a refused plug-in, channel count or parameter ends the run before any
  // output is started. It is declared before output, so on an early return the sound file is
  // closed first.
  OutputFile outputFile;
  if (!outputFile.create(options.output, error)) return problem(error);
  SF_INFO outInfo{};
  // No resampling takes place: the file's own rate was given to activate, and the output keeps
  // that rate and the input's format. Only the channel count can differ.
  outInfo.samplerate = inInfo.samplerate;
  outInfo.channels = outChannels;
  outInfo.format = inInfo.format;
  SoundFile output;
  if (!output.open(outputFile.temporaryPath(), SFM_WRITE, outInfo))
    return problem("cannot write " + options.output + ": " + sf_strerror(nullptr));
  if (Failure f = renderBlocks(instance, input.get(), output.get(), inInfo, outChannels, options.blockSize, changes,
                               options.output);
      f.status)
    return f;
  instance.deactivate();
  // Closing lets libsndfile complete the header, so this must succeed before commit turns the
  // temporary file into the output.
  if (!output.close()) return problem("cannot finish " + options.output);
  if (!outputFile.commit(error)) return problem(error);

  // Saved last, after the audio is committed: if this fails the exit status is 1, but the rendered
  // file stays.
  if (!options.saveState.empty()) return saveState(instance, options.saveState);
  return {};
}

}  // namespace

int runRender(const Options& options) {
  const Failure failure = render(options);
  if (failure.status == 2)
    std::fprintf(stderr, "vst3-host: %s%s\n", failure.message.c_str(), kHelpHint);
  else if (failure.status)
    std::fprintf(stderr, "vst3-host: %s\n", failure.message.c_str());
  return failure.status;
}

}  // namespace vst3host_tool
