/*
 * Turns page messages about sample banks into calls on the host, and answers with JSON texts built
 * from the members kept here. A load passes through handleRuntimeBank, which notes the source and
 * locator and asks the host. The reply comes back through adoptRuntimeBankReply, which fills or
 * clears the remaining facts and ends in sendBankState. A bank preset takes that road first when
 * it needs another instrument, then edits the parameters. Since the reply can arrive inside the
 * request, the order of member writes and host calls matters throughout.
 */
#include "shell/controller/bank_control.h"

#include <cstdio>

#include "shell/banks/bank_payloads.h"
#include "shell/banks/hosted_banks.h"
#include "shell/codec/json_write.h"
#include "shell/codec/params.h"

namespace tarvo {

bool BankControl::handleMessage(const BridgeMessage& message) {
  const std::string& type = message.type;
  if (type == "tarvo.setPadOverrides") {
    if (!message.padsPresent) return false;
    // Pads the host did not pass on are not stored and no state is sent, so padOverrides keeps the
    // last accepted set. The message still counts as taken.
    if (!host.applyPadOverrides(message.pads)) return true;
    padOverrides = message.pads;
    sendBankState("setPadOverrides");
    return true;
  }
  if (type == "tarvo.loadBankPreset") {
    if (message.id.empty()) return false;
    handleBankPreset(message.id);
    return true;
  }
  if (type == "tarvo.loadBank") {
    // An empty source is treated like "embedded": with an id the answer is "bank-missing", without
    // one the message is left to other handlers.
    if (!message.source.empty() && message.source != "embedded") {
      handleRuntimeBank(message.source, message.bankPath, message.instrument, message.url, message.sha256);
      return true;
    }
    if (message.id.empty()) return false;
    sendBankState("loadBank", "bank-missing", message.id.c_str());
    return true;
  }
  if (type == "tarvo.pickFolder") {
    handlePickFolder();
    return true;
  }
  if (type == "tarvo.getBankState") {
    sendBankState("query");
    return true;
  }
  return false;
}

void BankControl::handleBankPreset(const std::string& id) {
  const BankControlPreset* found = nullptr;
  for (const BankControlPreset& preset : presets) {
    if (preset.id == id) {
      found = &preset;
      break;
    }
  }
  if (found == nullptr) {
    sendBankState("loadBank", "bank-missing", id.c_str());
    return;
  }
  const BankControlPreset preset = *found;  // a reload may clear the list
  // The locator goes in twice, as folder path and as address, because handleRuntimeBank uses the
  // address for a hosted source and the path for the others. With no source or locator noted there
  // is nothing to reload, and only the parameters are applied.
  if (!preset.instrument.empty() && preset.instrument != instrumentId && !source.empty() && !locator.empty()) {
    const std::string bankSource = source, bankLocator = locator, bankSha256 = sha256;
    handleRuntimeBank(bankSource, bankLocator, preset.instrument, bankLocator, bankSha256);
  }
  for (const auto& [path, value] : preset.params) {
    // A path that matches no parameter gives a negative index and is skipped; the rest of the
    // preset still applies.
    const int32_t index = paramIndexForPath(path);
    if (index >= 0) host.editParam(static_cast<uint32_t>(index), value);
  }
  selectedPresetId = preset.id;
  host.notePresetSelected(preset.id, preset.name);
  // A differing instrument means the reload has not been adopted yet or has failed. Adoption and
  // failure each send their own state, so sending here would report the old instrument or follow
  // an error with a message that lacks it.
  if (preset.instrument.empty() || preset.instrument == instrumentId) sendBankState("loadBank");
}

void BankControl::handleRuntimeBank(const std::string& requestSource, const std::string& bankPath,
                                    const std::string& instrument, const std::string& url,
                                    const std::string& requestSha256) {
  // Copies first: the arguments may be this control's own members, which the
  // steps below overwrite (a bank preset reloads with source and locator).
  const std::string bankSource = requestSource, bankUrl = url, pin = requestSha256, wanted = instrument;
  std::string path = bankPath;
  if (bankSource == "hosted") {
    std::string error;
    if (!fetchHostedBank(bankUrl, pin, path, error)) {
      sendBankState("loadBank", "bank-fetch-failed", bankUrl.c_str());
      return;
    }
  }
  // Nothing has been overwritten up to here, so a failed fetch or an empty path leaves the current
  // bank's facts in place.
  if (path.empty()) {
    sendBankState("loadBank", "bank-missing", bankSource.c_str());
    return;
  }
  source = bankSource;
  // For a hosted bank the address is kept, not the fetched path, so that a later preset reload can
  // hand it to fetchHostedBank again. These members must be set before the request, since a nested
  // reply makes sendBankState read them.
  locator = bankSource == "hosted" ? bankUrl : path;
  sha256 = pin;
  requestedInstrument = wanted;
  // The reply may arrive, and be adopted, before this returns.
  host.requestRuntimeBank(bankSource, path, pin, wanted);
}

void BankControl::handlePickFolder() {
  std::string path, error;
  // A false result with an empty error text means the user cancelled; with a text it is a failure.
  const bool ok = host.pickFolder(path, error);
  std::string text = "{\"type\":\"tarvo.folderPicked\",\"ok\":";
  text += ok ? "true" : "false";
  if (ok) {
    text += ",\"path\":";
    jsonAppendQuoted(text, path);
  } else if (!error.empty()) {
    text += ",\"error\":";
    jsonAppendQuoted(text, error);
  } else {
    text += ",\"cancelled\":true";
  }
  text += '}';
  host.sendBankJson(text);
}

void BankControl::handleCompiledBank(const std::string& id) { sendBankState("loadBank", "bank-missing", id.c_str()); }

void BankControl::adoptRuntimeBankReply(std::string_view text) {
  RuntimeBankReply reply = readRuntimeBankReply(text);
  if (!reply.ok()) {
    // Copied before the clearing, which empties locator.
    const std::string requested = !requestedInstrument.empty() ? requestedInstrument : locator;
    clearRuntimeFacts();
    sendBankState("loadBank", reply.status.c_str(), requested.c_str());
    return;
  }
  runtimeLoaded = true;
  instrumentId = std::move(reply.instrument.id);
  instrumentName = std::move(reply.instrument.name);
  instrumentList = std::move(reply.instrument.list);
  positionings.clear();
  // Positionings are kept as their whole reply lines: every line after the
  // instrument's place that is neither empty nor a preset line.
  size_t cut = text.find('\n');
  // Skips the first two lines, and the loop then drops the third. With "ok\n\nA\nB\n\x01C" the
  // second break is at index 3, the rest is "A\nB\n\x01C", and only "B" is kept. A text with fewer
  // than two breaks leaves the list empty.
  cut = cut == std::string_view::npos ? cut : text.find('\n', cut + 1);
  if (cut != std::string_view::npos) {
    std::string_view lines = text.substr(cut + 1);
    bool first = true;
    for (;;) {
      const size_t end = lines.find('\n');
      const std::string_view line = lines.substr(0, end);
      if (!first && !line.empty() && line.front() != '\x01') positionings.emplace_back(line);
      first = false;
      if (end == std::string_view::npos) break;
      lines.remove_prefix(end + 1);
    }
  }
  presets = std::move(reply.presets);
  sendBankState("loadBank");
}

std::string BankControl::encodeRuntimeBankReply(const char* status, std::string_view message,
                                                const StagedBank* bank) {
  return tarvo::encodeRuntimeBankReply(status, message, bank);
}

// Forgets the loaded bank but keeps requestedInstrument, selectedPresetId and padOverrides, which
// are not facts of the bank. The next state then has no "runtime" member and lists the factory
// presets.
void BankControl::clearRuntimeFacts() {
  runtimeLoaded = false;
  source.clear();
  locator.clear();
  sha256.clear();
  instrumentId.clear();
  instrumentName.clear();
  instrumentList.clear();
  positionings.clear();
  presets.clear();
}

// Only notes the reference: runtimeLoaded is not touched and nothing is sent, so the restored
// source shows up in a state only once a load has been adopted.
void BankControl::adoptRestoredRef(const std::string& restoredSource, const std::string& restoredLocator,
                                   const std::string& restoredSha256, const std::string& instrument,
                                   const std::string& presetId) {
  source = restoredSource;
  locator = restoredLocator;
  sha256 = restoredSha256;
  requestedInstrument = instrument;
  selectedPresetId = presetId;
}

void BankControl::adoptRestoredPadOverrides(const SamplerPadOverrides& pads) { padOverrides = pads; }

namespace {

void appendPositioning(std::string& out, std::string_view line) {
  const std::vector<std::string> fields = splitFields(line, 3);
  out += "{\"id\":";
  jsonAppendQuoted(out, fields[0]);
  out += ",\"name\":";
  jsonAppendQuoted(out, fields[1]);
  out += ",\"list\":";
  jsonAppendQuoted(out, fields[2]);
  out += '}';
}

void appendSeventeenDigits(std::string& out, double value) {
  char digits[40];
  const int n = std::snprintf(digits, sizeof digits, "%.17g", value);
  // Seventeen significant digits let a double be read back exactly; 0.1 becomes
  // 0.10000000000000001. snprintf returns the length it wanted, not the length it wrote, so the
  // count is capped at the 39 characters that fit.
  if (n > 0) out.append(digits, static_cast<size_t>(n) < sizeof digits ? static_cast<size_t>(n) : sizeof digits - 1);
}

}  // namespace

void BankControl::sendBankState(const char* reason, const char* errorCode, const char* requestedId) {
  std::string text = "{\"type\":\"tarvo.bankState\",\"reason\":";
  jsonAppendQuoted(text, reason != nullptr ? reason : "query");
  text += ",\"stateVersion\":1,\"pads\":";
  writeSamplerPadOverridesJson(text, padOverrides);
  text += ",\"banks\":[]";

  // Both tests are needed: handleRuntimeBank sets source before the reply, and runtimeLoaded may
  // still stem from the bank before.
  if (runtimeLoaded && !source.empty()) {
    text += ",\"runtime\":{\"source\":";
    jsonAppendQuoted(text, source);
    text += ",\"locator\":";
    jsonAppendQuoted(text, locator);
    if (!instrumentId.empty()) {
      text += ",\"instrument\":{\"id\":";
      jsonAppendQuoted(text, instrumentId);
      text += ",\"name\":";
      jsonAppendQuoted(text, instrumentName);
      text += ",\"list\":";
      jsonAppendQuoted(text, instrumentList);
      text += '}';
    }
    text += ",\"positionings\":[";
    for (size_t i = 0; i < positionings.size(); ++i) {
      if (i != 0) text += ',';
      appendPositioning(text, positionings[i]);
    }
    text += "]}";
  }

  // A loaded bank without presets falls back to the factory list, whose items carry only id and
  // name.
  const bool bankScoped = runtimeLoaded && !presets.empty();
  text += ",\"presets\":{\"bankScoped\":";
  text += bankScoped ? "true" : "false";
  text += ",\"items\":[";
  if (bankScoped) {
    for (size_t i = 0; i < presets.size(); ++i) {
      const BankControlPreset& preset = presets[i];
      if (i != 0) text += ',';
      text += "{\"id\":";
      jsonAppendQuoted(text, preset.id);
      text += ",\"name\":";
      jsonAppendQuoted(text, preset.name);
      text += ",\"instrument\":";
      jsonAppendQuoted(text, preset.instrument);
      text += ",\"params\":{";
      for (size_t k = 0; k < preset.params.size(); ++k) {
        if (k != 0) text += ',';
        jsonAppendQuoted(text, preset.params[k].first);
        text += ':';
        appendSeventeenDigits(text, preset.params[k].second);
      }
      text += "}}";
    }
  } else {
    for (uint32_t i = 0; i < TARVO_FACTORY_PRESET_COUNT; ++i) {
      if (i != 0) text += ',';
      text += "{\"id\":";
      jsonAppendQuoted(text, TARVO_FACTORY_PRESETS[i].id);
      text += ",\"name\":";
      jsonAppendQuoted(text, TARVO_FACTORY_PRESETS[i].name);
      text += '}';
    }
  }
  text += "]}";

  if (errorCode != nullptr) {
    text += ",\"error\":{\"code\":";
    jsonAppendQuoted(text, errorCode);
    text += ",\"requestedId\":";
    jsonAppendQuoted(text, requestedId != nullptr ? requestedId : "");
    text += '}';
  }
  text += '}';
  host.sendBankJson(text);
}

}  // namespace tarvo
