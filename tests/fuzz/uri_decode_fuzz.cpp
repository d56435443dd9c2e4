// decodeURIComponent over arbitrary text (the bytes become a string as the
// library's string input makes one). Properties: a decoded string is
// well-formed UTF-8; encoding it and decoding again gives it back; encoding
// the input and decoding gives the input back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/builtins/uri.h"
#include "runtime/core/exc.h"
#include "runtime/core/lib.h"
#include "runtime/core/utf8.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

bool well_formed(const vdr_str* s) {
  return vdr_utf8::valid_prefix(reinterpret_cast<const uint8_t*>(s->text), s->len) == s->len &&
         s->text[s->len] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  char* data = static_cast<char*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(data, input, size);
  vdr_str* s = vdr_library_str_in(data, size);
  std::free(data);

  vdr_str* decoded = vdr_str_decode_uri_component(s);
  if (decoded) {
    require(well_formed(decoded), "decoded text is well-formed UTF-8");
    vdr_str* again = vdr_encode_uri_component(decoded);
    vdr_str* round = vdr_str_decode_uri_component_try(again);
    require(round && vdr_str_eq(round, decoded), "encoded text decodes back");
    vdr_str_release(round);
    vdr_str_release(again);
    vdr_str_release(decoded);
  } else {
    require(vdr_exc_pending(), "malformed input throws");
    vdr_exc_clear();
  }
  for (uint32_t flag : {0u, 1u}) {
    vdr_str* encoded = vdr_encode_uri_impl(s, flag);
    if (flag == 0) {
      vdr_str* back = vdr_str_decode_uri_component_try(encoded);
      require(back && vdr_str_eq(back, s), "the input's encoding decodes back");
      vdr_str_release(back);
    }
    vdr_str_release(encoded);
  }
  vdr_str_release(s);
  return 0;
}
