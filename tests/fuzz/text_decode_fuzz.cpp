// Text decoders over arbitrary bytes: the library's string input, lossy
// UTF-8, TextDecoder, UTF-16LE, every encoding of a view, and the
// StringDecoder over chunks cut where the input says. Properties: every
// result is well-formed UTF-8; valid UTF-8 passes unchanged; hex, base64,
// base64url and latin1 read back what they wrote; and the decoder's chunked
// text equals the one-shot conversion.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/builtins/enc.h"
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

std::string take(vdr_str* s) {
  require(well_formed(s), "decoded text is well-formed UTF-8");
  std::string t(s->text, s->len);
  vdr_str_release(s);
  return t;
}

const char* const kEncodings[] = {"utf8", "utf16le", "latin1", "ascii", "hex", "base64", "base64url"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  // An exact-size copy without a terminating zero, so a read past the end
  // is caught.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(data, input, size);

  const bool valid = vdr_utf8::valid_prefix(data, size) == size;
  const std::string in = take(vdr_library_str_in(reinterpret_cast<const char*>(data), size));
  if (valid) require(in == std::string(reinterpret_cast<const char*>(data), size), "valid UTF-8 passes unchanged");
  require(take(vdr_bytes_decode_utf8(data, size)) == in, "lossy decode equals the library's string input");
  take(vdr_bytes_decode_utf16le(data, size));

  vdr_bytes* view = vdr_bytes_from_data(data, size);
  take(vdr_text_decode(view));
  for (const char* name : kEncodings) {
    vdr_str* enc = vdr_str_new(name, std::strlen(name));
    vdr_str* text = vdr_bytes_to_str(view, enc);
    require(well_formed(text), "bytes to string is well-formed");
    const std::string t = name;
    if (t == "hex" || t == "base64" || t == "base64url" || t == "latin1") {
      vdr_bytes* back = vdr_bytes_from_str(text, enc);
      require(back->len == size && (size == 0 || std::memcmp(back->data, data, size) == 0), "encoding reads back");
      vdr_bytes_release(back);
    }
    vdr_str_release(text);

    // The StringDecoder over chunks whose lengths come from the input.
    std::string chunked;
    double state = 0;
    size_t at = 0;
    size_t k = 0;
    while (at < size) {
      const size_t len = 1 + (data[k++ % size] % 5);
      const size_t n = len < size - at ? len : size - at;
      vdr_bytes* chunk = vdr_bytes_from_data(data + at, n);
      chunked += take(vdr_strdec_write(enc, chunk, state));
      state = vdr_strdec_next(enc, chunk, state);
      vdr_bytes_release(chunk);
      at += n;
    }
    chunked += take(vdr_strdec_end(enc, state));
    require(chunked == take(vdr_bytes_to_str(view, enc)), "chunked decoding equals the one-shot conversion");
    vdr_str_release(enc);
  }
  vdr_bytes_release(view);
  std::free(data);
  return 0;
}
