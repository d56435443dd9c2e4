// UTF-8 as the runtime's strings hold it: the lossy decoder that turns any
// bytes into well-formed text (every maximal invalid subpart becomes one
// U+FFFD, as the WHATWG decoder does), and a bounded step over the
// characters of well-formed text. Every walker here stops at the byte
// length it is given: a lead byte cut off by the end never reads past it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/str.h"

extern "C" {

// Returns a new reference: the bytes decoded lossily. Traps when data is
// null and len is not 0.
vdr_str* vdr_str_from_utf8_lossy(const uint8_t* data, uint64_t len);

}  // extern "C"

namespace vdr_utf8 {

// The length of the longest prefix of data[0, len) that is well-formed
// UTF-8 and ends at a character boundary.
uint64_t valid_prefix(const uint8_t* data, uint64_t len);

// Decodes data[0, len) lossily into out, which holds at least 3 * len
// bytes; returns the bytes written.
uint64_t decode_lossy(const uint8_t* data, uint64_t len, char* out);

// The code point of the character at *at in well-formed text of len bytes,
// advancing *at past it (never beyond len).
uint32_t next(const uint8_t* text, uint64_t len, uint64_t* at);

// Writes the UTF-8 form of a code point (a surrogate writes U+FFFD) and
// returns its length, 1 to 4.
int put(char* out, uint32_t cp);

// Bytes of the character a lead byte begins: 1 below 0xC0 (ASCII, and a
// stray continuation byte taken alone), 2 below 0xE0, 3 below 0xF0, else 4.
inline int lead_length(uint8_t b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

}  // namespace vdr_utf8
