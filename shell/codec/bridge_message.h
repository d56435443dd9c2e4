// One message from the web page, decoded: BridgeMessage and its parser.
//
// Every page message is one JSON object. The parser knows the union of the
// members that any page message uses and takes them whatever the type; the
// controller's dispatch and the bank control decide what applies. The only
// thing derived here is the diagnostic command. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/codec/cc_map.h"
#include "shell/codec/pad_overrides.h"
#include "shell/codec/state_chunk.h"

namespace tarvo {

// A test stimulus the page may describe; no code of this product reads or
// fills more than its defaults.
struct DiagnosticStimulusFact {
  double frequencyHz = 440.0;
  double amplitude = 0.0;
  double durationSeconds = 0.0;
  int32_t timeSignatureNumerator = 4;
  int32_t timeSignatureDenominator = 4;
};

enum DiagnosticCommand : uint8_t {
  DiagnosticCommandNone = 0,
  DiagnosticCommandSubscribe = 1,    // "tarvo.diag.subscribe"
  DiagnosticCommandUnsubscribe = 2,  // "tarvo.diag.unsubscribe"
  DiagnosticCommandStimulus = 3,     // "tarvo.diag.stimulus"
};

struct BridgeMessage {
  std::string type;
  std::string path;
  std::string id;
  std::string source;
  std::string bankPath;
  std::string url;
  std::string sha256;
  std::string instrument;
  double value = 0.0;
  bool valuePresent = false;
  double note = 0.0;
  double velocity = 0.0;
  StateChunk state;
  bool statePresent = false;
  CcMap map;
  bool mapPresent = false;  // "map" held a bindings list
  SamplerPadOverrides pads;
  bool padsPresent = false;
  uint8_t diagnosticCommand = DiagnosticCommandNone;
  uint32_t feedMask = 0;  // diagnosticFeedBit of each name in "feeds"
  double hz = 0.0;
  std::string stimulusKind;
  DiagnosticStimulusFact stimulus;
};

// The feed-mask bit of a diagnostic feed name ("host" 1 ... "clock" 1024),
// 0 for any other text.
uint32_t diagnosticFeedBit(const std::string& name);

// Reads one page message (one object, then nothing but whitespace) into a
// freshly constructed `message`. False for a malformed message; the caller
// discards it. No range checks: the dispatch limits what it uses.
bool parseBridgeMessage(const char* text, size_t length, BridgeMessage& message);

}  // namespace tarvo
