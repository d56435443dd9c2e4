// vst3-host: a small command-line VST3 host. See kUsage for the commands.
#include <sndfile.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/vst3/helpers/fuid.h"
#include "platform/vst3/host/memory_stream.h"
#include "platform/vst3/host/parameter_changes.h"
#include "tools/vst3-host/command_line.h"
#include "tools/vst3-host/edit_command.h"
#include "tools/vst3-host/module_loader.h"
#include "tools/vst3-host/plugin_instance.h"

using namespace vst3host_tool;

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "vst3-host: %s\n", message.c_str());
  return 1;
}

std::string idText(const TUID id) {
  char text[33];
  FUID(id).toString(text);
  return text;
}

const char* busTypeName(BusType type) { return type == kMain ? "main" : type == kAux ? "aux" : "?"; }

void printBuses(IComponent* component) {
  const struct {
    MediaType type;
    BusDirection dir;
    const char* label;
  } lists[] = {{kAudio, kInput, "audio input"},
               {kAudio, kOutput, "audio output"},
               {kEvent, kInput, "event input"},
               {kEvent, kOutput, "event output"}};
  for (const auto& list : lists) {
    const int32 count = component->getBusCount(list.type, list.dir);
    for (int32 i = 0; i < count; ++i) {
      BusInfo info{};
      if (component->getBusInfo(list.type, list.dir, i, info) != kResultOk) continue;
      std::printf("  %s %d: \"%s\", %d channel%s, %s%s\n", list.label, static_cast<int>(i), toUtf8(info.name).c_str(),
                  static_cast<int>(info.channelCount), info.channelCount == 1 ? "" : "s", busTypeName(info.busType),
                  info.flags & BusInfo::kDefaultActive ? ", default active" : "");
    }
    if (count == 0) std::printf("  %s: none\n", list.label);
  }
}

std::string parameterFlags(int32 flags) {
  std::string out;
  const struct {
    int32 bit;
    const char* name;
  } names[] = {{ParameterInfo::kCanAutomate, "automate"}, {ParameterInfo::kIsReadOnly, "read-only"},
               {ParameterInfo::kIsWrapAround, "wrap"},    {ParameterInfo::kIsList, "list"},
               {ParameterInfo::kIsHidden, "hidden"},      {ParameterInfo::kIsProgramChange, "program-change"},
               {ParameterInfo::kIsBypass, "bypass"}};
  for (const auto& n : names)
    if (flags & n.bit) out += out.empty() ? n.name : std::string(",") + n.name;
  return out.empty() ? "none" : out;
}

void printController(IEditController* controller) {
  const int32 count = controller->getParameterCount();
  std::printf("parameters: %d\n", static_cast<int>(count));
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info{};
    if (controller->getParameterInfo(i, info) != kResultOk) continue;
    String128 text = {};
    const ParamValue value = controller->getParamNormalized(info.id);
    controller->getParamStringByValue(info.id, value, text);
    std::printf("  %d: id %u (0x%X) \"%s\" units \"%s\" steps %d default %g unit %d flags %s value %g \"%s\"\n",
                static_cast<int>(i), info.id, info.id, toUtf8(info.title).c_str(), toUtf8(info.units).c_str(),
                static_cast<int>(info.stepCount), info.defaultNormalizedValue, static_cast<int>(info.unitId),
                parameterFlags(info.flags).c_str(), value, toUtf8(text).c_str());
  }
  FUnknownPtr<IUnitInfo> units(controller);
  if (!units) {
    std::printf("units: none (no IUnitInfo)\n");
    return;
  }
  std::printf("units: %d\n", static_cast<int>(units->getUnitCount()));
  for (int32 i = 0; i < units->getUnitCount(); ++i) {
    UnitInfo info{};
    if (units->getUnitInfo(i, info) != kResultOk) continue;
    std::printf("  unit %d: \"%s\" parent %d program list %d\n", static_cast<int>(info.id), toUtf8(info.name).c_str(),
                static_cast<int>(info.parentUnitId), static_cast<int>(info.programListId));
  }
  std::printf("program lists: %d\n", static_cast<int>(units->getProgramListCount()));
  for (int32 i = 0; i < units->getProgramListCount(); ++i) {
    ProgramListInfo info{};
    if (units->getProgramListInfo(i, info) != kResultOk) continue;
    std::printf("  list %d (0x%X): \"%s\", %d programs\n", static_cast<int>(info.id), static_cast<unsigned>(info.id),
                toUtf8(info.name).c_str(), static_cast<int>(info.programCount));
    for (int32 p = 0; p < info.programCount; ++p) {
      String128 name = {};
      if (units->getProgramName(info.id, p, name) == kResultOk)
        std::printf("    %d: \"%s\"\n", static_cast<int>(p), toUtf8(name).c_str());
    }
  }
}

