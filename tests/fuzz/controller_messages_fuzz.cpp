// The controller's readers of outside bytes together: page messages, the
// processor's messages and both state streams, in any order, with a peer
// connected that takes every message. Every answer the page receives is
// exactly one object as the shell's reader reads it; every result code is
// one the interface allows; the controller's saved state always reads back.
//
// Input: a run of records, each one byte of kind, one byte of flags, two
// bytes of payload length (little-endian) and the payload.
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "platform/vst3/helpers/fobject.h"
#include "platform/vst3/host/host_application.h"
#include "platform/vst3/host/host_message.h"
#include "platform/vst3/host/memory_stream.h"
#include "shell/codec/json_read.h"
#include "shell/codec/state_chunk.h"
#include "shell/controller/controller.h"
#include "tests/fuzz/fuzz_input.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

const char* const kIds[] = {
    "tarvo.runtimeBankResult", "tarvo.diag.lifecycle", "tarvo.diag.transport", "tarvo.diag.signal",
    "tarvo.diag.hostFacts",    "tarvo.runtimeDiagnostics", "tarvo.ccMap", "TextMessage",
};
constexpr size_t kIdCount = sizeof kIds / sizeof kIds[0];

class Peer : public FObject, public IConnectionPoint {
public:
  VST3_OBJECT_CLASS("Peer", FObject)
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (obj && iid && queryAs<IConnectionPoint>(this, iid, obj)) return kResultOk;
    return FObject::queryInterface(iid, obj);
  }
  VST3_FORWARD_REFCOUNT(FObject)
  tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
  tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
  tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }
};

bool oneObject(const std::string& text) {
  tarvo::Reader reader(text.data(), text.size());
  return tarvo::nextIs(reader, '{') && tarvo::skipValue(reader, 0) && tarvo::atDocumentEnd(reader);
}

}  // namespace

// A hosted bank load fetches for real: the cache goes to a folder of the
// run's own and every download to a proxy on this machine that is not there,
// so nothing leaves it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char home[] = "/tmp/velmoranth-fuzz-banks-XXXXXX";
  if (mkdtemp(home) != nullptr) setenv("XDG_DATA_HOME", home, 1);
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  IPtr<velmoranth::vst3host::HostApplication> host =
      IPtr<velmoranth::vst3host::HostApplication>::adopt(new velmoranth::vst3host::HostApplication(u"fuzz"));
  IPtr<tarvo::TarvoController> controller = IPtr<tarvo::TarvoController>::adopt(new tarvo::TarvoController);
  FUZZ_CHECK(controller->initialize(static_cast<IHostApplication*>(host.get())) == kResultOk);
  IPtr<Peer> peer = IPtr<Peer>::adopt(new Peer);
  controller->connect(peer);
  controller->setBridgeSink([](const std::string& text) { FUZZ_CHECK(oneObject(text)); });

  size_t at = 0;
  int records = 0;
  while (at + 4 <= size && records++ < 64) {
    const uint8_t kind = static_cast<uint8_t>(input.data()[at]);
    const uint8_t flags = static_cast<uint8_t>(input.data()[at + 1]);
    size_t length = static_cast<uint8_t>(input.data()[at + 2]) |
                    (static_cast<size_t>(static_cast<uint8_t>(input.data()[at + 3])) << 8);
    at += 4;
    length = std::min(length, size - at);
    const fuzz::Input payload(reinterpret_cast<const uint8_t*>(input.data() + at), length);
    at += length;

    switch (kind % 8) {
      case 0:
      case 1:
      case 2:
        controller->handleBridgeMessage(payload.data(), payload.size());
        break;
      case 3: {
        IPtr<velmoranth::vst3host::HostMessage> message =
            IPtr<velmoranth::vst3host::HostMessage>::adopt(new velmoranth::vst3host::HostMessage);
        message->setMessageID(kIds[flags % kIdCount]);
        if ((flags & 0x80) == 0) {
          message->getAttributes()->setBinary("json", payload.data(), static_cast<uint32>(payload.size()));
        }
        // The ids the controller receives are always answered kResultOk;
        // the last two (the processor's and a foreign one) go to the base.
        const tresult r = controller->notify(message);
        FUZZ_CHECK(r == kResultOk || (flags % kIdCount >= 6 && r == kResultFalse));
        break;
      }
      case 4:
      case 5: {
        IPtr<velmoranth::vst3host::MemoryStream> stream = IPtr<velmoranth::vst3host::MemoryStream>::adopt(
            new velmoranth::vst3host::MemoryStream(payload.data(), payload.size()));
        stream->setMaxReadChunk(1 + flags * 32);
        const tresult r = kind % 8 == 4 ? controller->setComponentState(stream) : controller->setState(stream);
        FUZZ_CHECK(r == kResultOk || r == kResultFalse);
        break;
      }
      case 6:
        controller->tickCadence();
        break;
      case 7:
        controller->setParamNormalized(flags % 12 == 11 ? 0x3F010001u : flags % 12,
                                       payload.size() == 0 ? 0.0 : static_cast<uint8_t>(payload.data()[0]) / 200.0);
        break;
    }
    if ((flags & 0x40) != 0) controller->onEditorClosed();
  }

  IPtr<velmoranth::vst3host::MemoryStream> saved =
      IPtr<velmoranth::vst3host::MemoryStream>::adopt(new velmoranth::vst3host::MemoryStream);
  FUZZ_CHECK(controller->getState(saved) == kResultOk);
  const std::string text(saved->bytes().begin(), saved->bytes().end());
  tarvo::StateChunk chunk;
  FUZZ_CHECK(tarvo::parseStateJson(text.data(), text.size(), chunk));
  controller->disconnect(peer);
  controller->setBridgeSink({});
  controller->terminate();
  return 0;
}
