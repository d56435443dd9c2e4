// Whether a text received from elsewhere is exactly one JSON object: valid
// UTF-8 throughout, one object as the shell's reader reads it, and nothing
// but whitespace after it. Used before such a text is inserted unchanged
// into a message the page evaluates. Pure functions: any thread.
#pragma once

#include <cstddef>

namespace tarvo {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut at the end.
bool isValidUtf8(const char* text, size_t length);

bool isOneJsonObject(const char* text, size_t length);

}  // namespace tarvo
