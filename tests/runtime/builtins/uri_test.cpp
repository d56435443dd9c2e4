/*
 * Checks URI encoding and decoding against golden rows from Node and against small tables of
 * reserved characters and malformed escapes. A failed decode returns null and leaves an exception
 * pending, while the _try form returns null with nothing pending. The tests therefore take or
 * clear the exception before they go on. Inputs stay owned by the test and are released after use.
 */
#include "runtime/builtins/uri.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/runtime/builtins/text_support.h"
#include "tests/runtime/golden_lines.h"

namespace {

using namespace text_test;

TEST(UriGolden, EncodersAndDecoderMatchNodeIncludingMalformedEscapes) {
  auto rows = golden::lines("text_golden.txt");
  ASSERT_FALSE(rows.empty()) << "golden table missing";
  int checked = 0;
  for (const std::string& line : rows) {
    std::istringstream f(line);
    std::string what, fn, input, want;
    f >> what;
    // The table also holds rows for other tests; these are skipped and not counted.
    if (what != "uri") continue;
    f >> fn >> input >> want;
    vdr_str* s = str(unhex(input));
    if (fn == "C") {
      EXPECT_EQ(take(vdr_encode_uri_component(s)), unhex(want)) << line;
      EXPECT_EQ(take(vdr_str_encode_uri_component(s)), unhex(want)) << line;
    } else if (fn == "U") {
      EXPECT_EQ(take(vdr_encode_uri(s)), unhex(want)) << line;
    } else {
      vdr_str* got = vdr_str_decode_uri_component(s);
      // "!" cannot begin a hex field, so it marks rows where decoding must fail.
      if (want[0] == '!') {
        EXPECT_EQ(got, nullptr) << line;
        // Taking the error here clears it, so the later check that nothing is pending speaks for
        // the _try call alone.
        thrown t = take_error();
        EXPECT_EQ("!" + t.name + ":" + t.message, "!URIError:URI malformed") << line;
        EXPECT_EQ(vdr_str_decode_uri_component_try(s), nullptr) << line;
        EXPECT_FALSE(vdr_exc_pending());
      } else {
        EXPECT_EQ(take(got), unhex(want)) << line;
        EXPECT_EQ(take(vdr_str_decode_uri_component_try(s)), unhex(want)) << line;
      }
    }
    vdr_str_release(s);
    ++checked;
  }
  // Fails if the table is present but has lost its uri rows.
  EXPECT_GT(checked, 200);
}

TEST(UriEncoding, EncodeUriKeepsReservedCharactersTheComponentFormEscapes) {
  struct row {
    const char* text;
    const char* component;
    const char* uri;
  } rows[] = {
      {"a b", "a%20b", "a%20b"},
      {"a#b?c", "a%23b%3Fc", "a#b?c"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80", "%F0%9F%98%80"},
      {";/?:@&=+$,#", "%3B%2F%3F%3A%40%26%3D%2B%24%2C%23", ";/?:@&=+$,#"},
  };
  for (const row& r : rows) {
    vdr_str* s = str(r.text);
    EXPECT_EQ(take(vdr_encode_uri_component(s)), r.component);
    EXPECT_EQ(take(vdr_encode_uri(s)), r.uri);
    vdr_str_release(s);
  }
}

TEST(UriEncoding, NothingToEscapeReturnsTheSameString) {
  vdr_str* s = str("AZaz09-_.!~*'()");
  vdr_str* out = vdr_encode_uri_component(s);
  // The encoder hands back its input with one more reference instead of a copy, so both out and s
  // must be released.
  EXPECT_EQ(out, s);
  EXPECT_EQ(s->rc, 2);
  vdr_str_release(out);
  vdr_str_release(s);
}

TEST(UriDecoding, MalformedEscapesThrowAnErrorNamedUriError) {
  // Covers sequences cut short (%E0%A4%A), overlong forms (%C0%80), an encoded surrogate
  // (%ED%A0%80), a lone continuation byte (%80), a wrong continuation (%C2%41) and a lead byte
  // beyond Unicode's range (%F5).
  const char* malformed[] = {"%E0%A4%A", "%C0", "%C0%80", "%ED%A0%80", "%", "%4", "%zz", "%C2%41", "%C2A", "%80", "%F5%80%80%80"};
  for (const char* text : malformed) {
    vdr_str* s = str(text);
    EXPECT_EQ(vdr_str_decode_uri_component(s), nullptr) << text;
    EXPECT_EQ(pending(), "URIError: URI malformed") << text;
    vdr_str_release(s);
  }
  // The error has the base Error class.
  vdr_str* s = str("%");
  vdr_str_decode_uri_component(s);
  // Read from the current cell without taking it, so the check has to come before vdr_exc_clear.
  auto* e = static_cast<vdr_error*>(vdr_exc_current_cell()->value);
  EXPECT_EQ(e->vt, &vdr_error_vts[VDR_ERR_ERROR]);
  vdr_exc_clear();
  vdr_str_release(s);
}

TEST(UriDecoding, ReservedCharactersAndMixedCaseEscapesDecode) {
  // Hex digits are accepted in either case, even mixed within one escape, and empty text decodes
  // to empty text.
  struct row {
    const char* text;
    const char* want;
  } rows[] = {{"%41", "A"}, {"%2F", "/"}, {"%23", "#"}, {"%e2%82%ac", "\xE2\x82\xAC"}, {"%E2%82%aC!", "\xE2\x82\xAC!"}, {"", ""}};
  for (const row& r : rows) {
    vdr_str* s = str(r.text);
    EXPECT_EQ(take(vdr_str_decode_uri_component(s)), r.want) << r.text;
    vdr_str_release(s);
  }
}

}  // namespace