int runInfo(const Options& options) {
  std::string error;
  Vst3Module module;
  if (!module.open(options.bundle, error)) return fail(error);
  IPluginFactory* factory = module.factory();

  PFactoryInfo factoryInfo;
  factory->getFactoryInfo(&factoryInfo);
  std::printf("module: %s\n", module.modulePath().c_str());
  std::printf("factory: vendor \"%.64s\" url \"%.256s\" email \"%.128s\" flags 0x%X\n", factoryInfo.vendor,
              factoryInfo.url, factoryInfo.email, static_cast<unsigned>(factoryInfo.flags));

  FUnknownPtr<IPluginFactory2> factory2(factory);
  const int32 classCount = factory->countClasses();
  std::printf("classes: %d\n", static_cast<int>(classCount));
  for (int32 i = 0; i < classCount; ++i) {
    PClassInfo2 info;
    if (factory2 && factory2->getClassInfo2(i, &info) == kResultOk) {
      std::printf("  %d: \"%.64s\" category \"%.32s\" cid %s sub-categories \"%.128s\" vendor \"%.64s\" "
                  "version \"%.64s\" sdk \"%.64s\" flags 0x%X\n",
                  static_cast<int>(i), info.name, info.category, idText(info.cid).c_str(), info.subCategories,
                  info.vendor, info.version, info.sdkVersion, static_cast<unsigned>(info.classFlags));
      continue;
    }
    PClassInfo basic;
    if (factory->getClassInfo(i, &basic) == kResultOk)
      std::printf("  %d: \"%.64s\" category \"%.32s\" cid %s\n", static_cast<int>(i), basic.name, basic.category,
                  idText(basic.cid).c_str());
  }

  int32 classIndex = -1;
  PluginInstance instance;
  if (!instance.create(factory, classIndex, error)) return fail(error);
  std::printf("audio module: class %d\n", static_cast<int>(classIndex));
  printBuses(instance.component());
  ProcessSetup setup{kRealtime, kSample32, 1024, options.infoRate};
  const bool accepted = instance.processor()->setupProcessing(setup) == kResultOk;
  std::printf("latency at %g Hz: %u samples%s\n", options.infoRate, instance.processor()->getLatencySamples(),
              accepted ? "" : " (the setup was refused)");
  const uint32 tail = instance.processor()->getTailSamples();
  if (tail == kInfiniteTail)
    std::printf("tail: infinite\n");
  else
    std::printf("tail: %u samples\n", tail);
  std::printf("64-bit samples: %s\n", instance.processor()->canProcessSampleSize(kSample64) == kResultTrue ? "yes" : "no");
  if (instance.controller())
    printController(instance.controller());
  else
    std::printf("controller: none\n");
  return 0;
}

SpeakerArrangement arrangementFor(int channels) {
  if (channels == 1) return SpeakerArr::kMono;
  if (channels == 2) return SpeakerArr::kStereo;
  return channels >= 64 ? ~SpeakerArrangement{0} : (SpeakerArrangement{1} << channels) - 1;
}

int32 mainBusChannels(IComponent* component, BusDirection dir) {
  BusInfo info{};
  if (component->getBusCount(kAudio, dir) < 1 || component->getBusInfo(kAudio, dir, 0, info) != kResultOk) return -1;
  return info.channelCount;
}

