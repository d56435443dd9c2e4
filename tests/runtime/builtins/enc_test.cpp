/*
 * Checks the conversions between bytes and text, in one piece and in chunks, against a golden
 * table and hand-written cases. Table rows name an operation in their first word, and the test
 * runs the matching call and compares its output as hex or as an error line. Chunked decoding goes
 * through decode_chunks, which passes the decoder's state from call to call as a plain number; the
 * last StringDecoder test compares its joined output with the one-shot conversion. Strings and
 * views are counted by hand, so what a test creates it also releases, directly or through take.
 */
#include "runtime/builtins/enc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sstream>
#include <string>

#include "runtime/core/utf8.h"
#include "tests/runtime/builtins/text_support.h"
#include "tests/runtime/golden_lines.h"
#include "tests/runtime/trap_sink.h"

// The statement runs in a child process, so the abort does not end the test run. The trap sink is
// installed in that child first, and the regex is matched against what it wrote to stderr.
#define EXPECT_TRAP(statement, regex) \
  EXPECT_EXIT({ trap_test::install(); statement; }, testing::KilledBySignal(SIGABRT), regex)

namespace {

using namespace text_test;

// The UTF-8 form of U+FFFD, the replacement character.
const std::string kFFFD = "\xEF\xBF\xBD";

// Runs a StringDecoder over the chunks; the texts of every write, then
// end's.
std::vector<std::string> decode_chunks(const std::string& encoding, const std::vector<std::string>& chunks) {
  vdr_str* enc = str(encoding);
  double state = 0;
  std::vector<std::string> texts;
  for (const std::string& c : chunks) {
    vdr_bytes* v = view(c);
    // vdr_strdec_write gives the text and vdr_strdec_next the new state, both from the state
    // before the chunk. Assigning state first would make the write decode with bytes it has yet to
    // receive. The result has one entry more than there are chunks, for the end call.
    texts.push_back(take(vdr_strdec_write(enc, v, state)));
    state = vdr_strdec_next(enc, v, state);
    vdr_bytes_release(v);
  }
  texts.push_back(take(vdr_strdec_end(enc, state)));
  vdr_str_release(enc);
  return texts;
}

// True when the valid UTF-8 prefix covers the whole string.
bool well_formed(const vdr_str* s) {
  return vdr_utf8::valid_prefix(reinterpret_cast<const uint8_t*>(s->text), s->len) == s->len;
}

TEST(TextEncodingsGolden, EveryEncodingBothWaysStringDecoderAndNamesMatchNode) {
  auto rows = golden::lines("text_golden.txt");
  ASSERT_FALSE(rows.empty()) << "golden table missing";
  int checked = 0;
  for (const std::string& line : rows) {
    std::istringstream f(line);
    std::string what;
    f >> what;
    if (what == "dec") {
      std::string enc, bytes, want;
      f >> enc >> bytes >> want;
      vdr_bytes* v = view(unhex(bytes));
      vdr_str* e = str(enc);
      vdr_str* s = vdr_bytes_to_str(v, e);
      EXPECT_EQ(hex(s), want) << line;
      // Whatever bytes come in, the resulting string must be valid UTF-8; bad input shows up as
      // replacement characters, not as raw bytes.
      EXPECT_TRUE(well_formed(s)) << line;
      vdr_str_release(s);
      vdr_str_release(e);
      vdr_bytes_release(v);
    } else if (what == "enc") {
      std::string enc, textin, want;
      f >> enc >> textin >> want;
      vdr_str* s = str(unhex(textin));
      vdr_str* e = str(enc);
      vdr_bytes* v = vdr_bytes_from_str(s, e);
      EXPECT_EQ(hex(v), want) << line;
      EXPECT_EQ(v->kind, (uint32_t)VDR_BYTES_U8);
      vdr_bytes_release(v);
      vdr_str_release(e);
      vdr_str_release(s);
    } else if (what == "textdec") {
      std::string bytes, want;
      f >> bytes >> want;
      vdr_bytes* v = view(unhex(bytes));
      vdr_str* s = vdr_text_decode(v);
      EXPECT_EQ(hex(s), want) << line;
      vdr_str_release(s);
      vdr_bytes_release(v);
    } else if (what == "sd") {
      std::string enc, chunks, want;
      f >> enc >> chunks >> want;
      std::vector<std::string> parts;
      for (const std::string& c : split(chunks, ',')) parts.push_back(unhex(c));
      std::vector<std::string> expected;
      // The wanted list has one text more than there are chunks, the last being what the end call
      // gives.
      for (const std::string& t : split(want, ',')) expected.push_back(unhex(t));
      EXPECT_EQ(decode_chunks(enc, parts), expected) << line;
    } else if (what == "norm") {
      std::string name, want;
      f >> name;
      // The message is read to the end of the line because it contains spaces.
      std::getline(f >> std::ws, want);
      vdr_str* n = str(unhex(name));
      vdr_str* got = vdr_bytes_normalize_encoding(n);
      // A leading "!" marks a name that must be refused: the result is null and a TypeError is
      // pending. Otherwise take reads the name and releases it.
      if (want[0] == '!') {
        EXPECT_EQ(got, nullptr) << line;
        thrown t = take_error();
        EXPECT_EQ("!" + t.code + " " + t.message, want) << line;
        EXPECT_EQ(t.name, "TypeError") << line;
      } else {
        EXPECT_EQ(take(got), want) << line;
        EXPECT_FALSE(vdr_exc_pending()) << line;
      }
      vdr_str_release(n);
    } else if (what == "isenc") {
      std::string name;
      int want;
      f >> name >> want;
      vdr_str* n = str(unhex(name));
      EXPECT_EQ(vdr_bytes_is_encoding(n), want == 1) << line;
      vdr_str_release(n);
    } else {
      continue;
    }
    ++checked;
  }
  // Fails when the table is cut short or its row names no longer match the branches above.
  EXPECT_GT(checked, 2000);
}

TEST(LossyUtf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  // One replacement stands for the longest run that could still have begun a valid character, and
  // decoding resumes at the byte that broke it. F0 9F 98 is such a run and gives one; after E0 the
  // byte 80 cannot follow, so the three bytes give three. The literal before "b" is split because
  // b is a hex digit and would become part of the escape.
  struct row {
    std::string bytes, want;
  } rows[] = {
      {"\xF0\x9F\x98", kFFFD},                          // a cut 4-byte character
      {"\xE0\x80\x80", kFFFD + kFFFD + kFFFD},          // 0x80 is outside the range after 0xE0
      {"\xC0\xAF", kFFFD + kFFFD},                      // overlong lead
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},          // an encoded surrogate
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"a\xE2\x82" "b", "a" + kFFFD + "b"},             // cut 3-byte character before a letter
      {"\xE2\x82", kFFFD},
      {std::string("\0\x7F", 2), std::string("\0\x7F", 2)},
      {"\xF5\xFF", kFFFD + kFFFD},
  };
  for (const row& r : rows) {
    vdr_str* s = vdr_bytes_decode_utf8(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size());
    EXPECT_EQ(text(s), r.want) << hex(r.bytes.data(), r.bytes.size());
    vdr_str_release(s);
  }
}

