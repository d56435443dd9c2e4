// Writing helpers shared by every JSON writer of the shells (state, page
// messages, diagnostics), and the Base64 pair used for authored-state bytes.
//
// Free functions without state: any thread may call them. The number form
// is locale-independent (a host may set a comma-decimal locale) and needs
// no allocation beyond the growth of the target string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// Appends one JSON number: the shortest text that reads back to the same
// double, fixed or exponent notation, whichever is shorter (fixed on a
// tie). A NaN or an infinity is written as null.
void jsonAppendNumber(std::string& out, double value);

// Appends `text` (zero-terminated) as one JSON string, quotes included.
// The quote and the backslash are escaped, and backspace, form feed, line
// feed, carriage return and tab become their two-character escapes; every
// other byte passes unchanged. No \u escape is ever written. A null text
// is written as the empty string.
void jsonAppendQuoted(std::string& out, const char* text);

// The same for a text of known length, which may hold zero bytes (they
// pass unchanged, like every other byte without an escape).
void jsonAppendQuoted(std::string& out, std::string_view text);

// Appends the standard (RFC 4648) Base64 text of `count` bytes, padded
// with '=', without quotes or line breaks.
void base64Append(std::string& out, const uint8_t* bytes, uint64_t count);

// The Base64 value 0..63 of one character of the standard alphabet, or -1.
int base64Digit(char c);

// Decodes the whole of `text` into `out`. False when the length is not a
// multiple of 4, when a character lies outside the alphabet, when '='
// appears anywhere but the last two places of the last group, or when the
// result would exceed `maxBytes` (tested before decoding). On failure the
// contents of `out` are of no meaning.
bool base64Decode(std::string_view text, std::vector<uint8_t>& out, uint64_t maxBytes);

}  // namespace tarvo