bool readFile(const std::string& path, std::vector<char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int runRender(const Options& options) {
  std::string error;
  SF_INFO inInfo{};
  SNDFILE* input = sf_open(options.input.c_str(), SFM_READ, &inInfo);
  if (!input) return fail("cannot read " + options.input + ": " + sf_strerror(nullptr));
  struct Closer {
    SNDFILE*& file;
    ~Closer() { if (file) sf_close(file); }
  } closeInput{input};

  Vst3Module module;
  if (!module.open(options.bundle, error)) return fail(error);
  int32 classIndex = -1;
  PluginInstance instance;
  if (!instance.create(module.factory(), classIndex, error)) return fail(error);
  IComponent* component = instance.component();
  IAudioProcessor* processor = instance.processor();

  if (!options.loadState.empty()) {
    std::vector<char> bytes;
    if (!readFile(options.loadState, bytes)) return fail("cannot read the state file " + options.loadState);
    IPtr<vst3host::MemoryStream> state =
        IPtr<vst3host::MemoryStream>::adopt(new vst3host::MemoryStream(bytes.data(), bytes.size()));
    if (component->setState(state) != kResultOk)
      return fail("the processor refused the state in " + options.loadState);
    instance.mirrorStateToController();
  }

  const int channels = inInfo.channels;
  int32 inChannels = mainBusChannels(component, kInput);
  int32 outChannels = mainBusChannels(component, kOutput);
  if (outChannels < 1) return fail("the processor has no audio output bus");
  if (inChannels != channels) {
    std::vector<SpeakerArrangement> ins(static_cast<size_t>(std::max<int32>(1, component->getBusCount(kAudio, kInput))),
                                        arrangementFor(channels));
    std::vector<SpeakerArrangement> outs(static_cast<size_t>(component->getBusCount(kAudio, kOutput)),
                                         arrangementFor(channels));
    if (inChannels < 0 ||
        processor->setBusArrangements(ins.data(), static_cast<int32>(ins.size()), outs.data(),
                                      static_cast<int32>(outs.size())) != kResultTrue)
      return fail("the processor refuses a " + std::to_string(channels) + "-channel input (its main input has " +
                  std::to_string(std::max<int32>(inChannels, 0)) + " channels)");
    inChannels = mainBusChannels(component, kInput);
    outChannels = mainBusChannels(component, kOutput);
    if (inChannels != channels) return fail("the processor did not take a " + std::to_string(channels) + "-channel input");
  }

  if (!instance.activate(inInfo.samplerate, options.blockSize, error)) return fail(error);

  std::vector<ParamChange> changes = options.changes;
  IEditController* controller = instance.controller();
  auto& handler = instance.handler();
  handler.records.clear();
  if (options.program) {
    ParameterInfo programInfo{};
    bool found = false;
    for (int32 i = 0; controller && i < controller->getParameterCount() && !found; ++i)
      found = controller->getParameterInfo(i, programInfo) == kResultOk &&
              (programInfo.flags & ParameterInfo::kIsProgramChange);
    if (!found) return fail("--program: the plug-in has no program-change parameter");
    if (*options.program > std::max<int32>(programInfo.stepCount, 0))
      return fail("--program: index " + std::to_string(*options.program) + " is out of range (the list has " +
                  std::to_string(programInfo.stepCount + 1) + " programs)");
    const double value = programInfo.stepCount > 0 ? static_cast<double>(*options.program) / programInfo.stepCount : 0;
    controller->setParamNormalized(programInfo.id, value);
    changes.insert(changes.begin(), ParamChange{programInfo.id, 0, value});
  }
  // Edits the controller made meanwhile reach the processor at frame 0, as a
  // host forwards performEdit.
  for (const auto& record : handler.records)
    if (record.call == vst3host::RecordingComponentHandler::Call::performEdit)
      changes.push_back(ParamChange{record.id, 0, record.value});
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ParamChange& a, const ParamChange& b) { return a.frame < b.frame; });
  for (const ParamChange& change : changes)
    if (change.frame >= inInfo.frames)
      std::fprintf(stderr, "vst3-host: the change of parameter %u at frame %" PRId64 " lies past the end; ignored\n",
                   change.id, change.frame);

  SF_INFO outInfo{};
  outInfo.samplerate = inInfo.samplerate;
  outInfo.channels = outChannels;
  outInfo.format = inInfo.format;
  SNDFILE* output = sf_open(options.output.c_str(), SFM_WRITE, &outInfo);
  if (!output) return fail("cannot write " + options.output + ": " + sf_strerror(nullptr));
  Closer closeOutput{output};

  const int32 block = options.blockSize;
  std::vector<float> interleavedIn(static_cast<size_t>(block) * static_cast<size_t>(channels));
  std::vector<float> interleavedOut(static_cast<size_t>(block) * static_cast<size_t>(outChannels));
  std::vector<std::vector<float>> inPlanes(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block)));
  std::vector<std::vector<float>> outPlanes(static_cast<size_t>(outChannels),
                                            std::vector<float>(static_cast<size_t>(block)));
  std::vector<float*> inPointers, outPointers;
  for (auto& plane : inPlanes) inPointers.push_back(plane.data());
  for (auto& plane : outPlanes) outPointers.push_back(plane.data());
  // Further buses get silent inputs and scratch outputs.
  const int32 inBusCount = component->getBusCount(kAudio, kInput);
  const int32 outBusCount = component->getBusCount(kAudio, kOutput);
  std::vector<AudioBusBuffers> inBuses(static_cast<size_t>(inBusCount)), outBuses(static_cast<size_t>(outBusCount));
  std::vector<std::vector<float>> scratch;
  std::vector<std::vector<float*>> scratchPointers;
  auto setUpExtra = [&](AudioBusBuffers& bus, BusDirection dir, int32 index) {
    BusInfo info{};
    component->getBusInfo(kAudio, dir, index, info);
    scratchPointers.emplace_back();
    for (int32 c = 0; c < info.channelCount; ++c) {
      scratch.emplace_back(static_cast<size_t>(block), 0.0f);
      scratchPointers.back().push_back(scratch.back().data());
    }
    bus.numChannels = info.channelCount;
    bus.channelBuffers32 = scratchPointers.back().data();
  };
  scratch.reserve(256);
  scratchPointers.reserve(static_cast<size_t>(inBusCount + outBusCount));
  for (int32 i = 1; i < inBusCount; ++i) setUpExtra(inBuses[static_cast<size_t>(i)], kInput, i);
  for (int32 i = 1; i < outBusCount; ++i) setUpExtra(outBuses[static_cast<size_t>(i)], kOutput, i);
  if (inBusCount > 0) {
    inBuses[0].numChannels = channels;
    inBuses[0].channelBuffers32 = inPointers.data();
  }
  outBuses[0].numChannels = outChannels;
  outBuses[0].channelBuffers32 = outPointers.data();

  size_t nextChange = 0;
  for (int64_t start = 0;; start += block) {
    const sf_count_t got = sf_readf_float(input, interleavedIn.data(), block);
    if (got <= 0) break;
    const auto frames = static_cast<int32>(got);
    for (int32 f = 0; f < frames; ++f)
      for (int c = 0; c < channels; ++c)
        inPlanes[static_cast<size_t>(c)][static_cast<size_t>(f)] =
            interleavedIn[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)];

    IPtr<vst3host::ParameterChanges> blockChanges =
        IPtr<vst3host::ParameterChanges>::adopt(new vst3host::ParameterChanges);
    while (nextChange < changes.size() && changes[nextChange].frame < start + frames) {
      const ParamChange& change = changes[nextChange++];
      const auto offset = static_cast<int32>(change.frame - start);
      blockChanges->add(change.id, offset, change.value);
      if (!controller) continue;
      // A change can make the controller edit other parameters (a program
      // change applies its preset); those edits reach the processor at the
      // same frame, as a host forwards performEdit.
      const size_t recorded = handler.records.size();
      controller->setParamNormalized(change.id, change.value);
      for (size_t r = recorded; r < handler.records.size(); ++r)
        if (handler.records[r].call == vst3host::RecordingComponentHandler::Call::performEdit)
          blockChanges->add(handler.records[r].id, offset, handler.records[r].value);
    }
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = inBusCount;
    data.numOutputs = outBusCount;
    data.inputs = inBuses.empty() ? nullptr : inBuses.data();
    data.outputs = outBuses.data();
    data.inputParameterChanges = blockChanges.get();
    if (processor->process(data) != kResultOk)
      return fail("the processor failed the block at frame " + std::to_string(start));

    for (int32 f = 0; f < frames; ++f)
      for (int c = 0; c < outChannels; ++c)
        interleavedOut[static_cast<size_t>(f) * static_cast<size_t>(outChannels) + static_cast<size_t>(c)] =
            outPlanes[static_cast<size_t>(c)][static_cast<size_t>(f)];
    if (sf_writef_float(output, interleavedOut.data(), frames) != frames)
      return fail("cannot write " + options.output + ": " + sf_strerror(output));
  }
  instance.deactivate();

  if (!options.saveState.empty()) {
    IPtr<vst3host::MemoryStream> state = IPtr<vst3host::MemoryStream>::adopt(new vst3host::MemoryStream);
    if (component->getState(state) != kResultOk) return fail("the processor could not save its state");
    std::ofstream out(options.saveState, std::ios::binary);
    out.write(state->bytes().data(), static_cast<std::streamsize>(state->bytes().size()));
    if (!out) return fail("cannot write the state file " + options.saveState);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "edit") == 0) return runEditCommand(argc, argv);
  Options options;
  std::string error;
  if (!parseCommandLine(argc, argv, options, error)) {
    std::fprintf(stderr, "vst3-host: %s\n\n%s", error.c_str(), kUsage);
    return 2;
  }
  switch (options.command) {
    case Options::Command::help: std::fputs(kUsage, stdout); return 0;
    case Options::Command::info: return runInfo(options);
    case Options::Command::render: return runRender(options);
  }
  return 2;
}
