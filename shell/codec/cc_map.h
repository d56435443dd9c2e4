// The MIDI CC map: up to 64 bindings of controller numbers to the eleven
// parameters, and its JSON in both directions.
//
// The map travels in the state documents ("ccMap"), in page messages
// ("map"), in the processor-controller message "tarvo.ccMap" and in the
// page message "tarvo.ccMapChanged". It is a fixed-size record without heap
// storage, copied by value. Paths are looked up in TARVO_PARAMS. Pure
// functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/codec/json_read.h"

namespace tarvo {

enum CcCurve : uint8_t {
  CcCurveLinear = 0,
  CcCurveExp = 1,     // "exp"
  CcCurveLog = 2,     // "log"
  CcCurveSCurve = 3,  // "s-curve"
};

enum CcValueMode : uint8_t {
  CcValueAbsolute = 0,
  CcValueRelativeSignedBit = 1,       // "relative-signed-bit"
  CcValueRelativeBinaryOffset = 2,    // "relative-binary-offset"
  CcValueRelativeTwosComplement = 3,  // "relative-twos-complement"
  CcValueToggle = 4,                  // "toggle"
};

enum CcTakeover : uint8_t {
  CcTakeoverNone = 0,
  CcTakeoverPickup = 1,  // "pickup"
  CcTakeoverScaled = 2,  // "scaled"
};

// One binding. The value 0 of curve, value mode and takeover has no text in
// the document.
struct CcBinding {
  int32_t param = 0;     // parameter id 0..10
  uint8_t cc = 0;        // controller number 0..127
  uint8_t channel = 0;   // MIDI channel 1..16, 0 for any channel
  uint8_t curve = CcCurveLinear;
  uint8_t valueMode = CcValueAbsolute;
  uint8_t takeover = CcTakeoverNone;
  bool enabled = true;
  bool hasMin = false;
  bool hasMax = false;
  double min = 0.0;  // lower end of the mapped range, when hasMin
  double max = 0.0;  // upper end, when hasMax
};

// Bindings beyond `count` have no meaning.
struct CcMap {
  static constexpr uint32_t kMaxBindings = 64;

  uint32_t count = 0;
  CcBinding bindings[kMaxBindings] = {};
};

// Reads a whole CC map document, in object form ({"bindings":[...]}) or as
// a bare array of bindings, followed by nothing but whitespace. On false
// the map holds whatever was read before the fault.
bool parseCcMapJson(const char* text, size_t length, CcMap& map);

// Reads one CC map value inside a larger document. The map is emptied
// first; `hadBindings` tells whether the value held a bindings list. A value
// that is neither an object nor an array is skipped and gives an empty map.
bool parseCcMapValue(Reader& reader, CcMap& map, bool& hadBindings);

// Reads one element of a bindings list and appends it when it names a cc
// and a known path and the map has room; anything else is dropped. False
// only for a malformed element.
bool parseCcBinding(Reader& reader, CcMap& map);

// Appends the map's document. Bindings whose param is not 0..10 are left
// out, and so is every member that holds its default.
void writeCcMapJson(std::string& out, const CcMap& map);

// Appends the page message {"type":"tarvo.ccMapChanged","map":M}.
void writeCcMapChangedJson(std::string& out, const CcMap& map);

}  // namespace tarvo
