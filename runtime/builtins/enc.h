// Text encodings: the conversions between byte views and strings in the
// encodings Node.js names ("utf8", "utf16le", "latin1", "ascii", "hex",
// "base64", "base64url"), TextDecoder's decode, and the incremental
// StringDecoder with its carried bytes. Every decoder produces well-formed
// text: invalid input becomes U+FFFD, never an error.
//
// The plain conversions and the StringDecoder take canonical names and read
// any other name as UTF-8; the validating forms normalise a script's name
// first and throw a TypeError (ERR_UNKNOWN_ENCODING) for one they do not
// know.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/bytes.h"
#include "runtime/core/str.h"

extern "C" {

// Decoding raw bytes. Each returns a new reference (always a new block,
// also for empty text) and traps when data is null and len is not 0.
// Lossy UTF-8: every maximal invalid subpart becomes one U+FFFD.
vdr_str* vdr_bytes_decode_utf8(const uint8_t* data, uint64_t len);
// UTF-16LE: a final odd byte is ignored; an unpaired surrogate becomes
// U+FFFD.
vdr_str* vdr_bytes_decode_utf16le(const uint8_t* data, uint64_t len);
// Base64 with "=" padding, or base64url (url true) without.
vdr_str* vdr_bytes_encode_b64(const uint8_t* data, uint64_t len, bool url);
// Borrows view; returns a new reference: TextDecoder's decode (a leading
// EF BB BF dropped, then lossy UTF-8).
vdr_str* vdr_text_decode(const vdr_bytes* view);

// Encoding names.
// Borrows name: true when its bytes equal the NUL-terminated text.
bool vdr_enc_is(const vdr_str* name, const char* text);
// Borrows name; returns a new reference: the canonical name, or null with a
// TypeError "Unknown encoding: <name>" pending. May throw: test the pending
// exception.
vdr_str* vdr_bytes_normalize_encoding(const vdr_str* name);
// Borrows name: Buffer.isEncoding.
bool vdr_bytes_is_encoding(const vdr_str* name);

// Bytes to string. Each borrows its arguments and returns a new reference.
vdr_str* vdr_bytes_to_str(const vdr_bytes* view, const vdr_str* encoding);
// Over the byte range [start, end) clamped to the view (NaN and negative
// values are 0, fractions truncated).
vdr_str* vdr_bytes_to_str_range(const vdr_bytes* view, double start, double end, const vdr_str* encoding);
// Validating forms: null with the TypeError pending for an unknown name;
// an empty range gives an empty string without looking at the name. May
// throw: test the pending exception.
vdr_str* vdr_bytes_to_str_checked(const vdr_bytes* view, const vdr_str* encoding);
vdr_str* vdr_bytes_to_str_checked_range(const vdr_bytes* view, double start, double end,
                                        const vdr_str* encoding);

// String to bytes. Borrows s and encoding; returns a new reference: a u8
// view owning the encoded bytes.
vdr_bytes* vdr_bytes_from_str(const vdr_str* s, const vdr_str* encoding);

// StringDecoder. The state is a number holding an unsigned 32-bit integer:
// bits 0-7 the count of carried bytes (read as at most 3), bits 8-15, 16-23
// and 24-31 the carried bytes in order. A new decoder has state 0. A write
// is two calls with the same arguments: vdr_strdec_write for its text,
// vdr_strdec_next for the state that replaces the old one.
// Borrows encoding and view; returns a new reference: the text the bytes
// complete.
vdr_str* vdr_strdec_write(const vdr_str* encoding, const vdr_bytes* view, double state);
// Borrows encoding and view: the state after the bytes.
double vdr_strdec_next(const vdr_str* encoding, const vdr_bytes* view, double state);
// Borrows encoding and view: both at once; text (when not null) receives a
// new reference to the text.
double vdr_strdec_step(const vdr_str* encoding, const vdr_bytes* view, double state, vdr_str** text);
// Borrows encoding; returns a new reference: the text of the carried bytes.
vdr_str* vdr_strdec_end(const vdr_str* encoding, double state);

}  // extern "C"
