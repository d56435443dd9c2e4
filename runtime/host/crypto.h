// The host library's crypto functions with the interfaces and error texts
// of Node.js: random UUIDs and random bytes as text, digests (SHA-256,
// SHA-1, MD5) and HMAC through OpenSSL's libcrypto, and three facts of an
// X.509 certificate given as PEM text or DER bytes: its SHA-1 fingerprint
// and the start and end of its validity. The certificate reader walks only
// the few DER headers it needs, each checked against what remains of its
// enclosing element.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/bytes.h"
#include "runtime/core/str.h"

extern "C" {

// Random values. Return new references.
vdr_str* vdr_crypto_random_uuid(void);
// size random bytes as hex ("hex") or padded Base64 (any other encoding);
// null with a RangeError pending for a size outside 0 to 2^31 - 1. Borrows
// encoding. May throw: test the pending exception.
vdr_str* vdr_crypto_random_string(const vdr_str* encoding, double size);

// Digests and HMAC into out (at least 32 bytes): the length written (32
// "sha256", 20 "sha1", 16 "md5"), or 0 for any other name or a failure.
uint64_t vdr_crypto_digest_raw(const char* algorithm, const uint8_t* bytes, uint64_t length, uint8_t* out);
uint64_t vdr_crypto_hmac_raw(const char* algorithm, const uint8_t* key, uint64_t key_length, const uint8_t* data,
                             uint64_t data_length, uint8_t* out);
// The digest as text: "sha1" and "md5" select theirs, any other algorithm
// SHA-256; encoding "hex" gives lower-case hex, any other padded Base64.
// Returns a new reference.
vdr_str* vdr_hash_digest_raw(const vdr_str* algorithm, const uint8_t* bytes, uint64_t length, const vdr_str* encoding);
// Borrow their arguments; return new references.
vdr_str* vdr_crypto_hash_digest_str(const vdr_str* algorithm, const vdr_str* text, const vdr_str* encoding);
vdr_str* vdr_crypto_hash_digest_bytes(const vdr_str* algorithm, const vdr_bytes* view, const vdr_str* encoding);

// Certificates. Borrow their input; return new references, or null with
// the "no start line" Error pending when no certificate is found. The
// validity functions give "Bad time value" for a structure or time they
// cannot read. May throw: test the pending exception.
vdr_str* vdr_crypto_x509_fingerprint(const vdr_bytes* view);
vdr_str* vdr_crypto_x509_fingerprint_str(const vdr_str* text);
vdr_str* vdr_crypto_x509_valid_from(const vdr_bytes* view);
vdr_str* vdr_crypto_x509_valid_from_str(const vdr_str* text);
vdr_str* vdr_crypto_x509_valid_to(const vdr_bytes* view);
vdr_str* vdr_crypto_x509_valid_to_str(const vdr_str* text);

// Pieces of the certificate reader.
// Finds the DER of the first certificate: a PEM body decoded into a new
// buffer (*owned, freed by the caller with free), or the input itself when
// it starts with 0x30. False with the Error pending when there is none.
bool vdr_x509_der(const uint8_t* bytes, uint64_t length, const uint8_t** data, uint64_t* data_length, uint8_t** owned);
// Reads a tag and length at *position, advancing past the header; false
// unless header and content fit before end.
bool vdr_der_tl(const uint8_t** position, const uint8_t* end, uint8_t* tag, uint64_t* length);
vdr_str* vdr_x509_fingerprint_raw(const uint8_t* bytes, uint64_t length);
// which 0: notBefore, 1: notAfter.
vdr_str* vdr_x509_validity_raw(const uint8_t* bytes, uint64_t length, int which);
// Prints a UTCTime (tag 23) or GeneralizedTime (tag 24) into buffer (32
// bytes) as "Mon DD HH:MM:SS YYYY GMT"; false when it is malformed.
bool vdr_x509_time_print(uint8_t tag, const uint8_t* bytes, uint64_t length, char* buffer);

}  // extern "C"
