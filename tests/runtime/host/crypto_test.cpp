// Crypto: digests and HMAC against Node over every length from 0 to 300 and
// keys of 0 to 130 bytes (golden/crypto_golden.js), the text digest forms,
// random values, and the certificate facts of certificates this test makes
// with the openssl command line, against what openssl itself reports.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "runtime/host/crypto.h"
#include "runtime/host/date.h"
#include "tests/runtime/golden_lines.h"
#include "tests/runtime/host/host_support.h"

namespace {

using namespace host_test;

// Compares digests, HMACs, random values and certificate facts with a golden table, the openssl
// command line or fixed literals. The raw functions fill a caller's buffer and return the length,
// with 0 for a refused algorithm; the text forms return a string, or null with an exception that
// take_error() collects. The Certificates fixture builds a small CA and a leaf request in SetUp,
// sign() issues from them, fact() asks openssl, and expect_facts() compares its answers with the
// runtime's. This helper turns the "-" that text_test::hex can return back into an empty string,
// so that a length of 0 compares as "".
std::string hex(const uint8_t* p, uint64_t n) { return text_test::hex(p, n) == "-" ? "" : text_test::hex(p, n); }

TEST(CryptoGolden, DigestsAndHmacsMatchNodeForEveryLength) {
  uint8_t data[301], key[131];
  // The bytes must follow the pattern the table was computed from: data[0] is 7, data[1] is 38,
  // data[8] is 255 and data[9] wraps to 30. 301 bytes let the longest length, 300, stay inside the
  // array.
  for (int i = 0; i < 301; ++i) data[i] = static_cast<uint8_t>((i * 31 + 7) & 255);
  // key[15] is 258 & 255 = 2. Lengths up to 130 cross the 64-byte block, where HMAC starts to hash
  // the key first.
  for (int i = 0; i < 131; ++i) key[i] = static_cast<uint8_t>((i * 17 + 3) & 255);
  int digests = 0, hmacs = 0, texts = 0;
  for (const std::string& row : golden::lines("crypto_golden.txt")) {
    std::istringstream in(row);
    std::string kind, alg;
    in >> kind >> alg;
    // 32 bytes hold a SHA-256 digest, the longest of the md5, sha1 and sha256 results used here.
    uint8_t out[32];
    if (kind == "digest") {
      uint64_t n;
      std::string want;
      in >> n >> want;
      const uint64_t len = vdr_crypto_digest_raw(alg.c_str(), data, n, out);
      EXPECT_EQ(hex(out, len), want) << row;
      ++digests;
    } else if (kind == "hmac") {
      uint64_t k, n;
      std::string want;
      in >> k >> n >> want;
      const uint64_t len = vdr_crypto_hmac_raw(alg.c_str(), key, k, data, n, out);
      EXPECT_EQ(hex(out, len), want) << row;
      ++hmacs;
    } else if (kind == "text") {
      std::string enc, want;
      in >> enc >> want;
      // The text is cut out after the first tab instead of read with >>, which would stop at its
      // first space. A row ending in "\ta b" gives "a b".
      const std::string text = row.substr(row.find('\t') + 1);
      EXPECT_EQ(take(vdr_crypto_hash_digest_str(S(alg), S(text), S(enc))), want) << row;
      vdr_bytes* view = text_test::view(text);
      EXPECT_EQ(take(vdr_crypto_hash_digest_bytes(S(alg), view, S(enc))), want) << row;
      vdr_bytes_release(view);
      ++texts;
    }
  }
  // The counts matter because an unreadable table yields no rows and the loop would then check
  // nothing. Three algorithms over lengths 0 to 300 make 903 digests; 131 key lengths plus 301
  // data lengths, three times, make 1296 HMACs.
  EXPECT_EQ(digests, 3 * 301);
  EXPECT_EQ(hmacs, 3 * (131 + 301));
  EXPECT_EQ(texts, 18);
}

TEST(CryptoDigest, UnknownNamesWriteNothingAndTextFormsFallBackToSha256) {
  // Starting from zeros lets the check of 64 '0' digits below show that the refused calls left the
  // buffer alone.
  uint8_t out[32] = {0};
  EXPECT_EQ(vdr_crypto_digest_raw("sha512", reinterpret_cast<const uint8_t*>("a"), 1, out), 0u);
  // Names are matched by case, so "MD5" is refused although "md5" is known.
  EXPECT_EQ(vdr_crypto_digest_raw("MD5", reinterpret_cast<const uint8_t*>("a"), 1, out), 0u);
  EXPECT_EQ(vdr_crypto_hmac_raw("sha384", out, 1, out, 1, out), 0u);
  EXPECT_EQ(hex(out, 32), std::string(64, '0'));
  EXPECT_EQ(take(vdr_crypto_hash_digest_str(S("whatever"), S(""), S("hex"))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The digest of an f64 view covers all its bytes.
  vdr_bytes* view = vdr_bytes_new(VDR_BYTES_F64, 2);
  // Two f64 elements occupy 16 bytes and a new view reads as zero, so the digest must equal that
  // of 16 zero bytes. Hashing only as many bytes as there are elements would cover 2.
  uint8_t zeros[16] = {0};
  uint8_t want[32];
  vdr_crypto_digest_raw("sha256", zeros, 16, want);
  EXPECT_EQ(take(vdr_crypto_hash_digest_bytes(S("sha256"), view, S("hex"))), hex(want, 32));
  vdr_bytes_release(view);
}

// HMAC replaces a key longer than the hash's block by its digest. The block is 64 bytes for all
// three algorithms, so 65 is the shortest key that takes this path, and passing the digest as the
// key must give the same result.
TEST(CryptoHmac, AKeyLongerThanABlockActsAsItsDigest) {
  uint8_t key[65];
  for (int i = 0; i < 65; ++i) key[i] = static_cast<uint8_t>(i * 3);
  // The array has 8 bytes with its terminating zero; the calls pass 7 to leave that out.
  const uint8_t data[] = "message";
  for (const char* alg : {"md5", "sha1", "sha256"}) {
    uint8_t hashed[32], a[32], b[32];
    const uint64_t hn = vdr_crypto_digest_raw(alg, key, 65, hashed);
    const uint64_t an = vdr_crypto_hmac_raw(alg, key, 65, data, 7, a);
    const uint64_t bn = vdr_crypto_hmac_raw(alg, hashed, hn, data, 7, b);
    EXPECT_EQ(hex(a, an), hex(b, bn)) << alg;
  }
}

TEST(CryptoRandom, UuidsCarryTheVersionAndVariant) {
  // One draw could pass by luck, since a free hex digit lands in "89ab" one time in four; 64 draws
  // make that negligible.
  for (int i = 0; i < 64; ++i) {
    const std::string u = take(vdr_crypto_random_uuid());
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[8], '-');
    EXPECT_EQ(u[13], '-');
    EXPECT_EQ(u[18], '-');
    EXPECT_EQ(u[23], '-');
    EXPECT_EQ(u[14], '4');
    // The variant is the two high bits 10 of this digit, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos) << u;
  }
}

TEST(CryptoRandom, StringSizesAndEncodings) {
  EXPECT_EQ(take(vdr_crypto_random_string(S("hex"), 0)), "");
  const std::string one = take(vdr_crypto_random_string(S("base64"), 1));
  // One byte fills two base64 digits and is padded with "==" to four characters.
  EXPECT_EQ(one.size(), 4u);
  EXPECT_EQ(one.substr(2), "==");
  // The size is truncated, so 2.9 means 2 bytes and 4 hex digits.
  EXPECT_EQ(take(vdr_crypto_random_string(S("hex"), 2.9)).size(), 4u);
  // An unknown encoding does not fall back to hex: 3 bytes would then give 6 characters, while
  // base64 gives 4.
  EXPECT_EQ(take(vdr_crypto_random_string(S("hexx"), 3)).size(), 4u);
  // 2147483648 is the first whole number above the limit, and NaN must be refused although it is
  // neither below nor above a bound.
  for (double bad : {-1.0, static_cast<double>(NAN), 2147483648.0, static_cast<double>(INFINITY)}) {
    EXPECT_EQ(vdr_crypto_random_string(S("hex"), bad), nullptr);
    const thrown t = take_error();
    EXPECT_EQ(t.name, "RangeError");
    EXPECT_EQ(t.code, "ERR_OUT_OF_RANGE");
    char num[32];
    // The message uses JavaScript's spellings, "NaN" and "Infinity", which printf's own formatting
    // of a double would not give.
    std::snprintf(num, sizeof num, "%s",
                  std::isnan(bad)   ? "NaN"
                  : bad < 0         ? "-1"
                  : std::isinf(bad) ? "Infinity"
                                    : "2147483648");
    EXPECT_EQ(t.message,
              std::string("The value of \"size\" is out of range. It must be >= 0 && <= 2147483647. Received ") + num);
  }
}

// Certificates made with the openssl command line in a temporary folder.
class Certificates : public ::testing::Test {
protected:
  TempDir tmp;

  // Returns the command's standard output without trailing newlines. The exit status is not
  // reported, and an empty result can mean a failed start, a failed command or no output, so
  // callers check the files or text they expect.
  static std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Each command runs in a new shell, so the change of folder has to be part of it. The quotes
  // keep a path with spaces in one piece.
  std::string in_tmp(const std::string& command) { return run("cd '" + tmp.path() + "' && " + command); }

  void SetUp() override {
    // The relative names work because in_tmp runs openssl inside the folder. unique_subject = no
    // lets the same request be signed several times under one subject.
    write(tmp / "ca.cnf",
          "[ca]\ndefault_ca = c\n[c]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
          "default_md = sha256\npolicy = p\nunique_subject = no\n[p]\ncommonName = supplied\n");
    // "openssl ca" needs its database and serial file to exist before the first signing; an empty
    // database means nothing has been issued yet.
    write(tmp / "index.txt", "");
    write(tmp / "serial", "01\n");
    // -nodes leaves the keys unencrypted, so no command stops to ask for a passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    in_tmp("openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 30 -subj /CN=ca");
    in_tmp("openssl req -new " + ec + " -keyout leaf.key -out leaf.csr -subj /CN=leaf");
    // A missing openssl first shows here, as run() drops its error output. A fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_TRUE(exists(tmp / "ca.pem")) << "the openssl command line is needed (scripts/setup.sh)";
  }

  // Signs the request for the given validity; returns the PEM file's name.
  std::string sign(const std::string& name, const std::string& start, const std::string& end) {
    // -batch answers the confirmation questions and -notext leaves only the PEM block in the file.
    // The dates take the form YYMMDDHHMMSSZ or, with a four-digit year, YYYYMMDDHHMMSSZ.
    in_tmp("openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in leaf.csr -notext -out " + name +
           " -startdate " + start + " -enddate " + end);
    return name;
  }

  // What openssl says of a certificate: "notBefore=...", "notAfter=...",
  // "sha1 Fingerprint=...".
  std::string fact(const std::string& pem, const std::string& option) {
    const std::string line = in_tmp("openssl x509 -in " + pem + " -noout " + option);
    // "notAfter=Dec 31 23:59:59 2049 GMT" becomes the part after the first '='. Without one, npos
    // + 1 wraps to 0 and the whole line is returned.
    return line.substr(line.find('=') + 1);
  }

  // Every input form gives the facts openssl reports.
  void expect_facts(const std::string& pem) {
    const std::string text = read(tmp / pem);
    // This also catches a signing that failed, since sign() returns the name either way.
    ASSERT_FALSE(text.empty()) << pem;
    const std::string from = fact(pem, "-startdate"), to = fact(pem, "-enddate");
    const std::string fingerprint = fact(pem, "-fingerprint -sha1");
    in_tmp("openssl x509 -in " + pem + " -outform DER -out " + pem + ".der");
    const std::string der = read(tmp / (pem + ".der"));
    // Text before the opening line and no closing line.
    const std::string open_ended = "subject=leaf\r\n" + text.substr(0, text.find("-----END"));
    // Three inputs, three facts and both argument types make 18 comparisons per certificate.
    for (const std::string& input : {text, open_ended, der}) {
      EXPECT_EQ(take(vdr_crypto_x509_valid_from_str(S(input))), from) << pem;
      EXPECT_EQ(take(vdr_crypto_x509_valid_to_str(S(input))), to) << pem;
      EXPECT_EQ(take(vdr_crypto_x509_fingerprint_str(S(input))), fingerprint) << pem;
      vdr_bytes* view = text_test::view(input);
      EXPECT_EQ(take(vdr_crypto_x509_valid_from(view)), from) << pem;
      EXPECT_EQ(take(vdr_crypto_x509_valid_to(view)), to) << pem;
      EXPECT_EQ(take(vdr_crypto_x509_fingerprint(view)), fingerprint) << pem;
      vdr_bytes_release(view);
    }
    // The printed times read back through the date parser.
    EXPECT_FALSE(std::isnan(vdr_date_parse_get_time(S(to)))) << to;
  }
};

TEST_F(Certificates, FactsMatchOpensslForEveryInputForm) {
  expect_facts("ca.pem");
  // A two-digit year from 50 to 99 belongs to the 1900s and one from 00 to 49 to the 2000s, so
  // these are the two outermost times of the short form.
  expect_facts(sign("edges.pem", "500101000000Z", "491231235959Z"));
  // The literals pin what openssl printed; comparing only the two programs would not show that the
  // intended dates reached the certificate.
  EXPECT_EQ(fact("edges.pem", "-enddate"), "Dec 31 23:59:59 2049 GMT");
  EXPECT_EQ(fact("edges.pem", "-startdate"), "Jan  1 00:00:00 1950 GMT");
  // A GeneralizedTime beyond 2049.
  expect_facts(sign("general.pem", "20010203040506Z", "21000304050607Z"));
  EXPECT_EQ(fact("general.pem", "-enddate"), "Mar  4 05:06:07 2100 GMT");
  // A version 1 certificate: no explicit version, the serial comes first.
  in_tmp("openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -days 5 -out v1.pem");
  expect_facts("v1.pem");
}

TEST_F(Certificates, AStructureThatCannotBeReadGivesBadTimeValue) {
  in_tmp("openssl x509 -in ca.pem -outform DER -out ca.der");
  const std::string der = read(tmp / "ca.der");
  ASSERT_GT(der.size(), 100u);
  // In order: a certificate cut inside its content, a sequence with an inner sequence too short to
  // hold one, a tag without a length, and an indefinite length, which DER does not allow. They
  // begin with 0x30, the SEQUENCE tag, and give a text result, while the 0x31 input in the next
  // test throws.
  for (const std::string& broken : {der.substr(0, 60), std::string("\x30\x03\x30\x01\x00", 5), std::string("\x30", 1),
                                    std::string("\x30\x80", 2) + der.substr(2)}) {
    EXPECT_EQ(take(vdr_crypto_x509_valid_from_str(S(broken))), "Bad time value");
    EXPECT_EQ(take(vdr_crypto_x509_valid_to_str(S(broken))), "Bad time value");
    // The fingerprint hashes whatever DER bytes there are.
    uint8_t sha1[20];
    vdr_crypto_digest_raw("sha1", reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), sha1);
    std::string want;
    for (int i = 0; i < 20; ++i) {
      char pair[4];
      // Bytes are joined by colons with none before the first, so 20 bytes give 59 characters.
      // ":AB" and its terminator just fit in pair.
      std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", sha1[i]);
      want += pair;
    }
    EXPECT_EQ(take(vdr_crypto_x509_fingerprint_str(S(broken))), want);
  }
  // Unreadable times are reported as the returned text alone, with no exception left behind.
  EXPECT_EQ(text_test::pending(), "ok");
}

TEST(CertificateText, NoCertificateThrowsTheNoStartLineError) {
  // The last input is one hyphen short of a full opening line and so does not count as one.
  for (const std::string& input :
       {std::string(""), std::string("hello"), std::string("\x31\x00", 2), std::string("-----BEGIN CERTIFICATE----")}) {
    EXPECT_EQ(vdr_crypto_x509_fingerprint_str(S(input)), nullptr);
    const thrown t = take_error();
    EXPECT_EQ(t.message, "error:0480006C:PEM routines::no start line");
    EXPECT_EQ(t.code, "ERR_OSSL_PEM_NO_START_LINE");
    EXPECT_EQ(vdr_crypto_x509_valid_to_str(S(input)), nullptr);
    EXPECT_EQ(take_error().code, "ERR_OSSL_PEM_NO_START_LINE");
  }
}

TEST(CertificateText, TimesPrintOnlyInTheirExactForms) {
  struct Row {
    uint8_t tag;
    const char* text;
    const char* printed;  // null: refused
  };
  // Tag 23 is UTCTime with a two-digit year, 24 is GeneralizedTime with four. Months 13 and 00 are
  // refused because no month name fits, as are a missing Z, a wrong length, a letter among the
  // digits and another tag. Day and clock digits are printed without a range check, as the last
  // row shows.
  const Row rows[] = {
      {23, "491231235959Z", "Dec 31 23:59:59 2049 GMT"},
      {23, "500101000000Z", "Jan  1 00:00:00 1950 GMT"},
      {24, "99991231235959Z", "Dec 31 23:59:59 9999 GMT"},
      {23, "491331235959Z", nullptr},
      {23, "490031235959Z", nullptr},
      {23, "4912312359590", nullptr},
      {23, "49123123595Z", nullptr},
      {24, "491231235959Z", nullptr},
      {23, "4912312359a9Z", nullptr},
      {22, "491231235959Z", nullptr},
      {23, "491299999999Z", "Dec 99 99:99:99 2049 GMT"},
  };
  for (const Row& r : rows) {
    // The printed form has 24 characters, so 32 bytes leave room for the terminator.
    char buf[32];
    const bool ok = vdr_x509_time_print(r.tag, reinterpret_cast<const uint8_t*>(r.text), std::strlen(r.text), buf);
    EXPECT_EQ(ok, r.printed != nullptr) << r.text;
    if (ok && r.printed) {
      EXPECT_STREQ(buf, r.printed);
    }
  }
}

}  // namespace