TEST(LossyUtf8, NullSpanWithLengthTraps) {
  // A null pointer is accepted with length 0 alone, as the call further down shows.
  EXPECT_TRAP(vdr_bytes_decode_utf8(nullptr, 3), "native callback passed a NULL span with nonzero length");
  EXPECT_TRAP(vdr_bytes_decode_utf16le(nullptr, 2), "native callback passed a NULL span with nonzero length");
  vdr_str* empty = vdr_bytes_decode_utf8(nullptr, 0);
  EXPECT_EQ(empty->len, 0u);
  EXPECT_NE(empty, vdr_lit_empty);  // decoders always allocate
  vdr_str_release(empty);
}

TEST(TextDecoder, DropsTheByteOrderMarkOnlyAtTheStart) {
  // The second mark is kept as text. The literal is split because "a" would otherwise be read as
  // part of the hex escape.
  vdr_bytes* v = view("\xEF\xBB\xBF" "a\xEF\xBB\xBF");
  EXPECT_EQ(take(vdr_text_decode(v)), "a\xEF\xBB\xBF");
  vdr_bytes_release(v);
}

TEST(Utf16le, UnpairedSurrogatesBecomeReplacementAndAnOddByteIsIgnored) {
  // The bytes are the units D83D and 0041. The high surrogate lacks its partner and is replaced,
  // but the unit after it is not swallowed and still gives "A".
  const std::string lone("\x3D\xD8\x41\x00", 4);
  vdr_str* s = vdr_bytes_decode_utf16le(reinterpret_cast<const uint8_t*>(lone.data()), lone.size());
  EXPECT_EQ(text(s), kFFFD + "A");
  vdr_str_release(s);
  // Five bytes make two units; the single byte of "C" is dropped without a replacement.
  const std::string five("A\0B\0C", 5);
  s = vdr_bytes_decode_utf16le(reinterpret_cast<const uint8_t*>(five.data()), 5);
  EXPECT_EQ(text(s), "AB");
  vdr_str_release(s);
}

