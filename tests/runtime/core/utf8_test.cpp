#include "runtime/core/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/core/lib.h"

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

std::string take(vdr_str* s) {
  std::string t(s->text, s->len);
  vdr_str_release(s);
  return t;
}

// The host's bytes become well-formed text: what is valid stays as it is,
// what is not becomes U+FFFD as Node's 'utf8' reads do.
TEST(LibraryStringInput, InvalidUtf8BecomesReplacementCharacters) {
  struct row {
    std::string bytes, want;
  } rows[] = {
      {"plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", kFFFD},
      {"ab\xF0\x9F", "ab" + kFFFD},  // a lead byte cut off by the end
      {"\xED\xA0\x80x", kFFFD + kFFFD + kFFFD + "x"},
      {"\xC0\xAF", kFFFD + kFFFD},
  };
  for (const row& r : rows) EXPECT_EQ(take(vdr_library_str_in(r.bytes.data(), r.bytes.size())), r.want);
  EXPECT_EQ(take(vdr_library_str_in(nullptr, 0)), "");
}

// Walkers stop at the byte length: a cut lead byte at the very end of a
// buffer never reads beyond it (the sanitizer build catches a read past
// the exact-size block).
TEST(Utf8Walker, CutLeadByteStopsAtTheEnd) {
  for (const char* tail : {"\xF0", "\xF0\x9F", "\xE2", "\xC3"}) {
    const std::string t = std::string("a") + tail;
    auto* exact = new uint8_t[t.size()];
    std::memcpy(exact, t.data(), t.size());
    uint64_t at = 0;
    EXPECT_EQ(vdr_utf8::next(exact, t.size(), &at), (uint32_t)'a');
    vdr_utf8::next(exact, t.size(), &at);
    EXPECT_EQ(at, t.size());
    EXPECT_LT(vdr_utf8::valid_prefix(exact, t.size()), t.size());
    char out[16];
    EXPECT_EQ(vdr_utf8::decode_lossy(exact, t.size(), out), 4u);
    delete[] exact;
  }
}

TEST(Utf8Walker, LongAsciiRunsAndLateFaultsAreFound) {
  std::string s(1000, 'x');
  EXPECT_EQ(vdr_utf8::valid_prefix(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 1000u);
  s[997] = '\x80';
  EXPECT_EQ(vdr_utf8::valid_prefix(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 997u);
}

}  // namespace
