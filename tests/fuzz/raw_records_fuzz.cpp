// The raw records the processor sends the controller ("tarvo.diag.hostFacts"
// and "tarvo.diag.transport"): only their exact sizes are adopted, and what
// is adopted is bounded, so that every writer stays inside the record.
#include <cstring>
#include <string>

#include "shell/codec/shell_message.h"
#include "shell/diagnostics/host_facts.h"
#include "shell/diagnostics/transport_facts.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Gives the same bytes to two record readers in turn, host facts and then transport. Each verdict
// must match the size rule for its message, and only an adopted record is checked further and
// written as JSON. The search for a zero byte stops at the field's size, so an unterminated field
// gives false.
bool terminatedInside(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);

  tarvo::HostFacts facts;
  const bool hostAdopted = tarvo::adoptHostFacts(input.data(), input.size(), facts);
  FUZZ_CHECK(hostAdopted == tarvo::shellPayloadAccepted(tarvo::ShellMessage::HostFacts, input.size()));
  if (hostAdopted) {
    FUZZ_CHECK(facts.busCount <= tarvo::HostFacts::kMaxBuses);
    FUZZ_CHECK(terminatedInside(facts.hostName, sizeof facts.hostName));
    FUZZ_CHECK(terminatedInside(facts.hostVersion, sizeof facts.hostVersion));
    FUZZ_CHECK(terminatedInside(facts.hostPath, sizeof facts.hostPath));
    // Walks the whole array, not just the first busCount entries, so unused entries must be
    // terminated too.
    for (const tarvo::HostBusFact& bus : facts.buses) {
      FUZZ_CHECK(terminatedInside(bus.id, sizeof bus.id));
      FUZZ_CHECK(terminatedInside(bus.layout, sizeof bus.layout));
    }
    std::string out;
    tarvo::writeDiagnosticHostJson(out, facts);
    const tarvo::HostFacts fresh;
    tarvo::writeDiagnosticHostChangedJson(out, fresh, facts, 1, 0.0);
    tarvo::diagnosticHostChangeKind(facts, fresh);
  }

  tarvo::TransportFact fact;
  const bool transportAdopted = tarvo::adoptTransportFact(input.data(), input.size(), fact);
  FUZZ_CHECK(transportAdopted == tarvo::shellPayloadAccepted(tarvo::ShellMessage::Transport, input.size()));
  if (transportAdopted) {
    std::string out;
    tarvo::writeDiagnosticTransportJson(out, fact);
    FUZZ_CHECK(out.rfind("{\"type\":\"tarvo.transport\",", 0) == 0);
    // A fact may differ from itself only when one of these doubles is NaN, since NaN == NaN is
    // false. With tempo NaN the second term holds and the check passes; with four ordinary numbers
    // differsFrom must return false.
    FUZZ_CHECK(!fact.differsFrom(fact) || !(fact.tempo == fact.tempo) || !(fact.loopStartPpq == fact.loopStartPpq) ||
               !(fact.loopEndPpq == fact.loopEndPpq) || !(fact.sampleRate == fact.sampleRate));
  }
  return 0;
}