TEST(BytesToString, RangeFormsClampTheirBounds) {
  vdr_bytes* v = view("abcdef");
  vdr_str* utf8 = str("utf8");
  // NaN and negative bounds become 0, fractions are cut off (1.9 to 3.9 reads 1 to 3), and an end
  // past the view becomes its length, 6. A start at or after the end gives an empty string.
  struct row {
    double start, end;
    const char* want;
  } rows[] = {
      {1, 3, "bc"},   {NAN, 2, "ab"}, {-5, 2, "ab"}, {1.9, 3.9, "bc"},
      {4, 2, ""},     {2, 1e300, "cdef"}, {0, NAN, ""}, {7, 9, ""},
  };
  for (const row& r : rows) EXPECT_EQ(take(vdr_bytes_to_str_range(v, r.start, r.end, utf8)), r.want) << r.start << " " << r.end;
  vdr_str_release(utf8);
  vdr_bytes_release(v);
}

TEST(BytesToString, ValidatingFormsRefuseUnknownNamesButNotOverNothing) {
  vdr_bytes* v = view("ab");
  vdr_bytes* none = view("");
  vdr_str* bad = str("utf-16");
  // take shows the null result as "null", and pending clears the error it reports, so "ok" below
  // covers the two calls in between.
  EXPECT_EQ(take(vdr_bytes_to_str_checked(v, bad)), "null");
  EXPECT_EQ(pending(), "TypeError [ERR_UNKNOWN_ENCODING]: Unknown encoding: utf-16");
  // With no bytes to decode, the name is not checked; the range from 1 to 1 counts as nothing too.
  EXPECT_EQ(take(vdr_bytes_to_str_checked(none, bad)), "");
  EXPECT_EQ(take(vdr_bytes_to_str_checked_range(v, 1, 1, bad)), "");
  EXPECT_EQ(pending(), "ok");
  // The checking form accepts names in other cases; byte 1 is "b", 62 in hex.
  vdr_str* upper = str("HEX");
  EXPECT_EQ(take(vdr_bytes_to_str_checked_range(v, 1, 2, upper)), "62");
  vdr_str_release(upper);
  vdr_str_release(bad);
  vdr_bytes_release(none);
  vdr_bytes_release(v);
}

TEST(BytesToString, UnknownCanonicalNameReadsAsUtf8) {
  vdr_bytes* v = view("\xC3\xA9\xFF");
  vdr_str* odd = str("UTF8");  // not canonical: the plain form reads it as UTF-8
  EXPECT_EQ(take(vdr_bytes_to_str(v, odd)), "\xC3\xA9" + kFFFD);
  vdr_str* name = str("latin1");
  EXPECT_TRUE(vdr_enc_is(name, "latin1"));
  // The whole name has to match; a shared beginning is not enough.
  EXPECT_FALSE(vdr_enc_is(name, "latin"));
  vdr_str_release(name);
  vdr_str_release(odd);
  vdr_bytes_release(v);
}

TEST(StringDecoder, CarriesACutCharacterInItsState) {
  vdr_str* utf8 = str("utf8");
  vdr_bytes* first = view("\xE2\x82");
  vdr_bytes* second = view("\xAC");
  EXPECT_EQ(take(vdr_strdec_write(utf8, first, 0)), "");
  const double state = vdr_strdec_next(utf8, first, 0);
  // The lowest byte holds the number of kept bytes, and the bytes follow above it in order: 2 +
  // 57856 + 8519680 = 8577538, which a double holds exactly.
  EXPECT_EQ(state, 2 + 0xE2 * 256.0 + 0x82 * 65536.0);
  EXPECT_EQ(take(vdr_strdec_write(utf8, second, state)), "\xE2\x82\xAC");
  EXPECT_EQ(vdr_strdec_next(utf8, second, state), 0);
  // The state is a plain value, so the earlier one can be used again here. Ending on it turns the
  // two kept bytes into one replacement.
  EXPECT_EQ(take(vdr_strdec_end(utf8, state)), kFFFD);
  vdr_bytes_release(second);
  vdr_bytes_release(first);
  vdr_str_release(utf8);
}

TEST(StringDecoder, Base64CarriesWhatDoesNotFillAGroup) {
  // Three bytes fill a group. The first write encodes 1, 2, 3 and keeps 4, which joins 5 and 6 in
  // the second, so nothing is left for the end. Below, the kept 4 comes out at the end, padded in
  // base64 and bare in base64url.
  EXPECT_EQ(decode_chunks("base64", {std::string("\1\2\3\4", 4), std::string("\5\6", 2)}),
            (std::vector<std::string>{"AQID", "BAUG", ""}));
  EXPECT_EQ(decode_chunks("base64", {std::string("\1\2\3\4", 4)}), (std::vector<std::string>{"AQID", "BA=="}));
  EXPECT_EQ(decode_chunks("base64url", {std::string("\1\2\3\4", 4)}), (std::vector<std::string>{"AQID", "BA"}));
}

