// The runtime bank request and reply texts over arbitrary bytes: whatever a
// reader takes from a text, written again by the encoder and read back, is
// the same; parameter values survive their 17 digits exactly.
#include <cmath>
#include <string>
#include <string_view>

#include "shell/banks/bank_payloads.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Used for the instrument as well as the positionings, since both have this type in a reply.
bool samePositioning(const tarvo::StagedPositioning& a, const tarvo::StagedPositioning& b) {
  return a.id == b.id && a.name == b.name && a.list == b.list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  const std::string_view text(input.data(), input.size());

  const tarvo::RuntimeBankRequest request = tarvo::readRuntimeBankRequest(text);
  // Holds for empty input too, so the reader has to supply a source when the text names none.
  FUZZ_CHECK(!request.source.empty());
  // What is compared is the two readings, not the texts: arbitrary input need not be in the form
  // the encoder writes.
  const tarvo::RuntimeBankRequest again = tarvo::readRuntimeBankRequest(tarvo::encodeRuntimeBankRequest(request));
  FUZZ_CHECK(again.source == request.source && again.path == request.path && again.sha256 == request.sha256 &&
             again.instrument == request.instrument);

  // The same bytes are now read as a reply, independently of the request above.
  const tarvo::RuntimeBankReply reply = tarvo::readRuntimeBankReply(text);
  for (const tarvo::StagedPreset& p : reply.presets) {
    FUZZ_CHECK(!p.id.empty() && !p.params.empty());
    // Finite values also matter to the comparison at the end: a NaN is unequal to itself and would
    // make equal presets differ.
    for (const auto& pair : p.params) FUZZ_CHECK(!pair.first.empty() && std::isfinite(pair.second));
  }
  // Status and message take one line each in the reply. A line feed inside either would, once
  // encoded, push the lines after it out of place.
  if (reply.status.find('\n') != std::string::npos || reply.message.find('\n') != std::string::npos)
    fuzz::fail("a line holds a line feed", __FILE__, __LINE__);

  // The encoder takes a staged bank, so one is filled with just the fields a reply carries; its
  // zones and arena stay empty.
  tarvo::StagedBank bank;
  bank.instrumentId = reply.instrument.id;
  bank.instrumentName = reply.instrument.name;
  bank.instrumentList = reply.instrument.list;
  bank.positionings = reply.positionings;
  bank.presets = reply.presets;
  const tarvo::RuntimeBankReply reread =
      tarvo::readRuntimeBankReply(tarvo::encodeRuntimeBankReply(reply.status.c_str(), reply.message, &bank));
  // The encoder takes the status as a zero-terminated text (an outcome name).
  FUZZ_CHECK(reread.status == std::string(reply.status.c_str()) && reread.message == reply.message);
  FUZZ_CHECK(samePositioning(reread.instrument, reply.instrument));
  // The counts are checked before the loop, which indexes both lists with the same `i`.
  FUZZ_CHECK(reread.positionings.size() == reply.positionings.size());
  for (size_t i = 0; i < reply.positionings.size(); ++i)
    FUZZ_CHECK(samePositioning(reread.positionings[i], reply.positionings[i]));
  FUZZ_CHECK(reread.presets.size() == reply.presets.size());
  for (size_t i = 0; i < reply.presets.size(); ++i) {
    const tarvo::StagedPreset& a = reply.presets[i];
    const tarvo::StagedPreset& b = reread.presets[i];
    // `params` are compared pair by pair with exact equality, so a value that lost a digit in the
    // text fails here.
    FUZZ_CHECK(a.id == b.id && a.name == b.name && a.instrument == b.instrument && a.params == b.params);
  }
  return 0;
}
