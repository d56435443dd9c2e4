// vst3-host: a small command-line VST3 host. See kUsage for the commands.
#include <cstdio>
#include <cstring>

#include "platform/vst3/helpers/fuid.h"
#include "tools/vst3-host/command_line.h"
#include "tools/vst3-host/edit_command.h"
#include "tools/vst3-host/module_loader.h"
#include "tools/vst3-host/plugin_instance.h"
#include "tools/vst3-host/render.h"

using namespace vst3host_tool;

namespace {

// Yields exit status 1, so runInfo can end with `return fail(...)`.
int fail(const std::string& message) {
  std::fprintf(stderr, "vst3-host: %s\n", message.c_str());
  return 1;
}

// The buffer holds the 32 hex digits of a 16-byte id and the terminator.
std::string idText(const TUID id) {
  char text[33];
  FUID(id).toString(text);
  return text;
}

const char* busTypeName(BusType type) { return type == kMain ? "main" : type == kAux ? "aux" : "?"; }

// Asks the component for its buses in each pairing of media type and direction. A bus whose
// details are refused is left out but still counted, so "none" appears only when the reported
// count is 0.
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

// Joins the names of the set bits with commas, in table order: kCanAutomate and kIsList together
// give "automate,list". Bits without an entry are dropped, so a mask holding only such bits reads
// "none".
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

// Parameters are enumerated by index, but their values are asked for by id; the two need not be
// equal. Entries the controller refuses to describe are skipped, so fewer lines than the printed
// count may follow.
void printController(IEditController* controller) {
  const int32 count = controller->getParameterCount();
  std::printf("parameters: %d\n", static_cast<int>(count));
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info{};
    if (controller->getParameterInfo(i, info) != kResultOk) continue;
    // Zeroed so that an empty string is printed if the controller gives no text for the value.
    String128 text = {};
    const ParamValue value = controller->getParamNormalized(info.id);
    controller->getParamStringByValue(info.id, value, text);
    std::printf("  %d: id %u (0x%X) \"%s\" units \"%s\" steps %d default %g unit %d flags %s value %g \"%s\"\n",
                static_cast<int>(i), info.id, info.id, toUtf8(info.title).c_str(), toUtf8(info.units).c_str(),
                static_cast<int>(info.stepCount), info.defaultNormalizedValue, static_cast<int>(info.unitId),
                parameterFlags(info.flags).c_str(), value, toUtf8(text).c_str());
  }
  // Asks the controller for the optional unit interface; the pointer is null when it is not
  // implemented, and then there are no units or program lists to show.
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
    // A program is addressed by its list's id and its position in that list, whereas the list was
    // found by index. Programs without a name are skipped.
    for (int32 p = 0; p < info.programCount; ++p) {
      String128 name = {};
      if (units->getProgramName(info.id, p, name) == kResultOk)
        std::printf("    %d: \"%s\"\n", static_cast<int>(p), toUtf8(name).c_str());
    }
  }
}

// Prints as it goes, so a failure to create the audio module still leaves the factory and class
// lines on standard output. Only a bundle that does not open or an audio module that cannot be
// created gives status 1; a lacking controller is reported as text and the status stays 0. The
// module is declared before the instance and so is unloaded after it.
int runInfo(const Options& options) {
  std::string error;
  Vst3Module module;
  if (!module.open(options.bundle, error)) return fail(error);
  IPluginFactory* factory = module.factory();

  PFactoryInfo factoryInfo;
  factory->getFactoryInfo(&factoryInfo);
  std::printf("module: %s\n", module.modulePath().c_str());
  // The precisions equal the sizes of these fixed character fields, so printing stops at the
  // field's end even if the plug-in left no terminator.
  std::printf("factory: vendor \"%.64s\" url \"%.256s\" email \"%.128s\" flags 0x%X\n", factoryInfo.vendor,
              factoryInfo.url, factoryInfo.email, static_cast<unsigned>(factoryInfo.flags));

  // The second factory interface is optional. It adds vendor, version and sub-categories; without
  // it, or when it refuses a class, the loop falls back to the basic record.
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
  // The latency may depend on the sample rate, so the setup is offered before asking for it. If
  // the processor refuses, the figure is still printed, with a note. The processor is never
  // activated here.
  ProcessSetup setup{kRealtime, kSample32, 1024, options.infoRate};
  const bool accepted = instance.processor()->setupProcessing(setup) == kResultOk;
  std::printf("latency at %g Hz: %u samples%s\n", options.infoRate, instance.processor()->getLatencySamples(),
              accepted ? "" : " (the setup was refused)");
  // An endless tail is reported as a reserved value, which would otherwise be printed as a very
  // large sample count.
  const uint32 tail = instance.processor()->getTailSamples();
  if (tail == kInfiniteTail)
    std::printf("tail: infinite\n");
  else
    std::printf("tail: %u samples\n", tail);
  std::printf("64-bit samples: %s\n", instance.processor()->canProcessSampleSize(kSample64) == kResultTrue ? "yes" : "no");
  // Separates three cases: a working controller, one that was named but could not be made
  // (controllerProblem holds the reason), and none named at all.
  if (instance.controller())
    printController(instance.controller());
  else if (!instance.controllerProblem().empty())
    std::printf("controller: none: %s\n", instance.controllerProblem().c_str());
  else
    std::printf("controller: none (the processor names no controller class)\n");
  return 0;
}

}  // namespace

// Exit status 2 means a bad command line; otherwise the status comes from the command that ran.
int main(int argc, char** argv) {
  // Has to come before parseCommandLine, which would reject "edit" as an unknown command. The edit
  // command parses its own arguments.
  if (argc > 1 && std::strcmp(argv[1], "edit") == 0) return runEditCommand(argc, argv);
  Options options;
  std::string error;
  if (!parseCommandLine(argc, argv, options, error)) {
    std::fprintf(stderr, "vst3-host: %s%s\n", error.c_str(), kHelpHint);
    return 2;
  }
  switch (options.command) {
    case Options::Command::help: std::fputs(kUsage, stdout); return 0;
    case Options::Command::info: return runInfo(options);
    case Options::Command::render: return runRender(options);
  }
  // Each enumerator returns inside the switch, so this is reached only for a value outside them.
  return 2;
}
