// BankControl: the controller's keeper of what the page knows about sample
// banks, and BankControlHost, the one way it reaches the page, the host and
// the processor (the controller's BankBridge implements it).
//
// A runtime bank load (a folder, or a hosted archive fetched into the cache
// first) is asked of the processor, whose reply, possibly nested inside the
// request, is read into the facts below and answered with one complete
// "tarvo.bankState". This build has no compiled banks and no folder picker.
//
// Main thread only; nothing is locked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/banks/staged_bank.h"
#include "shell/codec/bridge_message.h"
#include "shell/codec/pad_overrides.h"

namespace tarvo {

// One bank preset as the controller holds it: the loader's layout.
using BankControlPreset = StagedPreset;

class BankControlHost {
public:
  virtual ~BankControlHost() = default;
  // One JSON text for the page; dropped without a page.
  virtual void sendBankJson(const std::string& text) = 0;
  // A complete host edit of parameter `id` (0 to 10) to a normalised value,
  // clamped to 0 ... 1, echoed to the page.
  virtual void editParam(uint32_t id, double value) = 0;
  // The current normalised value, 0 for ids above 10.
  virtual double readParam(uint32_t id) = 0;
  virtual void requestRuntimeBank(const std::string& source, const std::string& path, const std::string& sha256,
                                  const std::string& instrument) = 0;
  // True only when the processor was sent the pads.
  virtual bool applyPadOverrides(const SamplerPadOverrides& pads) = 0;
  virtual bool pickFolder(std::string& path, std::string& error) = 0;
  virtual void notePresetSelected(const std::string& id, const std::string& name) = 0;
};

class BankControl {
public:
  explicit BankControl(BankControlHost& bankHost) : host(bankHost) {}
  BankControl(const BankControl&) = delete;
  BankControl& operator=(const BankControl&) = delete;

  // True when the message was taken (the caller's dispatch then stops).
  bool handleMessage(const BridgeMessage& message);
  void handleBankPreset(const std::string& id);
  void handleRuntimeBank(const std::string& source, const std::string& bankPath, const std::string& instrument,
                         const std::string& url, const std::string& sha256);
  void handlePickFolder();
  void handleCompiledBank(const std::string& id);
  void adoptRuntimeBankReply(std::string_view text);
  void clearRuntimeFacts();
  // Writes "tarvo.bankState" and hands it to the host once. Null texts are
  // absent (the reason then reads "query"; no "error" member).
  void sendBankState(const char* reason, const char* errorCode = nullptr, const char* requestedId = nullptr);
  void adoptRestoredRef(const std::string& restoredSource, const std::string& restoredLocator,
                        const std::string& restoredSha256, const std::string& instrument, const std::string& presetId);
  void adoptRestoredPadOverrides(const SamplerPadOverrides& pads);
  // The processor's reply text: status ("missing" when null), message, and
  // with a bank its instrument, positioning and preset lines.
  static std::string encodeRuntimeBankReply(const char* status, std::string_view message, const StagedBank* bank);

  const SamplerPadOverrides& pads() const { return padOverrides; }

  // Members in their documented order.
  BankControlHost& host;
  bool runtimeLoaded = false;
  std::string source;
  std::string locator;
  std::string sha256;
  std::string requestedInstrument;
  std::string instrumentId;
  std::string instrumentName;
  std::string instrumentList;
  std::vector<std::string> positionings;
  std::vector<BankControlPreset> presets;
  std::string selectedPresetId;
  SamplerPadOverrides padOverrides;
};

}  // namespace tarvo