// A surrogate pair cut after its first byte stays whole: the completed high
// surrogate waits for its partner.
TEST(StringDecoder, Utf16PairSplitAtAnOddByteStaysWhole) {
  const std::string pair("\x3D\xD8\x00\xDE", 4);  // U+1F600
  // The cuts fall inside the first unit, between the two units and inside the second. The test
  // checks the joined text and not which call returns it.
  for (size_t cut = 1; cut < 4; ++cut) {
    auto texts = decode_chunks("utf16le", {pair.substr(0, cut), pair.substr(cut)});
    EXPECT_EQ(texts[0] + texts[1] + texts[2], "\xF0\x9F\x98\x80") << cut;
  }
  // Fed one byte at a time, the text appears only with the fourth. The zero byte needs the counted
  // constructor, as a "\0" literal would make an empty string.
  EXPECT_EQ(decode_chunks("utf16le", {"\x3D", "\xD8", std::string(1, '\0'), "\xDE"}),
            (std::vector<std::string>{"", "", "", "\xF0\x9F\x98\x80", ""}));
  // A high surrogate that no partner follows ends as U+FFFD.
  EXPECT_EQ(decode_chunks("utf16le", {"\x3D", "\xD8"}), (std::vector<std::string>{"", "", kFFFD}));
}

// Whatever the split, the writes and the end together give the one-shot
// conversion.
TEST(StringDecoder, AnySplitJoinsToTheOneShotConversion) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(18);
  const char* encodings[] = {"utf8", "utf16le", "base64", "base64url", "hex", "latin1", "ascii"};
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    const int n = (int)(rng() % 24);
    // The pool is rich in UTF-8 lead and continuation bytes and in halves of surrogates, so the
    // cuts often fall inside a character.
    const uint8_t pool[] = {0x41, 0x00, 0x80, 0xBF, 0xC2, 0xE0, 0xE2, 0xED, 0xF0, 0xF4, 0xF8, 0xD8, 0xDC, 0xDE, 0x3D, 0xFF};
    for (int i = 0; i < n; ++i) bytes.push_back((char)pool[rng() % sizeof pool]);
    std::vector<std::string> chunks;
    for (size_t at = 0; at < bytes.size();) {
      // Chunks have 1 to 4 bytes; substr shortens the last one when at + len passes the end. With
      // no bytes there are no chunks, and the end call alone must give the empty text.
      size_t len = 1 + rng() % 4;
      chunks.push_back(bytes.substr(at, len));
      at += len;
    }
    for (const char* encoding : encodings) {
      std::string joined;
      for (const std::string& t : decode_chunks(encoding, chunks)) joined += t;
      vdr_bytes* v = view(bytes);
      vdr_str* e = str(encoding);
      EXPECT_EQ(joined, take(vdr_bytes_to_str(v, e))) << encoding << " " << hex(bytes.data(), bytes.size());
      vdr_str_release(e);
      vdr_bytes_release(v);
    }
  }
}

TEST(StringToBytes, EdgeCases) {
  // In the long base64 row, QUJD gives 41 42 43 and P-_/ gives 3f ef ff; the final "+" carries 6
  // bits, too few for a byte. The lone "Q" fails for the same reason, and hex writes its empty
  // result as "-".
  struct row {
    const char* encoding;
    std::string text, want;
  } rows[] = {
      {"hex", "12zz34", "12"},                 // stops at the first bad pair
      {"hex", "abc", "ab"},                    // a final single character is ignored
      {"base64", "QU\nJD=P-_/+", "414243"      // both alphabets, line breaks and "=" skipped
                                 "3fefff"},
      {"base64url", "QQ", "41"},
      {"base64", "Q", "-"},
      {"latin1", "\xF0\x9F\x98\x80", "3d00"},  // the low bytes of both surrogates
      {"ascii", "\xC4\x80", "00"},
      {"utf16le", "\xF0\x9F\x98\x80", "3dd800de"},
      {"utf8", "\xC3\xA9", "c3a9"},
  };
  for (const row& r : rows) {
    vdr_str* s = str(r.text);
    vdr_str* e = str(r.encoding);
    vdr_bytes* v = vdr_bytes_from_str(s, e);
    EXPECT_EQ(hex(v), r.want) << r.encoding << " " << r.text;
    vdr_bytes_release(v);
    vdr_str_release(e);
    vdr_str_release(s);
  }
}

}  // namespace
