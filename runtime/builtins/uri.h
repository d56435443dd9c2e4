// The ECMAScript URI functions encodeURIComponent, encodeURI and
// decodeURIComponent, working on the UTF-8 bytes of the text. Strings are
// always well-formed, so encoding never meets a lone surrogate and never
// throws; decoding checks the escaped bytes by the ranges of the lossy
// UTF-8 decoder.
#pragma once

#include <cstdint>

#include "runtime/core/str.h"

extern "C" {

// Borrow s; return a new reference (s itself, retained, when nothing needs
// escaping).
vdr_str* vdr_encode_uri_component(vdr_str* s);
vdr_str* vdr_str_encode_uri_component(vdr_str* s);
vdr_str* vdr_encode_uri(vdr_str* s);
// The shared encoder: flag 1 keeps encodeURI's reserved characters too.
vdr_str* vdr_encode_uri_impl(vdr_str* s, uint32_t flag);

// Borrows s; returns a new reference: decodeURIComponent, or null with the
// error "URIError: URI malformed" pending. May throw: test the pending
// exception.
vdr_str* vdr_str_decode_uri_component(const vdr_str* s);
// Borrows s; returns a new reference, or null for malformed input (nothing
// thrown).
vdr_str* vdr_str_decode_uri_component_try(const vdr_str* s);

}  // extern "C"
