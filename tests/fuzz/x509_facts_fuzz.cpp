// The certificate reader over arbitrary bytes, as a byte view and as text:
// finding PEM or DER, the DER headers, the validity times and the
// fingerprint. Properties: either a certificate is found or the no-start-line
// error is pending, nothing else; a fingerprint is 20 upper-case hex pairs;
// a validity text is "Bad time value" or the printed time form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/error.h"
#include "runtime/core/exc.h"
#include "runtime/host/crypto.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

bool no_start_line_pending() {
  if (!vdr_exc_pending()) return false;
  vdr_exc_cell* cell = vdr_exc_current_cell();
  const auto* e = static_cast<const vdr_error*>(cell->value);
  const bool ok =
      cell->kind == VDR_EXC_OBJECT && e->code && std::strcmp(e->code->text, "ERR_OSSL_PEM_NO_START_LINE") == 0;
  vdr_exc_clear();
  return ok;
}

void check_fingerprint(vdr_str* s) {
  if (!s) {
    require(no_start_line_pending(), "a missing certificate throws the no-start-line error");
    return;
  }
  require(!vdr_exc_pending() && s->len == 59, "a fingerprint has 59 characters");
  for (uint64_t i = 0; i < s->len; ++i) {
    const char c = s->text[i];
    require(i % 3 == 2 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')), "fingerprint digits");
  }
  vdr_str_release(s);
}

void check_time(vdr_str* s) {
  if (!s) {
    require(no_start_line_pending(), "a missing certificate throws the no-start-line error");
    return;
  }
  require(!vdr_exc_pending(), "validity texts throw nothing");
  const bool bad = s->len == 14 && std::memcmp(s->text, "Bad time value", 14) == 0;
  require(bad || (s->len >= 24 && s->len <= 31 && std::memcmp(s->text + s->len - 4, " GMT", 4) == 0),
          "a validity text is Bad time value or a printed time");
  vdr_str_release(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  vdr_bytes* view = vdr_bytes_new(VDR_BYTES_U8, static_cast<double>(size));
  if (size) std::memcpy(view->data, input, size);
  // An exact-size copy without a terminating zero for the raw readers.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(data, input, size);
  check_fingerprint(vdr_crypto_x509_fingerprint(view));
  check_time(vdr_crypto_x509_valid_from(view));
  check_time(vdr_crypto_x509_valid_to(view));
  vdr_str* v0 = vdr_x509_validity_raw(data, size, 0);
  vdr_str* v1 = vdr_x509_validity_raw(data, size, 1);
  check_time(v0);
  check_time(v1);
  vdr_str* text = vdr_str_new(reinterpret_cast<const char*>(data), size);
  check_fingerprint(vdr_crypto_x509_fingerprint_str(text));
  check_time(vdr_crypto_x509_valid_to_str(text));
  vdr_str_release(text);
  vdr_bytes_release(view);
  std::free(data);
  return 0;
}
